// The planar sources' row walks, for any row copy: YV12 (rows bottom-up, V
// before U, a gap of 4 * yv12Extra bytes before each chroma plane) and QCIY
// (rows in order, Y, U, V). Each path instantiates them with its own copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/encoder_state.h"
#include "convert/planes.h"

namespace qelenc::convert {

using RowCopy = void (*)(uint8_t *to, const uint8_t *from, int bytes);

// Both read the state into locals first: every row's stores could otherwise
// alias it, and each row would read it again.
template <RowCopy copyRow>
void CopyYv12Rows() {
    const api::EncoderState &s = api::encoderState;
    const ptrdiff_t lumaStride = LumaStride();
    const ptrdiff_t chromaStride = ChromaStride();
    const int width = s.width, halfWidth = s.halfWidth;
    const int height = s.height, halfHeight = s.halfHeight;
    const ptrdiff_t gap = 4 * s.yv12Extra;
    const PlaneSet planes = *s.currentPlanes;
    const uint8_t *p = s.sourceFrame;

    for (int r = height - 1; r >= 0; --r) {
        copyRow(planes.y + r * lumaStride, p, width);
        p += width;
    }
    uint8_t *const chromaPlanes[] = {planes.v, planes.u};
    for (uint8_t *plane : chromaPlanes) {
        p += gap;
        for (int r = halfHeight - 1; r >= 0; --r) {
            copyRow(plane + r * chromaStride, p, halfWidth);
            p += halfWidth;
        }
    }
}

template <RowCopy copyRow>
void CopyQciyRows() {
    const api::EncoderState &s = api::encoderState;
    const ptrdiff_t lumaStride = LumaStride();
    const ptrdiff_t chromaStride = ChromaStride();
    const int width = s.width, halfWidth = s.halfWidth;
    const int height = s.height, halfHeight = s.halfHeight;
    const PlaneSet planes = *s.currentPlanes;
    const uint8_t *p = s.sourceFrame;

    for (int r = 0; r < height; ++r) {
        copyRow(planes.y + r * lumaStride, p, width);
        p += width;
    }
    uint8_t *const chromaPlanes[] = {planes.u, planes.v};
    for (uint8_t *plane : chromaPlanes) {
        for (int r = 0; r < halfHeight; ++r) {
            copyRow(plane + r * chromaStride, p, halfWidth);
            p += halfWidth;
        }
    }
}

} // namespace qelenc::convert
