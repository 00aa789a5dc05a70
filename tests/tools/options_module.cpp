// EN263_32.DLL for the host tests: the reference H.263 module that, at the
// start of every run, appends what QELENC_CODEC_OPTIONS holds (or "(unset)")
// as a line of codec_options.txt in the current folder, then passes every
// call through to the real module.
#include "pass_through_module.h"

#include <cstdio>
#include <cstdlib>

namespace {

pass_through::RealModule real;

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    if (FILE *seen = std::fopen("codec_options.txt", "a")) {
        const char *options = std::getenv("QELENC_CODEC_OPTIONS");
        std::fprintf(seen, "%s\n", options != nullptr ? options : "(unset)");
        std::fclose(seen);
    }
    return real.Load(QELENC_REAL_MODULE) ? real.init(params) : -1;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    return real.frame(params, outputBuffer, frameStep);
}

MODULE_EXPORT void ENC_Finish() { real.Finish(); }
