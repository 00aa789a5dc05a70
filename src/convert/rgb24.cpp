// 24-bit RGB (blue, green, red per pixel) to YUV 4:2:0.
#include "convert/kernels.h"
#include "convert/planes.h"
#include "convert/tables.h"
#include "platform/cpu.h"

namespace qelenc::convert {

namespace {

// Chroma is rounded from the samples summed over each 2x2 block, not averaged from per-pixel
// results.
void ConvertRgb24Table(const FrameDescription &f) {
    const ConversionTables &t = *f.tables;
    const int rowBytes = 3 * f.width;

    ForEachRowPair<true>(f, rowBytes, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                          uint8_t *uRow, uint8_t *vRow) {
        for (int j = 0; j < f.halfWidth; ++j) {
            // Two pixels take six bytes, so block j starts at byte 6 * j of both rows.
            const uint8_t *a0 = rowA + 6 * j;
            const uint8_t *a1 = a0 + 3;
            const uint8_t *b0 = rowB + 6 * j;
            const uint8_t *b1 = b0 + 3;
            // The three luma entries never sum past 255, so no clamp.
            yRow[2 * j] = static_cast<uint8_t>(t.yFromRed[a0[2]] + t.yFromGreen[a0[1]] + t.yFromBlue[a0[0]]);
            yRow[2 * j + 1] = static_cast<uint8_t>(t.yFromRed[a1[2]] + t.yFromGreen[a1[1]] + t.yFromBlue[a1[0]]);
            yNext[2 * j] = static_cast<uint8_t>(t.yFromRed[b0[2]] + t.yFromGreen[b0[1]] + t.yFromBlue[b0[0]]);
            yNext[2 * j + 1] = static_cast<uint8_t>(t.yFromRed[b1[2]] + t.yFromGreen[b1[1]] + t.yFromBlue[b1[0]]);

            // Each sum lies in 0..1020, and the sums are signed because their differences go
            // negative.
            int sumRed = a0[2] + a1[2] + b0[2] + b1[2];
            int sumGreen = a0[1] + a1[1] + b0[1] + b1[1];
            int sumBlue = a0[0] + a1[0] + b0[0] + b1[0];
            // Half the mean blue-minus-red difference, rounded; U adds it and V subtracts it. The
            // shift must be arithmetic for negative values: -1020 gives -1016 >> 3 = -127.
            int d = (sumBlue - sumRed + 4) >> 3;
            // Clamping is needed here: four pure blue pixels give 0 + 128 + 128 = 256, stored as
            // 255. Greys give 128.
            uRow[j] = Clamp(t, UFromGreenRed(t, sumGreen - sumRed) + d + 128);
            vRow[j] = Clamp(t, VFromGreenBlue(t, sumGreen - sumBlue) - d + 128);
        }
    });
}

} // namespace

// Later assignments win, so the order runs from the table kernel to the widest vector one.
void InitRgb24Kernels(Kernels &k, unsigned features) {
    ConvertKernel &rgb24 = k.convert[static_cast<int>(SourceKind::Rgb24)];
    rgb24 = ConvertRgb24Table;
#if defined(QELENC_SSE_KERNELS)
    if (!(features & platform::kCpuSsse3)) {
        return;
    }
    rgb24 = ConvertRgb24Ssse3;
#endif
#if defined(QELENC_AVX2_KERNELS)
    if (!(features & platform::kCpuAvx2)) {
        return;
    }
    rgb24 = ConvertRgb24Avx2;
#endif
}

} // namespace qelenc::convert
