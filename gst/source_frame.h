/* The library's view of one GStreamer raw frame: a BITMAPINFOHEADER and the
 * frame's bytes packed as the library reads them. */
#ifndef QELENC_GST_SOURCE_FRAME_H
#define QELENC_GST_SOURCE_FRAME_H

#include <gst/video/video.h>
#include <qelenc/encoder.h>

G_BEGIN_DECLS

/* The header for frames of `info` (a format of the element's sink caps).
 * Returns FALSE for a format the library does not take. */
gboolean qelenc_gst_describe_source(const GstVideoInfo *info, BITMAPINFOHEADER *header);

/* Packs `frame` into `bits` (header->biSizeImage bytes) the way the library
 * reads it: every format top row first in memory but YV12, whose planes go
 * bottom row first (the library reverses them), with rows tightly packed;
 * limited-range YUV widened to full range. */
void qelenc_gst_pack_source(const GstVideoFrame *frame, const BITMAPINFOHEADER *header, guint8 *bits);

G_END_DECLS

#endif
