/*
 * Writes a count byte, then each level's size in two bytes, low byte first, and its data; without
 * a buffer it only measures.
 */
#include "coded_pictures.h"

#include <qelenc/limits.h>
#include <string.h>

gsize qelenc_gst_join_levels(const QelencGstLevel *levels, gint count, guint8 *out) {
    gsize at = 1;
    if (out != NULL) {
        out[0] = (guint8)(count + QELENC_LEVEL_TABLE_BIAS);
    }
    for (gint i = 0; i < count; ++i) {
        if (out != NULL) {
            out[at] = (guint8)levels[i].size;
            out[at + 1] = (guint8)(levels[i].size >> 8);
            if (levels[i].size > 0) {
                memcpy(out + at + 2, levels[i].data, levels[i].size);
            }
        }
        /* Sizes 5 and 0 give 1, 8, 10. */
        at += 2 + levels[i].size;
    }
    return at;
}
