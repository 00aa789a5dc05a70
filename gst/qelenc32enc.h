/* qelenc32enc: raw video to H.263 or a multi-level stream through the
 * library's context API. */
#ifndef QELENC_GST_ENC_H
#define QELENC_GST_ENC_H

#include <gst/video/gstvideoencoder.h>
#include <qelenc/context.h>

G_BEGIN_DECLS

#define QELENC_GST_TYPE_ENC (qelenc_gst_enc_get_type())
G_DECLARE_FINAL_TYPE(QelencGstEnc, qelenc_gst_enc, QELENC_GST, ENC, GstVideoEncoder)

typedef enum { QELENC_GST_CODEC_H263, QELENC_GST_CODEC_TMSL } QelencGstCodec;
typedef enum { QELENC_GST_MODE_NORMAL, QELENC_GST_MODE_KEY_FRAMES_ONLY, QELENC_GST_MODE_CHANGED_ONLY } QelencGstMode;
typedef enum { QELENC_GST_PRESET_FAST, QELENC_GST_PRESET_MEDIUM, QELENC_GST_PRESET_SLOW } QelencGstPreset;

GST_ELEMENT_REGISTER_DECLARE(qelenc32enc);

G_END_DECLS

#endif
