// The bit-rate statistics report written at the end of a run.
#pragma once

namespace qelenc::stats {

void WriteStatistics();

} // namespace qelenc::stats
