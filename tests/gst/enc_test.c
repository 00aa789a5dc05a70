/* qelenc32enc and the decoder that players use: pictures, key units, frame
 * pairing and the refusals, through GStreamer's own harness. */
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <glib/gstdio.h>
#include <string.h>

/* Feeds painted raw frames to the encoder element and checks what comes back: decoded pixels,
   times, flags, caps, coded bytes and bus messages. A painter picks a colour for each pixel from
   its position and the frame index, paint_frame turns that into a buffer timed by the same index,
   and so a pulled buffer can be matched to the frame that went in. Most tests push a few frames,
   send end of stream to release what is held, then pull in order. Looped tests take their row of a
   static table by `__i__`; the suite at the end registers each with its table's length. */
#define FPS 15
#define PULL_TIMEOUT_S 60

/* ---- Frames written by hand in GStreamer's layouts ---- */

typedef struct {
    guint8 r, g, b;
    guint8 y, u, v; /* limited-range BT.601: 16 + 219 Y', 128 + 224 (B'-Y')/1.772, ... rounded */
} Colour;

/* Worked out from Y = .299 R + .587 G + .114 B with luma 16..235 and chroma
 * 16..240: red Y 16 + 219 * .299 = 81.5, U 128 - 224 * .16874 = 90.2, V 240;
 * blue Y 16 + 219 * .114 = 41.0, U 240, V 128 - 224 * .08131 = 109.8. */
static const Colour kRed = {255, 0, 0, 81, 90, 240};
/* Greys carry no colour difference, so U and V rest at the midpoint 128, and luma reaches the ends
   of the limited range: 16 + 219 = 235 for white, 16 for black. */
static const Colour kWhite = {255, 255, 255, 235, 128, 128};
static const Colour kBlack = {0, 0, 0, 16, 128, 128};
static const Colour kBlue = {0, 0, 255, 41, 240, 110};

/* A painter is called once for each pixel and must depend on nothing but its arguments, so that a
   frame can be painted again identically. The colour it returns is only read and never freed, so
   it can point at a static constant. */
typedef const Colour *(*Painter)(gint x, gint y, gint width, gint height, gint index);

/* Writes one pixel in the layout the format asks for. Subsampled formats share chroma between
   pixels, so the pixel that decides it differs: the right one of a pair in the packed formats, the
   top left one of a 2x2 block in the planar ones. Painters avoid mixed chroma by changing colour
   only at even positions. A format without a case here is written as 8-bit 4:2:0 planes. */
static void put_pixel(const GstVideoInfo *info, guint8 *data, gint x, gint y, const Colour *c) {
    switch (GST_VIDEO_INFO_FORMAT(info)) {
    case GST_VIDEO_FORMAT_BGR: {
        guint8 *p = data + GST_VIDEO_INFO_PLANE_OFFSET(info, 0) + y * GST_VIDEO_INFO_PLANE_STRIDE(info, 0) + 3 * x;
        p[0] = c->b;
        p[1] = c->g;
        p[2] = c->r;
        break;
    }
    case GST_VIDEO_FORMAT_RGB16:
    case GST_VIDEO_FORMAT_RGB15: {
        const gboolean is565 = GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_RGB16;
        /* The low bits of each component are dropped to fit its field. Full red is 255 >> 3 = 31,
           which gives 0xF800 in 5-6-5 (shifted by 11) and 0x7C00 in 5-5-5 (shifted by 10); green
           keeps 6 bits in the first and 5 in the second. */
        const guint16 word = is565 ? (guint16)(((c->r >> 3) << 11) | ((c->g >> 2) << 5) | (c->b >> 3))
                                   : (guint16)(((c->r >> 3) << 10) | ((c->g >> 3) << 5) | (c->b >> 3));
        guint8 *p = data + GST_VIDEO_INFO_PLANE_OFFSET(info, 0) + y * GST_VIDEO_INFO_PLANE_STRIDE(info, 0) + 2 * x;
        p[0] = (guint8)word; /* native order: little-endian here */
        p[1] = (guint8)(word >> 8);
        break;
    }
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: {
        const gboolean yuy2 = GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_YUY2;
        /* Two neighbouring pixels share a group of four bytes. Pixel x = 5 belongs to the group at
           byte 4 * (5 / 2) = 8. */
        guint8 *p = data + GST_VIDEO_INFO_PLANE_OFFSET(info, 0) + y * GST_VIDEO_INFO_PLANE_STRIDE(info, 0) +
                    4 * (x / 2);
        /* Within the group YUY2 is Y U Y V and UYVY is U Y V Y. For x = 5, the right pixel of its
           pair, luma goes to byte 2 in YUY2 and byte 3 in UYVY. */
        p[yuy2 ? 2 * (x % 2) : 1 + 2 * (x % 2)] = c->y;
        p[yuy2 ? 1 : 0] = c->u;
        p[yuy2 ? 3 : 2] = c->v;
        break;
    }
    default: { /* I420, YV12: the components where GStreamer puts them */
        /* Component offsets are used here instead of plane offsets because YV12 stores V before U.
           Component 1 is U and component 2 is V in both formats, so one branch serves them. */
        data[GST_VIDEO_INFO_COMP_OFFSET(info, 0) + y * GST_VIDEO_INFO_COMP_STRIDE(info, 0) + x] = c->y;
        /* There is one chroma sample for each 2x2 block, so pixels in an odd column or row write
           luma only. */
        if (x % 2 == 0 && y % 2 == 0) {
            data[GST_VIDEO_INFO_COMP_OFFSET(info, 1) + y / 2 * GST_VIDEO_INFO_COMP_STRIDE(info, 1) + x / 2] = c->u;
            data[GST_VIDEO_INFO_COMP_OFFSET(info, 2) + y / 2 * GST_VIDEO_INFO_COMP_STRIDE(info, 2) + x / 2] = c->v;
        }
        break;
    }
    }
}

/* Returns a new buffer that the caller owns; gst_harness_push takes it over, so the tests do not
   unref what they push. The index sets both the picture and the time. */
static GstBuffer *paint_frame(const GstVideoInfo *info, Painter painter, gint index) {
    GstBuffer *buffer = gst_buffer_new_and_alloc(GST_VIDEO_INFO_SIZE(info));
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    /* A new buffer's memory is not cleared, and put_pixel touches only pixels, so any padding at
       the row ends would otherwise hold random bytes. */
    memset(map.data, 0, map.size);
    const gint w = GST_VIDEO_INFO_WIDTH(info), h = GST_VIDEO_INFO_HEIGHT(info);
    for (gint y = 0; y < h; ++y) {
        for (gint x = 0; x < w; ++x) {
            put_pixel(info, map.data, x, y, painter(x, y, w, h, index));
        }
    }
    gst_buffer_unmap(buffer, &map);
    /* Each time is scaled from the index, not summed from durations, so rounding does not build
       up: frame 1 is at 66666666 ns and frame 2 at 133333333 ns, though a duration is 66666666 ns.
       The tests use the same expression, which lets them compare times exactly. */
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(index, GST_SECOND, FPS);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, FPS);
    return buffer;
}

/* Four bands, top to bottom: red, white, black, blue. */
static const Colour *const kBands[] = {&kRed, &kWhite, &kBlack, &kBlue};
#define BAND_COUNT 4

static const Colour *bands(gint x, gint y, gint width, gint height, gint index) {
    /* Multiplying before dividing spreads the rows evenly. At height 144, row 35 gives 140 / 144 =
       0, row 36 gives 1 and row 143 gives 572 / 144 = 3, so the result stays inside the table for
       every y below the height. */
    return kBands[y * BAND_COUNT / height];
}

/* A white bar 16 pixels wide at x = 16 * index on black. */
#define BAR_WIDTH 16
static const Colour *moving_bar(gint x, gint y, gint width, gint height, gint index) {
    /* For index 1 this holds for x from 16 to 31. Once the index reaches width / 16, which is 11
       for a width of 176, the bar has left the picture and the frame is all black. */
    return x / BAR_WIDTH == index ? &kWhite : &kBlack;
}

static GstVideoInfo info_of(const gchar *format, gint width, gint height) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, gst_video_format_from_string(format), width, height);
    /* Set after the format, because setting the format resets the whole structure. The rate
       travels in the caps and is what the output caps and latency tests see again. */
    GST_VIDEO_INFO_FPS_N(&info) = FPS;
    GST_VIDEO_INFO_FPS_D(&info) = 1;
    return info;
}

/* Returns a harness that is ready for its first push; the caller tears it down. Caps have to be in
   place before any buffer is pushed. */
static GstHarness *harness_for(const gchar *description, const GstVideoInfo *info) {
    GstHarness *h = gst_harness_new_parse(description);
    GstCaps *caps = gst_video_info_to_caps(info);
    /* The harness takes ownership of the caps, so they are not unreffed here. */
    gst_harness_set_src_caps(h, caps);
    return h;
}

/* Mean of a component of a decoded I420 frame over rows [top, bottom). */
static gdouble mean_of(GstVideoFrame *frame, gint component, gint top, gint bottom, gint left, gint right) {
    /* The rectangle counts samples of the component, not pixels of the picture, so callers halve
       the coordinates for the chroma of a 4:2:0 frame. */
    const guint8 *data = GST_VIDEO_FRAME_COMP_DATA(frame, component);
    const gint stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, component);
    gdouble sum = 0;
    for (gint y = top; y < bottom; ++y) {
        for (gint x = left; x < right; ++x) {
            sum += data[y * stride + x];
        }
    }
    /* The rectangle must not be empty: zero over zero is not a number, and every tolerance check
       on it would fail. */
    return sum / ((bottom - top) * (right - left));
}

/* Maps a pulled buffer for reading, with the layout taken from the caps now on the harness's sink
   pad. Call it after a buffer has arrived, since there are no caps before that, and while those
   caps still describe the buffer. On success the caller unmaps the frame. */
static gboolean map_decoded(GstHarness *h, GstBuffer *buffer, GstVideoFrame *frame) {
    GstCaps *caps = gst_pad_get_current_caps(h->sinkpad);
    GstVideoInfo info;
    gst_video_info_from_caps(&info, caps);
    gst_caps_unref(caps);
    return gst_video_frame_map(frame, &info, buffer, GST_MAP_READ);
}

/* ---- The picture as a player shows it ---- */

/* The library widens a 16-bit field of all ones to 248 (252 for 6-bit
 * green), not 255: white 5-5-5 is Y 74 + 146 + 28 = 248, limited 16 + 248 *
 * 219 / 255 = 229.0; 5-6-5 has 148 of green, 250, limited 230.7. */
static const struct {
    const gchar *format;
    /* Only white needs a value of its own. Red from a 5-bit field also comes out lower, 16 + 219 *
       .299 * 248 / 255 = 79.7 instead of 81, but that is inside the test's tolerance of 3, while
       white in 5-5-5 is 6 below 235. */
    guint8 white_y;
} kFormats[] = {{"BGR", 235},  {"RGB16", 231}, {"RGB15", 229}, {"YUY2", 235},
                {"UYVY", 235}, {"YV12", 235},  {"I420", 235}};

/* Red at the top and blue at the bottom make mistakes in layout visible: a picture turned upside
   down or with its colour components exchanged puts the wrong colour in those bands. White and
   black check the two ends of the luma range. */
GST_START_TEST(test_bands_decode_in_place) {
    const gchar *format = kFormats[__i__].format;
    const GstVideoInfo info = info_of(format, 176, 144);
    GstHarness *h = harness_for("qelenc32enc quantiser=4 ! avdec_h263", &info);
    fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, bands, 0)), GST_FLOW_OK);
    /* End of stream makes the decoder give up a picture it may still hold; without it the pull
       could wait until its timeout and return NULL. */
    gst_harness_push_event(h, gst_event_new_eos());
    GstBuffer *out = gst_harness_pull(h);
    fail_unless(out != NULL, "%s: nothing decoded", format);
    GstVideoFrame frame;
    fail_unless(map_decoded(h, out, &frame));
    /* Each band is 36 rows, which does not line up with 16-row macroblocks, so the coder blurs
       across the borders. Leaving out 8 rows on each side measures rows 8 to 27 of the first band
       and 44 to 63 of the second. */
    const gint band = 144 / BAND_COUNT, margin = 8;
    for (gint b = 0; b < BAND_COUNT; ++b) {
        const gint top = b * band + margin, bottom = (b + 1) * band - margin;
        const gdouble y = mean_of(&frame, 0, top, bottom, 0, 176);
        const gdouble u = mean_of(&frame, 1, top / 2, bottom / 2, 0, 88);
        const gdouble v = mean_of(&frame, 2, top / 2, bottom / 2, 0, 88);
        /* Compares addresses, which works because the table holds pointers to the one white
           constant. */
        const gint want_y = kBands[b] == &kWhite ? kFormats[__i__].white_y : kBands[b]->y;
        fail_unless(ABS(y - want_y) <= 3 && ABS(u - kBands[b]->u) <= 4 && ABS(v - kBands[b]->v) <= 4,
                    "%s band %d: decoded Y %.1f U %.1f V %.1f, source %d %d %d", format, b, y, u, v, want_y,
                    kBands[b]->u, kBands[b]->v);
    }
    gst_video_frame_unmap(&frame);
    gst_buffer_unref(out);
    gst_harness_teardown(h);
}
GST_END_TEST;

/* Frame pairing holds every other frame back until the next: each frame must
 * still come out in its own slot, with its own picture, the last one too. */
static const gchar *const kBarRuns[] = {"qelenc32enc quantiser=4 ! avdec_h263",
                                        "qelenc32enc quantiser=4 pairing=true ! avdec_h263",
                                        "qelenc32enc quantiser=4 pairing=true key-interval=3 ! avdec_h263"};
/* Must stay at or below 176 / 16 = 11, or the last frames would have no bar to find. */
#define BAR_FRAMES 9

GST_START_TEST(test_each_frame_its_own_picture) {
    const gchar *description = kBarRuns[__i__];
    const GstVideoInfo info = info_of("BGR", 176, 144);
    GstHarness *h = harness_for(description, &info);
    for (gint i = 0; i < BAR_FRAMES; ++i) {
        /* All frames go in before any is pulled: under pairing a push may yield nothing yet, and a
           pull at that point would block. */
        fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, i)), GST_FLOW_OK);
    }
    gst_harness_push_event(h, gst_event_new_eos());
    for (gint i = 0; i < BAR_FRAMES; ++i) {
        GstBuffer *out = gst_harness_pull(h);
        fail_unless(out != NULL, "%s: frame %d missing", description, i);
        /* Time and picture are checked separately, because a held frame could leave with the right
           time and its neighbour's picture. */
        fail_unless_equals_uint64(GST_BUFFER_PTS(out), gst_util_uint64_scale(i, GST_SECOND, FPS));
        GstVideoFrame frame;
        fail_unless(map_decoded(h, out, &frame));
        gint brightest = -1;
        gdouble best = 0;
        for (gint column = 0; column < 176 / BAR_WIDTH; ++column) {
            /* Only the middle 8 of a column's 16 pixels count, for column 1 those from 20 to 27,
               so blur at the bar's edges does not lift the column beside it. */
            const gdouble y = mean_of(&frame, 0, 0, 144, column * BAR_WIDTH + 4, column * BAR_WIDTH + 12);
            if (y > best) {
                best = y;
                brightest = column;
            }
        }
        /* The brightness limit is needed as well as the position: an all-black picture has its
           first maximum in column 0, which would pass for frame 0. */
        fail_unless(brightest == i && best > 200, "%s: frame %d shows the bar at column %d (luma %.0f)",
                    description, i, brightest, best);
        gst_video_frame_unmap(&frame);
        gst_buffer_unref(out);
    }
    /* The queue must now be empty: an extra or repeated picture is as wrong as a missing one. */
    fail_unless_equals_int(gst_harness_buffers_in_queue(h), 0);
    gst_harness_teardown(h);
}
GST_END_TEST;

/* New caps while pairing holds a frame: the held frame still comes out,
 * before the frames of the new size. */
GST_START_TEST(test_held_frame_survives_new_caps) {
    const GstVideoInfo small = info_of("I420", 176, 144), large = info_of("I420", 352, 288);
    GstHarness *h = harness_for("qelenc32enc quantiser=8 pairing=true", &small);
    for (gint i = 0; i < 2; ++i) {
        fail_unless_equals_int(gst_harness_push(h, paint_frame(&small, moving_bar, i)), GST_FLOW_OK);
    }
    /* The size changes in mid-stream with no end of stream before it, so the caps change itself
       has to bring the held small frame out. */
    gst_harness_set_src_caps(h, gst_video_info_to_caps(&large));
    fail_unless_equals_int(gst_harness_push(h, paint_frame(&large, moving_bar, 2)), GST_FLOW_OK);
    gst_harness_push_event(h, gst_event_new_eos());
    for (gint i = 0; i < 3; ++i) {
        /* This pull does not wait, so the output must already be queued once the end of stream has
           been handled. The times run on across the change of size and show the order. */
        GstBuffer *b = gst_harness_try_pull(h);
        fail_unless(b != NULL, "frame %d missing", i);
        fail_unless_equals_uint64(GST_BUFFER_PTS(b), gst_util_uint64_scale(i, GST_SECOND, FPS));
        gst_buffer_unref(b);
    }
    gst_harness_teardown(h);
}
GST_END_TEST;

/* ---- Key units ---- */

typedef struct {
    const gchar *description;
    /* Must equal the length of `keys`, as the whole pattern is compared as one string. */
    gint frames;
    gint force_before; /* a force-key-unit request before this frame; -1: none */
    const gchar *keys; /* K: a key unit, .: a delta unit, one a frame */
} KeyCase;

/* In the second row an interval of 3 over 7 frames puts keys at frames 0, 3 and 6. In the third
   the request arrives before frame 3 and that same frame must be the key, with delta units again
   after it. */
static const KeyCase kKeyCases[] = {
    {"qelenc32enc quantiser=8", 6, -1, "K....."},
    {"qelenc32enc quantiser=8 key-interval=3", 7, -1, "K..K..K"},
    {"qelenc32enc quantiser=8", 6, 3, "K..K.."},
    {"qelenc32enc quantiser=8 mode=key-frames-only", 4, -1, "KKKK"},
    {"qelenc32enc quantiser=8 pairing=true", 7, -1, "K......"},
    {"qelenc32enc codec=tmsl bitrates=128,256", 5, 2, "K.K.."},
};

GST_START_TEST(test_key_units) {
    const KeyCase *c = &kKeyCases[__i__];
    const GstVideoInfo info = info_of("I420", 176, 144);
    GstHarness *h = harness_for(c->description, &info);
    for (gint i = 0; i < c->frames; ++i) {
        if (i == c->force_before) {
            /* The event travels from the harness's sink pad back into the encoder. Without a
               running time it asks for a key as soon as possible, which here means the next frame
               pushed. */
            gst_harness_push_upstream_event(h, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE,
                                                                                            TRUE, 1));
        }
        fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, i)), GST_FLOW_OK);
    }
    gst_harness_push_event(h, gst_event_new_eos());
    /* One byte more than the frames, and zeroed, so the pattern ends as a string. */
    gchar *seen = g_malloc0(c->frames + 1);
    for (gint i = 0; i < c->frames; ++i) {
        GstBuffer *out = gst_harness_pull(h);
        fail_unless(out != NULL, "%s: frame %d missing", c->description, i);
        fail_unless_equals_uint64(GST_BUFFER_PTS(out), gst_util_uint64_scale(i, GST_SECOND, FPS));
        fail_unless_equals_uint64(GST_BUFFER_DURATION(out), gst_util_uint64_scale(1, GST_SECOND, FPS));
        seen[i] = GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT) ? '.' : 'K';
        gst_buffer_unref(out);
    }
    fail_unless_equals_string(seen, c->keys);
    g_free(seen);
    gst_harness_teardown(h);
}
GST_END_TEST;

/* Only frames that changed are coded (each a key frame); the others keep
 * their slots as empty gap buffers of their own times. The bar moves at
 * frames 0, 3 and 4 and stands still between. (The H.263 module codes an
 * unchanged frame as a picture of no coded blocks; the multi-level one
 * leaves every level empty.) */
static const gint kBarAt[] = {0, 0, 0, 3, 4, 4, 4};

GST_START_TEST(test_unchanged_frames_keep_their_slots) {
    const GstVideoInfo info = info_of("I420", 176, 144);
    GstHarness *h = harness_for("qelenc32enc codec=tmsl mode=changed-only bitrate=128", &info);
    for (guint i = 0; i < G_N_ELEMENTS(kBarAt); ++i) {
        GstBuffer *frame = paint_frame(&info, moving_bar, kBarAt[i]);
        /* paint_frame took the time from the bar's position, which would give frames 0, 1 and 2
           the same time 0. The buffer is stamped again with its real slot. */
        GST_BUFFER_PTS(frame) = gst_util_uint64_scale(i, GST_SECOND, FPS);
        fail_unless_equals_int(gst_harness_push(h, frame), GST_FLOW_OK);
    }
    gst_harness_push_event(h, gst_event_new_eos());
    /* TRUE for the first frame and wherever kBarAt differs from the entry before it: 0 to 3 at
       frame 3, 3 to 4 at frame 4. Both arrays need the same length, as each drives one of the
       loops. */
    static const gboolean coded[] = {TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE};
    for (guint i = 0; i < G_N_ELEMENTS(coded); ++i) {
        GstBuffer *b = gst_harness_try_pull(h);
        fail_unless(b != NULL, "frame %u missing", i);
        fail_unless_equals_uint64(GST_BUFFER_PTS(b), gst_util_uint64_scale(i, GST_SECOND, FPS));
        fail_unless_equals_uint64(GST_BUFFER_DURATION(b), gst_util_uint64_scale(1, GST_SECOND, FPS));
        if (coded[i]) {
            fail_if(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT), "frame %u is not a key unit", i);
            fail_unless(gst_buffer_get_size(b) > 0, "frame %u is empty", i);
        } else {
            fail_unless(gst_buffer_get_size(b) == 0 && GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_GAP),
                        "frame %u: %" G_GSIZE_FORMAT " bytes, not a gap", i, gst_buffer_get_size(b));
        }
        gst_buffer_unref(b);
    }
    fail_unless_equals_int(gst_harness_buffers_in_queue(h), 0);
    gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(test_output_caps) {
    /* Plain H.263 at the standard picture sizes (the payloader of RFC 2190
     * takes only those), H.263+ at the others. */
    static const struct {
        const gchar *description;
        gint width, height;
        const gchar *caps;
    } cases[] = {
        {"qelenc32enc", 176, 144,
         "video/x-h263, variant=(string)itu, h263version=(string)h263, width=(int)176, height=(int)144, "
         "framerate=(fraction)15/1"},
        {"qelenc32enc", 128, 96, "video/x-h263, variant=(string)itu, h263version=(string)h263"},
        {"qelenc32enc", 352, 288, "video/x-h263, variant=(string)itu, h263version=(string)h263"},
        {"qelenc32enc", 160, 128, "video/x-h263, variant=(string)itu, h263version=(string)h263p, width=(int)160"},
        {"qelenc32enc codec=tmsl bitrates=32,64,128", 176, 144, "video/x-qelenc-levels, levels=(int)3, width=(int)176"},
        {"qelenc32enc codec=tmsl", 176, 144, "video/x-qelenc-levels, levels=(int)1"},
    };
    for (guint i = 0; i < G_N_ELEMENTS(cases); ++i) {
        const GstVideoInfo info = info_of("I420", cases[i].width, cases[i].height);
        GstHarness *h = harness_for(cases[i].description, &info);
        /* One coded frame is enough, and is needed, for the output caps to be settled and readable
           on the sink pad. */
        fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, 0)), GST_FLOW_OK);
        GstCaps *caps = gst_pad_get_current_caps(h->sinkpad);
        GstCaps *wanted = gst_caps_from_string(cases[i].caps);
        /* As a subset the real caps must match each field that is listed and may have others, so a
           row names only the fields it cares about. */
        fail_unless(gst_caps_is_subset(caps, wanted), "%s %dx%d: caps %" GST_PTR_FORMAT, cases[i].description,
                    cases[i].width, cases[i].height, caps);
        gst_caps_unref(wanted);
        gst_caps_unref(caps);
        gst_harness_teardown(h);
    }
}
GST_END_TEST;

/* Frame pairing holds a frame back for one frame's time, and says so. */
GST_START_TEST(test_latency) {
    static const struct {
        const gchar *description;
        GstClockTime latency;
    } cases[] = {
        {"qelenc32enc", 0},
        {"qelenc32enc pairing=true", GST_SECOND / FPS},
    };
    const GstVideoInfo info = info_of("I420", 176, 144);
    for (guint i = 0; i < G_N_ELEMENTS(cases); ++i) {
        GstHarness *h = harness_for(cases[i].description, &info);
        /* The pairing delay is one frame's time, so the encoder needs the frame rate from the caps
           before it can answer. The expected 1 s / 15 is 66666666 ns, rounded down. */
        fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, 0)), GST_FLOW_OK);
        fail_unless_equals_uint64(gst_harness_query_latency(h), cases[i].latency);
        gst_harness_teardown(h);
    }
}
GST_END_TEST;

/* ---- Rates changed while playing ---- */

#define LIVE_SOURCE                                                                                            \
    "videotestsrc pattern=checkers-8 horizontal-speed=1 ! "                                                       \
    "capsfilter caps=\"video/x-raw,format=I420,width=176,height=144,framerate=15/1\""

/* Bytes of `level` in a coded frame: the whole frame for H.263 (level -1),
 * else the level's length in the frame's level-size table (a byte of
 * levels + 2, then a 16-bit little-endian length before each level). */
static gsize level_bytes(GstBuffer *frame, gint level) {
    /* A negative level selects the whole buffer, with no table read. Otherwise the table is walked
       from its start, since each length tells where the next one lies. A level the table does not
       have, or an empty frame, counts as 0 bytes. */
    if (level < 0) {
        return gst_buffer_get_size(frame);
    }
    GstMapInfo map;
    gst_buffer_map(frame, &map, GST_MAP_READ);
    gsize at = 1, bytes = 0;
    /* The size is tested before the first byte is read, and both bytes of a length must lie in the
       buffer. A first byte of 4 means two levels; below 2 the limit is negative and the loop does
       not run. */
    for (gint i = 0; map.size > 0 && i < map.data[0] - 2 && at + 2 <= map.size; ++i) {
        /* With bytes 100, 0 at position 1, level 0 is 100 bytes long and the next length is at 1 +
           2 + 100 = 103. Bytes 44, 1 there give 44 + 256 = 300 for level 1. */
        const gsize length = map.data[at] | (gsize)map.data[at + 1] << 8;
        if (i == level) {
            bytes = length;
        }
        at += 2 + length;
    }
    gst_buffer_unmap(frame, &map);
    return bytes;
}

/* kbit/s of `level` in the frames with times in [from, to) seconds, and
 * the key units among them in `keys`. */
static gdouble rate_between(GstBuffer **frames, gint count, gint level, gint from, gint to, gint *keys) {
    guint64 bytes = 0;
    *keys = 0;
    for (gint i = 0; i < count; ++i) {
        const GstClockTime at = GST_BUFFER_PTS(frames[i]);
        /* The end is left out, so windows that meet, such as 1 to 4 and 4 to 9, never count a
           frame twice. */
        if (at >= (GstClockTime)from * GST_SECOND && at < (GstClockTime)to * GST_SECOND) {
            bytes += level_bytes(frames[i], level);
            *keys += !GST_BUFFER_FLAG_IS_SET(frames[i], GST_BUFFER_FLAG_DELTA_UNIT);
        }
    }
    /* 32000 bytes from second 5 to second 9 are 32000 * 8 / 4 / 1000 = 64 kbit/s. `to` must be
       greater than `from`. */
    return bytes * 8.0 / (to - from) / 1000.0;
}

/* A rate changed while playing, after 4 seconds: from one second after the
 * change the stream holds the new rate within 15 %, in the same run (no key
 * frame at the change), for H.263 and for a level of a multi-level stream. */
static const struct {
    const gchar *description;
    const gchar *property, *value;
    gint level;              /* -1: the H.263 stream */
    /* For a level this is compared with the bytes of that level alone, without those of the levels
       before it. */
    gdouble before, after;   /* kbit/s */
    /* Counted from the change itself to the end, seconds 4 to 9. */
    gint keys_after;
} kRateChanges[] = {
    {"qelenc32enc bitrate=256", "bitrate", "64", -1, 256, 64, 0},
    {"qelenc32enc codec=tmsl bitrates=32,256", "bitrates", "32,64", 1, 256, 64, 0},
};

GST_START_TEST(test_rate_change_while_playing) {
    GstHarness *h = gst_harness_new_parse(kRateChanges[__i__].description);
    /* The source brings its own caps, so harness_for is not used. It is not tied to a clock, and
       the nine seconds of video pass as fast as they are coded. */
    gst_harness_add_src_parse(h, LIVE_SOURCE, FALSE);
    GstElement *encoder = gst_harness_find_element(h, "qelenc32enc");
    /* 60 frames before the change and 75 after it, so frame 60, the first under the new rate, has
       the time 4 s. As enum constants they give the array a fixed size. */
    enum { BEFORE = 4 * FPS, AFTER = 5 * FPS };
    GstBuffer *frames[BEFORE + AFTER];
    for (gint i = 0; i < BEFORE + AFTER; ++i) {
        if (i == BEFORE) {
            gst_util_set_object_arg(G_OBJECT(encoder), kRateChanges[__i__].property, kRateChanges[__i__].value);
        }
        fail_unless_equals_int(gst_harness_push_from_src(h), GST_FLOW_OK);
        /* Without pairing each push yields one buffer, so pulling here keeps `frames[i]` in step
           with the source and fails at the first frame that is missing. */
        frames[i] = gst_harness_pull(h);
        fail_unless(frames[i] != NULL, "frame %d missing", i);
    }
    const gint level = kRateChanges[__i__].level;
    gint keys = 0;
    /* The first second is left out, as it holds the opening key frame and the rate control is
       still settling. The 15 % allows 217.6 to 294.4 kbit/s around 256, and 54.4 to 73.6 around
       64. */
    const gdouble before = rate_between(frames, BEFORE + AFTER, level, 1, 4, &keys);
    const gdouble want_before = kRateChanges[__i__].before, want_after = kRateChanges[__i__].after;
    fail_unless(ABS(before - want_before) <= want_before * 0.15, "%.1f kbit/s before the change, not %.0f", before,
                want_before);
    const gdouble after = rate_between(frames, BEFORE + AFTER, level, 5, 9, &keys);
    fail_unless(ABS(after - want_after) <= want_after * 0.15, "%.1f kbit/s from a second after the change, not %.0f",
                after, want_after);
    /* Called only for its count of keys, which replaces the earlier ones. It starts at second 4 so
       that it covers the second the rate measurement skips, where a restarted run would show its
       key frame. */
    rate_between(frames, BEFORE + AFTER, level, 4, 9, &keys);
    fail_unless_equals_int(keys, kRateChanges[__i__].keys_after);
    for (gint i = 0; i < BEFORE + AFTER; ++i) {
        gst_buffer_unref(frames[i]);
    }
    gst_object_unref(encoder);
    gst_harness_teardown(h);
}
GST_END_TEST;

/* While playing only rates that the run can take change; everything else
 * is a warning, and the property keeps its value. */
static const struct {
    const gchar *description;
    const gchar *property;
    const gchar *value; /* as gst_util_set_object_arg takes it */
    /* The property as text when read back after the change: the new value if it was taken, else
       the one from before, which is the default where the description does not set it. */
    const gchar *kept;
    /* Also decides about the warning: a change that is taken posts none, a refused one must post
       one. */
    gboolean taken;
} kRunningChanges[] = {
    {"qelenc32enc bitrate=128", "bitrate", "96", "96", TRUE},
    {"qelenc32enc codec=tmsl bitrates=32,64", "bitrates", "48,96", "48,96", TRUE},
    {"qelenc32enc bitrate=128", "preset", "slow", "medium", FALSE},
    {"qelenc32enc bitrate=128", "quantiser", "12", "8", FALSE},
    {"qelenc32enc bitrate=128", "pairing", "true", "false", FALSE},
    {"qelenc32enc bitrate=128", "bitrate", "0", "128", FALSE},
    {"qelenc32enc quantiser=8", "bitrate", "64", "0", FALSE},
    {"qelenc32enc codec=tmsl bitrates=32,64", "bitrates", "32,64,128", "32,64", FALSE},
    {"qelenc32enc codec=tmsl bitrates=32,64", "bitrates", "32,x", "32,64", FALSE},
};

GST_START_TEST(test_changes_while_playing) {
    const gchar *description = kRunningChanges[__i__].description, *property = kRunningChanges[__i__].property;
    const GstVideoInfo info = info_of("I420", 176, 144);
    GstHarness *h = harness_for(description, &info);
    GstBus *bus = gst_bus_new();
    /* The bus is set before the first push, so it collects what the element posts from then on
       until the test pops it. */
    gst_element_set_bus(h->element, bus);
    GstElement *encoder = gst_harness_find_element(h, "qelenc32enc");
    /* The first frame starts the run, so the change that follows really happens while playing. The
       second one shows that the run goes on, whether the change was taken or refused. */
    fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, 0)), GST_FLOW_OK);
    gst_util_set_object_arg(G_OBJECT(encoder), property, kRunningChanges[__i__].value);
    fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, 1)), GST_FLOW_OK);
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), property);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, pspec->value_type);
    g_object_get_property(G_OBJECT(encoder), property, &value);
    gst_object_unref(encoder);
    /* Properties here are of several types. A string is copied as it is, because serializing could
       add quotes; the others are turned into text for the comparison. */
    gchar *seen = G_VALUE_HOLDS_STRING(&value) ? g_value_dup_string(&value) : gst_value_serialize(&value);
    fail_unless_equals_string(seen, kRunningChanges[__i__].kept);
    g_free(seen);
    g_value_unset(&value);
    GstMessage *warning = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
    /* Two booleans that must differ: a warning with a change that was taken fails, and so does
       silence with one that was refused. */
    fail_unless((warning != NULL) != kRunningChanges[__i__].taken, "%s, %s=%s: %s", description, property,
                kRunningChanges[__i__].value, warning != NULL ? "a warning" : "no warning");
    if (warning != NULL) {
        gst_message_unref(warning);
    }
    fail_unless(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR) == NULL, "an error posted");
    for (gint i = 0; i < 2; ++i) {
        GstBuffer *b = gst_harness_pull(h);
        fail_unless(b != NULL && gst_buffer_get_size(b) > 0, "frame %d not coded", i);
        gst_buffer_unref(b);
    }
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
}
GST_END_TEST;

/* ---- Refusals, each one error naming what is wrong ---- */

/* The errors `bus` holds; the first one's text in `first`. */
static guint count_errors(GstBus *bus, gchar **first) {
    /* Empties the bus: popping with a filter throws away messages of other types, so take any
       warning you need before calling this. `first` is written only when there is an error, so
       callers set it to NULL beforehand, and they free the text. */
    guint count = 0;
    GstMessage *message;
    while ((message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) != NULL) {
        if (count++ == 0) {
            GError *error = NULL;
            gst_message_parse_error(message, &error, NULL);
            *first = g_strdup(error->message);
            g_error_free(error);
        }
        gst_message_unref(message);
    }
    return count;
}

typedef struct {
    const gchar *format;
    gint width, height;
    const gchar *message;
} CapsRefusal;

/* Each limit is broken alone: 360 is 22.5 * 16 and 368 is 23 * 16 but above 352; 150 is no
   multiple of 16 and 304 is 19 * 16 but above 288. */
static const CapsRefusal kCapsRefusals[] = {
    {"I420", 360, 288, "width 360: the encoder takes a multiple of 16 from 16 to 352"},
    {"I420", 368, 288, "width 368: the encoder takes a multiple of 16 from 16 to 352"},
    {"BGR", 176, 150, "height 150: the encoder takes a multiple of 16 from 16 to 288"},
    {"YUY2", 352, 304, "height 304: the encoder takes a multiple of 16 from 16 to 288"},
};

/* Caps the library cannot take, offered three times (as upstream retries):
 * one error, and the stream ends there (no not-negotiated upstream, whose
 * source would post a second error). Caps that fit, after them, code. */
GST_START_TEST(test_caps_refusals) {
    const CapsRefusal *c = &kCapsRefusals[__i__];
    GstHarness *h = gst_harness_new("qelenc32enc");
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    const GstVideoInfo info = info_of(c->format, c->width, c->height);
    for (gint attempt = 0; attempt < 3; ++attempt) {
        gst_harness_set_src_caps(h, gst_video_info_to_caps(&info));
        /* Each attempt must end with end of stream, not with an error code, so that the source
           stops quietly and adds no error of its own. */
        fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, attempt)), GST_FLOW_EOS);
    }
    gchar *text = NULL;
    /* The count is checked before the text is used, because `text` is still NULL if no error came. */
    fail_unless_equals_int(count_errors(bus, &text), 1);
    fail_unless(strstr(text, c->message) != NULL, "error \"%s\", not \"%s\"", text, c->message);
    g_free(text);
    /* The same element is used again without a restart, so a refusal must leave nothing behind
       that blocks caps that fit. */
    const GstVideoInfo fits = info_of(c->format, 176, 144);
    gst_harness_set_src_caps(h, gst_video_info_to_caps(&fits));
    fail_unless_equals_int(gst_harness_push(h, paint_frame(&fits, moving_bar, 0)), GST_FLOW_OK);
    GstBuffer *coded = gst_harness_pull(h);
    fail_unless(coded != NULL && gst_buffer_get_size(coded) > 0, "the frame after the refusal is not coded");
    gst_buffer_unref(coded);
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
}
GST_END_TEST;

typedef struct {
    const gchar *description;
    /* Part of the expected error text, searched for within the message, so a row may give just the
       piece that matters. */
    const gchar *message;
} SettingsRefusal;

/* The combinations the host refuses, with the host's reasons. */
static const SettingsRefusal kSettingsRefusals[] = {
    {"qelenc32enc bitrates=32,64", "bitrates: several rates need codec tmsl: an H.263 stream has one level"},
    {"qelenc32enc codec=tmsl bitrates=32,x64", "bitrates \"32,x64\": 1 to 12 rates of 1 to 2147 kbit/s"},
    {"qelenc32enc codec=tmsl bitrates=32,0", "1 to 12 rates of 1 to 2147 kbit/s"},
    {"qelenc32enc codec=tmsl bitrates=1,2,3,4,5,6,7,8,9,10,11,12,13", "1 to 12 rates"},
    {"qelenc32enc codec=tmsl mode=changed-only", "mode changed-only needs a bitrate"},
    {"qelenc32enc codec=tmsl bitrates=32,64 mode=key-frames-only", "mode key-frames-only takes one rate"},
    {"qelenc32enc mode=key-frames-only bitrate=96",
     "mode key-frames-only does not hold a rate in an H.263 stream: use it with codec tmsl"},
    {"qelenc32enc mode=changed-only bitrate=96",
     "mode changed-only does not hold a rate in an H.263 stream: use it with codec tmsl"},
    {"qelenc32enc mode=changed-only",
     "mode changed-only does not hold a rate in an H.263 stream: use it with codec tmsl"},
};

/* Settings that need no caps are refused as the element starts: the state
 * change fails at once, with one error. */
GST_START_TEST(test_settings_refusals) {
    const SettingsRefusal *c = &kSettingsRefusals[__i__];
    GstElement *encoder = gst_parse_launch(c->description, NULL);
    fail_unless(encoder != NULL);
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(encoder, bus);
    /* Going to PAUSED passes through the element's start, where the settings are looked at. No pad
       is linked and no caps are sent, so the refusal can come from the settings alone. */
    fail_unless_equals_int(gst_element_set_state(encoder, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    gchar *text = NULL;
    fail_unless_equals_int(count_errors(bus, &text), 1);
    fail_unless(strstr(text, c->message) != NULL, "%s: error \"%s\", not \"%s\"", c->description, text,
                c->message);
    g_free(text);
    /* An element has to be back in the NULL state before its last reference goes, even when its
       start failed. */
    gst_element_set_state(encoder, GST_STATE_NULL);
    gst_element_set_bus(encoder, NULL);
    gst_object_unref(bus);
    gst_object_unref(encoder);
}
GST_END_TEST;

/* The sink's template shows the sizes and formats the library takes. */
GST_START_TEST(test_sink_template_shows_the_library_sizes) {
    GstElement *encoder = gst_element_factory_make("qelenc32enc", NULL);
    GstPad *sink = gst_element_get_static_pad(encoder, "sink");
    GstCaps *offered = gst_pad_get_pad_template_caps(sink);
    static const struct {
        const gchar *caps;
        gboolean offered;
    } cases[] = {
        {"video/x-raw, format=I420, width=352, height=288", TRUE},
        {"video/x-raw, format=UYVY, width=16, height=16", TRUE},
        {"video/x-raw, format=I420, width=360, height=288", FALSE},
        {"video/x-raw, format=I420, width=352, height=304", FALSE},
        {"video/x-raw, format=NV12, width=176, height=144", FALSE},
    };
    for (guint i = 0; i < G_N_ELEMENTS(cases); ++i) {
        GstCaps *caps = gst_caps_from_string(cases[i].caps);
        /* The caps of each row are fixed in the fields they name, so an intersection means the
           template accepts that format and size. */
        fail_unless(gst_caps_can_intersect(caps, offered) == cases[i].offered, "%s", cases[i].caps);
        gst_caps_unref(caps);
    }
    gst_caps_unref(offered);
    gst_object_unref(sink);
    gst_object_unref(encoder);
}
GST_END_TEST;

/* ---- Run with stand-in modules (their own CTest entries) ---- */

/* The preset reaches the module as the encoder's own codec options, after
 * the options the user put in the environment, which stays as it was (the
 * stand-in module logs what ENC_SetOptions gave it and the environment
 * after "env=", or only the environment when it was given no options). The
 * default preset alone hands no options over. */
static const struct {
    const gchar *description;
    const gchar *environment; /* NULL: unset */
    const gchar *seen;
} kPresets[] = {
    {"qelenc32enc preset=slow", "last_pred=2", "last_pred=2:preset=slow env=last_pred=2"},
    {"qelenc32enc preset=fast", "last_pred=2", "last_pred=2:preset=fast env=last_pred=2"},
    {"qelenc32enc", "last_pred=2", "last_pred=2:preset=medium env=last_pred=2"},
    {"qelenc32enc preset=slow", NULL, "preset=slow env=(unset)"},
    {"qelenc32enc", NULL, "(unset)"},
};

GST_START_TEST(test_preset_reaches_the_module) {
    const gchar *log = g_getenv("QELENC_TEST_OPTIONS_LOG");
    fail_unless(log != NULL, "QELENC_TEST_OPTIONS_LOG is not set");
    /* A log left by an earlier run of the loop could otherwise be read as this one's result. */
    g_remove(log);
    const gchar *environment = kPresets[__i__].environment;
    if (environment != NULL) {
        /* Set or cleared before the encoder exists, so it sees the row's value. The clearing
           matters too: a value from outside or from an earlier row must not reach a row that
           expects none. */
        g_setenv("QELENC_CODEC_OPTIONS", environment, TRUE);
    } else {
        g_unsetenv("QELENC_CODEC_OPTIONS");
    }
    const GstVideoInfo info = info_of("I420", 176, 144);
    GstHarness *h = harness_for(kPresets[__i__].description, &info);
    fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, moving_bar, 0)), GST_FLOW_OK);
    /* Checked while the encoder is still running, so a change it made and undid only at shutdown
       would show here. For a row without a value both sides are NULL and count as equal. */
    fail_unless_equals_string(g_getenv("QELENC_CODEC_OPTIONS"), environment);
    gst_harness_teardown(h);
    gchar *seen = NULL;
    fail_unless(g_file_get_contents(log, &seen, NULL, NULL), "the module logged nothing");
    /* The log has to be exactly this one line, so options handed over a second time would fail the
       test as well. */
    gchar *want = g_strdup_printf("%s\n", kPresets[__i__].seen);
    fail_unless_equals_string(seen, want);
    g_free(want);
    g_free(seen);
}
GST_END_TEST;

/* A frame the module fails (the stand-in fails bright pictures) is a
 * warning and a gap in its slot, never an error; the next frame starts a
 * new run with a key frame. */
static const Colour *dark_or_bright(gint x, gint y, gint width, gint height, gint index) {
    return index == 1 ? &kWhite : moving_bar(x, y, width, height, index);
}

GST_START_TEST(test_failed_frame_is_a_warning) {
    GstHarness *h = gst_harness_new_parse("qelenc32enc quantiser=8");
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    const GstVideoInfo info = info_of("BGR", 176, 144);
    gst_harness_set_src_caps(h, gst_video_info_to_caps(&info));
    for (gint i = 0; i < 4; ++i) {
        /* The push of the bright frame must report success too; an error here would stop a real
           source. */
        fail_unless_equals_int(gst_harness_push(h, paint_frame(&info, dark_or_bright, i)), GST_FLOW_OK);
    }
    gst_harness_push_event(h, gst_event_new_eos());
    /* K a key unit, . a delta unit, _ the failed frame's gap */
    static const gchar kOut[] = "K_K.";
    for (guint i = 0; i < sizeof kOut - 1; ++i) {
        GstBuffer *b = gst_harness_try_pull(h);
        fail_unless(b != NULL, "frame %u missing", i);
        fail_unless_equals_uint64(GST_BUFFER_PTS(b), gst_util_uint64_scale(i, GST_SECOND, FPS));
        /* The gap is tested first, since an empty buffer would otherwise be reported as a key or a
           delta unit according to its other flag. */
        const gchar seen = GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_GAP) && gst_buffer_get_size(b) == 0 ? '_'
                           : GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT)                      ? '.'
                                                                                                         : 'K';
        fail_unless(seen == kOut[i], "frame %u: %c, not %c", i, seen, kOut[i]);
        gst_buffer_unref(b);
    }
    fail_unless_equals_int(gst_harness_buffers_in_queue(h), 0);
    GstMessage *warning = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
    fail_unless(warning != NULL, "no warning posted");
    GError *error = NULL;
    gst_message_parse_warning(warning, &error, NULL);
    fail_unless(strstr(error->message, "could not code a frame") != NULL, "warning \"%s\"", error->message);
    g_error_free(error);
    gst_message_unref(warning);
    fail_unless(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR) == NULL, "an error posted");
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
}
GST_END_TEST;

static Suite *qelenc32enc_suite(void) {
    Suite *s = suite_create("qelenc32enc");
    TCase *tc = tcase_create("general");
    /* In seconds, and longer than the 60 seconds a harness pull waits, so a missing frame ends in
       the test's own message and not in a bare timeout. */
    tcase_set_timeout(tc, 120);
    suite_add_tcase(s, tc);
    /* A loop test runs once for each index from 0 up to the table's length, so a new row in a
       table is picked up without a change here. */
    tcase_add_loop_test(tc, test_bands_decode_in_place, 0, G_N_ELEMENTS(kFormats));
    tcase_add_loop_test(tc, test_each_frame_its_own_picture, 0, G_N_ELEMENTS(kBarRuns));
    tcase_add_test(tc, test_held_frame_survives_new_caps);
    tcase_add_loop_test(tc, test_key_units, 0, G_N_ELEMENTS(kKeyCases));
    tcase_add_test(tc, test_unchanged_frames_keep_their_slots);
    tcase_add_test(tc, test_output_caps);
    tcase_add_test(tc, test_latency);
    tcase_add_loop_test(tc, test_rate_change_while_playing, 0, G_N_ELEMENTS(kRateChanges));
    tcase_add_loop_test(tc, test_changes_while_playing, 0, G_N_ELEMENTS(kRunningChanges));
    tcase_add_loop_test(tc, test_caps_refusals, 0, G_N_ELEMENTS(kCapsRefusals));
    tcase_add_loop_test(tc, test_settings_refusals, 0, G_N_ELEMENTS(kSettingsRefusals));
    tcase_add_test(tc, test_sink_template_shows_the_library_sizes);
    tcase_add_loop_test(tc, test_preset_reaches_the_module, 0, G_N_ELEMENTS(kPresets));
    tcase_add_test(tc, test_failed_frame_is_a_warning);
    return s;
}

/* The macro builds the name of the suite function from its argument, so the function above has to
   be called qelenc32enc_suite. */
GST_CHECK_MAIN(qelenc32enc);
