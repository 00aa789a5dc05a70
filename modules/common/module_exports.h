// The entry points every reference module exports, over one coder per
// parameter block: several blocks may be in use at once, each by its own
// thread. A module defines NewBlockCoder and kModuleName; the entry points
// (module_exports.cpp) find the block's coder by the block's address, which
// stays the same from ENC_Init to the end of its run.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>
#include <memory>
#include <string>

namespace modules {

// The state of one block's run.
class BlockCoder {
public:
    virtual ~BlockCoder() = default;
    // ENC_Init for the block: supplies its frame buffers and opens its coders
    // with `options` (null: QELENC_CODEC_OPTIONS). A negative result may come
    // with its reason in `error`.
    virtual int16_t Start(CodecParams *params, const char *options, std::string *error) = 0;
    // ENC_Frame for the block.
    virtual uint16_t CodeFrame(CodecParams *params, uint8_t *outputBuffer, int32_t frameStep) = 0;
};

// Made by each module: a coder not yet started.
std::unique_ptr<BlockCoder> NewBlockCoder();

// Made by each module: whether the block's pictures are coded by
// libavcodec's "h263p" (else "h263"), for the check of its options.
bool CodesPlus(const CodecParams &params);

// The module's file name without its extension, which its messages begin with.
extern const char kModuleName[];

// A module's message on stderr, or on Windows on the debug output, prefixed
// with the module's name.
void ReportError(const std::string &text);

} // namespace modules
