// EN263_32.DLL for the host's and the plugin's tests: the reference H.263
// module, which also appends the codec options of each start as a line to
// the file named by QELENC_TEST_OPTIONS_LOG: those ENC_SetOptions handed
// it, else what QELENC_CODEC_OPTIONS holds ("(unset)" when nothing), each
// with the environment's value after it when options were handed
// (" env=...").
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pass_through_module.h"

namespace {

pass_through::RealModule real;
std::string handed;  // the options ENC_SetOptions gave the next start
bool given = false;

void LogOptions() {
    const char *log = std::getenv("QELENC_TEST_OPTIONS_LOG");
    const char *options = std::getenv("QELENC_CODEC_OPTIONS");
    if (log == nullptr) {
        return;
    }
    if (FILE *f = std::fopen(log, "a")) {
        if (given) {
            std::fprintf(f, "%s env=%s\n", handed.c_str(), options != nullptr ? options : "(unset)");
        } else {
            std::fprintf(f, "%s\n", options != nullptr ? options : "(unset)");
        }
        std::fclose(f);
    }
    given = false;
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

MODULE_EXPORT int16_t ENC_SetOptions(CodecParams *params, const char *options, char *error, int32_t size) {
    handed = options;
    given = true;
    return real.Load(QELENC_REAL_MODULE) ? real.setOptions(params, options, error, size) : -1;
}

MODULE_EXPORT int32_t ENC_ErrorText(CodecParams *params, char *text, int32_t size) {
    return real.errorText(params, text, size);
}
