// The vector paths against the table path: the same bytes, padding and
// guards included, for every input of each computed term's domain and for
// random and extreme frames of every size class under both modules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/static_frame.h"
#include "convert/convert.h"
#include "convert/kernels.h"
#include "palettes.h"
#include "platform/cpu.h"
#include "planes_fixture.h"

namespace {

using qelenc::convert::ConversionPath;
using qelenc::convert::FrameDescription;
using qelenc::convert::SetConversionPath;
using testing_support::ConversionTest;
using testing_support::TestPlanes;

// The rungs of the instruction-set ladder as an x86 processor offers them,
// each with every set below it and none above: a 32-bit processor may stop
// at SSE2 or SSSE3, and AVX2 is used on x86-64 only. The plain rung (no
// vector set) is the reference.
struct Rung {
    const char *name;
    unsigned features;
};
constexpr unsigned kSse2 = qelenc::platform::kCpuSse2;
constexpr unsigned kSsse3 = kSse2 | qelenc::platform::kCpuSsse3;
constexpr unsigned kAvx2 = kSsse3 | qelenc::platform::kCpuAvx2;
const Rung kPlain = {"plain", 0};
const Rung kVectorRungs[] = {{"SSE2", kSse2}, {"SSSE3", kSsse3}, {"AVX2", kAvx2}};

bool MachineHas(const Rung &rung) { return (qelenc::platform::CpuFeatures() & rung.features) == rung.features; }

// The vector rungs this processor (and build) has.
std::vector<Rung> VectorRungs() {
    std::vector<Rung> rungs;
    for (const Rung &rung : kVectorRungs) {
        if (MachineHas(rung)) {
            rungs.push_back(rung);
        }
    }
    return rungs;
}

// The kernels a processor that stops at this rung runs.
void UseRung(const Rung &rung) { qelenc::convert::SetConversionFeatures(rung.features); }

class VectorPathTest : public ConversionTest {
protected:
    using Conversion = void (*)(const FrameDescription &);

    // Converts the source with the plain rung and with each of `rungs` into
    // fresh sentinel-filled buffers; they must agree byte for byte.
    ::testing::AssertionResult BothPathsAgree(std::vector<uint8_t> &source, Conversion convert,
                                              const std::vector<Rung> &rungs = VectorRungs()) {
        SetSource(source);
        UseRung(kPlain);
        planes.Reallocate();
        convert(Description());
        const TestPlanes table = planes;
        for (const Rung &rung : rungs) {
            UseRung(rung);
            planes.Reallocate();
            convert(Description());
            const char *names[] = {"Y", "U", "V"};
            const std::vector<uint8_t> *tablePlanes[] = {&table.y, &table.u, &table.v};
            const std::vector<uint8_t> *vectorPlanes[] = {&planes.y, &planes.u, &planes.v};
            for (int p = 0; p < 3; ++p) {
                for (size_t i = 0; i < tablePlanes[p]->size(); ++i) {
                    if ((*tablePlanes[p])[i] != (*vectorPlanes[p])[i]) {
                        return ::testing::AssertionFailure()
                               << rung.name << " " << names[p] << " byte " << i << ": plain "
                               << int((*tablePlanes[p])[i]) << ", vector " << int((*vectorPlanes[p])[i]);
                    }
                }
            }
        }
        return ::testing::AssertionSuccess();
    }
    static void Rgb24(const FrameDescription &f) { qelenc::convert::ConvertRgb24(f); }
    static void Rgb16(const FrameDescription &f) { qelenc::convert::ConvertRgb16(f); }
    static void Qciy(const FrameDescription &f) { qelenc::convert::ConvertQciy(f); }
    static void Yuy2(const FrameDescription &f) { qelenc::convert::ConvertPackedYuv(f, 1); }
    static void Uyvy(const FrameDescription &f) { qelenc::convert::ConvertPackedYuv(f, 2); }
    static void Yv12(const FrameDescription &f) { qelenc::convert::ConvertYv12(f); }
    static void Palettised(const FrameDescription &f) { qelenc::convert::ConvertPalettised(f, f.paletteBits); }
    // Palette tables from a random colour table of all 256 entries.
    static void BuildRandomPalette(int bits, uint32_t seed) {
        const BITMAPINFOHEADER h = testing_support::InputHeader(352, 288, static_cast<uint16_t>(bits), BI_RGB);
        const std::vector<uint8_t> header = testing_support::PaletteHeader(h, testing_support::RandomBytes(1024, seed));
        qelenc::convert::BuildPaletteTables(testing_support::Default().palette, testing_support::AsHeader(header));
    }
};

#define REQUIRE(feature)                                                                                               \
    if (!qelenc::convert::feature()) {                                                                                 \
        GTEST_SKIP() << "no " #feature " on this processor";                                                           \
    }

// All 2^24 colours, 101376 to a 352 x 288 frame: every luma sum the three
// luma terms can make.
TEST_F(VectorPathTest, Rgb24OverEveryColour) {
    REQUIRE(HaveSsse3);
    SetGeometry(352, 288, false);
    const uint32_t pixels = 352 * 288;
    std::vector<uint8_t> source(pixels * 3);
    for (uint32_t first = 0; first < (1u << 24); first += pixels) {
        for (uint32_t k = 0; k < pixels; ++k) {
            const uint32_t colour = (first + k) & 0xFFFFFF;
            source[3 * k] = static_cast<uint8_t>(colour);
            source[3 * k + 1] = static_cast<uint8_t>(colour >> 8);
            source[3 * k + 2] = static_cast<uint8_t>(colour >> 16);
        }
        ASSERT_TRUE(BothPathsAgree(source, Rgb24)) << "colours from " << first;
    }
}

// Blocks whose sums make every difference -1020..1020 that each chroma term
// is indexed by (green - red with blue = red, green - blue with red = blue),
// and every blue - red difference of the shared half (green = red).
TEST_F(VectorPathTest, Rgb24OverEveryBlockSumDifference) {
    REQUIRE(HaveSsse3);
    SetGeometry(352, 288, false);
    std::vector<uint8_t> source(352 * 288 * 3, 0);
    // Four pixel samples that sum to `total` (0..1020).
    auto spread = [](int total, int i) { return static_cast<uint8_t>(total / 4 + (i < total % 4 ? 1 : 0)); };
    int block = 0;
    auto setBlock = [&](int sumBlue, int sumGreen, int sumRed) {
        const int row = 2 * (block / 176), column = 2 * (block % 176);
        for (int i = 0; i < 4; ++i) {
            uint8_t *p = &source[(static_cast<size_t>(row + i / 2) * 352 + column + i % 2) * 3];
            p[0] = spread(sumBlue, i);
            p[1] = spread(sumGreen, i);
            p[2] = spread(sumRed, i);
        }
        ++block;
    };
    for (int x = -1020; x <= 1020; ++x) {
        const int base = x < 0 ? -x : 0;
        setBlock(base, base + x, base);  // green - red = x, blue = red
        setBlock(base, base + x, base);  // green - blue = x, red = blue
        setBlock(base + x, base, base);  // blue - red = x, green = red
    }
    ASSERT_LE(block, 176 * 144);
    EXPECT_TRUE(BothPathsAgree(source, Rgb24));
}

// Every 16-bit pixel as a block of four equal pixels, whose chroma is then
// the pixel's own table value, and all of them side by side.
TEST_F(VectorPathTest, Rgb16OverEveryPixel) {
    REQUIRE(HaveSsse3);
    for (bool rgb565 : {false, true}) {
        SCOPED_TRACE(rgb565 ? "5-6-5" : "5-5-5");
        SetGeometry(352, 288, false);
        SetRgb16Layout(rgb565);
        std::vector<uint8_t> source(352 * 288 * 2);
        const uint32_t blocks = 176 * 144;
        for (uint32_t first = 0; first < 65536; first += blocks) {
            for (uint32_t k = 0; k < blocks; ++k) {
                const uint16_t word = static_cast<uint16_t>(first + k);
                const uint32_t row = 2 * (k / 176), column = 2 * (k % 176);
                for (uint32_t i = 0; i < 4; ++i) {
                    uint8_t *at = &source[((row + i / 2) * 352 + column + i % 2) * 2];
                    at[0] = static_cast<uint8_t>(word);
                    at[1] = static_cast<uint8_t>(word >> 8);
                }
            }
            ASSERT_TRUE(BothPathsAgree(source, Rgb16)) << "pixels from " << first;
            // Side by side: mixed blocks.
            for (uint32_t k = 0; k < 352 * 288; ++k) {
                const uint16_t word = static_cast<uint16_t>(first + k * 7);
                source[2 * k] = static_cast<uint8_t>(word);
                source[2 * k + 1] = static_cast<uint8_t>(word >> 8);
            }
            ASSERT_TRUE(BothPathsAgree(source, Rgb16)) << "mixed from " << first;
        }
    }
}

// Previews of planes holding every (y, u, v) triple that a preview pixel
// reads: 2^24 triples, 25344 to the preview of a 352 x 288 frame.
TEST_F(VectorPathTest, PreviewOverEverySampleTriple) {
    REQUIRE(HaveSsse3);
    SetGeometry(352, 288, false);
    const uint32_t pixels = 176 * 144;
    std::vector<uint8_t> tableOut(pixels * 3), vectorOut(pixels * 3);
    for (uint32_t first = 0; first < (1u << 24); first += pixels) {
        for (uint32_t k = 0; k < pixels; ++k) {
            const uint32_t triple = (first + k) & 0xFFFFFF;
            const uint32_t i = k / 176, j = k % 176;
            planes.set.y[2 * i * 352 + 2 * j] = static_cast<uint8_t>(triple);
            planes.set.u[i * 176 + j] = static_cast<uint8_t>(triple >> 8);
            planes.set.v[i * 176 + j] = static_cast<uint8_t>(triple >> 16);
        }
        UseRung(kPlain);
        qelenc::convert::WritePreview(Description(), tableOut.data());
        for (const Rung &rung : VectorRungs()) {
            UseRung(rung);
            std::fill(vectorOut.begin(), vectorOut.end(), 0x3C);
            qelenc::convert::WritePreview(Description(), vectorOut.data());
            ASSERT_EQ(tableOut, vectorOut) << rung.name << " triples from " << first;
        }
    }
}

TEST_F(VectorPathTest, PreviewAtBothStridesAndThePalettisedBound) {
    REQUIRE(HaveSsse3);
    for (const int bits : {0, 4}) {
        for (bool h263 : {false, true}) {
            SCOPED_TRACE(testing::Message() << bits << (h263 ? " H263" : " TMSL"));
            SetGeometry(176, 144, h263);
            SetPaletteBits(bits);
            std::vector<uint8_t> picture = testing_support::RandomBytes(planes.y.size(), 8);
            std::copy(picture.begin(), picture.end(), planes.y.begin());
            std::vector<uint8_t> chroma = testing_support::RandomBytes(planes.u.size(), 9);
            std::copy(chroma.begin(), chroma.end(), planes.u.begin());
            std::copy(chroma.rbegin(), chroma.rend(), planes.v.begin());
            std::vector<uint8_t> tableOut(176 * 144 * 3, 0x3C), vectorOut(176 * 144 * 3, 0x3C);
            UseRung(kPlain);
            qelenc::convert::WritePreview(Description(), tableOut.data());
            for (const Rung &rung : VectorRungs()) {
                UseRung(rung);
                std::fill(vectorOut.begin(), vectorOut.end(), 0x3C);
                qelenc::convert::WritePreview(Description(), vectorOut.data());
                EXPECT_EQ(tableOut, vectorOut) << rung.name;
            }
        }
    }
}

// Every index of every palettised layout, with a random colour table and
// indices past a short table's count.
TEST_F(VectorPathTest, PalettisedOverEveryIndex) {
    for (int bits : {8, 6, 4}) {
        for (uint32_t clrUsed : {0u, 10u}) {
            for (bool h263 : {false, true}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, " << clrUsed << (h263 ? " H263" : " TMSL"));
                SetGeometry(352, 288, h263);
                SetPaletteBits(bits);
                BITMAPINFOHEADER h = testing_support::InputHeader(352, 288, static_cast<uint16_t>(bits), BI_RGB);
                h.biClrUsed = clrUsed;
                const std::vector<uint8_t> header =
                    testing_support::PaletteHeader(h, testing_support::RandomBytes(1024, 12));
                qelenc::convert::BuildPaletteTables(testing_support::Default().palette, testing_support::AsHeader(header));
                const size_t bytes = static_cast<size_t>(352) * 288 * bits / 8;
                std::vector<uint8_t> frame = testing_support::RandomBytes(bytes, 13);
                for (size_t i = 0; i < 256 && i < bytes; ++i) {
                    frame[i] = static_cast<uint8_t>(i);  // every byte value, so every index
                }
                static int16_t paletteBits;
                paletteBits = static_cast<int16_t>(bits);
                EXPECT_TRUE(BothPathsAgree(frame, [](const FrameDescription &f) { qelenc::convert::ConvertPalettised(f, paletteBits); }));
            }
        }
    }
}

struct Size {
    int width, height;
};
const Size kSizes[] = {{128, 96}, {176, 144}, {352, 288}, {160, 128}, {16, 16}};

// Frames a vector path could get wrong at the ends of its ranges.
std::vector<std::vector<uint8_t>> Frames(size_t bytes, uint32_t seed) {
    std::vector<std::vector<uint8_t>> frames;
    frames.push_back(testing_support::RandomBytes(bytes, seed));
    frames.emplace_back(bytes, 0);
    frames.emplace_back(bytes, 255);
    std::vector<uint8_t> alternating(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        alternating[i] = (i / 3 + i / 997) % 2 ? 255 : 0;
    }
    frames.push_back(alternating);
    std::vector<uint8_t> blueRed(bytes, 0);  // raw U of 256, clamped
    for (size_t i = 0; i < bytes; i += 3) {
        blueRed[i] = 255;
    }
    frames.push_back(blueRed);
    return frames;
}

// Whole frames of every format through one rung at a time, as a processor
// that stops there runs them: a format whose kernel a rung leaves at the
// table path is checked there too.
class VectorRungTest : public VectorPathTest, public ::testing::WithParamInterface<Rung> {};

TEST_P(VectorRungTest, RandomAndExtremeFramesOfEverySizeUnderBothModules) {
    const Rung &rung = GetParam();
    if (!MachineHas(rung)) {
        GTEST_SKIP() << "no " << rung.name << " on this processor (or in this build)";
    }
    const std::vector<Rung> rungs = {rung};
    for (const Size &size : kSizes) {
        for (bool h263 : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << (h263 ? " H263" : " TMSL"));
            SetGeometry(size.width, size.height, h263);
            const size_t pixels = static_cast<size_t>(size.width) * size.height;
            for (std::vector<uint8_t> &frame : Frames(pixels * 3, 1)) {
                EXPECT_TRUE(BothPathsAgree(frame, Rgb24, rungs));
            }
            for (std::vector<uint8_t> &frame : Frames(pixels * 3 / 2, 3)) {
                EXPECT_TRUE(BothPathsAgree(frame, Qciy, rungs));
            }
            // YV12 with no gap between its planes, a gap, and an overlap.
            for (int extra : {0, 3, -1}) {
                testing_support::Default().run.yv12Extra = static_cast<int16_t>(extra);
                for (std::vector<uint8_t> &frame : Frames(pixels * 3 / 2 + 8 * extra, 4)) {
                    EXPECT_TRUE(BothPathsAgree(frame, Yv12, rungs)) << extra;
                }
            }
            testing_support::Default().run.yv12Extra = 0;
            for (int bits : {8, 6, 4}) {
                SetPaletteBits(bits);
                BuildRandomPalette(bits, static_cast<uint32_t>(bits));
                for (std::vector<uint8_t> &frame : Frames(pixels * bits / 8, 6)) {
                    EXPECT_TRUE(BothPathsAgree(frame, Palettised, rungs)) << bits << " bits";
                }
            }
            for (std::vector<uint8_t> &frame : Frames(pixels * 2, 2)) {
                EXPECT_TRUE(BothPathsAgree(frame, Yuy2, rungs));
                EXPECT_TRUE(BothPathsAgree(frame, Uyvy, rungs));
            }
            for (int rgb565 : {0, 1}) {
                SetRgb16Layout(rgb565 != 0);
                for (std::vector<uint8_t> &frame : Frames(pixels * 2, 5)) {
                    EXPECT_TRUE(BothPathsAgree(frame, Rgb16, rungs)) << rgb565;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ladder, VectorRungTest, ::testing::ValuesIn(kVectorRungs),
                         [](const ::testing::TestParamInfo<Rung> &info) { return std::string(info.param.name); });

TEST(StaticFrameVectorPath, SumsOfAbsoluteDifferencesAgree) {
    if (!qelenc::convert::HaveSse2()) {
        GTEST_SKIP() << "no SSE2";
    }
    std::vector<uint8_t> zeros(352 * 288 * 3, 0), full(352 * 288 * 3, 255);
    std::vector<uint8_t> a = testing_support::RandomBytes(352 * 288 * 3, 3);
    std::vector<uint8_t> b = testing_support::RandomBytes(352 * 288 * 3, 4);
    for (uint32_t length : {0u, 1u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 100u, 352u * 288u * 3u}) {
        SCOPED_TRACE(length);
        uint32_t expected = 0;  // byte by byte, in the test
        for (uint32_t i = 0; i < length; ++i) {
            expected += static_cast<uint32_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
        }
        UseRung(kPlain);
        const uint32_t table = qelenc::codec::SumAbsoluteDifferences(a.data(), b.data(), length);
        const uint32_t extremeTable = qelenc::codec::SumAbsoluteDifferences(zeros.data(), full.data(), length);
        EXPECT_EQ(table, expected);
        for (const Rung &rung : VectorRungs()) {
            UseRung(rung);
            EXPECT_EQ(qelenc::codec::SumAbsoluteDifferences(a.data(), b.data(), length), table) << rung.name;
            EXPECT_EQ(qelenc::codec::SumAbsoluteDifferences(zeros.data(), full.data(), length), extremeTable)
                << rung.name;
        }
        EXPECT_EQ(extremeTable, 255u * length);
    }
}

} // namespace

namespace {

using qelenc::convert::CurrentKernels;
using qelenc::convert::SourceKind;

qelenc::convert::ConvertKernel KernelOf(SourceKind kind) { return CurrentKernels().convert[static_cast<int>(kind)]; }

// The table path and a vector path run different kernels, so that the
// comparisons above compare two codes; each path the processor has takes
// the kernels its instruction sets allow, and going back restores them.
TEST(KernelTable, EachPathTakesItsOwnKernels) {
    const qelenc::convert::ConversionPath best = qelenc::convert::CurrentConversionPath();
    SetConversionPath(ConversionPath::Table);
    const qelenc::convert::Kernels table = CurrentKernels();
    if (qelenc::convert::HaveSsse3()) {
        SetConversionPath(ConversionPath::Sse);
        EXPECT_NE(KernelOf(SourceKind::Rgb24), table.convert[static_cast<int>(SourceKind::Rgb24)]);
        EXPECT_NE(KernelOf(SourceKind::Rgb565), table.convert[static_cast<int>(SourceKind::Rgb565)]);
        EXPECT_NE(KernelOf(SourceKind::Palettised4), table.convert[static_cast<int>(SourceKind::Palettised4)]);
        EXPECT_NE(KernelOf(SourceKind::Yuy2), table.convert[static_cast<int>(SourceKind::Yuy2)]);
        EXPECT_NE(CurrentKernels().preview, table.preview);
        EXPECT_NE(CurrentKernels().sumAbsoluteDifferences, table.sumAbsoluteDifferences);
        // Without AVX2, 8-bit indices and YV12 keep the table kernels.
        EXPECT_EQ(KernelOf(SourceKind::Palettised8), table.convert[static_cast<int>(SourceKind::Palettised8)]);
        EXPECT_EQ(KernelOf(SourceKind::Yv12), table.convert[static_cast<int>(SourceKind::Yv12)]);
    }
    if (qelenc::convert::HaveAvx2()) {
        SetConversionPath(ConversionPath::Avx2);
        EXPECT_NE(KernelOf(SourceKind::Palettised8), table.convert[static_cast<int>(SourceKind::Palettised8)]);
        EXPECT_NE(KernelOf(SourceKind::Yv12), table.convert[static_cast<int>(SourceKind::Yv12)]);
    }
    SetConversionPath(ConversionPath::Table);
    for (int kind = 0; kind < qelenc::convert::kSourceKinds; ++kind) {
        EXPECT_EQ(CurrentKernels().convert[kind], table.convert[kind]) << kind;
    }
    SetConversionPath(best);
}

// Each rung brings the kernels written for its own instruction set and keeps
// every other entry of the rung below, so that a processor stopping at a rung
// never meets an instruction above it (which no whole-frame check on a richer
// processor would show). The table is only filled here, never run, so every
// rung this build has kernels for is checked on any processor: SSE2 and SSSE3
// on x86, AVX2 on x86-64 only.
TEST(KernelTable, EachRungBringsOnlyTheKernelsOfItsOwnSet) {
#if !defined(__i386__) && !defined(__x86_64__)
    GTEST_SKIP() << "no vector kernels off x86";
#else
#if defined(__x86_64__)
    const bool avx2 = true;
#else
    const bool avx2 = false;
#endif
    constexpr int kPreview = qelenc::convert::kSourceKinds, kSad = kPreview + 1;
    const struct {
        const char *name;
        int entry;
        bool bySse2, bySsse3, byAvx2;  // the rungs that bring a kernel of their own
    } entries[] = {
        {"24-bit", static_cast<int>(SourceKind::Rgb24), false, true, avx2},
        {"5-5-5", static_cast<int>(SourceKind::Rgb555), false, true, avx2},
        {"5-6-5", static_cast<int>(SourceKind::Rgb565), false, true, avx2},
        {"4-bit", static_cast<int>(SourceKind::Palettised4), false, true, avx2},
        {"6-bit", static_cast<int>(SourceKind::Palettised6), false, true, avx2},
        {"8-bit", static_cast<int>(SourceKind::Palettised8), false, false, avx2},
        {"YUY2", static_cast<int>(SourceKind::Yuy2), true, false, avx2},
        {"UYVY", static_cast<int>(SourceKind::Uyvy), true, false, avx2},
        {"YV12", static_cast<int>(SourceKind::Yv12), false, false, avx2},
        {"QCIY (plane copies from SSE2 on)", static_cast<int>(SourceKind::Qciy), true, false, avx2},
        {"preview", kPreview, false, true, false},
        {"frame comparison", kSad, true, false, avx2},
    };
    const ConversionPath best = qelenc::convert::CurrentConversionPath();
    qelenc::convert::Kernels filled[4];
    qelenc::convert::SetConversionFeatures(kPlain.features);
    filled[0] = CurrentKernels();
    for (int r = 0; r < 3; ++r) {
        qelenc::convert::SetConversionFeatures(kVectorRungs[r].features);
        filled[r + 1] = CurrentKernels();
    }
    SetConversionPath(best);
    auto same = [](const qelenc::convert::Kernels &a, const qelenc::convert::Kernels &b, int entry) {
        if (entry == kPreview) {
            return a.preview == b.preview;
        }
        if (entry == kSad) {
            return a.sumAbsoluteDifferences == b.sumAbsoluteDifferences;
        }
        return a.convert[entry] == b.convert[entry];
    };
    for (const auto &e : entries) {
        const bool brings[] = {e.bySse2, e.bySsse3, e.byAvx2};
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(same(filled[r + 1], filled[r], e.entry), !brings[r])
                << e.name << " at " << kVectorRungs[r].name << " beside the rung below";
        }
    }
#endif
}

} // namespace
