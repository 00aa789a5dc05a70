// EN263_32.DLL for the host's and the plugin's tests: the reference H.263
// module, which also appends what QELENC_CODEC_OPTIONS holds at each
// ENC_Init ("(unset)" when nothing) as a line to the file named by
// QELENC_TEST_OPTIONS_LOG.
#include <cstdio>
#include <cstdlib>

#include "pass_through_module.h"

namespace {

pass_through::RealModule real;

void LogOptions() {
    const char *log = std::getenv("QELENC_TEST_OPTIONS_LOG");
    const char *options = std::getenv("QELENC_CODEC_OPTIONS");
    if (log == nullptr) {
        return;
    }
    if (FILE *f = std::fopen(log, "a")) {
        std::fprintf(f, "%s\n", options != nullptr ? options : "(unset)");
        std::fclose(f);
    }
}

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    LogOptions();
    return real.Load(QELENC_REAL_MODULE) ? real.init(params) : -1;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    return real.frame(params, outputBuffer, frameStep);
}

MODULE_EXPORT void ENC_Finish() { real.Finish(); }
