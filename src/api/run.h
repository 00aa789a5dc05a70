// The start and the end of an encoding run.
#pragma once

#include <qelenc/encoder.h>

#include <cstdint>

#include "state/encoder_state.h"

struct qelenc_context;

namespace qelenc::api {

// Records the source kind of the input header in the run record; false when
// the format is refused.
bool ClassifySource(state::Run &run, const BITMAPINFOHEADER *inputHeader);

int16_t StartRun(qelenc_context &context, const BITMAPINFOHEADER *inputHeader);

// Ends the run, if one is running (its report, when it asked for one; the
// module finished and released), and, under rate control, starts rate
// control afresh whether a run was running or not.
void EndRunAndResetRateControl(qelenc_context &context);

} // namespace qelenc::api
