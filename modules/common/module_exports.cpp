#include "module_exports.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

// Windows exports the entry points by plain name through module.def alone.
#if defined(_WIN32)
#define MODULE_EXPORT extern "C"
#else
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using modules::BlockCoder;

// The coders of the blocks whose runs are open. The lock guards the map
// only: a block's frames are coded outside it, and a coder whose run ends
// while a frame of it is still being coded lives until that frame is done.
struct Registry {
    std::mutex lock;
    std::map<const CodecParams *, std::shared_ptr<BlockCoder>> coders;
};

Registry &TheRegistry() {
    static Registry registry;
    return registry;
}

std::shared_ptr<BlockCoder> FindCoder(const CodecParams *params) {
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    const auto found = r.coders.find(params);
    return found == r.coders.end() ? nullptr : found->second;
}

// A block started again without an end keeps the new coder (the old one is
// destroyed outside the lock). A coder whose start failed stays too: its
// frame buffers may already be in the block.
void RegisterCoder(const CodecParams *params, std::shared_ptr<BlockCoder> coder) {
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    coder.swap(r.coders[params]);
}

// Nothing of an earlier start's buffers stays named in the block: a start
// that fails before it supplies its own leaves no plane pointing at freed
// memory.
void ClearPlaneSets(CodecParams *params) {
    if (params->planesA != nullptr) {
        *params->planesA = PlaneSet{};
    }
    if (params->planesB != nullptr) {
        *params->planesB = PlaneSet{};
    }
}

// The coders leave the map under the lock and are destroyed outside it.
void EraseCoder(const CodecParams *params) {
    std::shared_ptr<BlockCoder> ending;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    const auto found = r.coders.find(params);
    if (found != r.coders.end()) {
        ending = std::move(found->second);
        r.coders.erase(found);
    }
}

void EraseEveryCoder() {
    std::map<const CodecParams *, std::shared_ptr<BlockCoder>> ending;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    ending.swap(r.coders);
}

} // namespace

// No exception leaves an entry point: the library's frames are C frames.
// Running out of memory fails the start or the frame.
MODULE_EXPORT int16_t QELENC_STDCALL ENC_Init(CodecParams *params) {
    try {
        std::shared_ptr<BlockCoder> coder = modules::NewBlockCoder();
        RegisterCoder(params, coder);
        ClearPlaneSets(params);
        return coder->Start(params);
    } catch (...) {
        return -1;
    }
}

MODULE_EXPORT uint16_t QELENC_STDCALL ENC_Frame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) {
    try {
        const std::shared_ptr<BlockCoder> coder = FindCoder(params);
        return coder == nullptr ? static_cast<uint16_t>(QELENC_MODULE_FAILED)
                                : coder->CodeFrame(params, outputBuffer, frameStep);
    } catch (...) {
        return static_cast<uint16_t>(QELENC_MODULE_FAILED);
    }
}

MODULE_EXPORT void QELENC_STDCALL ENC_FinishParams(CodecParams *params) { EraseCoder(params); }

// A library that knows only this entry point holds one run at a time, so
// that one run is every open block's: all of them end.
MODULE_EXPORT void QELENC_STDCALL ENC_Finish() { EraseEveryCoder(); }

void modules::ReportError(const std::string &text) {
    const std::string line = std::string(kModuleName) + ": " + text + "\n";
#if defined(_WIN32)
    OutputDebugStringA(line.c_str());
#else
    std::fputs(line.c_str(), stderr);
#endif
}
