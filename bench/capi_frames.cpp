// The C API's own time for a file of raw BGR frames, top row first: one
// context, fixed quantiser 8, every frame coded in turn. The baseline the
// Python package's per-frame overhead is measured against
// (bench/python_overhead.py). Prints the seconds spent on the frames after
// the first (the start of the run and its key frame left out) and the bytes
// of all of them.
// Usage: capi_frames FRAMES.bgr WIDTH HEIGHT
#include <qelenc/context.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: capi_frames FRAMES.bgr WIDTH HEIGHT\n");
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const size_t frameBytes = static_cast<size_t>(width) * height * 3;
    std::FILE *in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::vector<uint8_t>> frames;
    for (;;) {
        std::vector<uint8_t> frame(frameBytes);
        if (std::fread(frame.data(), 1, frameBytes, in) != frameBytes) {
            break;
        }
        frames.push_back(std::move(frame));
    }
    std::fclose(in);

    qelenc_context *context = qelenc_context_new();
    qelenc_set_report_path(context, nullptr);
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
    size_t total = 0;
    if (qelenc_init_frame_encoder(context, &input, &output) < 0) {
        std::fprintf(stderr, "the run did not start\n");
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == 1) {
            start = std::chrono::steady_clock::now();
        }
        coded[0] = 0;
        if (qelenc_enc_frame(context, &input, &output, frames[i].data(), coded.data(), i == 0 ? 0 : 1) < 0) {
            std::fprintf(stderr, "frame %zu failed\n", i);
            return 1;
        }
        total += output.biSizeImage;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    qelenc_close_encoder(context);
    qelenc_context_free(context);
    std::printf("%.6f %zu\n", seconds, total);
    return 0;
}
