// EN263_32.DLL for the host tests: the reference H.263 module that starts
// as usual and then refuses every frame, for a reason of its own that it
// tells on stderr, as a module with options libavcodec cannot use does. It
// notes the quantiser of every call, one a line, in the file that
// QELENC_TEST_CALLS names.
#include <cstdio>
#include <cstdlib>

#include "pass_through_module.h"

namespace {

pass_through::RealModule real;

} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    return real.Load(QELENC_REAL_MODULE) ? real.init(params) : -1;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *params, uint8_t *, int32_t) {
    if (const char *path = std::getenv("QELENC_TEST_CALLS")) {
        if (FILE *calls = std::fopen(path, "a")) {
            std::fprintf(calls, "%d\n", params->quantiser);
            std::fclose(calls);
        }
    }
    std::fputs("EN263_32: the motion search cannot start\n", stderr);
    return static_cast<uint16_t>(QELENC_MODULE_FAILED);
}

MODULE_EXPORT void ENC_Finish() { real.Finish(); }
