// The encoder context: every record of one encoder, those of each room below
// and the report path. The process-wide exports act on one default context;
// the context API hands out as many as a host wants.
#pragma once

#include <qelenc/context.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ratecontrol/rate_control.h"

struct qelenc_context : qelenc::ratecontrol::RateState {
    // Where the end of a run writes the report it asks for; none unless
    // writesReport.
    bool writesReport;
    char reportPath[qelenc::platform::kReportPathBytes];
    // Only the process-wide exports' context shows the load-failure message.
    bool showsLoadFailure;
    // The host's codec options for the next runs (allocated); null: none of
    // its own.
    char *codecOptions;
    // The last qelenc_enc_frame's result, and the last failure's reason.
    qelenc_frame_result frameResult;
    char lastError[1024];
};

namespace qelenc::api {

using Context = qelenc_context;

// The context of the five process-wide exports, made by the first call.
Context &DefaultContext();

// Null when memory runs out, else a context with the load values of every
// record and the default report path.
Context *NewContext();

// Ends the context's run, if one is running, and frees it.
void FreeContext(Context *context);

// Brings the context back to the load values of every record (its report
// path as well), freeing the run's saved frame. It ends no run.
void ResetContext(Context &context);

// `path` copied for the context's report, or none for null; false (nothing
// changed) when it does not fit.
bool SetReportPath(Context &context, const char *path);

// `options` copied as the context's codec options (null or "": none); false
// (nothing changed) when memory runs out.
bool SetCodecOptions(Context &context, const char *options);

// Keeps the printf-style reason as the context's last failure (cut to fit)
// and returns `code`.
#if defined(_WIN32)
int16_t Fail(Context &context, int16_t code, const char *format, ...);
#else
int16_t Fail(Context &context, int16_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));
#endif

} // namespace qelenc::api
