#include "module_exports.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "codec_options.h"
#include "picture_coder.h"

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

// What a block was told before its start and why its last start failed.
struct BlockWords {
    bool given = false;   // ENC_SetOptions named options for the next start
    std::string options;
    std::string error;
};

// The coders of the blocks whose runs are open, and each block's words. The
// lock guards the maps only: a block's frames are coded outside it, and a
// coder whose run ends while a frame of it is still being coded lives until
// that frame is done.
struct Registry {
    std::mutex lock;
    std::map<const CodecParams *, std::shared_ptr<BlockCoder>> coders;
    std::map<const CodecParams *, BlockWords> words;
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
    r.words.erase(params);
}

// The options handed for the block's next start (taken once), and whether
// any were.
bool TakeOptions(const CodecParams *params, std::string *options) {
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    BlockWords &words = r.words[params];
    const bool given = words.given;
    options->swap(words.options);
    words.given = false;
    words.options.clear();
    words.error.clear();
    return given;
}

void KeepError(const CodecParams *params, const std::string &error) {
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.words[params].error = error;
}

// Text copied into a caller's buffer of `size` bytes, cut to fit.
int32_t CopyOut(const std::string &text, char *out, int32_t size) {
    if (out == nullptr || size <= 0) {
        return 0;
    }
    const size_t length = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return static_cast<int32_t>(length);
}

void EraseEveryCoder() {
    std::map<const CodecParams *, std::shared_ptr<BlockCoder>> ending;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    ending.swap(r.coders);
    r.words.clear();
}

} // namespace

// No exception leaves an entry point: the library's frames are C frames.
// Running out of memory fails the start or the frame.
MODULE_EXPORT int16_t QELENC_STDCALL ENC_Init(CodecParams *params) {
    try {
        std::string options;
        const bool given = TakeOptions(params, &options);
        std::shared_ptr<BlockCoder> coder = modules::NewBlockCoder();
        RegisterCoder(params, coder);
        ClearPlaneSets(params);
        std::string error;
        const int16_t result = coder->Start(params, given ? options.c_str() : nullptr, &error);
        if (result < 0 && !error.empty()) {
            // A library that hands options asks for the reason itself.
            KeepError(params, error);
            if (!given) {
                modules::ReportError(error);
            }
        }
        return result;
    } catch (...) {
        return -1;
    }
}

// The options are read and tried on a coder of the block's size at once, so
// that a refusal comes with its reason before any start; those of a size the
// module refuses are left to the start, which fails on the size.
MODULE_EXPORT int16_t QELENC_STDCALL ENC_SetOptions(CodecParams *params, const char *options, char *error,
                                                    int32_t errorSize) {
    try {
        modules::CodecOptions read;
        modules::PictureCoder probe;
        std::string reason;
        const bool plus = modules::CodesPlus(*params);
        if (read.Read(options, &reason) && !probe.Open(plus, params->width, params->height, read, &reason) &&
            reason.empty()) {
            // Every option was taken, yet the encoder does not open: the
            // options' fault when it opens without them.
            modules::CodecOptions none;
            modules::PictureCoder plain;
            if (none.Read(nullptr, &reason) && plain.Open(plus, params->width, params->height, none, &reason)) {
                reason = std::string("libavcodec's ") + (plus ? "h263p" : "h263") +
                         " encoder does not open with these options together";
            }
        }
        if (!reason.empty()) {
            KeepError(params, reason);
            CopyOut(reason, error, errorSize);
            return -1;
        }
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> hold(r.lock);
        BlockWords &words = r.words[params];
        words.given = true;
        words.options = options != nullptr ? options : "";
        words.error.clear();
        return 0;
    } catch (...) {
        CopyOut("out of memory", error, errorSize);
        return -1;
    }
}

MODULE_EXPORT int32_t QELENC_STDCALL ENC_ErrorText(CodecParams *params, char *text, int32_t textSize) {
    try {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> hold(r.lock);
        const auto found = r.words.find(params);
        return CopyOut(found != r.words.end() ? found->second.error : std::string(), text, textSize);
    } catch (...) {
        return CopyOut(std::string(), text, textSize);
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
