/* The multi-level frame that the encoder hands on for each input frame:
 * its levels joined behind a level-size table (under frame pairing one coded
 * frame gives two such frames, the held frame's and the later one's). The
 * library reads coded frames (qelenc_get_frame_result,
 * qelenc_read_coded_frame); this only writes them. */
#ifndef QELENC_GST_CODED_PICTURES_H
#define QELENC_GST_CODED_PICTURES_H

#include <glib.h>

G_BEGIN_DECLS

/* One level's data inside a multi-level frame. */
typedef struct {
    const guint8 *data;
    gsize size;
} QelencGstLevel;

/* The multi-level frame of `count` levels: its size, and the bytes written
 * into `out` when it is not NULL. */
gsize qelenc_gst_join_levels(const QelencGstLevel *levels, gint count, guint8 *out);

G_END_DECLS

#endif
