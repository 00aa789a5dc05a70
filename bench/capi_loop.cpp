// The C API's own frame loop, for bench/python_overhead.py to call through
// ctypes in the same process as the Python package: one context, fixed
// quantiser 8, raw BGR frames top row first, coded in turn.
#include <qelenc/context.h>

#include <chrono>
#include <vector>

extern "C" __attribute__((visibility("default"))) double qelenc_bench_code_frames(const uint8_t *frames, int count,
                                                                                 int width, int height,
                                                                                 uint64_t *bytes) {
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    qelenc_context *context = qelenc_context_new();
    qelenc_set_report_path(context, nullptr);
    qelenc_set_codec_options(context, "preset=medium");
    qelenc_set_enc(context, 8, 0, 0, 0, 0);
    BITMAPINFOHEADER input{};
    input.biSize = sizeof(input);
    input.biWidth = width;
    input.biHeight = height;
    input.biPlanes = 1;
    input.biBitCount = 24;
    input.biCompression = BI_RGB;
    input.biSizeImage = static_cast<uint32_t>(frameBytes);
    BITMAPINFOHEADER output{};
    output.biCompression = QELENC_CODEC_H263;
    std::vector<uint8_t> coded(QELENC_OUTPUT_BUFFER_BYTES);
    *bytes = 0;
    double seconds = -1;
    if (qelenc_init_frame_encoder(context, &input, &output) >= 0) {
        // The first frame (the run's key frame) is left out of the time, as
        // the Python side leaves it out.
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            if (i == 1) {
                start = std::chrono::steady_clock::now();
            }
            coded[0] = 0;
            uint8_t *source = const_cast<uint8_t *>(frames + frameBytes * static_cast<size_t>(i));
            if (qelenc_enc_frame(context, &input, &output, source, coded.data(), i == 0 ? 0 : 1) < 0) {
                break;
            }
            *bytes += output.biSizeImage;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    qelenc_close_encoder(context);
    qelenc_context_free(context);
    return seconds;
}
