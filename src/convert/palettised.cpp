// Palettised sources of 8, 4 and packed 6 bits per pixel to YUV 4:2:0 through
// the palette tables built from the run's colour table.
#include "state/encoder_state.h"
#include "convert/convert.h"
#include "convert/path.h"
#include "convert/planes.h"
#include "convert/tables.h"

namespace qelenc::convert {

namespace {

// One 2x2 block: a0 a1 over b0 b1, at Y columns 2c and 2c + 1 and chroma
// column c.
inline void WriteBlock(int a0, int a1, int b0, int b1, uint8_t *yRow, uint8_t *yNext, uint8_t *uRow,
                       uint8_t *vRow, int c) {
    const ConversionTables &t = conversionTables;
    yRow[2 * c] = t.yFromPalette[a0];
    yRow[2 * c + 1] = t.yFromPalette[a1];
    yNext[2 * c] = t.yFromPalette[b0];
    yNext[2 * c + 1] = t.yFromPalette[b1];
    int u = t.uFromPalette[a0] + t.uFromPalette[a1] + t.uFromPalette[b0] + t.uFromPalette[b1];
    int v = t.vFromPalette[a0] + t.vFromPalette[a1] + t.vFromPalette[b0] + t.vFromPalette[b1];
    uRow[c] = Clamp((u + 2) >> 2);
    vRow[c] = Clamp((v + 2) >> 2);
}

// The four 6-bit indices of a 3-byte group, most significant bits first.
inline void Unpack6(const uint8_t *g, int p[4]) {
    p[0] = g[0] >> 2;
    p[1] = ((g[0] & 3) << 4) | (g[1] >> 4);
    p[2] = ((g[1] & 15) << 2) | (g[2] >> 6);
    p[3] = g[2] & 63;
}

// The table path: the row pairs and the three pixel layouts, each row pair
// copied into rowBuffer first.
void ConvertLayouts(int16_t bitsPerPixel) {
    const state::Run &run = state::run;
    const int pairBytes = (bitsPerPixel * run.width) / 4;

    ForEachRowPair<true>(pairBytes / 2, [&](const uint8_t *rowA, const uint8_t *rowB, uint8_t *yRow, uint8_t *yNext,
                                            uint8_t *uRow, uint8_t *vRow) {
        if (bitsPerPixel == 8) {
            for (int j = 0; j < run.halfWidth; ++j) {
                WriteBlock(rowA[2 * j], rowA[2 * j + 1], rowB[2 * j], rowB[2 * j + 1], yRow, yNext, uRow, vRow, j);
            }
        } else if (bitsPerPixel == 4) {
            for (int j = 0; j < run.halfWidth; ++j) {
                WriteBlock(rowA[j] >> 4, rowA[j] & 15, rowB[j] >> 4, rowB[j] & 15, yRow, yNext, uRow, vRow, j);
            }
        } else if (bitsPerPixel == 6) {
            for (int g = 0; g < run.quarterWidth; ++g) {
                int p[4];
                int q[4];
                Unpack6(rowA + 3 * g, p);
                Unpack6(rowB + 3 * g, q);
                WriteBlock(p[0], p[1], q[0], q[1], yRow, yNext, uRow, vRow, 2 * g);
                WriteBlock(p[2], p[3], q[2], q[3], yRow, yNext, uRow, vRow, 2 * g + 1);
            }
        }
    });
}

} // namespace

void ConvertPalettised(int16_t bitsPerPixel) {
    if (UseAvx2()) {
        ConvertPalettisedAvx2(bitsPerPixel);
    } else if (UseSsse3() && bitsPerPixel != 8) {
        // 8-bit indices take the table path wherever AVX2 is missing: their
        // sixteen chunks of three tables outgrow the eight vector registers
        // of 32-bit x86, where the lookups ran slower than the tables.
        ConvertPalettisedSsse3(bitsPerPixel);
    } else {
        ConvertLayouts(bitsPerPixel);
    }
}

} // namespace qelenc::convert
