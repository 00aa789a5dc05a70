/* What the element needs to know of the codec modules' output: where the
 * H.263 pictures of a coded frame begin, whether a picture is intra, and the
 * level-size table of a multi-level frame. */
#ifndef QELENC_GST_CODED_PICTURES_H
#define QELENC_GST_CODED_PICTURES_H

#include <glib.h>

G_BEGIN_DECLS

/* The offset of the second picture start code in `data`, or 0 when it holds
 * fewer than two pictures (frame pairing codes a held frame's picture in
 * front of the next one's). */
gsize qelenc_gst_second_picture(const guint8 *data, gsize size);

/* TRUE when the last picture in `data` is an intra picture (plain H.263 or
 * H.263+ header); FALSE when it is inter or no picture header reads. */
gboolean qelenc_gst_last_picture_is_intra(const guint8 *data, gsize size);

/* One level's data inside a multi-level frame. */
typedef struct {
    const guint8 *data;
    gsize size;
} QelencGstLevel;

/* Splits a multi-level frame into its levels (at most `capacity`). Returns
 * the level count, or -1 when the frame holds no whole level-size table. */
gint qelenc_gst_split_levels(const guint8 *frame, gsize size, QelencGstLevel *levels, gint capacity);

/* The multi-level frame of `count` levels: its size, and the bytes written
 * into `out` when it is not NULL. */
gsize qelenc_gst_join_levels(const QelencGstLevel *levels, gint count, guint8 *out);

G_END_DECLS

#endif
