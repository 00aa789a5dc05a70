// Sources already in YUV: packed 4:2:2 (two byte orders), planar YV12 (rows
// reversed, V before U) and planar QCIY.
#include <cstring>

#include "convert/kernels.h"
#include "convert/plane_rows.h"
#include "convert/planes.h"
#include "platform/cpu.h"

namespace qelenc::convert {

namespace {

// Byte offsets in a 4-byte group: YUY2 is Y0 U Y1 V, UYVY is U Y0 V Y1.
template <bool yuy2>
void ConvertPackedYuvTable(const FrameDescription &f) {
    // Two bytes a pixel in both layouts: 352 pixels make a 704-byte row.
    const int rowBytes = 2 * f.width;
    constexpr int yAt = yuy2 ? 0 : 1;
    constexpr int uAt = yuy2 ? 1 : 0;
    constexpr int vAt = yuy2 ? 3 : 2;

    ForEachRowPair<true>(f, rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                          uint8_t *uRow, uint8_t *vRow) {
        // Each step takes 8 bytes, four pixels, from both rows: four luma samples for each row,
        // but only two U and two V, since a chroma sample covers two pixels across and two rows
        // down.
        for (int m = 0; m < f.quarterWidth; ++m) {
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
            // The sum is formed in int, so it cannot wrap at 255; the shift rounds down: 100 and
            // 103 give 203 >> 1 = 101. The vector kernels round the same way, so output does not
            // depend on the processor.
            uRow[2 * m] = static_cast<uint8_t>((a[uAt] + b[uAt]) >> 1);
            uRow[2 * m + 1] = static_cast<uint8_t>((a[uAt + 4] + b[uAt + 4]) >> 1);
            vRow[2 * m] = static_cast<uint8_t>((a[vAt] + b[vAt]) >> 1);
            vRow[2 * m + 1] = static_cast<uint8_t>((a[vAt + 4] + b[vAt + 4]) >> 1);
        }
    });
}

void MemcpyRow(uint8_t *to, const uint8_t *from, int bytes) { std::memcpy(to, from, static_cast<size_t>(bytes)); }

void ConvertYv12Table(const FrameDescription &f) { CopyYv12Rows<MemcpyRow>(f); }

void ConvertQciyTable(const FrameDescription &f) { CopyQciyRows<MemcpyRow>(f); }

// Unpadded rows in memory order: each plane is one block of bytes.
bool CopyQciyPlanes(const FrameDescription &f) {
    // Refuses before writing anything, so the caller can still copy row by row. The height test
    // also keeps a negative value from becoming a huge size_t below.
    if (f.lumaStride != f.width || f.height <= 0) {
        return false;
    }
    const uint8_t *p = f.source;
    // Widened before multiplying. At 352x288 with halves of 176x144, luma takes 101376 bytes and
    // each chroma plane 25344, so U starts at 101376 and V at 126720.
    const size_t luma = static_cast<size_t>(f.width) * f.height;
    const size_t chroma = static_cast<size_t>(f.halfWidth) * f.halfHeight;
    std::memcpy(f.planes.y, p, luma);
    std::memcpy(f.planes.u, p + luma, chroma);
    std::memcpy(f.planes.v, p + luma + chroma, chroma);
    return true;
}

void ConvertQciyByPlanes(const FrameDescription &f) {
    if (!CopyQciyPlanes(f)) {
        CopyQciyRows<MemcpyRow>(f);
    }
}

#if defined(QELENC_AVX2_KERNELS)
void ConvertQciyByPlanesAvx2(const FrameDescription &f) {
    if (!CopyQciyPlanes(f)) {
        ConvertQciyAvx2(f);
    }
}
#endif

} // namespace

// Fills the table from the plainest kernels up: later assignments overwrite earlier ones, and each
// early return keeps what is already set.
void InitYuvKernels(Kernels &k, unsigned features) {
    ConvertKernel &yuy2 = k.convert[static_cast<int>(SourceKind::Yuy2)];
    ConvertKernel &uyvy = k.convert[static_cast<int>(SourceKind::Uyvy)];
    ConvertKernel &yv12 = k.convert[static_cast<int>(SourceKind::Yv12)];
    ConvertKernel &qciy = k.convert[static_cast<int>(SourceKind::Qciy)];
    yuy2 = ConvertPackedYuvTable<true>;
    uyvy = ConvertPackedYuvTable<false>;
    yv12 = ConvertYv12Table;
    qciy = ConvertQciyTable;
    if (features == 0) {
        return;
    }
    // Any vector path copies an unpadded QCIY frame plane by plane.
    qciy = ConvertQciyByPlanes;
#if defined(QELENC_SSE_KERNELS)
    // Returning here also skips the AVX2 step, but keeps the plane-by-plane QCIY copy.
    if (!(features & platform::kCpuSse2)) {
        return;
    }
    yuy2 = ConvertYuy2Sse2;
    uyvy = ConvertUyvySse2;
#endif
#if defined(QELENC_AVX2_KERNELS)
    if (!(features & platform::kCpuAvx2)) {
        return;
    }
    yuy2 = ConvertYuy2Avx2;
    uyvy = ConvertUyvyAvx2;
    // YV12 has no SSE2 step: it keeps the memcpy rows until AVX2 is present.
    yv12 = ConvertYv12Avx2;
    qciy = ConvertQciyByPlanesAvx2;
#endif
}

} // namespace qelenc::convert
