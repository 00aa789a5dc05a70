/*
 * Creates, resets and frees the record behind one encoder, and keeps its report path, codec
 * options and last failure. The process-wide exports share one static context, while a context
 * from NewContext lives on the heap until FreeContext. The run's saved frame and the codec options
 * are malloc blocks the context owns, so both reset and free release them by hand. The setters
 * return false rather than leave a half-changed value.
 */
#include "api/context.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "api/run.h"

namespace qelenc::api {

namespace {

Context *MakeDefaultContext() {
    static Context context;
    SetReportPath(context, platform::ReportFilePath());
    context.showsLoadFailure = true;
    return &context;
}

} // namespace

Context &DefaultContext() {
    // The initialisation of a local static runs once, other threads waiting.
    static Context *const context = MakeDefaultContext();
    return *context;
}

Context *NewContext() {
    // Value-initialised: every record zero, then its load values.
    Context *context = new (std::nothrow) Context();
    if (context != nullptr) {
        SetReportPath(*context, platform::ReportFilePath());
    }
    return context;
}

void FreeContext(Context *context) {
    // From inside one of the context's own module calls the module and the
    // caller still use it: it stays as it is.
    if (context == nullptr || context->run.insideModuleCall != 0) {
        return;
    }
    // Comes before anything is released, because ending a run still works on the context.
    if (context->run.initialised == 1) {
        EndRunAndResetRateControl(*context);
    }
    std::free(context->run.savedFrame);
    std::free(context->codecOptions);
    delete context;
}

void ResetContext(Context &context) {
    // Freed while the pointer is still there: the fresh Run assigned below would overwrite it and
    // leak the block.
    std::free(context.run.savedFrame);
    context.settings = state::Settings{};
    context.run = state::Run{};
    context.frame = state::Frame{};
    context.codecParams = CodecParams{};
    std::memset(&context.pass, 0, sizeof context.pass);
    context.palette = convert::PaletteTables{};
    context.rateControl = ratecontrol::RateControl{};
    SetReportPath(context, platform::ReportFilePath());
    SetCodecOptions(context, nullptr);
    context.frameResult = qelenc_frame_result{};
    context.lastError[0] = '\0';
}

bool SetCodecOptions(Context &context, const char *options) {
    char *copy = nullptr;
    if (options != nullptr && options[0] != '\0') {
        const size_t bytes = std::strlen(options) + 1;
        copy = static_cast<char *>(std::malloc(bytes));
        if (copy == nullptr) {
            return false;
        }
        std::memcpy(copy, options, bytes);
    }
    // The old string goes only once the copy exists, so a failed allocation leaves it in force,
    // and `options` may even point at the context's current string.
    std::free(context.codecOptions);
    context.codecOptions = copy;
    return true;
}

int16_t Fail(Context &context, int16_t code, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(context.lastError, sizeof context.lastError, format, arguments);
    va_end(arguments);
    return code;
}

bool SetReportPath(Context &context, const char *path) {
    if (path == nullptr) {
        context.writesReport = false;
        return true;
    }
    const size_t length = std::strlen(path);
    // An equal length is refused too, as the terminator needs one more byte.
    if (length >= sizeof context.reportPath) {
        return false;
    }
    std::memcpy(context.reportPath, path, length + 1);
    context.writesReport = true;
    return true;
}

} // namespace qelenc::api
