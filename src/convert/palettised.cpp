// Palettised sources of 8, 4 and packed 6 bits per pixel to YUV 4:2:0 through
// the palette tables built from the run's colour table.
#include "convert/kernels.h"
#include "convert/planes.h"
#include "convert/tables.h"
#include "platform/cpu.h"

namespace qelenc::convert {

namespace {

// One 2x2 block: a0 a1 over b0 b1, at Y columns 2c and 2c + 1 and chroma
// column c.
inline void WriteBlock(const ConversionTables &t, const PaletteTables &p, int a0, int a1, int b0, int b1,
                       uint8_t *yRow, uint8_t *yNext, uint8_t *uRow, uint8_t *vRow, int c) {
    yRow[2 * c] = p.yFromPalette[a0];
    yRow[2 * c + 1] = p.yFromPalette[a1];
    yNext[2 * c] = p.yFromPalette[b0];
    yNext[2 * c + 1] = p.yFromPalette[b1];
    int u = p.uFromPalette[a0] + p.uFromPalette[a1] + p.uFromPalette[b0] + p.uFromPalette[b1];
    int v = p.vFromPalette[a0] + p.vFromPalette[a1] + p.vFromPalette[b0] + p.vFromPalette[b1];
    uRow[c] = Clamp(t, (u + 2) >> 2);
    vRow[c] = Clamp(t, (v + 2) >> 2);
}

// The four 6-bit indices of a 3-byte group, most significant bits first.
inline void Unpack6(const uint8_t *g, int p[4]) {
    p[0] = g[0] >> 2;
    p[1] = ((g[0] & 3) << 4) | (g[1] >> 4);
    p[2] = ((g[1] & 15) << 2) | (g[2] >> 6);
    p[3] = g[2] & 63;
}

// The table path: the row pairs and the three pixel layouts, each row pair
// copied into the row buffer first.
template <int bitsPerPixel>
void ConvertPalettisedTable(const FrameDescription &f) {
    const ConversionTables &t = *f.tables;
    const PaletteTables &palette = *f.palette;
    const int pairBytes = (bitsPerPixel * f.width) / 4;

    ForEachRowPair<true>(f, pairBytes / 2, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow,
                                               uint8_t *yNext, uint8_t *uRow, uint8_t *vRow) {
        if constexpr (bitsPerPixel == 8) {
            for (int j = 0; j < f.halfWidth; ++j) {
                WriteBlock(t, palette, rowA[2 * j], rowA[2 * j + 1], rowB[2 * j], rowB[2 * j + 1], yRow, yNext, uRow, vRow, j);
            }
        } else if constexpr (bitsPerPixel == 4) {
            for (int j = 0; j < f.halfWidth; ++j) {
                WriteBlock(t, palette, rowA[j] >> 4, rowA[j] & 15, rowB[j] >> 4, rowB[j] & 15, yRow, yNext, uRow, vRow, j);
            }
        } else if constexpr (bitsPerPixel == 6) {
            for (int g = 0; g < f.quarterWidth; ++g) {
                int p[4];
                int q[4];
                Unpack6(rowA + 3 * g, p);
                Unpack6(rowB + 3 * g, q);
                WriteBlock(t, palette, p[0], p[1], q[0], q[1], yRow, yNext, uRow, vRow, 2 * g);
                WriteBlock(t, palette, p[2], p[3], q[2], q[3], yRow, yNext, uRow, vRow, 2 * g + 1);
            }
        }
    });
}

} // namespace

void InitPalettisedKernels(Kernels &k, unsigned features) {
    ConvertKernel &four = k.convert[static_cast<int>(SourceKind::Palettised4)];
    ConvertKernel &six = k.convert[static_cast<int>(SourceKind::Palettised6)];
    ConvertKernel &eight = k.convert[static_cast<int>(SourceKind::Palettised8)];
    four = ConvertPalettisedTable<4>;
    six = ConvertPalettisedTable<6>;
    eight = ConvertPalettisedTable<8>;
#if defined(QELENC_SSE_KERNELS)
    if (!(features & platform::kCpuSsse3)) {
        return;
    }
    // 8-bit indices keep the table path wherever AVX2 is missing: their
    // sixteen chunks of three tables outgrow the eight vector registers of
    // 32-bit x86, where the lookups ran slower than the tables.
    four = ConvertPalettised4Ssse3;
    six = ConvertPalettised6Ssse3;
#endif
#if defined(QELENC_AVX2_KERNELS)
    if (!(features & platform::kCpuAvx2)) {
        return;
    }
    four = ConvertPalettised4Avx2;
    six = ConvertPalettised6Avx2;
    eight = ConvertPalettised8Avx2;
#endif
}

} // namespace qelenc::convert
