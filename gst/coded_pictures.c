#include "coded_pictures.h"

#include <qelenc/codec_module.h>
#include <string.h>

/* The picture start code: 0000 0000 0000 0000 1000 00, byte-aligned. */
#define PSC_THIRD_MASK 0xFCu
#define PSC_THIRD 0x80u
/* Bits from the start code to the picture type: 22 of start code, 8 of
 * temporal reference, then PTYPE. */
#define PTYPE_BIT 30
#define SOURCE_FORMAT_OFFSET 5  /* PTYPE bits 6 to 8, counted from 0 */
#define CODING_TYPE_OFFSET 8    /* PTYPE bit 9: 0 intra */
#define EXTENDED_FORMAT 7       /* PLUSPTYPE follows PTYPE bit 8 */
#define UFEP_BITS 3
#define OPPTYPE_BITS 18
#define PICTURE_TYPE_BITS 3     /* MPPTYPE's first field: 0 intra */
#define HEADER_BYTES_READ 10

/* The first start code at or after `from`, or `size`: from zero byte to
 * zero byte (memchr's vector loop skips the coded data between them, where
 * two zero bytes in a row are rare). */
static gsize next_start(const guint8 *data, gsize size, gsize from) {
    for (gsize at = from; at + 2 < size;) {
        const guint8 *zero = memchr(data + at, 0, size - 2 - at);
        if (zero == NULL) {
            break;
        }
        at = (gsize)(zero - data);
        if (data[at + 1] == 0 && (data[at + 2] & PSC_THIRD_MASK) == PSC_THIRD) {
            return at;
        }
        ++at;
    }
    return size;
}

/* `count` bits from bit `at` of `data` (most significant first). */
static guint read_bits(const guint8 *data, gsize at, guint count) {
    guint value = 0;
    for (guint i = 0; i < count; ++i, ++at) {
        value = (value << 1) | ((data[at / 8] >> (7 - at % 8)) & 1u);
    }
    return value;
}

gsize qelenc_gst_second_picture(const guint8 *data, gsize size) {
    const gsize first = next_start(data, size, 0);
    const gsize second = first < size ? next_start(data, size, first + 1) : size;
    return second < size ? second : 0;
}

gboolean qelenc_gst_last_picture_is_intra(const guint8 *data, gsize size) {
    gsize last = size;
    for (gsize at = next_start(data, size, 0); at < size; at = next_start(data, size, at + 1)) {
        last = at;
    }
    if (last == size || size - last < HEADER_BYTES_READ) {
        return FALSE;
    }
    const guint8 *header = data + last;
    if (read_bits(header, PTYPE_BIT + SOURCE_FORMAT_OFFSET, 3) != EXTENDED_FORMAT) {
        return read_bits(header, PTYPE_BIT + CODING_TYPE_OFFSET, 1) == 0;
    }
    gsize at = PTYPE_BIT + CODING_TYPE_OFFSET;
    const guint ufep = read_bits(header, at, UFEP_BITS);
    at += UFEP_BITS + (ufep == 1 ? OPPTYPE_BITS : 0);
    return read_bits(header, at, PICTURE_TYPE_BITS) == 0;
}

gint qelenc_gst_split_levels(const guint8 *frame, gsize size, QelencGstLevel *levels, gint capacity) {
    if (size == 0 || frame[0] < QELENC_LEVEL_TABLE_FIRST || frame[0] > QELENC_MAX_LEVELS + QELENC_LEVEL_TABLE_BIAS) {
        return -1;
    }
    const gint count = frame[0] - QELENC_LEVEL_TABLE_BIAS;
    if (count > capacity) {
        return -1;
    }
    gsize at = 1;
    for (gint i = 0; i < count; ++i) {
        if (at + 2 > size) {
            return -1;
        }
        const gsize length = (gsize)frame[at] | ((gsize)frame[at + 1] << 8);
        at += 2;
        if (length > size - at) {
            return -1;
        }
        levels[i].data = frame + at;
        levels[i].size = length;
        at += length;
    }
    return count;
}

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
        at += 2 + levels[i].size;
    }
    return at;
}
