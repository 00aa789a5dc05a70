// A conversion under test writes into frame buffers of the contract's
// layout, every byte of which (row padding and the guards around each plane
// included) starts as a sentinel, so a stray write shows.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "state/encoder_state.h"
#include "convert/tables.h"
#include "unit_fixture.h"

namespace testing_support {

constexpr uint8_t kPlaneSentinel = 0xA5;
constexpr int kPlaneGuard = 64;

struct TestPlanes {
    int width = 0, height = 0, lumaStride = 0, chromaStride = 0;
    std::vector<uint8_t> y, u, v;  // guard, rows at their stride, guard
    PlaneSet set{};

    void Allocate(int w, int h, bool padded) {
        width = w;
        height = h;
        lumaStride = padded ? w + 32 : w;
        chromaStride = padded ? w / 2 + 16 : w / 2;
        y.assign(2 * kPlaneGuard + static_cast<size_t>(h) * lumaStride, kPlaneSentinel);
        u.assign(2 * kPlaneGuard + static_cast<size_t>(h / 2) * chromaStride, kPlaneSentinel);
        v.assign(2 * kPlaneGuard + static_cast<size_t>(h / 2) * chromaStride, kPlaneSentinel);
        set.y = y.data() + kPlaneGuard;
        set.u = u.data() + kPlaneGuard;
        set.v = v.data() + kPlaneGuard;
    }
    uint8_t Y(int r, int c) const { return set.y[r * lumaStride + c]; }
    uint8_t U(int r, int c) const { return set.u[r * chromaStride + c]; }
    uint8_t V(int r, int c) const { return set.v[r * chromaStride + c]; }

    // Every byte outside the picture still holds the sentinel.
    ::testing::AssertionResult OnlyPictureWritten() const {
        auto check = [](const std::vector<uint8_t> &plane, int rows, int bytes, int stride,
                        const char *name) -> ::testing::AssertionResult {
            for (size_t i = 0; i < plane.size(); ++i) {
                long offset = static_cast<long>(i) - kPlaneGuard;
                bool inPicture = offset >= 0 && offset < static_cast<long>(rows) * stride && offset % stride < bytes;
                if (!inPicture && plane[i] != kPlaneSentinel) {
                    return ::testing::AssertionFailure() << name << " byte at offset " << offset << " written";
                }
            }
            return ::testing::AssertionSuccess();
        };
        auto r = check(y, height, width, lumaStride, "Y");
        if (!r) return r;
        r = check(u, height / 2, width / 2, chromaStride, "U");
        if (!r) return r;
        return check(v, height / 2, width / 2, chromaStride, "V");
    }
};

// Sets the geometry a run would set and builds the shared tables, then lets
// a test call a conversion directly.
class ConversionTest : public ProcessStateTest {
protected:
    void SetGeometry(int width, int height, bool h263) {
        qelenc::state::Run &run = qelenc::state::run;
        qelenc::state::Frame &frame = qelenc::state::frame;
        run.width = static_cast<int16_t>(width);
        run.height = static_cast<int16_t>(height);
        run.halfWidth = static_cast<int16_t>(width >> 1);
        run.quarterWidth = static_cast<int16_t>(width >> 2);
        run.halfHeight = static_cast<int16_t>(height >> 1);
        run.mbRows = static_cast<int16_t>(height >> 4);
        run.isH263 = h263 ? 1 : 0;
        planes.Allocate(width, height, h263);
        frame.currentPlanes = &planes.set;
        qelenc::convert::BuildClampAndRgbTables();
        qelenc::convert::BuildYuvTables();
    }
    void SetSource(std::vector<uint8_t> &bytes) { qelenc::state::frame.sourceFrame = bytes.data(); }

    TestPlanes planes;
};

// The full-range BT.601 matrix in floating point.
inline double FloatY(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }
inline double FloatU(double r, double g, double b) { return 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b; }
inline double FloatV(double r, double g, double b) { return 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b; }

} // namespace testing_support
