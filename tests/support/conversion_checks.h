// What the conversion tests check on the planes they get back: samples at
// given places, a picture made of one repeated block, and the largest
// deviation from the float BT.601 matrix; and the exact rounded luma that
// hand-worked expectations use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "planes_fixture.h"

namespace testing_support {

enum class Plane { Y, U, V };

inline const char *NameOf(Plane plane) { return plane == Plane::Y ? "Y" : (plane == Plane::U ? "U" : "V"); }

inline int SampleAt(const TestPlanes &planes, Plane plane, int row, int column) {
    switch (plane) {
    case Plane::Y: return planes.Y(row, column);
    case Plane::U: return planes.U(row, column);
    default: return planes.V(row, column);
    }
}

struct Sample {
    Plane plane;
    int row, column;
    int value;
};

// Each listed sample holds its value.
inline ::testing::AssertionResult SamplesAre(const TestPlanes &planes, const std::vector<Sample> &samples) {
    for (const Sample &s : samples) {
        const int found = SampleAt(planes, s.plane, s.row, s.column);
        if (found != s.value) {
            return ::testing::AssertionFailure() << NameOf(s.plane) << " (" << s.row << ", " << s.column << ") is "
                                                 << found << ", expected " << s.value;
        }
    }
    return ::testing::AssertionSuccess();
}

// A block of `rows` x `columns` luma samples (row after row) and the
// rows / 2 x columns / 2 chroma samples of each chroma plane that go with it.
struct Block {
    int rows, columns;
    std::vector<int> y, u, v;
};

// A 2 x 2 block: luma a0 a1 over b0 b1, and its one chroma pair.
inline Block Block2x2(int a0, int a1, int b0, int b1, int u, int v) { return {2, 2, {a0, a1, b0, b1}, {u}, {v}}; }

// The whole picture is `block` repeated, every sample of every copy.
inline ::testing::AssertionResult EveryBlockIs(const TestPlanes &planes, const Block &block) {
    const int chromaRows = block.rows / 2, chromaColumns = block.columns / 2;
    for (int top = 0; top < planes.height; top += block.rows) {
        for (int left = 0; left < planes.width; left += block.columns) {
            std::vector<Sample> samples;
            for (int r = 0; r < block.rows; ++r) {
                for (int c = 0; c < block.columns; ++c) {
                    samples.push_back({Plane::Y, top + r, left + c, block.y[static_cast<size_t>(r * block.columns + c)]});
                }
            }
            for (int r = 0; r < chromaRows; ++r) {
                for (int c = 0; c < chromaColumns; ++c) {
                    const size_t k = static_cast<size_t>(r * chromaColumns + c);
                    samples.push_back({Plane::U, top / 2 + r, left / 2 + c, block.u[k]});
                    samples.push_back({Plane::V, top / 2 + r, left / 2 + c, block.v[k]});
                }
            }
            ::testing::AssertionResult result = SamplesAre(planes, samples);
            if (!result) {
                return result << " (block at " << top << ", " << left << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// floor(coefficient / 1000 * sample + 1/2) in integers: the rounding of each
// luma term, exact where a double lands on a half (0.114 * 250 = 28.5).
inline int RoundedTerm(int coefficient, int sample) { return (2 * coefficient * sample + 1000) / 2000; }

// The luma of a colour as the sum of its three rounded terms.
inline int RoundedLuma(int r, int g, int b) {
    return RoundedTerm(299, r) + RoundedTerm(587, g) + RoundedTerm(114, b);
}

// The largest distance of each plane from the float matrix.
struct Deviation {
    double y = 0, u = 0, v = 0;
};

// Over the whole picture: luma against the matrix per pixel, chroma against
// the matrix over the mean colour of each 2 x 2 block (clamped to the
// sample range). `rgb(row, column, out)` gives the source pixel's red,
// green and blue as the format holds them.
template <typename Rgb>
Deviation DeviationFromTheFloatMatrix(const TestPlanes &planes, Rgb rgb) {
    auto clamp = [](double x) { return std::min(255.0, std::max(0.0, x)); };
    Deviation worst;
    for (int k = 0; k < planes.height / 2; ++k) {
        for (int j = 0; j < planes.width / 2; ++j) {
            double mean[3] = {0, 0, 0};
            for (int dr = 0; dr < 2; ++dr) {
                for (int dc = 0; dc < 2; ++dc) {
                    double px[3];
                    rgb(2 * k + dr, 2 * j + dc, px);
                    const double y = FloatY(px[0], px[1], px[2]);
                    worst.y = std::max(worst.y, std::fabs(planes.Y(2 * k + dr, 2 * j + dc) - y));
                    for (int ch = 0; ch < 3; ++ch) {
                        mean[ch] += px[ch] / 4.0;
                    }
                }
            }
            worst.u = std::max(worst.u, std::fabs(planes.U(k, j) - clamp(FloatU(mean[0], mean[1], mean[2]))));
            worst.v = std::max(worst.v, std::fabs(planes.V(k, j) - clamp(FloatV(mean[0], mean[1], mean[2]))));
        }
    }
    std::printf("largest deviation from the float matrix: Y %.3f U %.3f V %.3f\n", worst.y, worst.u, worst.v);
    return worst;
}

} // namespace testing_support
