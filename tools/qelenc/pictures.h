// H.263 pictures inside a chunk: where each begins, and what its picture
// header says (intra or not, the picture quantiser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelenc_tool {

// Offsets of the byte-aligned picture start codes (0000 0000 0000 0000 1000
// 00) in `data`; the encoders put every picture on a byte boundary.
std::vector<size_t> PictureStarts(const uint8_t *data, size_t size);

struct PictureHeader {
    bool intra = false;
    int quantiser = 0;  // PQUANT, 1 to 31
};

// Reads the picture header at `data`; false when it is cut short or uses a
// mode whose header fields are not read here (reference picture selection,
// resampling). An H.263+ header whose UFEP is 0 takes its options from
// `*lastOptions`, the OPPTYPE of the last header that carried one (0: none
// seen yet, which also fails); every header with UFEP 1 updates it.
bool ReadPictureHeader(const uint8_t *data, size_t size, PictureHeader *header, uint32_t *lastOptions);

// The header of the last picture in the chunk: the one the chunk's slot
// shows. False when the chunk holds no picture whose header reads.
bool LastPicture(const uint8_t *data, size_t size, PictureHeader *header);

} // namespace qelenc_tool
