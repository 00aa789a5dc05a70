// FrameDescription: everything a conversion reads, built once per pass by
// the codec room from the run and the module's frame buffer. A conversion
// reads its source and writes its planes through it and nothing else.
#pragma once

#include <qelenc/codec_module.h>

#include <cstddef>
#include <cstdint>

#include "convert/tables.h"
#include "state/source_kind.h"

namespace qelenc::convert {

using state::kSourceKinds;
using state::SourceKind;

struct FrameDescription {
    SourceKind kind;
    const uint8_t *source;
    PlaneSet planes;
    // Bytes from one plane row to the next: the H.263 module pads each luma
    // row by 32 bytes and each chroma row by 16, the other module not at all.
    int lumaStride, chromaStride;
    int width, height, halfWidth, quarterWidth, halfHeight;
    int rowPairs;       // 8 per macroblock row
    ptrdiff_t yv12Gap;  // bytes before each YV12 chroma plane: 4 * yv12Extra
    int paletteBits;    // 0 unless palettised
    const ConversionTables *tables;
    const PaletteTables *palette;  // the run's, read only when palettised
    uint8_t *rowBuffer;  // the encoder's scratch for two source rows, kRowBufferBytes
};

} // namespace qelenc::convert
