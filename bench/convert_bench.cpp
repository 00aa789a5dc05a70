// The conversions beside a memcpy of the same source bytes and libyuv's
// nearest routine, in one run.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

#include "api/encoder_state.h"
#include "convert/convert.h"
#include "convert/tables.h"

namespace {

struct Frame {
    int width, height;
    std::vector<uint8_t> source, y, u, v;
    PlaneSet planes;

    Frame(int w, int h, int sourceBytesPerPixel)
        : width(w), height(h), source(static_cast<size_t>(w) * h * sourceBytesPerPixel), y(static_cast<size_t>(w) * h),
          u(static_cast<size_t>(w) * h / 4), v(static_cast<size_t>(w) * h / 4) {
        uint32_t x = 12345;
        for (uint8_t &b : source) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        planes = {y.data(), u.data(), v.data()};
    }
};

// The state a run of the other module (no row padding) would set up.
void PrepareRun(Frame &frame) {
    qelenc::api::EncoderState &s = qelenc::api::encoderState;
    s.width = static_cast<int16_t>(frame.width);
    s.height = static_cast<int16_t>(frame.height);
    s.halfWidth = static_cast<int16_t>(frame.width / 2);
    s.quarterWidth = static_cast<int16_t>(frame.width / 4);
    s.halfHeight = static_cast<int16_t>(frame.height / 2);
    s.mbRows = static_cast<int16_t>(frame.height / 16);
    s.isH263 = 0;
    s.currentPlanes = &frame.planes;
    s.sourceFrame = frame.source.data();
    qelenc::convert::BuildClampAndRgbTables();
    qelenc::convert::BuildYuvTables();
}

void SetPixels(benchmark::State &state, const Frame &frame) {
    state.SetItemsProcessed(state.iterations() * frame.width * frame.height);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.source.size()));
}

void BM_ConvertRgb24(benchmark::State &state) {
    Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 3);
    PrepareRun(frame);
    for (auto _ : state) {
        qelenc::convert::ConvertRgb24();
        benchmark::DoNotOptimize(frame.y.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, frame);
}

void BM_LibyuvRGB24ToI420(benchmark::State &state) {
    Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 3);
    for (auto _ : state) {
        libyuv::RGB24ToI420(frame.source.data(), frame.width * 3, frame.y.data(), frame.width, frame.u.data(),
                            frame.width / 2, frame.v.data(), frame.width / 2, frame.width, frame.height);
        benchmark::DoNotOptimize(frame.y.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, frame);
}

void BM_MemcpyRgb24Source(benchmark::State &state) {
    Frame frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 3);
    std::vector<uint8_t> copy(frame.source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.source.data(), frame.source.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, frame);
}

void Sizes(benchmark::internal::Benchmark *b) { b->Args({176, 144})->Args({352, 288}); }

BENCHMARK(BM_ConvertRgb24)->Apply(Sizes);
BENCHMARK(BM_LibyuvRGB24ToI420)->Apply(Sizes);
BENCHMARK(BM_MemcpyRgb24Source)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
