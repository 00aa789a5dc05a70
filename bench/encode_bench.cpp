// EncFrame per frame with the real H.263 module, and the library's own share
// of it: the same frames through a module that returns at once; each through
// the process-wide exports and through a context of the context API, whose
// figures should match (run with --benchmark_enable_random_interleaving=true
// --benchmark_repetitions=N and compare the medians pair by pair).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <qelenc/context.h>
#include <qelenc/encoder.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A moving scene of smooth gradients and a square: what a camera gives, not
// noise, which no H.263 frame of 64 KB holds.
void Scene(std::vector<uint8_t> &bgr, int width, int height, int t) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
            const bool square = std::abs(x - (t * 3) % width) < 20 && std::abs(y - height / 2) < 20;
            p[0] = square ? 30 : static_cast<uint8_t>(x * 255 / width);
            p[1] = square ? 220 : static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + t) * 0.05));
        }
    }
}

// The five operations either on the default context (the exports) or on a
// context of the benchmark's own.
class Encoder {
public:
    explicit Encoder(bool ownContext) : context_(ownContext ? qelenc_context_new() : nullptr) {}
    ~Encoder() { qelenc_context_free(context_); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    int16_t SetQuantiser(int32_t q) {
        return context_ != nullptr ? qelenc_set_enc(context_, q, 0, 0, 0, 0) : SetEnc(q, 0, 0, 0, 0);
    }
    int16_t Init(const BITMAPINFOHEADER *input, BITMAPINFOHEADER *output) {
        return context_ != nullptr ? qelenc_init_frame_encoder(context_, input, output) : InitFrameEncoder(input, output);
    }
    int16_t Frame(const BITMAPINFOHEADER *input, BITMAPINFOHEADER *output, void *source, void *buffer, int32_t step) {
        return context_ != nullptr ? qelenc_enc_frame(context_, input, output, source, buffer, step)
                                   : EncFrame(input, output, source, buffer, step);
    }
    int16_t Close() { return context_ != nullptr ? qelenc_close_encoder(context_) : CloseEncoder(); }

private:
    qelenc_context *context_;
};

void EncodeFrames(benchmark::State &state, bool ownContext) {
    Encoder encoder(ownContext);
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    BITMAPINFOHEADER input{};
    input.biSize = sizeof input;
    input.biWidth = width;
    input.biHeight = height;
    input.biPlanes = 1;
    input.biBitCount = 24;
    input.biSizeImage = static_cast<uint32_t>(width * height * 3);
    BITMAPINFOHEADER output{};
    output.biCompression = QELENC_CODEC_H263;
    std::vector<std::vector<uint8_t>> frames(30, std::vector<uint8_t>(input.biSizeImage));
    for (int t = 0; t < 30; ++t) {
        Scene(frames[t], width, height, t);
    }
    std::vector<uint8_t> source(input.biSizeImage), buffer(70000);
    encoder.SetQuantiser(8);
    if (encoder.Init(&input, &output) < 0) {
        state.SkipWithError("the codec module did not start");
        return;
    }
    long n = 0;
    for (auto _ : state) {
        source = frames[n % 30];  // the host's frame, as it hands it over
        buffer[0] = 0;
        // Only the call is timed, by hand: pausing the benchmark's own clock
        // costs microseconds, which would count against the library.
        const auto start = std::chrono::steady_clock::now();
        const int result = encoder.Frame(&input, &output, source.data(), buffer.data(), n % 100 == 0 ? 0 : 1);
        const auto end = std::chrono::steady_clock::now();
        if (result < 0) {
            state.SkipWithError("EncFrame failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ++n;
    }
    encoder.Close();
    state.SetItemsProcessed(state.iterations());
}

// The module's presets, chosen through the variable it reads at its start.
constexpr const char *kPresets[] = {"preset=fast", "preset=medium", "preset=slow"};

void EncodeFramesWithPreset(benchmark::State &state, bool ownContext) {
    const char *preset = kPresets[state.range(2)];
    state.SetLabel(preset);
    setenv("QELENC_CODEC_OPTIONS", preset, 1);
    EncodeFrames(state, ownContext);
    unsetenv("QELENC_CODEC_OPTIONS");
}

void BM_EncFrameWithH263Module(benchmark::State &state) { EncodeFramesWithPreset(state, false); }
void BM_ContextEncFrameWithH263Module(benchmark::State &state) { EncodeFramesWithPreset(state, true); }

// The null module is loaded first by its path; the library's load by the
// bare name then finds it by its soname.
void EncodeFramesWithNullModule(benchmark::State &state, bool ownContext) {
    void *module = dlopen(QELENC_NULL_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        state.SkipWithError("no null module");
        return;
    }
    EncodeFrames(state, ownContext);
    dlclose(module);
}

void BM_EncFrameWithNullModule(benchmark::State &state) { EncodeFramesWithNullModule(state, false); }
void BM_ContextEncFrameWithNullModule(benchmark::State &state) { EncodeFramesWithNullModule(state, true); }

void Sizes(benchmark::internal::Benchmark *b) { b->Args({176, 144})->Args({352, 288}); }

void SizesAndPresets(benchmark::internal::Benchmark *b) {
    for (int preset = 0; preset < 3; ++preset) {
        b->Args({176, 144, preset})->Args({352, 288, preset});
    }
}

BENCHMARK(BM_EncFrameWithH263Module)->Apply(SizesAndPresets)->UseManualTime();
BENCHMARK(BM_ContextEncFrameWithH263Module)->Apply(SizesAndPresets)->UseManualTime();
BENCHMARK(BM_EncFrameWithNullModule)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_ContextEncFrameWithNullModule)->Apply(Sizes)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
