// EN263_32.DLL for the host's and the plugin's tests: the reference H.263
// module, which also appends the codec options it is given as a line to the
// file named by QELENC_TEST_OPTIONS_LOG: those of ENC_SetOptions (a context's
// own), else at ENC_Init what QELENC_CODEC_OPTIONS holds ("(unset)" when
// nothing).
#include <cstdio>
#include <cstdlib>

#include "pass_through_module.h"

namespace {

pass_through::RealModule real;
bool optionsGiven = false;  // by ENC_SetOptions, for the next ENC_Init

void LogOptions(const char *options) {
    const char *log = std::getenv("QELENC_TEST_OPTIONS_LOG");
    if (log == nullptr) {
        return;
    }
    if (FILE *f = std::fopen(log, "a")) {
        std::fprintf(f, "%s\n", options != nullptr ? options : "(unset)");
        std::fclose(f);
    }
}

} // namespace

MODULE_EXPORT int16_t ENC_SetOptions(CodecParams *params, const char *options, char *error, int32_t errorSize) {
    LogOptions(options);
    optionsGiven = true;
    if (!real.Load(QELENC_REAL_MODULE)) {
        return -1;
    }
    auto setOptions = reinterpret_cast<ENC_SetOptionsProc>(dlsym(real.handle, "ENC_SetOptions"));
    return setOptions(params, options, error, errorSize);
}

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    if (!optionsGiven) {
        LogOptions(std::getenv("QELENC_CODEC_OPTIONS"));
    }
    optionsGiven = false;
    return real.Load(QELENC_REAL_MODULE) ? real.init(params) : -1;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    return real.frame(params, outputBuffer, frameStep);
}

MODULE_EXPORT void ENC_Finish() { real.Finish(); }
