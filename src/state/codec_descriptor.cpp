/*
 * Holds one constant table of codec modules, searched by output code or handed out whole; both
 * ways return pointers into static storage, which callers never free.
 */
#include "state/codec_descriptor.h"

#include <qelenc/codec_module.h>
#include <qelenc/encoder.h>

namespace qelenc::state {

namespace {

// Values are positional: swapping the two row pads, 32 and 16, would still compile.
const CodecDescriptor kDescriptors[] = {
    {QELENC_CODEC_H263, QELENC_MODULE_H263, "Cannot load H.263 encoder module", "h263", 32, 16, RateFlavour::H263,
     false},
    {QELENC_CODEC_TMSL, QELENC_MODULE_TMSL, "Cannot load Tamsel encoder module", "tmsl", 0, 0, RateFlavour::Levels,
     true},
};

} // namespace

const CodecDescriptor *CodecDescriptorOf(uint32_t outputCompression) {
    // Bound by reference, since the address of a per-iteration copy would dangle after the return.
    for (const CodecDescriptor &d : kDescriptors) {
        if (d.outputCompression == outputCompression) {
            return &d;
        }
    }
    return nullptr;
}

// Writes through count unconditionally, so it must not be null.
const CodecDescriptor *CodecDescriptors(int *count) {
    *count = static_cast<int>(sizeof kDescriptors / sizeof kDescriptors[0]);
    return kDescriptors;
}

} // namespace qelenc::state
