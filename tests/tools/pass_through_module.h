// What the host tests' codec modules share: each stands in for a reference
// module under the same file name and passes calls through to the real one,
// loaded by its full path, changing only what its test needs.
#pragma once

#include <qelenc/codec_module.h>

#include <dlfcn.h>

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace pass_through {

struct RealModule {
    void *handle = nullptr;
    ENC_InitProc init = nullptr;
    ENC_FrameProc frame = nullptr;
    ENC_FinishProc finish = nullptr;
    ENC_SetOptionsProc setOptions = nullptr;
    ENC_ErrorTextProc errorText = nullptr;

    // False when the real module cannot be loaded.
    bool Load(const char *path) {
        if (handle == nullptr) {
            handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                return false;
            }
            init = reinterpret_cast<ENC_InitProc>(dlsym(handle, "ENC_Init"));
            frame = reinterpret_cast<ENC_FrameProc>(dlsym(handle, "ENC_Frame"));
            finish = reinterpret_cast<ENC_FinishProc>(dlsym(handle, "ENC_Finish"));
            setOptions = reinterpret_cast<ENC_SetOptionsProc>(dlsym(handle, "ENC_SetOptions"));
            errorText = reinterpret_cast<ENC_ErrorTextProc>(dlsym(handle, "ENC_ErrorText"));
        }
        return true;
    }

    // The real module goes at the end of a run too: it bears the same file
    // name, so while it stays loaded the library's next load by that name
    // would find it instead.
    void Finish() {
        finish();
        dlclose(handle);
        handle = nullptr;
    }
};

} // namespace pass_through

// The optional entry points, through to the real module (loaded here when
// the library hands options before its start).
#define PASS_THROUGH_OPTIONAL_ENTRIES(real)                                                                  \
    MODULE_EXPORT int16_t ENC_SetOptions(CodecParams *params, const char *options, char *error, int32_t size) { \
        return real.Load(QELENC_REAL_MODULE) && real.setOptions != nullptr                                   \
                   ? real.setOptions(params, options, error, size)                                            \
                   : -1;                                                                                      \
    }                                                                                                         \
    MODULE_EXPORT int32_t ENC_ErrorText(CodecParams *params, char *text, int32_t size) {                      \
        if (real.errorText != nullptr) {                                                                      \
            return real.errorText(params, text, size);                                                        \
        }                                                                                                     \
        text[0] = '\0';                                                                                       \
        return 0;                                                                                             \
    }
