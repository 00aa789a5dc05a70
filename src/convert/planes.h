// The walk over row pairs that every packed conversion makes.
#pragma once

#include <cstdint>
#include <cstring>

#include "convert/frame.h"

namespace qelenc::convert {

// Every pair of source rows (rowBytes each), top to bottom, with the plane
// rows it fills: body(rowA, rowB, yRow, yNext, uRow, vRow). With
// throughRowBuffer (the table paths of 24-bit RGB, palettised and packed YUV
// sources) each pair is copied into the encoder's row buffer first; the
// 16-bit table path and the vector paths read it in place. Either way the
// source is read once, forward.
template <bool throughRowBuffer, typename Body>
inline void ForEachRowPair(const FrameDescription &f, int rowBytes, Body body) {
    // Read into locals once: the body's stores could alias the description.
    const int lumaStride = f.lumaStride;
    const int chromaStride = f.chromaStride;
    const uint8_t *source = f.source;
    uint8_t *const rowBuffer = f.rowBuffer;
    uint8_t *yRow = f.planes.y;
    uint8_t *uRow = f.planes.u;
    uint8_t *vRow = f.planes.v;
    const int pairs = f.rowPairs;
    for (int pair = 0; pair < pairs; ++pair) {
        const uint8_t *rows = source;
        if (throughRowBuffer) {
            std::memcpy(rowBuffer, source, 2 * static_cast<size_t>(rowBytes));
            rows = rowBuffer;
        }
        body(rows, rows + rowBytes, yRow, yRow + lumaStride, uRow, vRow);
        source += 2 * rowBytes;
        yRow += 2 * lumaStride;
        uRow += chromaStride;
        vRow += chromaStride;
    }
}

} // namespace qelenc::convert
