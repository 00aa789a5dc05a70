// The planar sources' row walks, for any row copy: YV12 (rows bottom-up, V
// before U, a gap before each chroma plane) and QCIY (rows in order, Y, U,
// V). Each path instantiates them with its own copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/frame.h"

namespace qelenc::convert {

using RowCopy = void (*)(uint8_t *to, const uint8_t *from, int bytes);

// What the walks read of the description, read into locals once: every
// row's stores could otherwise alias it, and each row would read it again.
struct PlanarFrame {
    ptrdiff_t lumaStride, chromaStride;
    int width, halfWidth, height, halfHeight;
    PlaneSet planes;
    const uint8_t *source;
};

inline PlanarFrame ReadPlanarFrame(const FrameDescription &f) {
    return {f.lumaStride, f.chromaStride, f.width, f.halfWidth, f.height, f.halfHeight, f.planes, f.source};
}

template <RowCopy copyRow>
void CopyYv12Rows(const FrameDescription &frame) {
    const PlanarFrame f = ReadPlanarFrame(frame);
    const ptrdiff_t gap = frame.yv12Gap;
    const uint8_t *p = f.source;

    for (int r = f.height - 1; r >= 0; --r) {
        copyRow(f.planes.y + r * f.lumaStride, p, f.width);
        p += f.width;
    }
    uint8_t *const chromaPlanes[] = {f.planes.v, f.planes.u};
    for (uint8_t *plane : chromaPlanes) {
        p += gap;
        for (int r = f.halfHeight - 1; r >= 0; --r) {
            copyRow(plane + r * f.chromaStride, p, f.halfWidth);
            p += f.halfWidth;
        }
    }
}

template <RowCopy copyRow>
void CopyQciyRows(const FrameDescription &frame) {
    const PlanarFrame f = ReadPlanarFrame(frame);
    const uint8_t *p = f.source;

    for (int r = 0; r < f.height; ++r) {
        copyRow(f.planes.y + r * f.lumaStride, p, f.width);
        p += f.width;
    }
    uint8_t *const chromaPlanes[] = {f.planes.u, f.planes.v};
    for (uint8_t *plane : chromaPlanes) {
        for (int r = 0; r < f.halfHeight; ++r) {
            copyRow(plane + r * f.chromaStride, p, f.halfWidth);
            p += f.halfWidth;
        }
    }
}

} // namespace qelenc::convert
