// The start and the end of an encoding run.
#pragma once

#include <qelenc/encoder.h>

#include <cstddef>
#include <cstdint>

#include "state/encoder_state.h"

struct qelenc_context;

namespace qelenc::api {

// Records the source kind of the input header in the run record; false when
// the format is refused.
bool ClassifySource(state::Run &run, const BITMAPINFOHEADER *inputHeader);

// Loads the module, hands it the context's codec options and starts it.
// Returns ENC_Init's result, or before any ENC_Init QELENC_ERR_GENERAL (no
// module, or one without ENC_Init or ENC_Frame) or QELENC_ERR_OPTIONS (the
// options refused), with the reason kept in the context.
int16_t StartRun(qelenc_context &context, const BITMAPINFOHEADER *inputHeader);

// The running module's reason for its last failure (ENC_ErrorText) in
// `text`; "" when it has none or no such entry.
void ModuleErrorText(qelenc_context &context, char *text, size_t size);

// Ends the run, if one is running (its report, when it asked for one; the
// module finished and released), and, under rate control, starts rate
// control afresh whether a run was running or not.
void EndRunAndResetRateControl(qelenc_context &context);

} // namespace qelenc::api
