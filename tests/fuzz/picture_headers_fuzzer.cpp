// The host's H.263 picture header reader on arbitrary chunks: it reads only
// the chunk's bytes (a buffer of exactly that size), every start it finds
// lies inside the chunk on a start code, and a header it reads has a
// quantiser of 1 to 31.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first four bytes: the options of an earlier header, as a stream
    // in progress may have them.
    uint32_t options = 0;
    if (size >= sizeof options) {
        std::memcpy(&options, data, sizeof options);
        data += sizeof options;
        size -= sizeof options;
    }
    const std::vector<uint8_t> chunk(data, data + size);
    for (size_t at : qelenc_tool::PictureStarts(chunk.data(), chunk.size())) {
        if (at + 3 > chunk.size() || chunk[at] != 0 || chunk[at + 1] != 0 || (chunk[at + 2] & 0xFC) != 0x80) {
            std::abort();
        }
        qelenc_tool::PictureHeader header;
        if (qelenc_tool::ReadPictureHeader(chunk.data() + at, chunk.size() - at, &header, &options) &&
            (header.quantiser < 1 || header.quantiser > 31)) {
            std::abort();
        }
    }
    qelenc_tool::PictureHeader last;
    if (qelenc_tool::LastPicture(chunk.data(), chunk.size(), &last) && (last.quantiser < 1 || last.quantiser > 31)) {
        std::abort();
    }
    return 0;
}
