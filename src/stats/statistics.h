// The bit-rate statistics report written at the end of a run.
#pragma once

#include "ratecontrol/rate_control.h"

namespace qelenc::stats {

// Level 0's target as the report gives it: under the base-rate layout, its
// own rate's bits per frame, which it keeps after the report.
void StoreReportedBaseTarget(ratecontrol::RateState &s);

// The report of the run in `s`, written to `path` (null: none).
void WriteStatistics(const ratecontrol::RateState &s, const char *path);

} // namespace qelenc::stats
