#include "qelenc32enc.h"

#include <stdlib.h>
#include <string.h>

#include "coded_pictures.h"
#include "source_frame.h"

GST_DEBUG_CATEGORY_STATIC(qelenc_gst_enc_debug);
#define GST_CAT_DEFAULT qelenc_gst_enc_debug

#define LARGEST_WIDTH QELENC_LARGEST_WIDTH
#define LARGEST_HEIGHT QELENC_LARGEST_HEIGHT
#define SIZE_STEP QELENC_SIZE_MULTIPLE
#define QUANTISER_LOW QELENC_FINEST_QUANTISER
#define QUANTISER_HIGH QELENC_COARSEST_FIXED_QUANTISER
#define QUANTISER_DEFAULT 8
#define RATE_HIGH QELENC_LARGEST_RATE_KBPS
#define KEY_INTERVAL_HIGH 32767
/* Frames per second for rates when the caps give none (a variable rate). */
#define FALLBACK_FPS 15.0
#define STEP_KEY 0
#define STEP_NEXT 1

#define SINK_FORMATS "{ BGR, RGB16, RGB15, YUY2, UYVY, YV12, I420 }"
#define SIZE_RANGES "width = (int) [ 16, 352, 16 ], height = (int) [ 16, 288, 16 ], framerate = (fraction) [ 0, MAX ]"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-raw, format = (string) " SINK_FORMATS ", " SIZE_RANGES));
/* What the sink answers to caps and accept-caps queries: any size, so that a
 * size the library cannot take links and reaches set_format, to be refused
 * there with its limit named (the template shows the sizes it takes). */
static GstStaticCaps accepted_caps =
    GST_STATIC_CAPS("video/x-raw, format = (string) " SINK_FORMATS ", width = (int) [ 1, MAX ], "
                    "height = (int) [ 1, MAX ], framerate = (fraction) [ 0, MAX ]");
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h263, variant = (string) itu; video/x-qelenc-levels, levels = (int) [ 1, 12 ]"));

struct _QelencGstEnc {
    GstVideoEncoder parent;

    /* Properties, read when the caps are set; while the element runs (from
     * start to stop) only the rates change, under the object lock. */
    QelencGstCodec codec;
    gint quantiser;
    gint bitrate;
    gchar *bitrates;
    QelencGstMode mode;
    gboolean pairing;
    gint key_interval;
    QelencGstPreset preset;
    gboolean started;       /* from start to stop */
    gint run_rates;         /* the rates the run codes to (0: a fixed quantiser); -1 before the caps */
    gboolean rates_changed; /* new rates for the next frame */

    qelenc_context *context;
    GstVideoCodecState *input_state;
    BITMAPINFOHEADER input_header;
    BITMAPINFOHEADER output_header;
    guint8 *source;      /* the frame in hand, packed */
    guint8 *held_source; /* the frame that frame pairing holds, packed */
    guint8 *output;      /* QELENC_OUTPUT_BUFFER_BYTES */
    qelenc_frame_result result; /* of the last EncFrame */
    gdouble fps;
    gboolean running;
    gboolean every_frame_key; /* key frames only at a fixed quantiser */
    GstVideoCodecFrame *held;
    gint frames_since_key;
    /* Caps or settings refused: no frame is coded until caps that pass.
     * The refusal is posted once a stream, since upstream offers the caps
     * again on every retry. */
    gboolean refused;
    /* The refusal of caps out of range is posted once a stream: upstream
     * offers them again on every retry, and a bus full of errors can leave
     * an application waiting on its loop. */
    gboolean refusal_posted;
};

G_DEFINE_TYPE(QelencGstEnc, qelenc_gst_enc, GST_TYPE_VIDEO_ENCODER)
/* Marginal, the lowest rank that autoplugging (encodebin) considers: it is
 * chosen where no H.263 encoder of a higher rank (libav's are secondary) is
 * installed, and does not displace those where they are. */
GST_ELEMENT_REGISTER_DEFINE(qelenc32enc, "qelenc32enc", GST_RANK_MARGINAL, QELENC_GST_TYPE_ENC)

enum { PROP_0, PROP_CODEC, PROP_QUANTISER, PROP_BITRATE, PROP_BITRATES, PROP_MODE, PROP_PAIRING, PROP_KEY_INTERVAL,
       PROP_PRESET };

/* Registers the enum on first use. The once-guard lets several threads ask at the same time and
   still registers the type a single time. */
static GType qelenc_gst_codec_get_type(void) {
    static GType type = 0;
    /* Static because GLib keeps a pointer to the table instead of copying it; the zero entry marks
       its end. The last string of an entry is the nick that users write in a pipeline. */
    static const GEnumValue values[] = {
        {QELENC_GST_CODEC_H263, "H.263 (EN263_32.DLL)", "h263"},
        {QELENC_GST_CODEC_TMSL, "Multi-level stream (ENCTM_32.DLL)", "tmsl"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("QelencGstCodec", values));
    }
    return type;
}

static GType qelenc_gst_mode_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {QELENC_GST_MODE_NORMAL, "Key frames where asked, delta frames between", "normal"},
        {QELENC_GST_MODE_KEY_FRAMES_ONLY, "Every coded frame a key frame", "key-frames-only"},
        {QELENC_GST_MODE_CHANGED_ONLY, "Only frames that differ from the last coded one, each a key frame",
         "changed-only"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("QelencGstMode", values));
    }
    return type;
}

/* The nicks here are more than labels: start_run puts them after "preset=" in the codec options,
   so renaming one changes what the codec module reads. */
static GType qelenc_gst_preset_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {{QELENC_GST_PRESET_FAST, "Fast", "fast"},
                                        {QELENC_GST_PRESET_MEDIUM, "Medium", "medium"},
                                        {QELENC_GST_PRESET_SLOW, "Slow", "slow"},
                                        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("QelencGstPreset", values));
    }
    return type;
}

/* ---- Settings ---- */

/* The rates of `bitrates` when it is set, else `bitrate`. Returns the count
 * (0: a fixed quantiser) or -1 with `error`, which names the setting. */
static gint parse_rates(const gchar *bitrates, gint bitrate, int16_t rates[QELENC_MAX_LEVELS], gchar **error) {
    if (bitrates == NULL || bitrates[0] == '\0') {
        rates[0] = (int16_t)bitrate;
        return bitrate > 0 ? 1 : 0;
    }
    gchar **items = g_strsplit(bitrates, ",", -1);
    gint count = 0;
    for (; items[count] != NULL; ++count) {
        gchar *end = NULL;
        const gint64 rate = g_ascii_strtoll(items[count], &end, 10);
        if (count == QELENC_MAX_LEVELS || end == items[count] || *g_strchomp(end) != '\0' || rate < 1 ||
            rate > RATE_HIGH) {
            *error = g_strdup_printf("bitrates \"%s\": 1 to %d rates of 1 to %d kbit/s, separated by commas",
                                     bitrates, QELENC_MAX_LEVELS, RATE_HIGH);
            g_strfreev(items);
            return -1;
        }
        rates[count] = (int16_t)rate;
    }
    g_strfreev(items);
    return count;
}

/* The combinations the host refuses too, with its reasons: NULL when the
 * settings go together, else the refusal naming the setting. */
static gchar *combination_fault(QelencGstCodec codec, QelencGstMode mode, gint count) {
    const gchar *mode_name = mode == QELENC_GST_MODE_KEY_FRAMES_ONLY ? "key-frames-only" : "changed-only";
    if (count > 1 && codec == QELENC_GST_CODEC_H263) {
        return g_strdup("bitrates: several rates need codec tmsl: an H.263 stream has one level");
    }
    if (mode == QELENC_GST_MODE_NORMAL) {
        return NULL;
    }
    if (count > 1) {
        return g_strdup_printf("mode %s takes one rate (bitrate), not several", mode_name);
    }
    /* Refused as the host refuses them: under H.263 neither mode holds a
     * rate. */
    if (codec == QELENC_GST_CODEC_H263 && (count == 1 || mode == QELENC_GST_MODE_CHANGED_ONLY)) {
        return g_strdup_printf("mode %s does not hold a rate in an H.263 stream: use it with codec tmsl", mode_name);
    }
    if (count == 0 && mode == QELENC_GST_MODE_CHANGED_ONLY) {
        return g_strdup("mode changed-only needs a bitrate");
    }
    return NULL;
}

static int32_t rate_type(QelencGstMode mode) {
    return mode == QELENC_GST_MODE_KEY_FRAMES_ONLY ? QELENC_RATE_KEY_FRAMES
           : mode == QELENC_GST_MODE_CHANGED_ONLY  ? QELENC_RATE_CHANGED_ONLY
                                                   : QELENC_RATE_LEVELS;
}

/* Hands the settings to the library: at the start of every run (the end
 * of a run puts the library's level count back to 1) and, for rates set
 * while running, between frames, where rate control takes the new targets
 * at the next frame of the same run (no new run, no key frame). */
static int16_t hand_over_settings(QelencGstEnc *self) {
    int16_t rates[QELENC_MAX_LEVELS] = {0};
    gchar *error = NULL;
    GST_OBJECT_LOCK(self);
    const gint count = parse_rates(self->bitrates, self->bitrate, rates, &error);
    self->rates_changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    g_free(error);
    const int32_t pairing = self->pairing ? 1 : 0;
    if (count <= 0) {
        return qelenc_set_enc(self->context, self->quantiser, 0, pairing, 0, 0);
    }
    return qelenc_set_enc_ex(self->context, count, rates, 0, 0, pairing, 0, 0, (float)self->fps,
                             rate_type(self->mode));
}

/* Checks the properties once, when the caps come, and hands them to the
 * library. Returns the stream's level count (1 for H.263), or -1 with
 * `error`. */
static gint apply_settings(QelencGstEnc *self, gdouble fps, gchar **error) {
    int16_t rates[QELENC_MAX_LEVELS] = {0};
    GST_OBJECT_LOCK(self);
    const gint count = parse_rates(self->bitrates, self->bitrate, rates, error);
    GST_OBJECT_UNLOCK(self);
    if (count < 0) {
        return -1;
    }
    *error = combination_fault(self->codec, self->mode, count);
    if (*error != NULL) {
        return -1;
    }
    self->every_frame_key = count == 0 && self->mode == QELENC_GST_MODE_KEY_FRAMES_ONLY;
    self->fps = fps;
    if (hand_over_settings(self) != QELENC_OK) {
        *error = g_strdup_printf("bitrate: the library refused the rates at %.3f frames per second", fps);
        return -1;
    }
    GST_OBJECT_LOCK(self);
    self->run_rates = count;
    GST_OBJECT_UNLOCK(self);
    return count == 0 ? 1 : count;
}

/* Why the rates `bitrates` / `bitrate`, set while the element runs, cannot
 * reach the run; NULL when they can. Called under the object lock. */
static gchar *running_rates_fault(QelencGstEnc *self, const gchar *bitrates, gint bitrate) {
    int16_t rates[QELENC_MAX_LEVELS];
    gchar *error = NULL;
    const gint count = parse_rates(bitrates, bitrate, rates, &error);
    if (count < 0) {
        return error;
    }
    if (self->run_rates < 0) {
        return NULL; /* no caps yet: checked with the others when they come */
    }
    if ((count == 0) != (self->run_rates == 0)) {
        return g_strdup(count == 0 ? "bitrate 0 while running: a run under rate control keeps a rate"
                                   : "a rate while running: a run at a fixed quantiser stays at it");
    }
    if (count != self->run_rates) {
        return g_strdup_printf("bitrates while running: the run codes %d level(s), the new rates %d",
                               self->run_rates, count);
    }
    return NULL;
}

/* The nick of `value` in the enum type `type` ("h263", "medium", ...). */
static const gchar *enum_nick(GType type, gint value) {
    /* Peeking gives NULL unless the enum class is in use. The enum properties installed in
       class_init keep the classes alive, so call this only for their types and with a registered
       value. */
    return g_enum_get_value(g_type_class_peek(type), value)->value_nick;
}

/* Starts the library's run with the preset after the options the user put
 * in QELENC_CODEC_OPTIONS (the later of two equal keys wins, so the preset
 * stands and the user's other options stay), as the context's own options:
 * the environment is only read. With neither (the default preset, which is
 * the modules' own) the context has none, so that a module without codec
 * options (no ENC_SetOptions) starts too. */
static int16_t start_run(QelencGstEnc *self) {
    const gchar *user = g_getenv(QELENC_CODEC_OPTIONS_VARIABLE);
    const gchar *preset = enum_nick(qelenc_gst_preset_get_type(), self->preset);
    const gboolean has_user = user != NULL && user[0] != '\0';
    gchar *options = has_user ? g_strdup_printf("%s%cpreset=%s", user, QELENC_OPTIONS_SEPARATOR, preset)
                     : strcmp(preset, QELENC_DEFAULT_PRESET) != 0 ? g_strdup_printf("preset=%s", preset)
                                                                  : NULL;
    qelenc_set_codec_options(self->context, options);
    g_free(options);
    memset(&self->output_header, 0, sizeof(self->output_header));
    self->output_header.biCompression =
        self->codec == QELENC_GST_CODEC_H263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL;
    const int16_t status = qelenc_init_frame_encoder(self->context, &self->input_header, &self->output_header);
    self->running = status >= 0;
    self->frames_since_key = 0;
    return status;
}

/* Drops the held frame without coding it or finishing it downstream. Used where its picture is no
   longer wanted: on stop and on flush. */
static void release_held(QelencGstEnc *self) {
    if (self->held != NULL) {
        gst_video_codec_frame_unref(self->held);
        self->held = NULL;
    }
}

/* Why the last run could not start: the module's reason or the library's. */
static const gchar *start_failure_reason(QelencGstEnc *self) {
    const gchar *reason = qelenc_last_error(self->context);
    return reason[0] != '\0' ? reason : "no reason given";
}

/* Closes the run but keeps the context, so its settings need not be handed over again before the
   next start. It does not deal with a held frame; callers do that first. */
static void end_run(QelencGstEnc *self) {
    if (self->context != NULL) {
        qelenc_close_encoder(self->context);
    }
    self->running = FALSE;
}

/* "width 360: the encoder takes a multiple of 16 from 16 to 352" (or the
 * height's), or NULL when both fit. */
static gchar *size_fault(gint width, gint height) {
    /* Width is tested before height, so when both are wrong only the width is named. A width of
       360 is over 352, and 100 fails because it leaves 4 when divided by 16. The caller frees the
       text. */
    if (width < SIZE_STEP || width > LARGEST_WIDTH || width % SIZE_STEP != 0) {
        return g_strdup_printf("width %d: the encoder takes a multiple of %d from %d to %d", width, SIZE_STEP,
                               SIZE_STEP, LARGEST_WIDTH);
    }
    if (height < SIZE_STEP || height > LARGEST_HEIGHT || height % SIZE_STEP != 0) {
        return g_strdup_printf("height %d: the encoder takes a multiple of %d from %d to %d", height, SIZE_STEP,
                               SIZE_STEP, LARGEST_HEIGHT);
    }
    return NULL;
}

/* The picture formats that the H.263 module codes as plain H.263 (sub-QCIF,
 * QCIF, CIF); every other size it codes as H.263+ (PLUSPTYPE), which only
 * the RFC 4629 payloader and the parsers take. */
static gboolean is_plain_h263_size(gint width, gint height) {
    return (width == 128 && height == 96) || (width == 176 && height == 144) || (width == 352 && height == 288);
}

static GstCaps *output_caps(QelencGstEnc *self, gint levels, const GstVideoInfo *info) {
    if (self->codec == QELENC_GST_CODEC_H263) {
        const gboolean plain = is_plain_h263_size(GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info));
        return gst_caps_new_simple("video/x-h263", "variant", G_TYPE_STRING, "itu", "h263version", G_TYPE_STRING,
                                   plain ? "h263" : "h263p", NULL);
    }
    return gst_caps_new_simple("video/x-qelenc-levels", "levels", G_TYPE_INT, levels, NULL);
}

/* Posts the refusal of the caps or of a setting, once a stream: the one
 * error the bus gets (upstream learns of it from the end of the stream, not
 * from a failed negotiation, whose error would be a second one). */
static void refuse(QelencGstEnc *self, GQuark domain, gint code, const gchar *text, const gchar *detail) {
    self->refused = TRUE;
    if (self->refusal_posted) {
        return;
    }
    self->refusal_posted = TRUE;
    gst_element_message_full(GST_ELEMENT(self), GST_MESSAGE_ERROR, domain, code, g_strdup(text), g_strdup(detail),
                             __FILE__, GST_FUNCTION, __LINE__);
}

/* ---- GstVideoEncoder ---- */

static gboolean qelenc_gst_enc_start(GstVideoEncoder *encoder) {
    QelencGstEnc *self = QELENC_GST_ENC(encoder);
    self->refused = FALSE;
    self->refusal_posted = FALSE;
    self->context = qelenc_context_new();
    self->output = g_malloc(QELENC_OUTPUT_BUFFER_BYTES);
    if (self->context == NULL) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("the library could not make an encoder context"), (NULL));
        return FALSE;
    }
    /* No statistics report: a pipeline has no use for stat.enc. */
    qelenc_set_report_path(self->context, NULL);
    GST_OBJECT_LOCK(self);
    self->started = TRUE;
    self->run_rates = -1;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

static gboolean qelenc_gst_enc_stop(GstVideoEncoder *encoder) {
    QelencGstEnc *self = QELENC_GST_ENC(encoder);
    release_held(self);
    end_run(self);
    qelenc_context_free(self->context);
    self->context = NULL;
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    g_clear_pointer(&self->source, g_free);
    g_clear_pointer(&self->held_source, g_free);
    g_clear_pointer(&self->output, g_free);
    GST_OBJECT_LOCK(self);
    self->started = FALSE;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

/* Declared early because set_format must finish the held frame of the old run. */
static GstFlowReturn finish_held(QelencGstEnc *self);

/* A refusal returns TRUE: the caps are taken, and the first frame after
 * them ends the stream (see handle_frame). */
static gboolean qelenc_gst_enc_set_format(GstVideoEncoder *encoder, GstVideoCodecState *state) {
    QelencGstEnc *self = QELENC_GST_ENC(encoder);
    const GstVideoInfo *info = &state->info;
    /* New caps end the run: a held frame is coded first, in the old format. */
    finish_held(self);
    end_run(self);
    self->refused = FALSE;
    gchar *fault = size_fault(GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info));
    if (fault != NULL) {
        gchar *caps = gst_caps_to_string(state->caps);
        gchar *detail = g_strdup_printf("caps %s", caps);
        refuse(self, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, fault, detail);
        g_free(detail);
        g_free(caps);
        g_free(fault);
        return TRUE;
    }
    qelenc_gst_describe_source(info, &self->input_header);
    g_free(self->source);
    g_free(self->held_source);
    self->source = g_malloc(self->input_header.biSizeImage);
    self->held_source = g_malloc(self->input_header.biSizeImage);

    const gdouble fps = GST_VIDEO_INFO_FPS_N(info) > 0 && GST_VIDEO_INFO_FPS_D(info) > 0
                            ? (gdouble)GST_VIDEO_INFO_FPS_N(info) / GST_VIDEO_INFO_FPS_D(info)
                            : FALLBACK_FPS;
    gchar *error = NULL;
    const gint levels = apply_settings(self, fps, &error);
    if (levels < 0) {
        refuse(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_SETTINGS, error, NULL);
        g_free(error);
        return TRUE;
    }
    const int16_t status = start_run(self);
    if (status < 0) {
        gchar *text = g_strdup_printf("the library could not start a run: %s", start_failure_reason(self));
        gchar *detail = g_strdup_printf("codec %s, status %d", enum_nick(qelenc_gst_codec_get_type(), self->codec),
                                        status);
        refuse(self, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, text, detail);
        g_free(detail);
        g_free(text);
        return TRUE;
    }

    if (self->input_state != NULL) {
        gst_video_codec_state_unref(self->input_state);
    }
    self->input_state = gst_video_codec_state_ref(state);
    GstVideoCodecState *output =
        gst_video_encoder_set_output_state(encoder, output_caps(self, levels, info), state);
    gst_video_codec_state_unref(output);
    /* Frame pairing keeps one frame back until the next arrives. */
    const GstClockTime latency = self->pairing ? (GstClockTime)(GST_SECOND / fps) : 0;
    gst_video_encoder_set_latency(encoder, latency, latency);
    return gst_video_encoder_negotiate(encoder);
}

/* Which frame's pictures to take from a coded frame under frame pairing:
 * the held frame's (in front), the later frame's, or all of them. */
typedef enum { SHARE_HELD, SHARE_LATER, SHARE_ALL } Share;

/* One frame's pictures from the library's description of the output
 * buffer: per level a range of it. */
typedef struct {
    QelencGstLevel levels[QELENC_MAX_LEVELS];
    gint count;
    gboolean key;
} Pictures;

static Pictures pictures_of(const qelenc_frame_result *result, const guint8 *output, Share share) {
    Pictures p = {.count = result->levelCount, .key = share == SHARE_HELD ? result->heldKey != 0 : result->key != 0};
    for (gint i = 0; i < p.count; ++i) {
        const qelenc_level_result *level = &result->levels[i];
        /* A level that holds one picture gives it to the later frame: the
         * held frame was a skipped one after all. */
        const guint32 cut = level->heldPictureEnd != 0 ? level->heldPictureEnd : level->offset;
        const guint32 from = share == SHARE_LATER ? cut : level->offset;
        const guint32 to = share == SHARE_HELD ? cut : level->offset + level->bytes;
        p.levels[i].data = output + from;
        p.levels[i].size = to - from;
    }
    return p;
}

/* A frame with no picture (rate control skipped it, or every level of it)
 * keeps its slot: an empty gap buffer of its time, for which a muxer that
 * counts frames (AVI) keeps a slot and one with timestamps (Matroska, MP4)
 * keeps the timeline. Before the first picture has set the caps there is
 * no slot to keep. */
static GstFlowReturn finish_as_gap(QelencGstEnc *self, GstVideoCodecFrame *frame) {
    if (gst_pad_has_current_caps(GST_VIDEO_ENCODER_SRC_PAD(self))) {
        frame->output_buffer = gst_buffer_new();
        GST_BUFFER_FLAG_SET(frame->output_buffer, GST_BUFFER_FLAG_GAP | GST_BUFFER_FLAG_DROPPABLE);
    }
    return gst_video_encoder_finish_frame(GST_VIDEO_ENCODER(self), frame);
}

/* Finishes `frame` with its pictures: the H.263 bytes, or a multi-level
 * frame of its levels behind a level-size table (also for a module that
 * wrote none: its bytes are level 0). */
static GstFlowReturn finish_with(QelencGstEnc *self, GstVideoCodecFrame *frame, const Pictures *p) {
    gsize coded = 0;
    for (gint i = 0; i < p->count; ++i) {
        coded += p->levels[i].size;
    }
    if (coded == 0) {
        return finish_as_gap(self, frame);
    }
    if (self->codec == QELENC_GST_CODEC_H263) {
        frame->output_buffer = gst_buffer_new_memdup(p->levels[0].data, p->levels[0].size);
    } else {
        const gsize size = qelenc_gst_join_levels(p->levels, p->count, NULL);
        guint8 *joined = g_malloc(size);
        qelenc_gst_join_levels(p->levels, p->count, joined);
        frame->output_buffer = gst_buffer_new_wrapped(joined, size);
    }
    if (p->key) {
        GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
    }
    return gst_video_encoder_finish_frame(GST_VIDEO_ENCODER(self), frame);
}

/* Finishes the held frame (NULL: none) and `frame` from the frame just
 * coded. */
static GstFlowReturn deliver(QelencGstEnc *self, GstVideoCodecFrame *held, GstVideoCodecFrame *frame) {
    GstFlowReturn flow = GST_FLOW_OK;
    if (held != NULL) {
        const Pictures first = pictures_of(&self->result, self->output, SHARE_HELD);
        flow = finish_with(self, held, &first);
    }
    const Pictures later = pictures_of(&self->result, self->output, held != NULL ? SHARE_LATER : SHARE_ALL);
    const GstFlowReturn later_flow = finish_with(self, frame, &later);
    return flow != GST_FLOW_OK ? flow : later_flow;
}

/* One EncFrame, its result in self->result. Returns the library's status. */
static int16_t encode(QelencGstEnc *self, guint8 *source, int32_t step) {
    if (!self->running) {
        hand_over_settings(self);
        const int16_t status = start_run(self);
        if (status < 0) {
            return status;
        }
    }
    self->output[0] = 0; /* no timing, no report */
    self->output_header.biSizeImage = 0;
    const int16_t status =
        qelenc_enc_frame(self->context, &self->input_header, &self->output_header, source, self->output, step);
    self->result.size = sizeof(self->result);
    qelenc_get_frame_result(self->context, &self->result);
    if (status < 0) {
        self->running = FALSE;
        return status;
    }
    if (self->result.bytes > QELENC_MODULE_LARGEST_FRAME) {
        /* The module's failure value passed on as a size: end the run. */
        end_run(self);
        return QELENC_ERR_ENCODE;
    }
    return status;
}

static GstFlowReturn qelenc_gst_enc_handle_frame(GstVideoEncoder *encoder, GstVideoCodecFrame *frame) {
    QelencGstEnc *self = QELENC_GST_ENC(encoder);
    if (self->refused) {
        /* The refusal is on the bus already: the stream ends here, without
         * a second error from upstream. With no output state there is
         * nothing to finish the frame into; the base class lets go of it
         * when it stops. */
        gst_video_codec_frame_unref(frame);
        return GST_FLOW_EOS;
    }
    GST_OBJECT_LOCK(self);
    const gboolean rates_changed = self->rates_changed;
    GST_OBJECT_UNLOCK(self);
    if (rates_changed && self->running && hand_over_settings(self) != QELENC_OK) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("bitrate: the library refused the new rates"), (NULL));
    }
    GstVideoFrame video;
    if (!gst_video_frame_map(&video, &self->input_state->info, frame->input_buffer, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("could not map a raw frame"), (NULL));
        gst_video_encoder_finish_frame(encoder, frame);
        return GST_FLOW_ERROR;
    }
    qelenc_gst_pack_source(&video, &self->input_header, self->source);
    gst_video_frame_unmap(&video);

    const gboolean want_key = !self->running || self->every_frame_key ||
                              GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(frame) ||
                              (self->key_interval > 0 && self->frames_since_key + 1 >= self->key_interval);
    const int16_t status = encode(self, self->source, want_key ? STEP_KEY : STEP_NEXT);
    if (status == QELENC_ERR_ENCODE) {
        GST_ELEMENT_WARNING(self, STREAM, ENCODE, ("the codec module could not code a frame: a gap in its slot"),
                            ("frame %u: %s; the next frame starts a new run with a key frame%s",
                             frame->system_frame_number, qelenc_last_error(self->context),
                             self->held != NULL ? ", the held frame a gap too" : ""));
        if (self->held != NULL) {
            GstVideoCodecFrame *held = self->held;
            self->held = NULL;
            finish_as_gap(self, held);
        }
        return finish_as_gap(self, frame);
    }
    if (status < 0) {
        GST_ELEMENT_ERROR(self, LIBRARY, ENCODE, ("the library refused a frame (status %d)", status),
                          ("%s", qelenc_last_error(self->context)));
        gst_video_encoder_finish_frame(encoder, frame);
        return GST_FLOW_ERROR;
    }
    self->frames_since_key = self->result.key ? 0 : self->frames_since_key + 1;
    if (self->pairing && self->result.bytes == 0) {
        /* Held for the next frame; one held before that came back alone
         * was a skipped frame after all. */
        GstFlowReturn flow = GST_FLOW_OK;
        if (self->held != NULL) {
            flow = finish_as_gap(self, self->held);
        }
        self->held = frame;
        guint8 *swap = self->held_source;
        self->held_source = self->source;
        self->source = swap;
        return flow;
    }
    GstVideoCodecFrame *held = self->held;
    self->held = NULL;
    return deliver(self, held, frame);
}

/* Codes the frame that pairing holds before the run ends: it goes in once
 * more, the library codes it with its copy, and the first picture that
 * comes back is the held one. */
static GstFlowReturn finish_held(QelencGstEnc *self) {
    if (self->held == NULL) {
        return GST_FLOW_OK;
    }
    GstVideoCodecFrame *held = self->held;
    self->held = NULL;
    const int16_t status = encode(self, self->held_source, STEP_NEXT);
    if (status < 0) {
        GST_ELEMENT_WARNING(self, STREAM, ENCODE,
                            ("the held frame at the end of a run could not be coded: a gap in its slot"),
                            ("status %d: %s", status, qelenc_last_error(self->context)));
        return finish_as_gap(self, held);
    }
    const Pictures first = pictures_of(&self->result, self->output, SHARE_HELD);
    return finish_with(self, held, &first);
}

static GstFlowReturn qelenc_gst_enc_finish(GstVideoEncoder *encoder) {
    QelencGstEnc *self = QELENC_GST_ENC(encoder);
    /* Must run before end_run: coding the held frame needs the run that holds it. Its flow result
       is what the end of the stream reports. */
    const GstFlowReturn flow = finish_held(self);
    end_run(self);
    return flow;
}

static gboolean qelenc_gst_enc_flush(GstVideoEncoder *encoder) {
    QelencGstEnc *self = QELENC_GST_ENC(encoder);
    /* Unlike finish, a flush throws the held frame away, since data from before the flush is
       unwanted. */
    release_held(self);
    /* The next frame starts a new run: a key frame. */
    end_run(self);
    return TRUE;
}

static GstCaps *qelenc_gst_enc_getcaps(GstVideoEncoder *encoder, GstCaps *filter) {
    GstCaps *accepted = gst_static_caps_get(&accepted_caps);
    /* Limits the wide set of accepted caps by what downstream allows, such as its size or frame
       rate, and by the filter. */
    GstCaps *caps = gst_video_encoder_proxy_getcaps(encoder, accepted, filter);
    gst_caps_unref(accepted);
    return caps;
}

static gboolean qelenc_gst_enc_sink_query(GstVideoEncoder *encoder, GstQuery *query) {
    /* Every other query goes to the base class, which also reaches getcaps. */
    if (GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS) {
        return GST_VIDEO_ENCODER_CLASS(qelenc_gst_enc_parent_class)->sink_query(encoder, query);
    }
    GstCaps *caps = NULL;
    gst_query_parse_accept_caps(query, &caps);
    GstCaps *accepted = gst_static_caps_get(&accepted_caps);
    /* Answers from the wide set and not from the pad template. A 360-pixel width is accepted here
       and refused later, with the reason, in set_format. */
    gst_query_set_accept_caps_result(query, gst_caps_is_subset(caps, accepted));
    gst_caps_unref(accepted);
    return TRUE;
}

/* The settings that need no caps are checked as the element starts, on the
 * thread that changes its state: a refusal is one error and a state change
 * that fails at once, so an application (gst-launch-1.0 among them) learns
 * of it without waiting on its loop. The others are checked when the caps
 * come. */
static GstStateChangeReturn qelenc_gst_enc_change_state(GstElement *element, GstStateChange transition) {
    QelencGstEnc *self = QELENC_GST_ENC(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        int16_t rates[QELENC_MAX_LEVELS];
        gchar *fault = NULL;
        GST_OBJECT_LOCK(self);
        const gint count = parse_rates(self->bitrates, self->bitrate, rates, &fault);
        GST_OBJECT_UNLOCK(self);
        if (count >= 0) {
            fault = combination_fault(self->codec, self->mode, count);
        }
        if (fault != NULL) {
            GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", fault), (NULL));
            g_free(fault);
            return GST_STATE_CHANGE_FAILURE;
        }
    }
    return GST_ELEMENT_CLASS(qelenc_gst_enc_parent_class)->change_state(element, transition);
}

/* ---- GObject ---- */

/* While the element runs only the rates change, and only within the run's
 * layout (the same level count; rate control stays on or off): anything
 * else is refused with a warning and keeps its value. */
static gchar *running_change_fault(QelencGstEnc *self, guint id, const GValue *value, GParamSpec *pspec) {
    if (id == PROP_BITRATE) {
        return running_rates_fault(self, self->bitrates, g_value_get_int(value));
    }
    if (id == PROP_BITRATES) {
        return running_rates_fault(self, g_value_get_string(value), self->bitrate);
    }
    return g_strdup_printf("%s changes only while the element is stopped (NULL or READY)", pspec->name);
}

static void qelenc_gst_enc_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    QelencGstEnc *self = QELENC_GST_ENC(object);
    GST_OBJECT_LOCK(self);
    gchar *fault = self->started ? running_change_fault(self, id, value, pspec) : NULL;
    if (fault == NULL) {
        switch (id) {
        case PROP_CODEC: self->codec = g_value_get_enum(value); break;
        case PROP_QUANTISER: self->quantiser = g_value_get_int(value); break;
        case PROP_BITRATE:
            self->bitrate = g_value_get_int(value);
            self->rates_changed = self->started;
            break;
        case PROP_BITRATES:
            g_free(self->bitrates);
            self->bitrates = g_value_dup_string(value);
            self->rates_changed = self->started;
            break;
        case PROP_MODE: self->mode = g_value_get_enum(value); break;
        case PROP_PAIRING: self->pairing = g_value_get_boolean(value); break;
        case PROP_KEY_INTERVAL: self->key_interval = g_value_get_int(value); break;
        case PROP_PRESET: self->preset = g_value_get_enum(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
        }
    }
    GST_OBJECT_UNLOCK(self);
    if (fault != NULL) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, ("%s; it keeps its value", fault), (NULL));
        g_free(fault);
    }
}

static void qelenc_gst_enc_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    QelencGstEnc *self = QELENC_GST_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_CODEC: g_value_set_enum(value, self->codec); break;
    case PROP_QUANTISER: g_value_set_int(value, self->quantiser); break;
    case PROP_BITRATE: g_value_set_int(value, self->bitrate); break;
    /* Hands out a copy, so the caller's value stays valid when the property changes. */
    case PROP_BITRATES: g_value_set_string(value, self->bitrates); break;
    case PROP_MODE: g_value_set_enum(value, self->mode); break;
    case PROP_PAIRING: g_value_set_boolean(value, self->pairing); break;
    case PROP_KEY_INTERVAL: g_value_set_int(value, self->key_interval); break;
    case PROP_PRESET: g_value_set_enum(value, self->preset); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void qelenc_gst_enc_finalize(GObject *object) {
    QelencGstEnc *self = QELENC_GST_ENC(object);
    /* The one allocation that outlives stop. The parent's finalize comes last because it releases
       the instance itself. */
    g_free(self->bitrates);
    G_OBJECT_CLASS(qelenc_gst_enc_parent_class)->finalize(object);
}

/* Sets the defaults that are not zero. GObject clears the instance, which gives no bit rate, no
   pairing and no key interval. These values must match the defaults declared in class_init,
   because plain properties do not have theirs applied at construction. */
static void qelenc_gst_enc_init(QelencGstEnc *self) {
    self->codec = QELENC_GST_CODEC_H263;
    self->quantiser = QUANTISER_DEFAULT;
    self->mode = QELENC_GST_MODE_NORMAL;
    self->preset = QELENC_GST_PRESET_MEDIUM;
}

static void qelenc_gst_enc_class_init(QelencGstEncClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstVideoEncoderClass *encoder_class = GST_VIDEO_ENCODER_CLASS(klass);
    const GParamFlags flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY;
    /* The rates also change while playing, from the next frame on. */
    const GParamFlags rate_flags = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING;

    object_class->set_property = qelenc_gst_enc_set_property;
    object_class->get_property = qelenc_gst_enc_get_property;
    object_class->finalize = qelenc_gst_enc_finalize;

    g_object_class_install_property(
        object_class, PROP_CODEC,
        g_param_spec_enum("codec", "Codec", "The codec module: H.263, or the multi-level stream",
                          qelenc_gst_codec_get_type(), QELENC_GST_CODEC_H263, flags));
    g_object_class_install_property(
        object_class, PROP_QUANTISER,
        g_param_spec_int("quantiser", "Quantiser",
                         "The fixed quantiser of every frame (used when neither bitrate nor bitrates is set)",
                         QUANTISER_LOW, QUANTISER_HIGH, QUANTISER_DEFAULT, flags));
    g_object_class_install_property(
        object_class, PROP_BITRATE,
        g_param_spec_int("bitrate", "Bit rate",
                         "Rate control to this many kbit/s (0: a fixed quantiser); bitrates, when set, wins. "
                         "Changed while playing, it holds from the next frame (a run under rate control keeps one)",
                         0, RATE_HIGH, 0, rate_flags));
    g_object_class_install_property(
        object_class, PROP_BITRATES,
        g_param_spec_string("bitrates", "Level bit rates",
                            "The kbit/s of each level of a multi-level stream, comma-separated (e.g. "
                            "\"32,64,128\"; up to 12 levels, codec tmsl). Changed while playing, as many new "
                            "rates hold from the next frame of the same run (no key frame)",
                            NULL, rate_flags));
    g_object_class_install_property(
        object_class, PROP_MODE,
        g_param_spec_enum("mode", "Mode",
                          "Which frames are coded and how (changed-only needs a bitrate; under rate control "
                          "key-frames-only and changed-only take one rate and codec tmsl)",
                          qelenc_gst_mode_get_type(), QELENC_GST_MODE_NORMAL, flags));
    g_object_class_install_property(
        object_class, PROP_PAIRING,
        g_param_spec_boolean("pairing", "Frame pairing",
                             "Hand frames to the codec module in pairs (one frame of latency)", FALSE, flags));
    g_object_class_install_property(
        object_class, PROP_KEY_INTERVAL,
        g_param_spec_int("key-interval", "Key-frame interval",
                         "A key frame at least every this many frames (0: only the first and those asked for)", 0,
                         KEY_INTERVAL_HIGH, 0, flags));
    g_object_class_install_property(
        object_class, PROP_PRESET,
        g_param_spec_enum("preset", "Preset",
                          "The codec module's speed against quality: \"preset=NAME\" as the encoder's own codec "
                          "options, after those the environment variable QELENC_CODEC_OPTIONS holds",
                          qelenc_gst_preset_get_type(), QELENC_GST_PRESET_MEDIUM, flags));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "qelenc32 video encoder", "Codec/Encoder/Video",
                                          "Codes raw video as H.263 or a multi-level stream through the qelenc32 "
                                          "library and its codec modules",
                                          "qelenc32");

    element_class->change_state = qelenc_gst_enc_change_state;
    encoder_class->start = qelenc_gst_enc_start;
    encoder_class->stop = qelenc_gst_enc_stop;
    encoder_class->set_format = qelenc_gst_enc_set_format;
    encoder_class->handle_frame = qelenc_gst_enc_handle_frame;
    encoder_class->finish = qelenc_gst_enc_finish;
    encoder_class->flush = qelenc_gst_enc_flush;
    encoder_class->sink_query = qelenc_gst_enc_sink_query;
    encoder_class->getcaps = qelenc_gst_enc_getcaps;

    GST_DEBUG_CATEGORY_INIT(qelenc_gst_enc_debug, "qelenc32enc", 0, "qelenc32 encoder");
    gst_type_mark_as_plugin_api(qelenc_gst_codec_get_type(), 0);
    gst_type_mark_as_plugin_api(qelenc_gst_mode_get_type(), 0);
    gst_type_mark_as_plugin_api(qelenc_gst_preset_get_type(), 0);
}
