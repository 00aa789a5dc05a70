// The planar sources' row walks, for any row copy: YV12 (rows bottom-up, V
// before U, a gap of 4 * yv12Extra bytes before each chroma plane) and QCIY
// (rows in order, Y, U, V). Each path instantiates them with its own copy.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"
#include "convert/planes.h"

namespace qelenc::convert {

using RowCopy = void (*)(uint8_t *to, const uint8_t *from, int bytes);

template <RowCopy copyRow>
void CopyYv12Rows() {
    const api::EncoderState &s = api::encoderState;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const PlaneSet &planes = *s.currentPlanes;
    const uint8_t *p = s.sourceFrame;

    for (int r = s.height - 1; r >= 0; --r) {
        copyRow(planes.y + r * lumaStride, p, s.width);
        p += s.width;
    }
    uint8_t *const chromaPlanes[] = {planes.v, planes.u};
    for (uint8_t *plane : chromaPlanes) {
        p += 4 * s.yv12Extra;
        for (int r = s.halfHeight - 1; r >= 0; --r) {
            copyRow(plane + r * chromaStride, p, s.halfWidth);
            p += s.halfWidth;
        }
    }
}

template <RowCopy copyRow>
void CopyQciyRows() {
    const api::EncoderState &s = api::encoderState;
    const int lumaStride = LumaStride();
    const int chromaStride = ChromaStride();
    const PlaneSet &planes = *s.currentPlanes;
    const uint8_t *p = s.sourceFrame;

    for (int r = 0; r < s.height; ++r) {
        copyRow(planes.y + r * lumaStride, p, s.width);
        p += s.width;
    }
    uint8_t *const chromaPlanes[] = {planes.u, planes.v};
    for (uint8_t *plane : chromaPlanes) {
        for (int r = 0; r < s.halfHeight; ++r) {
            copyRow(plane + r * chromaStride, p, s.halfWidth);
            p += s.halfWidth;
        }
    }
}

} // namespace qelenc::convert
