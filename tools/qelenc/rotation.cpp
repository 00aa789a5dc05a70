/*
 * Reads a stream's display matrix as a clockwise quarter turn and applies such a turn to frames.
 * StreamTurn gives the angle that TurnPicture takes. TurnPicture first converts a format whose
 * planes cannot be turned as they are, then allocates the output and has TurnPlane move the pixels
 * of each plane. No state is kept between calls.
 */
#include "rotation.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qelenc_tool {

namespace {

// The matrix is nine 32-bit integers, so shorter side data counts as none. The result points into
// the stream's own side data: it is not to be freed and lasts only as long as that data.
const int32_t *DisplayMatrix(const AVStream *stream) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVPacketSideData *side = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                           stream->codecpar->nb_coded_side_data,
                                                           AV_PKT_DATA_DISPLAYMATRIX);
    return side != nullptr && side->size >= 9 * 4 ? reinterpret_cast<const int32_t *>(side->data) : nullptr;
#else
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    return data != nullptr && size >= 9 * 4 ? reinterpret_cast<const int32_t *>(data) : nullptr;
#endif
}

// The bytes a pixel takes in each plane of a format whose planes turn as
// they are: no bit-packed samples, chroma alike in both directions; 0 for
// the others.
int PlaneSteps(AVPixelFormat format, int steps[4]) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    // 4:2:0 halves chroma both ways and passes. 4:2:2 halves only the width, and after a quarter
    // turn the halved side would be the height, which the same format cannot hold.
    if (d == nullptr || (d->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) != 0 ||
        d->log2_chroma_w != d->log2_chroma_h) {
        return 0;
    }
    const int planes = av_pix_fmt_count_planes(format);
    std::memset(steps, 0, 4 * sizeof steps[0]);
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor &comp = d->comp[c];
        // Components that share a plane are stored together, so the largest step is the whole
        // pixel: 2 for the interleaved chroma of NV12, 3 for RGB24, 1 in each plane of YUV420P.
        if (comp.step > steps[comp.plane]) {
            steps[comp.plane] = comp.step;
        }
    }
    return planes;
}

// One plane of `width` x `height` pixels of `step` bytes, turned clockwise.
void TurnPlane(const uint8_t *from, int fromStride, int width, int height, int step, int turn, uint8_t *to,
               int toStride) {
    // `turn` must be 90, 180 or 270: any value but 180 swaps the sides here, and any value but 90
    // and 270 is read as 180 in the loop.
    const int toWidth = turn == 180 ? width : height, toHeight = turn == 180 ? height : width;
    for (int r = 0; r < toHeight; ++r) {
        uint8_t *out = to + static_cast<ptrdiff_t>(r) * toStride;
        for (int c = 0; c < toWidth; ++c) {
            // The source pixel each turn shows at (c, r).
            int x = 0, y = 0;
            // A plane of 4 x 3 pixels turned by 90 becomes 3 x 4, and its top left pixel (0, 0)
            // comes from x = 0, y = 2, the bottom left of the source.
            if (turn == 90) {
                x = r, y = height - 1 - c;
            } else if (turn == 270) {
                x = width - 1 - r, y = c;
            } else {
                x = width - 1 - c, y = height - 1 - r;
            }
            std::memcpy(out + static_cast<ptrdiff_t>(c) * step,
                        from + static_cast<ptrdiff_t>(y) * fromStride + static_cast<ptrdiff_t>(x) * step, step);
        }
    }
}

} // namespace

int StreamTurn(const AVStream *stream, double *other) {
    *other = 0;
    const int32_t *matrix = DisplayMatrix(stream);
    if (matrix == nullptr) {
        return 0;
    }
    // The matrix's angle is counter-clockwise; the turn that shows the
    // picture upright is its opposite, as ffmpeg reads it.
    double turn = -std::round(av_display_rotation_get(matrix));
    // A matrix that is singular has no angle and yields NaN; the picture is then left as it is.
    if (std::isnan(turn)) {
        return 0;
    }
    // Brings the whole-degree angle into 0 to 359. A matrix angle of 90 gives -90, the floor is -1
    // and the turn becomes 270. A matrix angle of 45 ends as 315, which matches no quarter and
    // goes to `other`.
    turn -= 360 * std::floor(turn / 360 + 0.9 / 360);
    for (int quarter : {0, 90, 180, 270}) {
        if (std::fabs(turn - quarter) < 1) {
            return quarter;
        }
    }
    *other = turn;
    return 0;
}

bool TurnPicture(const AVFrame *from, int turn, AVFrame *to) {
    const AVFrame *source = from;
    AVFrame *converted = nullptr;
    int steps[4];
    const AVPixelFormat format = static_cast<AVPixelFormat>(from->format);
    const bool palettised = format == AV_PIX_FMT_PAL8;
    if (!palettised && PlaneSteps(format, steps) == 0) {
        // Chroma halved in one direction only (4:2:2, 4:1:1) or packed in
        // bits: made whole first.
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
        const AVPixelFormat whole =
            d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV444P;
        converted = av_frame_alloc();
        converted->format = whole;
        converted->width = from->width;
        converted->height = from->height;
        SwsContext *s = sws_getContext(from->width, from->height, format, from->width, from->height, whole,
                                       SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (s == nullptr || av_frame_get_buffer(converted, 0) < 0) {
            sws_freeContext(s);
            av_frame_free(&converted);
            return false;
        }
        sws_scale(s, from->data, from->linesize, 0, from->height, converted->data, converted->linesize);
        sws_freeContext(s);
        av_frame_copy_props(converted, from);
        source = converted;
        // The first PlaneSteps call returned 0 before it filled `steps`, so they are read again
        // for the new format.
        PlaneSteps(whole, steps);
    }
    const AVPixelFormat sourceFormat = static_cast<AVPixelFormat>(source->format);
    // The unref drops the old buffers and resets the fields, so format and size are set after it
    // and before av_frame_get_buffer, which reads them. `to` must therefore be a different frame
    // from `from`.
    av_frame_unref(to);
    to->format = sourceFormat;
    to->width = turn == 180 ? source->width : source->height;
    to->height = turn == 180 ? source->height : source->width;
    if (av_frame_get_buffer(to, 0) < 0) {
        av_frame_free(&converted);
        return false;
    }
    av_frame_copy_props(to, source);
    // A quarter turn also swaps the sides of each pixel: an aspect of 16:15 becomes 15:16.
    if (turn != 180) {
        to->sample_aspect_ratio = AVRational{source->sample_aspect_ratio.den, source->sample_aspect_ratio.num};
    }
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(sourceFormat);
    if (palettised) {
        // The one-byte palette indices turn like any pixels; the palette itself, in plane 1, is a
        // table and is copied as it stands.
        TurnPlane(source->data[0], source->linesize[0], source->width, source->height, 1, turn, to->data[0],
                  to->linesize[0]);
        std::memcpy(to->data[1], source->data[1], AVPALETTE_SIZE);
    } else {
        const int planes = av_pix_fmt_count_planes(sourceFormat);
        for (int p = 0; p < planes; ++p) {
            // Planes 1 and 2 of a YUV format can be smaller than the picture, while an alpha plane
            // 3 keeps the full size. Rounding up keeps the last chroma column of an odd width: 5
            // pixels with a shift of 1 give 3.
            const bool chroma = (p == 1 || p == 2) && d->nb_components >= 3 && (d->flags & AV_PIX_FMT_FLAG_RGB) == 0;
            const int w = chroma ? AV_CEIL_RSHIFT(source->width, d->log2_chroma_w) : source->width;
            const int h = chroma ? AV_CEIL_RSHIFT(source->height, d->log2_chroma_h) : source->height;
            TurnPlane(source->data[p], source->linesize[p], w, h, steps[p], turn, to->data[p], to->linesize[p]);
        }
    }
    av_frame_free(&converted);
    return true;
}

} // namespace qelenc_tool
