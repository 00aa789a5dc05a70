// The library's reading of coded frames on arbitrary chunks: it reads only
// the chunk's bytes (a buffer of exactly that size), and every level and
// held picture it names lies inside the chunk, in order.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/coded_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte: under frame pairing or not, and the key decision.
    const uint8_t flags = size > 0 ? data[0] : 0;
    const std::vector<uint8_t> chunk(data + (size > 0 ? 1 : 0), data + size);
    qelenc_frame_result r{};
    qelenc::codec::ReadCodedFrame(chunk.data(), static_cast<uint32_t>(chunk.size()), (flags & 1) != 0, nullptr, 0,
                                  (flags & 2) != 0, &r);
    if (r.levelCount < 0 || r.levelCount > QELENC_MAX_LEVELS || (chunk.empty() != (r.levelCount == 0))) {
        std::abort();
    }
    uint32_t after = 0;
    for (int i = 0; i < r.levelCount; ++i) {
        const qelenc_level_result &l = r.levels[i];
        const uint32_t end = l.offset + l.bytes;
        if (l.offset < after || end > chunk.size() ||
            (l.heldPictureEnd != 0 && (l.heldPictureEnd <= l.offset || l.heldPictureEnd >= end))) {
            std::abort();
        }
        after = end;
    }
    return 0;
}
