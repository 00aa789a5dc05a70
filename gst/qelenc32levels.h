/* qelenc32levels: a multi-level stream split into one H.263 stream per
 * level, each on a pad of its own. */
#ifndef QELENC_GST_LEVELS_H
#define QELENC_GST_LEVELS_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define QELENC_GST_TYPE_LEVELS (qelenc_gst_levels_get_type())
G_DECLARE_FINAL_TYPE(QelencGstLevels, qelenc_gst_levels, QELENC_GST, LEVELS, GstElement)

GST_ELEMENT_REGISTER_DECLARE(qelenc32levels);

G_END_DECLS

#endif
