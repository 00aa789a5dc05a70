// What a coded frame holds, read by the library alone: the level-size table
// a multi-level module may write, the H.263 picture start codes in each
// level's bytes, and whether a picture was coded intra. Hosts take all of it
// from qelenc_get_frame_result and never parse coded bytes.
#pragma once

#include <qelenc/context.h>

#include <cstdint>

#include "codec/codec_state.h"

namespace qelenc::codec {

// The levels of a level-size table; count 0 when the bytes hold none that
// fits (a first byte outside 3..15, or a length field or level data past
// `size`). A first byte of 15 reports 13 levels, read as the first 12.
struct LevelTable {
    int32_t count;
    uint32_t offset[QELENC_MAX_LEVELS];
    uint32_t bytes[QELENC_MAX_LEVELS];
};

LevelTable ReadLevelTable(const uint8_t *data, int32_t size);

// The first picture start code (0000 0000 0000 0000 1000 00, byte-aligned)
// at or after `from`; `size` when there is none.
uint32_t NextPictureStart(const uint8_t *data, uint32_t size, uint32_t from);

enum class PictureKind { None, Intra, Inter };

// The coding type of the last picture in `data`: None when it holds no
// picture header that reads that far.
PictureKind LastPictureKind(const uint8_t *data, uint32_t size);

// The result of `bytes` coded bytes at `output`: their level-size table or
// one level of them all, each level's pictures, and under frame pairing
// (`paired`) where each level's held picture ends. The level header the
// module was handed (null: none known, every quantiser 0) and its
// CodecParams.quantiser give the quantisers and skips; `keyFrame` is the
// key decision of whoever coded it, which a level without readable pictures
// keeps.
void ReadCodedFrame(const uint8_t *output, uint32_t bytes, bool paired, const uint8_t *askedHeader,
                    int16_t askedQuantiser, bool keyFrame, qelenc_frame_result *result);

// The result of a frame whose last module call returned `bytes` at
// `output` (0 when nothing was coded: a held frame), read against the level
// header that call was handed (PassScratch::askedHeader); `keyFrame` is the
// library's own key decision. The status is the caller's.
void DescribeCodedFrame(const CodecState &c, const uint8_t *output, uint32_t bytes, bool keyFrame,
                        qelenc_frame_result *result);

} // namespace qelenc::codec
