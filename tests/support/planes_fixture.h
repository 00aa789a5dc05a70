// A conversion under test writes into frame buffers of the contract's
// layout, every byte of which (row padding and the guards around each plane
// included) starts as a sentinel, so a stray write shows.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/encode_pass.h"
#include "convert/frame.h"
#include "convert/tables.h"
#include "state/encoder_state.h"
#include "unit_fixture.h"

namespace testing_support {

constexpr uint8_t kPlaneSentinel = 0xA5;
constexpr int kPlaneGuard = 64;

struct TestPlanes {
    int width = 0, height = 0, lumaStride = 0, chromaStride = 0;
    std::vector<uint8_t> y, u, v;  // guard, rows at their stride, guard
    PlaneSet set{};

    // Rows of w and w / 2 bytes at the given strides.
    void Allocate(int w, int h, int luma, int chroma) {
        width = w;
        height = h;
        lumaStride = luma;
        chromaStride = chroma;
        y.assign(2 * kPlaneGuard + static_cast<size_t>(h) * lumaStride, kPlaneSentinel);
        u.assign(2 * kPlaneGuard + static_cast<size_t>(h / 2) * chromaStride, kPlaneSentinel);
        v.assign(2 * kPlaneGuard + static_cast<size_t>(h / 2) * chromaStride, kPlaneSentinel);
        set.y = y.data() + kPlaneGuard;
        set.u = u.data() + kPlaneGuard;
        set.v = v.data() + kPlaneGuard;
    }
    // Fresh sentinel-filled planes of the same layout.
    void Reallocate() { Allocate(width, height, lumaStride, chromaStride); }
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

// Sets the geometry a run would set (through the functions the run uses),
// then lets a test call a conversion directly
// on the frame description that a pass would build.
class ConversionTest : public ProcessStateTest {
protected:
    void SetGeometry(int width, int height, bool h263) {
        qelenc::state::Run &run = testing_support::Default().run;
        qelenc::state::SetGeometry(run, qelenc::state::GeometryOf(static_cast<int16_t>(width),
                                                                  static_cast<int16_t>(height)));
        run.codec = qelenc::state::CodecDescriptorOf(h263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL);
        const qelenc::convert::FrameDescription layout =
            qelenc::codec::DescribeFrame(testing_support::Default(), PlaneSet{}, nullptr);
        planes.Allocate(width, height, layout.lumaStride, layout.chromaStride);
    }
    void SetSource(std::vector<uint8_t> &bytes) { source = bytes.data(); }

    // A 16-bit run of either layout.
    void SetRgb16Layout(bool rgb565) {
        testing_support::Default().run.sourceKind =
            rgb565 ? qelenc::state::SourceKind::Rgb565 : qelenc::state::SourceKind::Rgb555;
    }

    // A palettised run of 4, 6 or 8 bits; 0 is a 24-bit run.
    void SetPaletteBits(int bits) {
        testing_support::Default().run.sourceKind = bits == 4   ? qelenc::state::SourceKind::Palettised4
                                                    : bits == 6 ? qelenc::state::SourceKind::Palettised6
                                                    : bits == 8 ? qelenc::state::SourceKind::Palettised8
                                                                : qelenc::state::SourceKind::Rgb24;
    }

    // What a pass of the run would hand the conversion now.
    qelenc::convert::FrameDescription Description() const {
        return qelenc::codec::DescribeFrame(testing_support::Default(), planes.set, source);
    }

    TestPlanes planes;
    const uint8_t *source = nullptr;
};

// The full-range BT.601 matrix in floating point.
inline double FloatY(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }
inline double FloatU(double r, double g, double b) { return 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b; }
inline double FloatV(double r, double g, double b) { return 128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b; }

} // namespace testing_support
