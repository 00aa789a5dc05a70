#include "source_frame.h"

#include <cstring>

#include "sample_map.h"

namespace {

constexpr uint16_t kBitsRgb24 = 24;
constexpr uint16_t kBitsPacked16 = 16;
constexpr uint16_t kBitsPlanar420 = 12;
// biXPelsPerMeter of a YV12 source: no gap between the planes.
constexpr int32_t kYv12NoGap = 2;

bool IsFullRange(const GstVideoInfo *info) {
    return GST_VIDEO_INFO_COLORIMETRY(info).range == GST_VIDEO_COLOR_RANGE_0_255;
}

// `rows` rows of `count` bytes, read `inStride` apart (negative: upward).
void CopyRows(const guint8 *in, ptrdiff_t inStride, guint8 *out, size_t count, int rows) {
    for (int r = 0; r < rows; ++r) {
        std::memcpy(out + static_cast<size_t>(r) * count, in + r * inStride, count);
    }
}

// The plane that holds `component` (for the packed formats the one plane
// whatever the component; the component's own offset in it is not wanted).
const guint8 *PlaneData(const GstVideoFrame *frame, int component) {
    return static_cast<const guint8 *>(GST_VIDEO_FRAME_PLANE_DATA(frame, GST_VIDEO_FRAME_COMP_PLANE(frame, component)));
}

ptrdiff_t PlaneStride(const GstVideoFrame *frame, int component) {
    return GST_VIDEO_FRAME_PLANE_STRIDE(frame, GST_VIDEO_FRAME_COMP_PLANE(frame, component));
}

// One plane into the packed frame: copied as it is, or widened from limited
// range by `even` and `odd` (the maps of even and odd samples in a row);
// `upward` takes its rows from the last up.
void PackPlane(const guint8 *in, ptrdiff_t stride, size_t count, int rows, bool widen, bool upward,
               sample_map::Map even, sample_map::Map odd, guint8 *out) {
    if (upward) {
        in += static_cast<ptrdiff_t>(rows - 1) * stride;
        stride = -stride;
    }
    if (widen) {
        sample_map::Plane(in, stride, out, static_cast<ptrdiff_t>(count), count, rows, even, odd);
    } else {
        CopyRows(in, stride, out, count, rows);
    }
}

} // namespace

gboolean qelenc_gst_describe_source(const GstVideoInfo *info, BITMAPINFOHEADER *header) {
    std::memset(header, 0, sizeof(*header));
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = GST_VIDEO_INFO_WIDTH(info);
    header->biHeight = GST_VIDEO_INFO_HEIGHT(info);
    header->biPlanes = 1;
    switch (GST_VIDEO_INFO_FORMAT(info)) {
    case GST_VIDEO_FORMAT_BGR:
        header->biBitCount = kBitsRgb24;
        header->biCompression = BI_RGB;
        break;
    case GST_VIDEO_FORMAT_RGB16:  // 5-6-5 in a little-endian word, red on top
        header->biBitCount = kBitsPacked16;
        header->biCompression = BI_BITFIELDS;
        break;
    case GST_VIDEO_FORMAT_RGB15:  // 5-5-5, bit 15 unused
        header->biBitCount = kBitsPacked16;
        header->biCompression = BI_RGB;
        break;
    case GST_VIDEO_FORMAT_YUY2:
        header->biBitCount = kBitsPacked16;
        header->biCompression = QELENC_SOURCE_YUY2;
        break;
    case GST_VIDEO_FORMAT_UYVY:
        header->biBitCount = kBitsPacked16;
        header->biCompression = QELENC_SOURCE_UYVY;
        break;
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_I420:
        header->biBitCount = kBitsPlanar420;
        header->biCompression = QELENC_SOURCE_YV12;
        header->biXPelsPerMeter = kYv12NoGap;
        break;
    default:
        return FALSE;
    }
    header->biSizeImage = static_cast<uint32_t>(header->biWidth) * static_cast<uint32_t>(header->biHeight) *
                          header->biBitCount / 8;
    return TRUE;
}

void qelenc_gst_pack_source(const GstVideoFrame *frame, const BITMAPINFOHEADER *header, guint8 *bits) {
    using sample_map::kWidenChroma;
    using sample_map::kWidenLuma;
    const size_t width = static_cast<size_t>(header->biWidth);
    const int height = header->biHeight;
    const bool widen = !IsFullRange(&frame->info);
    switch (GST_VIDEO_FRAME_FORMAT(frame)) {
    case GST_VIDEO_FORMAT_YUY2:
        PackPlane(PlaneData(frame, 0), PlaneStride(frame, 0), 2 * width, height, widen, false, kWidenLuma,
                  kWidenChroma, bits);
        break;
    case GST_VIDEO_FORMAT_UYVY:
        PackPlane(PlaneData(frame, 0), PlaneStride(frame, 0), 2 * width, height, widen, false, kWidenChroma,
                  kWidenLuma, bits);
        break;
    case GST_VIDEO_FORMAT_YV12:
    case GST_VIDEO_FORMAT_I420: {
        // Y, then V, then U (I420 is handed over in YV12's order).
        const size_t pixels = width * static_cast<size_t>(height);
        const int y = GST_VIDEO_COMP_Y, u = GST_VIDEO_COMP_U, v = GST_VIDEO_COMP_V;
        PackPlane(PlaneData(frame, y), PlaneStride(frame, y), width, height, widen, true, kWidenLuma, kWidenLuma,
                  bits);
        PackPlane(PlaneData(frame, v), PlaneStride(frame, v), width / 2, height / 2, widen, true, kWidenChroma,
                  kWidenChroma, bits + pixels);
        PackPlane(PlaneData(frame, u), PlaneStride(frame, u), width / 2, height / 2, widen, true, kWidenChroma,
                  kWidenChroma, bits + pixels + pixels / 4);
        break;
    }
    default: {
        // The RGB formats: rows as they are, top first.
        const size_t rowBytes = width * header->biBitCount / 8;
        CopyRows(PlaneData(frame, 0), PlaneStride(frame, 0), bits, rowBytes, height);
        break;
    }
    }
}
