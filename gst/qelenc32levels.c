/*
 * Splits each coded frame on the sink pad into one buffer per level and pushes it on that level's
 * own source pad. The caps event comes first: it gives the level count, creates the pads and
 * prepares their stream-start and caps, and until then buffers are refused. Each frame is then
 * read for its level layout, and a level without data gets an empty gap buffer, so the pads stay
 * in step. A flow combiner merges the pads' push results into the one returned upstream. Going
 * from PAUSED to READY undoes the pads, so a later run starts from new caps.
 */
#include "qelenc32levels.h"

#include <gst/base/gstflowcombiner.h>
#include <qelenc/codec_module.h>
#include <qelenc/context.h>

#include "coded_pictures.h"

GST_DEBUG_CATEGORY_STATIC(qelenc_gst_levels_debug);
#define GST_CAT_DEFAULT qelenc_gst_levels_debug

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-qelenc-levels, levels = (int) [ 1, 12 ]"));
/* Sometimes pads, because the number of levels is known only once caps arrive. */
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-h263, variant = (string) itu, h263version = (string) h263p"));

struct _QelencGstLevels {
    GstElement parent;
    GstPad *sink;
    /* The first `count` entries are set. These are borrowed pointers: the element and the combiner
       hold the references. */
    GstPad *levels[QELENC_MAX_LEVELS];
    /* 0 means no level pads exist yet; the chain and event functions test it for that. */
    gint count;
    GstFlowCombiner *combiner;
    guint group_id;
    /* FALSE when upstream's stream-start carried no group id; `group_id` is then not to be used. */
    gboolean has_group_id;
};

G_DEFINE_TYPE(QelencGstLevels, qelenc_gst_levels, GST_TYPE_ELEMENT)
GST_ELEMENT_REGISTER_DEFINE(qelenc32levels, "qelenc32levels", GST_RANK_NONE, QELENC_GST_TYPE_LEVELS)

/* The H.263 caps of every level: H.263+ pictures (the multi-level module
 * codes each level with PLUSPTYPE) of upstream's size and rate. */
static GstCaps *level_caps(const GstStructure *from) {
    /* The caller owns the returned caps and must unref them. */
    GstCaps *caps =
        gst_caps_new_simple("video/x-h263", "variant", G_TYPE_STRING, "itu", "h263version", G_TYPE_STRING, "h263p", NULL);
    GstStructure *to = gst_caps_get_structure(caps, 0);
    static const gchar *const carried[] = {"width", "height", "framerate", "pixel-aspect-ratio"};
    for (guint i = 0; i < G_N_ELEMENTS(carried); ++i) {
        /* A field upstream left out stays out of the level caps too. */
        const GValue *value = gst_structure_get_value(from, carried[i]);
        if (value != NULL) {
            gst_structure_set_value(to, carried[i], value);
        }
    }
    return caps;
}

/* Makes the level pads on the first caps; later caps must keep the count. */
static gboolean add_level_pads(QelencGstLevels *self, GstCaps *caps) {
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    gint count = 0;
    /* The count bounds every later index into `levels`, so it is checked before any pad is made. */
    if (!gst_structure_get_int(structure, "levels", &count) || count < 1 || count > QELENC_MAX_LEVELS) {
        return FALSE;
    }
    if (self->count != 0) {
        if (count != self->count) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("the stream's level count changed from %d to %d", self->count,
                                                     count), (NULL));
            return FALSE;
        }
        /* With an unchanged count the pads are kept and just told the new size or rate. */
        GstCaps *to = level_caps(structure);
        for (gint i = 0; i < self->count; ++i) {
            gst_pad_push_event(self->levels[i], gst_event_new_caps(to));
        }
        gst_caps_unref(to);
        return TRUE;
    }
    GstCaps *to = level_caps(structure);
    GstElementClass *klass = GST_ELEMENT_GET_CLASS(self);
    for (gint i = 0; i < count; ++i) {
        gchar *name = g_strdup_printf("src_%u", (guint)i);
        GstPad *pad = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src_%u"), name);
        g_free(name);
        /* Caps queries on the pad are answered with the caps set below, as downstream cannot
           choose others. */
        gst_pad_use_fixed_caps(pad);
        /* The element is already running when caps arrive, so the pad has to be active before it
           is added: a peer linked from the pad-added signal can then get data at once. */
        gst_pad_set_active(pad, TRUE);
        /* The id is upstream's stream id with the level number appended, which keeps it distinct
           per level. */
        gchar *id = gst_pad_create_stream_id_printf(pad, GST_ELEMENT(self), "%u", (guint)i);
        GstEvent *start = gst_event_new_stream_start(id);
        g_free(id);
        /* Sharing upstream's group id marks the level streams as belonging together. */
        if (self->has_group_id) {
            gst_event_set_group_id(start, self->group_id);
        }
        /* Stored, not pushed, as nothing is linked yet; sticky events go out ahead of the first
           data after linking. Stream-start has to precede caps. Storing takes no reference from
           the caller, hence the unref. */
        gst_pad_store_sticky_event(pad, start);
        gst_event_unref(start);
        GstEvent *caps_event = gst_event_new_caps(to);
        gst_pad_store_sticky_event(pad, caps_event);
        gst_event_unref(caps_event);
        self->levels[i] = pad;
        gst_flow_combiner_add_pad(self->combiner, pad);
        gst_element_add_pad(GST_ELEMENT(self), pad);
    }
    gst_caps_unref(to);
    self->count = count;
    /* Tells listeners that the set of pads is complete, so it follows the last pad and the setting
       of `count`. */
    gst_element_no_more_pads(GST_ELEMENT(self));
    return TRUE;
}

static GstFlowReturn push_gaps(QelencGstLevels *self, GstBuffer *frame);

/* Stream-start, caps and gap events end here because each level needs its own form of them, so
   they are unreffed. The rest take the default path, which forwards them to the level pads. */
static gboolean qelenc_gst_levels_sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
    QelencGstLevels *self = QELENC_GST_LEVELS(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START:
        self->has_group_id = gst_event_parse_group_id(event, &self->group_id);
        gst_event_unref(event);
        return TRUE;
    case GST_EVENT_CAPS: {
        GstCaps *caps = NULL;
        gst_event_parse_caps(event, &caps);
        const gboolean added = add_level_pads(self, caps);
        gst_event_unref(event);
        return added;
    }
    case GST_EVENT_GAP: {
        /* A frame the encoder coded no level of: its slot on every level. */
        GstClockTime at, duration;
        gst_event_parse_gap(event, &at, &duration);
        gst_event_unref(event);
        if (self->count > 0) {
            /* An empty buffer that serves just to carry the gap's time into push_gaps, which
               copies its timestamps. */
            GstBuffer *frame = gst_buffer_new();
            GST_BUFFER_PTS(frame) = at;
            GST_BUFFER_DURATION(frame) = duration;
            push_gaps(self, frame);
            gst_buffer_unref(frame);
        }
        return TRUE;
    }
    case GST_EVENT_EOS:
        /* Without level pads the end of stream has nowhere to go downstream, so an error is posted
           for the application. */
        if (self->count == 0) {
            GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("the stream ended before its caps came"), (NULL));
        }
        return gst_pad_event_default(pad, parent, event);
    default:
        return gst_pad_event_default(pad, parent, event);
    }
}

/* One level's picture (`level` NULL or empty: a gap where the level was
 * not coded), `data` the frame's bytes. */
static GstFlowReturn push_level(QelencGstLevels *self, gint i, GstBuffer *frame, const guint8 *data,
                                const qelenc_level_result *level) {
    const gboolean coded = level != NULL && level->bytes > 0;
    /* The level's bytes are copied, so the buffer pushed does not depend on the frame's mapping,
       which ends after the loop in the chain function. */
    GstBuffer *out = coded ? gst_buffer_new_memdup(data + level->offset, level->bytes) : gst_buffer_new();
    gst_buffer_copy_into(out, frame, GST_BUFFER_COPY_TIMESTAMPS, 0, -1);
    if (!coded) {
        /* Marked as a delta unit too, so that a gap is not taken for a key frame to start decoding
           at. */
        GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_GAP | GST_BUFFER_FLAG_DROPPABLE | GST_BUFFER_FLAG_DELTA_UNIT);
    } else if (!level->key) {
        GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DELTA_UNIT);
    }
    /* The copy above takes timestamps but no flags, so a discontinuity is passed on by hand. */
    if (GST_BUFFER_FLAG_IS_SET(frame, GST_BUFFER_FLAG_DISCONT)) {
        GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_DISCONT);
    }
    return gst_pad_push(self->levels[i], out);
}

/* The levels of a frame as the library reads them: from its level-size
 * table, or, for a frame without one, its bytes as level 0. */
static GstFlowReturn qelenc_gst_levels_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
    QelencGstLevels *self = QELENC_GST_LEVELS(parent);
    /* The chain function owns `buffer`, so each way out has to unref it. */
    if (self->count == 0) {
        gst_buffer_unref(buffer);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    /* `size` must be set before the call, as the library fills just the fields within it; the
       others start at zero. */
    qelenc_frame_result read = {.size = sizeof(read)};
    qelenc_read_coded_frame(map.data, (uint32_t)map.size, 0, &read);
    GstFlowReturn flow = GST_FLOW_OK;
    for (gint i = 0; i < self->count; ++i) {
        /* With 3 pads and a frame read as 1 level, pad 0 gets that level's bytes and pads 1 and 2
           get gaps. */
        const GstFlowReturn pushed =
            push_level(self, i, buffer, map.data, i < read.levelCount ? &read.levels[i] : NULL);
        /* The combiner remembers each pad's last result, so the value from the last round covers
           all of them: one unlinked pad among working ones still gives OK, and not-linked is
           returned when none is linked. */
        flow = gst_flow_combiner_update_pad_flow(self->combiner, self->levels[i], pushed);
    }
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return flow;
}

/* A gap of `frame`'s time on every level. */
static GstFlowReturn push_gaps(QelencGstLevels *self, GstBuffer *frame) {
    GstFlowReturn flow = GST_FLOW_OK;
    for (gint i = 0; i < self->count; ++i) {
        flow = gst_flow_combiner_update_pad_flow(self->combiner, self->levels[i],
                                                 push_level(self, i, frame, NULL, NULL));
    }
    return flow;
}

/* Setting `count` back to 0 makes the next caps event build the pads anew. */
static void remove_level_pads(QelencGstLevels *self) {
    for (gint i = 0; i < self->count; ++i) {
        gst_flow_combiner_remove_pad(self->combiner, self->levels[i]);
        gst_element_remove_pad(GST_ELEMENT(self), self->levels[i]);
        self->levels[i] = NULL;
    }
    self->count = 0;
}

static GstStateChangeReturn qelenc_gst_levels_change_state(GstElement *element, GstStateChange transition) {
    QelencGstLevels *self = QELENC_GST_LEVELS(element);
    /* The parent goes first: on the way down to READY it deactivates the pads, which waits for
       streaming to stop, so no chain call is still using the level pads when they are removed. */
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(qelenc_gst_levels_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
        remove_level_pads(self);
        gst_flow_combiner_reset(self->combiner);
        self->has_group_id = FALSE;
    }
    return result;
}

static void qelenc_gst_levels_finalize(GObject *object) {
    QelencGstLevels *self = QELENC_GST_LEVELS(object);
    gst_flow_combiner_free(self->combiner);
    G_OBJECT_CLASS(qelenc_gst_levels_parent_class)->finalize(object);
}

static void qelenc_gst_levels_init(QelencGstLevels *self) {
    self->sink = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sink, qelenc_gst_levels_chain);
    gst_pad_set_event_function(self->sink, qelenc_gst_levels_sink_event);
    gst_element_add_pad(GST_ELEMENT(self), self->sink);
    /* Lives as long as the element; a state change resets it, and finalize frees it. */
    self->combiner = gst_flow_combiner_new();
}

static void qelenc_gst_levels_class_init(QelencGstLevelsClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    object_class->finalize = qelenc_gst_levels_finalize;
    element_class->change_state = qelenc_gst_levels_change_state;
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "qelenc32 level splitter", "Codec/Demuxer/Video",
                                          "Splits a multi-level stream into one H.263 stream per level",
                                          "qelenc32");
    GST_DEBUG_CATEGORY_INIT(qelenc_gst_levels_debug, "qelenc32levels", 0, "qelenc32 level splitter");
}
