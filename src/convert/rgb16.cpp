// 16-bit RGB, 5-5-5 (top bit ignored) or 5-6-5, to YUV 4:2:0 through the
// 16-bit pixel tables of the run's layout.
#include "convert/kernels.h"
#include "convert/planes.h"
#include "convert/tables.h"
#include "platform/cpu.h"

namespace qelenc::convert {

namespace {

// Little-endian word at byte offset 2 * pixel.
inline unsigned Word(const uint8_t *row, int pixel) {
    // The first byte in memory is the low one, so bytes 0x34 0x12 give 0x1234 whatever the host's
    // byte order, and no alignment of the row is needed.
    return static_cast<unsigned>(row[2 * pixel]) | (static_cast<unsigned>(row[2 * pixel + 1]) << 8);
}

// Luma is looked up per pixel, while chroma is the mean of four looked-up values, each already
// rounded and clamped.
template <bool rgb565>
void ConvertRgb16Table(const FrameDescription &f) {
    const ConversionTables &t = *f.tables;
    const Pixel16Tables &p = rgb565 ? t.rgb565 : t.rgb555;
    // Bit 15 must be cleared for 5-5-5, because the upper half of those tables is left at zero:
    // white stored as 0xFFFF has to look up 0x7FFF.
    const unsigned mask = rgb565 ? 0xFFFFu : 0x7FFFu;

    ForEachRowPair<false>(f, 2 * f.width, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow,
                                              uint8_t *yNext, uint8_t *uRow, uint8_t *vRow) {
        for (int j = 0; j < f.halfWidth; ++j) {
            unsigned a0 = Word(rowA, 2 * j) & mask;
            unsigned a1 = Word(rowA, 2 * j + 1) & mask;
            unsigned b0 = Word(rowB, 2 * j) & mask;
            unsigned b1 = Word(rowB, 2 * j + 1) & mask;
            yRow[2 * j] = p.yFromPixel16[a0];
            yRow[2 * j + 1] = p.yFromPixel16[a1];
            yNext[2 * j] = p.yFromPixel16[b0];
            yNext[2 * j + 1] = p.yFromPixel16[b1];
            unsigned u = p.uFromPixel16[a0] + p.uFromPixel16[a1] + p.uFromPixel16[b0] + p.uFromPixel16[b1];
            unsigned v = p.vFromPixel16[a0] + p.vFromPixel16[a1] + p.vFromPixel16[b0] + p.vFromPixel16[b1];
            // The entries already carry the 128 offset, so only the mean is taken, halves rounding
            // up: 100 + 101 + 101 + 101 = 403 gives 405 >> 2 = 101.
            uRow[j] = Clamp(t, static_cast<int>((u + 2) >> 2));
            vRow[j] = Clamp(t, static_cast<int>((v + 2) >> 2));
        }
    });
}

} // namespace

// The table kernels go in first, so both slots are filled whichever return is taken; each later
// stage overwrites them only when the CPU has its feature.
void InitRgb16Kernels(Kernels &k, unsigned features) {
    ConvertKernel &rgb555 = k.convert[static_cast<int>(SourceKind::Rgb555)];
    ConvertKernel &rgb565 = k.convert[static_cast<int>(SourceKind::Rgb565)];
    rgb555 = ConvertRgb16Table<false>;
    rgb565 = ConvertRgb16Table<true>;
#if defined(QELENC_SSE_KERNELS)
    if (!(features & platform::kCpuSsse3)) {
        return;
    }
    rgb555 = ConvertRgb555Ssse3;
    rgb565 = ConvertRgb565Ssse3;
#endif
#if defined(QELENC_AVX2_KERNELS)
    if (!(features & platform::kCpuAvx2)) {
        return;
    }
    rgb555 = ConvertRgb555Avx2;
    rgb565 = ConvertRgb565Avx2;
#endif
}

} // namespace qelenc::convert
