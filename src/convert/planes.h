// Row strides of the codec frame buffers (the H.263 module pads each luma row
// by 32 bytes and each chroma row by 16, the other module not at all), and
// the walk over row pairs that every packed conversion makes.
#pragma once

#include <cstdint>
#include <cstring>

#include "state/encoder_state.h"
#include "convert/tables.h"

namespace qelenc::convert {

inline int LumaStride() {
    const state::Run &run = state::run;
    return run.isH263 ? run.width + 32 : run.width;
}

inline int ChromaStride() {
    const state::Run &run = state::run;
    return run.isH263 ? run.halfWidth + 16 : run.halfWidth;
}

// Every pair of source rows (rowBytes each), top to bottom, with the plane
// rows it fills: body(rowA, rowB, yRow, yNext, uRow, vRow). The table paths
// copy each pair into rowBuffer first; the vector paths read it in place, so
// the source is still read once, forward.
template <bool throughRowBuffer, typename Body>
inline void ForEachRowPair(int rowBytes, Body body) {
    const state::Run &run = state::run;
    const state::Frame &frame = state::frame;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const uint8_t *source = frame.sourceFrame;
    uint8_t *yRow = frame.currentPlanes->y;
    uint8_t *uRow = frame.currentPlanes->u;
    uint8_t *vRow = frame.currentPlanes->v;
    const int pairs = 8 * run.mbRows;  // read once: the body's stores could alias it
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
