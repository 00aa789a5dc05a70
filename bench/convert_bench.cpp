// Each conversion beside a memcpy of its source bytes and libyuv's nearest
// routine, in one run.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

#if defined(QELENC_BENCH_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include "api/context.h"
#include "codec/encode_pass.h"
#include "codec/static_frame.h"
#include "convert/convert.h"
#include "convert/kernels.h"
#include "convert/tables.h"
#include "state/encoder_state.h"

namespace {

// Pixel layouts a benchmark can be instantiated for. Each needs a size in SourceBytes and, Rgb24
// apart, a case in PrepareRun.
enum class Source { Rgb24, Rgb555, Rgb565, Pal8, Pal6, Pal4, Yuy2, Uyvy, Yv12, Qciy };

// Bytes in an unpadded picture. The product comes before the division so that little is lost to
// rounding: 176x144 is 25344 pixels, which gives 76032 bytes for Rgb24, 19008 for Pal6 (four
// pixels in three bytes) and 38016 for Yv12.
int SourceBytes(Source source, int pixels) {
    switch (source) {
    case Source::Rgb24: return pixels * 3;
    case Source::Rgb555:
    case Source::Rgb565:
    case Source::Yuy2:
    case Source::Uyvy: return pixels * 2;
    case Source::Pal8: return pixels;
    case Source::Pal6: return pixels * 3 / 4;
    case Source::Pal4: return pixels / 2;
    case Source::Yv12:
    case Source::Qciy: return pixels * 3 / 2;
    }
    // Reached only by a value outside the enum.
    return 0;
}

// Owns the source and the 4:2:0 destination of one benchmark. planes points into y, u and v, so a
// copied Frame would still write to the original's buffers: pass it by reference and don't resize
// the vectors.
struct Frame {
    int width, height;
    std::vector<uint8_t> source, y, u, v;
    PlaneSet planes;
    std::vector<uint8_t> header;  // with a colour table, for palettised sources

    // Each chroma plane is a quarter of luma, 6336 bytes beside 25344 at 176x144. The 1024 bytes
    // behind the header hold 256 colours of four bytes.
    Frame(int w, int h, Source kind)
        : width(w), height(h), source(static_cast<size_t>(SourceBytes(kind, w * h))), y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>(w) * h / 4), v(static_cast<size_t>(w) * h / 4),
          header(sizeof(BITMAPINFOHEADER) + 1024) {
        // A fixed seed gives every run the same bytes, so timings stay comparable. The product
        // wraps at 32 bits and the top byte is taken, because the low bits of such a generator
        // repeat quickly; the first byte comes out as 211.
        uint32_t x = 12345;
        for (uint8_t &b : source) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        // Only the colour table gets noise. The header in front of it stays zero until PrepareRun
        // fills in fields.
        for (size_t i = sizeof(BITMAPINFOHEADER); i < header.size(); ++i) {
            x = x * 1103515245u + 12345u;
            header[i] = static_cast<uint8_t>(x >> 24);
        }
        planes = {y.data(), u.data(), v.data()};
    }
};

// The run that the other module (no row padding) would set up for this
// source, through the functions the start of a run uses.
void PrepareRun(Frame &frame, Source kind) {
    // The default context is shared by the whole process, so what an earlier benchmark set up is
    // reset before this run's geometry and kind go in.
    qelenc::api::ResetContext(qelenc::api::DefaultContext());
    qelenc::state::Run &run = qelenc::api::DefaultContext().run;
    qelenc::state::SetGeometry(run, qelenc::state::GeometryOf(static_cast<int16_t>(frame.width),
                                                              static_cast<int16_t>(frame.height)));
    auto *h = reinterpret_cast<BITMAPINFOHEADER *>(frame.header.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    // Zero stands for the full table of the bit depth, 256 colours at 8 bits.
    h->biClrUsed = 0;
    switch (kind) {
    case Source::Rgb555: run.sourceKind = qelenc::state::SourceKind::Rgb555; break;
    case Source::Rgb565: run.sourceKind = qelenc::state::SourceKind::Rgb565; break;
    case Source::Pal8: run.sourceKind = qelenc::state::SourceKind::Palettised8; break;
    case Source::Pal6: run.sourceKind = qelenc::state::SourceKind::Palettised6; break;
    case Source::Pal4: run.sourceKind = qelenc::state::SourceKind::Palettised4; break;
    case Source::Yuy2: run.sourceKind = qelenc::state::SourceKind::Yuy2; break;
    case Source::Uyvy: run.sourceKind = qelenc::state::SourceKind::Uyvy; break;
    case Source::Yv12: run.sourceKind = qelenc::state::SourceKind::Yv12; break;
    case Source::Qciy: run.sourceKind = qelenc::state::SourceKind::Qciy; break;
    // Rgb24 lands here and keeps the source kind that the reset left.
    default: break;
    }
    // The bit count goes into the header before the tables are built from it. Without this step a
    // palettised conversion would have no tables for this frame's colours.
    if (qelenc::state::IsPalettised(run.sourceKind)) {
        h->biBitCount = static_cast<uint16_t>(qelenc::state::PaletteBitsOf(run.sourceKind));
        qelenc::convert::BuildPaletteTables(qelenc::api::DefaultContext().palette, h);
    }
}

// What a pass does: the frame's description, then its conversion.
void Convert(const Frame &frame) {
    // Works on the default context, so PrepareRun must have run for the same frame and kind. The
    // description is made anew on each call and is part of the measured time.
    qelenc::convert::ConvertSource(
        qelenc::codec::DescribeFrame(qelenc::api::DefaultContext(), frame.planes, frame.source.data()));
}

// Items are pixels, which compares sources of different depth; bytes are source bytes, which
// compares a conversion with its memcpy. Call it after the timing loop, when the iteration count
// is final. The count leads the product, so it is computed in 64 bits.
void Finish(benchmark::State &state, const Frame &frame) {
    state.SetItemsProcessed(state.iterations() * frame.width * frame.height);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.source.size()));
}

// Setup stays outside the loop and is not timed. DoNotOptimize lets the luma pointer escape and
// ClobberMemory makes its writes count as seen, so the compiler can't drop the conversion.
template <Source kind>
void BM_Convert(benchmark::State &state) {
    Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kind);
    PrepareRun(frame, kind);
    for (auto _ : state) {
        Convert(frame);
        benchmark::DoNotOptimize(frame.y.data());
        benchmark::ClobberMemory();
    }
    Finish(state, frame);
}

// The same conversion through the table path, the reference.
template <Source kind>
void BM_ConvertTablePath(benchmark::State &state) {
    const qelenc::convert::ConversionPath best = qelenc::convert::CurrentConversionPath();
    qelenc::convert::SetConversionPath(qelenc::convert::ConversionPath::Table);
    BM_Convert<kind>(state);
    // The path outlives this benchmark: left at Table, the BM_Convert of the next source would be
    // measured on the table path too.
    qelenc::convert::SetConversionPath(best);
}

// Through the SSE code where AVX2 would run.
template <Source kind>
void BM_ConvertSsePath(benchmark::State &state) {
    const qelenc::convert::ConversionPath best = qelenc::convert::CurrentConversionPath();
    qelenc::convert::SetConversionPath(qelenc::convert::ConversionPath::Sse);
    BM_Convert<kind>(state);
    qelenc::convert::SetConversionPath(best);
}

// Static-frame detection's comparison of a whole 24-bit frame with its
// saved copy, beside a memcpy of the frame.
void BM_StaticFrameComparison(benchmark::State &state) {
    Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), Source::Rgb24);
    std::vector<uint8_t> saved(frame.source);
    // One byte now differs by one, at index 38016 of a 176x144 frame, so the buffers are nearly
    // equal but never identical.
    saved[saved.size() / 2] ^= 1;
    uint32_t sum = 0;
    for (auto _ : state) {
        // The sum may wrap over many iterations; it exists only to keep the result in use.
        sum += qelenc::codec::SumAbsoluteDifferences(saved.data(), frame.source.data(),
                                                     static_cast<uint32_t>(saved.size()));
        benchmark::DoNotOptimize(sum);
    }
    Finish(state, frame);
}

// Needs no PrepareRun, since only the source size matters: Pal6 copies 19008 bytes at 176x144,
// Rgb24 76032.
template <Source kind>
void BM_Memcpy(benchmark::State &state) {
    Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kind);
    std::vector<uint8_t> copy(frame.source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.source.data(), frame.source.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    Finish(state, frame);
}

// libyuv's nearest routine for each source.
template <Source kind>
void BM_Libyuv(benchmark::State &state) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), kind);
    const int w = f.width, h = f.height;
    for (auto _ : state) {
        // kind is a template argument, so the choice is known at compile time and adds nothing to
        // the loop. Strides are the bare row sizes, as the buffers have no padding.
        switch (kind) {
        case Source::Rgb24:
            libyuv::RGB24ToI420(f.source.data(), w * 3, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w, h);
            break;
        case Source::Rgb555:
            libyuv::ARGB1555ToI420(f.source.data(), w * 2, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w, h);
            break;
        case Source::Rgb565:
            libyuv::RGB565ToI420(f.source.data(), w * 2, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w, h);
            break;
        case Source::Yuy2:
            libyuv::YUY2ToI420(f.source.data(), w * 2, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w, h);
            break;
        case Source::Uyvy:
            libyuv::UYVYToI420(f.source.data(), w * 2, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w, h);
            break;
        // Yv12 and Qciy are already planar, so a plane copy is the nearest match; at 176x144 the
        // chroma planes start at 25344 and 31680. It reads one and a half bytes a pixel, so a
        // palettised kind must not be registered here: even Pal8 has only one.
        default: {
            const uint8_t *y = f.source.data();
            const uint8_t *u = y + w * h;
            const uint8_t *v = u + w * h / 4;
            libyuv::I420Copy(y, w, u, w / 2, v, w / 2, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w, h);
            break;
        }
        }
        benchmark::DoNotOptimize(f.y.data());
        benchmark::ClobberMemory();
    }
    Finish(state, f);
}

#if defined(QELENC_BENCH_SWSCALE)
// libswscale's 8-bit palettised to full-range 4:2:0, the palette in its
// second plane.
void BM_SwscalePal8ToYuvj420p(benchmark::State &state) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), Source::Pal8);
    const int w = f.width, h = f.height;
    // Source and destination sizes are equal, so only the format changes.
    SwsContext *context = sws_getContext(w, h, AV_PIX_FMT_PAL8, w, h, AV_PIX_FMT_YUVJ420P, SWS_POINT, nullptr,
                                         nullptr, nullptr);
    std::vector<uint8_t> palette(1024);
    // Takes the random colours from behind the header, four bytes each.
    std::memcpy(palette.data(), f.header.data() + sizeof(BITMAPINFOHEADER), 1024);
    const uint8_t *in[4] = {f.source.data(), palette.data(), nullptr, nullptr};
    const int inStride[4] = {w, 0, 0, 0};
    uint8_t *out[4] = {f.y.data(), f.u.data(), f.v.data(), nullptr};
    const int outStride[4] = {w, w / 2, w / 2, 0};
    for (auto _ : state) {
        sws_scale(context, in, inStride, 0, h, out, outStride);
        benchmark::DoNotOptimize(f.y.data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(context);
    Finish(state, f);
}
// Spells the sizes out because Sizes is declared further down.
BENCHMARK(BM_SwscalePal8ToYuvj420p)->Apply([](benchmark::internal::Benchmark *b) { b->Args({176, 144})->Args({352, 288}); });
#endif

void BM_WritePreview(benchmark::State &state) {
    Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), Source::Rgb24);
    PrepareRun(frame, Source::Rgb24);
    // Described once outside the loop, unlike in Convert, so only the preview is timed.
    const qelenc::convert::FrameDescription description =
        qelenc::codec::DescribeFrame(qelenc::api::DefaultContext(), frame.planes, frame.source.data());
    // Fills the planes first, so that the preview is made from a converted picture and not from
    // zeroed planes.
    qelenc::convert::ConvertRgb24(description);
    for (auto _ : state) {
        // The preview goes over the source pixels, which are not needed again after the one
        // conversion.
        qelenc::convert::WritePreview(description, frame.source.data());
        benchmark::DoNotOptimize(frame.source.data());
        benchmark::ClobberMemory();
    }
    Finish(state, frame);
}

// Width, then height, read back as range(0) and range(1). Both are even, so the halved chroma
// strides are exact.
void Sizes(benchmark::internal::Benchmark *b) { b->Args({176, 144})->Args({352, 288}); }

// Registers a conversion and its memcpy together, so that they are reported side by side. The last
// semicolon is left to the caller.
#define QELENC_SOURCE_BENCH(kind)                                                                                       \
    BENCHMARK_TEMPLATE(BM_Convert, kind)->Apply(Sizes);                                                                \
    BENCHMARK_TEMPLATE(BM_Memcpy, kind)->Apply(Sizes)

QELENC_SOURCE_BENCH(Source::Rgb24);
BENCHMARK_TEMPLATE(BM_ConvertTablePath, Source::Rgb24)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_ConvertSsePath, Source::Rgb24)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Libyuv, Source::Rgb24)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Rgb555);
BENCHMARK_TEMPLATE(BM_Libyuv, Source::Rgb555)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Rgb565);
BENCHMARK_TEMPLATE(BM_Libyuv, Source::Rgb565)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Pal8);
BENCHMARK_TEMPLATE(BM_ConvertTablePath, Source::Pal8)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Pal6);
BENCHMARK_TEMPLATE(BM_ConvertSsePath, Source::Pal6)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Pal4);
BENCHMARK_TEMPLATE(BM_ConvertSsePath, Source::Pal4)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Yuy2);
BENCHMARK_TEMPLATE(BM_ConvertTablePath, Source::Yuy2)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_ConvertSsePath, Source::Yuy2)->Apply(Sizes);
// Registered among the Yuy2 lines, so its result is listed there and not beside the other Rgb565
// ones.
BENCHMARK_TEMPLATE(BM_ConvertSsePath, Source::Rgb565)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Libyuv, Source::Yuy2)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Uyvy);
BENCHMARK_TEMPLATE(BM_Libyuv, Source::Uyvy)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Yv12);
BENCHMARK_TEMPLATE(BM_ConvertSsePath, Source::Yv12)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Libyuv, Source::Yv12)->Apply(Sizes);
QELENC_SOURCE_BENCH(Source::Qciy);
BENCHMARK_TEMPLATE(BM_Libyuv, Source::Qciy)->Apply(Sizes);
BENCHMARK(BM_WritePreview)->Apply(Sizes);
BENCHMARK(BM_StaticFrameComparison)->Apply(Sizes);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
