#include "codec/module.h"

#include <qelenc/encoder.h>

namespace qelenc::codec {

namespace {

constexpr const char *kLoadFailureCaption = "Encoder error";

} // namespace

platform::ModuleHandle LoadCodecModule(uint32_t outputCompression) {
    const char *fileName = nullptr;
    const char *failureText = nullptr;
    if (outputCompression == QELENC_CODEC_H263) {
        fileName = QELENC_MODULE_H263;
        failureText = "Cannot load H.263 encoder module";
    } else if (outputCompression == QELENC_CODEC_TMSL) {
        fileName = QELENC_MODULE_TMSL;
        failureText = "Cannot load Tamsel encoder module";
    } else {
        return nullptr;
    }
    platform::ModuleHandle module = platform::LoadModule(fileName);
    if (module == nullptr) {
        platform::ShowLoadFailure(kLoadFailureCaption, failureText);
    }
    return module;
}

ENC_InitProc FindEncInit(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_InitProc>(platform::FindEntry(module, "ENC_Init"));
}

ENC_FrameProc FindEncFrame(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_FrameProc>(platform::FindEntry(module, "ENC_Frame"));
}

ENC_FinishProc FindEncFinish(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_FinishProc>(platform::FindEntry(module, "ENC_Finish"));
}

} // namespace qelenc::codec
