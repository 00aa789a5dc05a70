// Sources already in YUV: packed 4:2:2 (two byte orders), planar YV12 (rows
// reversed, V before U) and planar QCIY.
#include <cstring>

#include "state/encoder_state.h"
#include "convert/convert.h"
#include "convert/path.h"
#include "convert/plane_rows.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

void ConvertPackedYuv(int16_t kind) {
    if (UseAvx2()) {
        ConvertPackedYuvAvx2(kind);
        return;
    }
    if (UseSse2()) {
        ConvertPackedYuvSse2(kind);
        return;
    }
    const state::Run &run = state::run;
    const int rowBytes = 2 * run.width;
    // Byte offsets in a 4-byte group: YUY2 is Y0 U Y1 V, UYVY is U Y0 V Y1.
    const int yAt = kind == 1 ? 0 : 1;
    const int uAt = kind == 1 ? 1 : 0;
    const int vAt = kind == 1 ? 3 : 2;

    ForEachRowPair<true>(rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                       uint8_t *uRow, uint8_t *vRow) {
        for (int m = 0; m < run.quarterWidth; ++m) {
            const uint8_t *a = rowA + 8 * m;
            const uint8_t *b = rowB + 8 * m;
            yRow[4 * m] = a[yAt];
            yRow[4 * m + 1] = a[yAt + 2];
            yRow[4 * m + 2] = a[yAt + 4];
            yRow[4 * m + 3] = a[yAt + 6];
            yNext[4 * m] = b[yAt];
            yNext[4 * m + 1] = b[yAt + 2];
            yNext[4 * m + 2] = b[yAt + 4];
            yNext[4 * m + 3] = b[yAt + 6];
            uRow[2 * m] = static_cast<uint8_t>((a[uAt] + b[uAt]) >> 1);
            uRow[2 * m + 1] = static_cast<uint8_t>((a[uAt + 4] + b[uAt + 4]) >> 1);
            vRow[2 * m] = static_cast<uint8_t>((a[vAt] + b[vAt]) >> 1);
            vRow[2 * m + 1] = static_cast<uint8_t>((a[vAt + 4] + b[vAt + 4]) >> 1);
        }
    });
}

namespace {

void MemcpyRow(uint8_t *to, const uint8_t *from, int bytes) { std::memcpy(to, from, static_cast<size_t>(bytes)); }

} // namespace

void ConvertYv12() {
    if (UseAvx2()) {
        ConvertYv12Avx2();
    } else {
        CopyYv12Rows<MemcpyRow>();
    }
}

void ConvertQciy() {
    const state::Run &run = state::run;
    const state::Frame &frame = state::frame;
    // Unpadded rows in memory order: each plane is one block of bytes.
    if (CurrentConversionPath() != ConversionPath::Table && LumaStride() == run.width && run.height > 0) {
        const PlaneSet &planes = *frame.currentPlanes;
        const uint8_t *p = frame.sourceFrame;
        const size_t luma = static_cast<size_t>(run.width) * run.height;
        const size_t chroma = static_cast<size_t>(run.halfWidth) * run.halfHeight;
        std::memcpy(planes.y, p, luma);
        std::memcpy(planes.u, p + luma, chroma);
        std::memcpy(planes.v, p + luma + chroma, chroma);
    } else if (UseAvx2()) {
        ConvertQciyRowsAvx2();
    } else {
        CopyQciyRows<MemcpyRow>();
    }
}

} // namespace qelenc::convert
