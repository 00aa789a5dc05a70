/* qelenc32 host API: the five exported functions, their status codes, and
 * how the library reads the host's frames and writes its results.
 *
 * Exports. QELENC32.DLL exports these five by name and by ordinal, stdcall:
 * EncFrame 2, SetEnc 3, SetEncEx 4, InitFrameEncoder 5, CloseEncoder 6; the
 * encoder-context functions of <qelenc/context.h> follow at 7 to 18
 * (qelenc_context_new 7 to qelenc_read_coded_frame 18, in the order that
 * header declares them). libqelenc32.so exports the same names with C
 * linkage.
 *
 * Threads. The five functions act on one process-wide encoder and each holds
 * one process-wide lock for its whole call: calls from several threads are
 * safe but run one after the other. For encoders that run at the same time,
 * use the contexts of <qelenc/context.h>. */
#ifndef QELENC_ENCODER_H
#define QELENC_ENCODER_H

#include <qelenc/abi.h>
#include <qelenc/codec_module.h>

#if defined(_WIN32)
#include <windows.h>
#else
/* Layout-compatible with the Windows record: 40 bytes, no padding. */
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;
#endif

#ifndef BI_RGB
#define BI_RGB 0
#endif
#ifndef BI_RLE8
#define BI_RLE8 1
#endif
#ifndef BI_BITFIELDS
#define BI_BITFIELDS 3
#endif

QELENC_LAYOUT_CHECK(sizeof(BITMAPINFOHEADER) == 40, BITMAPINFOHEADER_size);

/* The output buffer that the host hands to EncFrame: at least this many
 * bytes. The library writes at most QELENC_LEVEL_HEADER_BYTES of level
 * header there, and a module at most QELENC_MODULE_LARGEST_FRAME bytes of
 * compressed frame. */
#define QELENC_OUTPUT_BUFFER_BYTES 65536

/* The first byte of the output buffer when EncFrame is called: this value
 * asks for the run's encode time to be measured and, at the end of the run,
 * for the statistics report (c:\stat.enc on Windows, stat.enc in the current
 * folder elsewhere). The latest EncFrame call of the run decides. The
 * report's key frames, quantisers, sizes and skips are rate control's
 * counts: in a run at a fixed quantiser they stay 0, and only the frame
 * count and the speed tell anything. */
#define QELENC_REPORT_MARKER '!'

/* Status codes (signed 16-bit). */
#define QELENC_OK 0
#define QELENC_KEY_FRAME 0x10      /* EncFrame: coded as a key frame */
#define QELENC_ERR_GENERAL (-1)    /* size, output code, module, allocation */
#define QELENC_ERR_FORMAT (-2)     /* input format not recognised */
#define QELENC_ERR_ENCODE (-3)     /* the frame failed; the run has ended */
#define QELENC_ERR_TOO_LARGE (-4)  /* wider than 352 or taller than 288 */

/* Output compression codes: they choose the codec module. */
#define QELENC_CODEC_H263 QELENC_FOURCC('H', '2', '6', '3')
#define QELENC_CODEC_TMSL QELENC_FOURCC('T', 'M', 'S', 'L')

/* Input compression codes besides BI_RGB and BI_BITFIELDS. */
#define QELENC_SOURCE_YV12 QELENC_FOURCC('Y', 'V', '1', '2')
#define QELENC_SOURCE_YUY2 QELENC_FOURCC('Y', 'U', 'Y', '2')
#define QELENC_SOURCE_UYVY QELENC_FOURCC('U', 'Y', 'V', 'Y')
#define QELENC_SOURCE_CYUV QELENC_FOURCC('c', 'y', 'u', 'v')
#define QELENC_SOURCE_QCIY QELENC_FOURCC('Q', 'C', 'I', 'Y')

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments described as 16-bit occupy a 32-bit slot; only their low 16 bits
 * are used. Every pointer must be valid; a null one is refused with
 * QELENC_ERR_GENERAL and nothing is read or written. None of the calls that
 * start, code or end a run may be made from inside a codec module's entry
 * points (they are refused with QELENC_ERR_GENERAL); SetEnc and SetEncEx may.
 *
 * The input header describes the host's frames:
 *   biSize         40 to 124 for palettised sources, whose colour table
 *                  follows the header at biSize; any value otherwise;
 *   biWidth        a multiple of 16, 16 to 352;
 *   biHeight       a multiple of 16, 16 to 288; a negative (top-down) height
 *                  is refused with QELENC_ERR_GENERAL, so the row order is
 *                  the one below, whatever the sign convention says;
 *   biBitCount, biCompression
 *                  one of the source formats below; any other pair is
 *                  refused with QELENC_ERR_FORMAT;
 *   biSizeImage    the bytes of one frame: static-frame detection compares at
 *                  most this many (and never more than the frame's own);
 *                  for YV12 it bounds the plane gap below (0: the frame's
 *                  bytes without a gap);
 *   biXPelsPerMeter
 *                  YV12 only: the plane gap (below);
 *   biYPelsPerMeter
 *                  nonzero asks EncFrame for the preview of this frame
 *                  (below);
 *   biClrUsed      palettised sources only: the colour table's entries, 0
 *                  meaning 2^biBitCount; never more than 2^biBitCount are
 *                  read.
 * A change of biWidth, biHeight, biBitCount or biCompression between frames
 * ends the run and starts a new one, whose first frame is a key frame; a
 * change of any other field does not.
 *
 * Rows. Rows are taken in memory order: the first row in memory becomes the
 * top row of the coded picture. A standard bottom-up DIB is therefore coded
 * upside down: hand the rows top row first. YV12 alone is taken the other
 * way round: in each of its three planes the last row in memory becomes the
 * top row, so YV12 planes are handed bottom row first. Rows follow each other
 * with no fill bytes; at the widths accepted every row is a whole number of
 * 4-byte words, so a DIB's row alignment adds nothing.
 *
 * Samples. RGB and palettised sources are converted with the full-range
 * BT.601 matrix (the one JFIF uses). YUV sources are taken as full-range
 * samples: Y 0 to 255 is black to white and chroma is centred on 128 with
 * the range 0 to 255. Studio-range YUV (Y 16 to 235, chroma 16 to 240, what
 * most capture devices and decoders deliver) comes out washed out unless the
 * host widens it first: Y' = (Y - 16) * 255 / 219 and C' = (C - 128) * 255 /
 * 224 + 128, each rounded and limited to 0..255.
 *
 * Source formats, width w and height h in pixels:
 *   BI_RGB, 24 bits   3 bytes a pixel: blue, green, red; 3w bytes a row.
 *   BI_RGB, 16 bits   5-5-5: one little-endian 16-bit word a pixel, bits
 *                     14..10 red, 9..5 green, 4..0 blue, bit 15 ignored;
 *                     2w bytes a row.
 *   BI_BITFIELDS, 16 bits
 *                     5-6-5: one little-endian 16-bit word a pixel, bits
 *                     15..11 red, 10..5 green, 4..0 blue. The three masks
 *                     after the header are not read: BI_BITFIELDS always
 *                     means 5-6-5.
 *   BI_RGB, 8 bits    one colour-table index a byte; w bytes a row.
 *   BI_RGB, 6 bits    four indices in three bytes b0 b1 b2, the first pixel
 *                     in the top bits: b0 >> 2, (b0 & 3) << 4 | b1 >> 4,
 *                     (b1 & 15) << 2 | b2 >> 6, b2 & 63; 3w / 4 bytes a row.
 *   BI_RGB, 4 bits    two indices a byte: the left pixel in the high
 *                     nibble, the right one in the low nibble; w / 2 bytes a
 *                     row.
 *                     The colour table of these three is biClrUsed RGBQUADs
 *                     (blue, green, red, a byte left unread) at the header's
 *                     address plus biSize. An index past the table's
 *                     entries converts to Y = U = V = 0. The table is read
 *                     only when a run starts (InitFrameEncoder, or an
 *                     EncFrame that starts one): a table changed during a
 *                     run is not seen until the next InitFrameEncoder.
 *   QELENC_SOURCE_YUY2
 *                     packed 4:2:2, 4 bytes for two pixels: Y0 U Y1 V; 2w
 *                     bytes a row.
 *   QELENC_SOURCE_UYVY, QELENC_SOURCE_CYUV
 *                     packed 4:2:2 in the order U Y0 V Y1; 2w bytes a row.
 *   QELENC_SOURCE_QCIY
 *                     planar 4:2:0: the Y plane (h rows of w bytes), then U,
 *                     then V (each h / 2 rows of w / 2 bytes), no gaps;
 *                     1.5 w h bytes.
 *   QELENC_SOURCE_YV12
 *                     planar 4:2:0: the Y plane, then V, then U (note: V
 *                     first), sized as for QCIY, rows bottom first (above).
 *                     A gap of 4 * (biXPelsPerMeter - 2) bytes lies before
 *                     the V plane and again before the U plane, so set
 *                     biXPelsPerMeter to 2 for planes that follow each other
 *                     directly. Beware a zeroed header: biXPelsPerMeter 0
 *                     is a gap of -8, which starts the V plane 8 bytes and
 *                     the U plane 16 bytes early and shifts the colours. A
 *                     gap that would put a plane past biSizeImage (1.5 w h
 *                     when biSizeImage is 0) or before the buffer, as an
 *                     ordinary pixels-per-metre value such as 2835 does,
 *                     counts as 0.
 * Any biBitCount goes with the four-character codes; the bit counts not
 * listed are refused.
 *
 * Preview. With a nonzero biYPelsPerMeter, EncFrame writes a half-size
 * picture of the coded frame over the start of sourceBits: (w / 2) x (h / 2)
 * pixels of 3 bytes, blue, green, red; rows 3 * (w / 2) bytes apart (a
 * multiple of 4, no fill), the first row the top of the coded picture (so a
 * bottom-up DIB of it shows upside down). It takes 0.75 w h bytes; for a
 * 4-bit source, whose frame is smaller, only the whole rows that fit in the
 * frame's w h / 2 bytes are written (the top h / 3 rows), and nothing past
 * the frame. The bytes after the preview keep their values. Each frame is
 * converted as the host delivered it, also when rate control codes it in
 * several passes; the preview is in place when EncFrame returns.
 *
 * The output header's biCompression chooses the codec module
 * (QELENC_CODEC_H263 or QELENC_CODEC_TMSL); the library fills in the rest
 * (biSize 40, the input's size, biPlanes 1, biBitCount 24, biSizeImage the
 * size of each coded frame), and marks packed YUV sources with
 * biXPelsPerMeter 1 and YV12 with 2. */

/* Codes one frame. sourceBits holds the frame as the input header describes
 * it (and receives the preview when one is asked for); outputBuffer holds at
 * least QELENC_OUTPUT_BUFFER_BYTES, its first byte QELENC_REPORT_MARKER or
 * anything else. frameStep 0 asks for a key frame; any other value is the
 * frame's step (the frames since the one before), handed to the module.
 * Starts a run when none is running or the header's size or format changed;
 * the first frame of every run is a key frame.
 *
 * Returns QELENC_KEY_FRAME for a key frame or QELENC_OK for a delta frame,
 * the compressed frame at the start of outputBuffer and its size in bytes in
 * the output biSizeImage; or a negative status (QELENC_ERR_ENCODE: the frame
 * could not be coded, the run has ended and the next frame starts a new one).
 * QELENC_OK also comes back for frames that carry no picture of their own:
 *   a skipped frame  rate control leaves a level, or the whole frame, out to
 *                    hold the rate (among others every frame between the key
 *                    frames of QELENC_RATE_KEY_FRAMES and every unchanged
 *                    frame of QELENC_RATE_CHANGED_ONLY). The module is still
 *                    called, with QELENC_LEVEL_SKIPPED for the level in the
 *                    level header, and biSizeImage is what it returned: from
 *                    the multi-level module a level-size table whose lengths
 *                    are 0 (3 bytes for one level), which a host may store
 *                    as an empty frame or drop;
 *   a held frame     with frame pairing (SetEnc's framePairing), frames take
 *                    turns, coded and held, starting with a coded one; a key
 *                    frame whose turn is to be held is coded at once (under
 *                    rate control every further pass of a frame also takes a
 *                    turn). A held frame returns with biSizeImage 0; the
 *                    module codes it with the next frame, whose output then
 *                    holds both pictures, the held one first (the modules
 *                    shipped with the library do so). The frame held last is
 *                    lost unless one more frame follows it before the run
 *                    ends: hand the last frame once more (frameStep 1) and
 *                    keep only the first picture of what comes back.
 *
 * Multi-level output: the frames of the multi-level module
 * (QELENC_CODEC_TMSL) begin with the level-size table of
 * <qelenc/codec_module.h>: one byte m + 2 for m levels, then for each level
 * a 16-bit little-endian length and that many bytes of the level's data
 * (length 0: the level is not in this frame). */
QELENC_EXPORT int16_t QELENC_STDCALL EncFrame(const BITMAPINFOHEADER *inputHeader,
                                              BITMAPINFOHEADER *outputHeader,
                                              void *sourceBits, void *outputBuffer,
                                              int32_t frameStep);
/* Settings for the next frames, outlasting runs. q (16-bit):
 *   1 to 29999        a fixed quantiser, limited to 4..29;
 *   0 to -29999       -q bits per frame under rate control;
 *   30000 + K or -(30000 + K)
 *                     every coded frame a key frame, at 250000 / (K + 1) bits
 *                     per frame (QELENC_RATE_KEY_FRAMES below).
 * The key-frame choice of 30000 + K stays in force until SetEncEx: a later
 * -q asks for its 250000 / (K + 1) key-frame bits, not for -q bits.
 * optionA and optionB (16-bit) go to the codec module unread; framePairing
 * (16-bit) nonzero hands the module frames in pairs (see EncFrame);
 * optionFlag nonzero sets the module's option word to 1000. Returns
 * QELENC_OK. */
QELENC_EXPORT int16_t QELENC_STDCALL SetEnc(int32_t q, int32_t optionA,
                                            int32_t framePairing, int32_t optionB,
                                            int32_t optionFlag);
/* Rate control by kbit/s at frameRate frames per second: levels (16-bit, 1
 * to QELENC_MAX_LEVELS) and one 16-bit rate per level in rates (only
 * rates[0] is read unless type is QELENC_RATE_LEVELS with more than one
 * level). A rate of R kbit/s asks for R * 1000000 / (1000 * frameRate + 1)
 * bits a frame (the product truncated). type (16-bit):
 *   QELENC_RATE_LEVELS        1 to 12 levels; with more than one (which
 *                             needs QELENC_CODEC_TMSL: a run under the
 *                             H.263 module has one level), level 0 at
 *                             rates[0] by skipping frames, levels 1 and up at
 *                             their own rates (a rates[0] of 0 codes level 0
 *                             at level 1's rate);
 *   QELENC_RATE_KEY_FRAMES    every coded frame a key frame at the finest
 *                             quantiser (the run's first frame searches for
 *                             one of its own), rates[0] held by skipping the
 *                             frames between;
 *   QELENC_RATE_CHANGED_ONLY  only frames that differ from the last coded
 *                             one, each as a key frame at the finest
 *                             quantiser that fits, rates[0]; the others are
 *                             skipped.
 * Under QELENC_CODEC_H263 the last two hold no rate: the H.263 module reads
 * no level header and codes every frame it is handed, skipped or not.
 * QELENC_RATE_KEY_FRAMES then codes every frame as a key frame at the finest
 * quantiser; QELENC_RATE_CHANGED_ONLY codes every frame at the quantiser the
 * last changed frame left, near the finest when that one fitted its budget
 * and 20 when it did not. For a rate under H.263 use QELENC_RATE_LEVELS with one
 * level.
 *
 * The level count lasts one run: the end of every run sets it back to 1, so
 * a host calls SetEncEx again before each multi-level run. The option
 * arguments are those of SetEnc; optionExFlag nonzero reaches the module
 * only while a run is running (every start clears it).
 *
 * Returns QELENC_OK, or QELENC_ERR_GENERAL for a refused call, which may have
 * stored part of its settings already:
 *   - rates NULL with levels of 1 or more, or a frameRate that is not a
 *     finite number above 0 (or is above 2147483.6): nothing changes;
 *   - levels outside 1..12: the frame rate is stored (later runs reckon
 *     level 0's own target and the least skip after a coded frame from it);
 *   - a type outside these three, or a rate that the type reads that is
 *     negative or whose target passes 2^31 - 1 bits: the frame rate, the
 *     option words, optionExFlag, the level count and rate control itself
 *     (no key-frame or changed-frame choice) are stored; the targets of the
 *     last accepted call stay. */
#define QELENC_RATE_LEVELS 0
#define QELENC_RATE_KEY_FRAMES 1
#define QELENC_RATE_CHANGED_ONLY 2
QELENC_EXPORT int16_t QELENC_STDCALL SetEncEx(int32_t levels, const int16_t *rates,
                                              int32_t optionExFlag, int32_t optionA,
                                              int32_t framePairing, int32_t optionB,
                                              int32_t optionFlag, float frameRate,
                                              int32_t type);
/* Ends the running run and starts one for the input header's frames with the
 * module that the output header names; a palettised source's colour table is
 * read here, once for the run. Returns what the module's ENC_Init
 * returned (0 or its own negative value; the run counts as started either
 * way), QELENC_ERR_GENERAL for a size fault or a module that cannot be loaded,
 * QELENC_ERR_FORMAT or QELENC_ERR_TOO_LARGE. */
QELENC_EXPORT int16_t QELENC_STDCALL InitFrameEncoder(const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader);
/* Ends the running run: the report when asked for, ENC_Finish, the module
 * released; a frame held by frame pairing is lost (see EncFrame). Without a
 * running run it changes nothing. Returns QELENC_OK. */
QELENC_EXPORT int16_t QELENC_STDCALL CloseEncoder(void);

/* Pointer types for hosts that load the library at run time. */
typedef int16_t(QELENC_STDCALL *EncFrameProc)(const BITMAPINFOHEADER *, BITMAPINFOHEADER *,
                                              void *, void *, int32_t);
typedef int16_t(QELENC_STDCALL *SetEncProc)(int32_t, int32_t, int32_t, int32_t, int32_t);
typedef int16_t(QELENC_STDCALL *SetEncExProc)(int32_t, const int16_t *, int32_t, int32_t,
                                              int32_t, int32_t, int32_t, float, int32_t);
typedef int16_t(QELENC_STDCALL *InitFrameEncoderProc)(const BITMAPINFOHEADER *,
                                                      BITMAPINFOHEADER *);
typedef int16_t(QELENC_STDCALL *CloseEncoderProc)(void);

#ifdef __cplusplus
}
#endif

#endif
