// Writes the host's built-in pattern as raw 24-bit BGR frames, top row
// first, so that ffmpeg can measure what the host made of it.
// Usage: pattern_frames WxH FRAMES OUT.bgr
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "source.h"

int main(int argc, char **argv) {
    int width = 0, height = 0;
    if (argc != 4 || std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: pattern_frames WxH FRAMES OUT.bgr\n");
        return 2;
    }
    const long frames = std::atol(argv[2]);
    FILE *out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "pattern_frames: cannot write %s\n", argv[3]);
        return 1;
    }
    std::unique_ptr<qelenc_tool::PictureSource> pattern(qelenc_tool::OpenPattern(width, height));
    qelenc_tool::Picture picture;
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    for (long i = 0; i < frames; ++i) {
        if (!pattern->Next(picture)) {
            std::fclose(out);
            return 1;
        }
        const AVFrame *f = picture.frame;
        for (int r = 0; r < height; ++r) {
            if (std::fwrite(f->data[0] + static_cast<ptrdiff_t>(r) * f->linesize[0], 1, rowBytes, out) != rowBytes) {
                std::fclose(out);
                return 1;
            }
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
