/* qelenc32 host API: the five exported functions and their status codes. */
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
 * folder elsewhere). The latest EncFrame call of the run decides. */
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
 *                  (biClrUsed RGBQUADs, 0 meaning 2^biBitCount; never more
 *                  than 2^biBitCount are read) follows the header at biSize;
 *   biWidth        a multiple of 16, 16 to 352 (bottom-up rows);
 *   biHeight       a multiple of 16, 16 to 288 (a negative, top-down height
 *                  is refused);
 *   biBitCount, biCompression
 *                  BI_RGB at 24 bits, 16 bits (5-5-5), 8, 6 or 4 bits
 *                  (palettised); BI_BITFIELDS at 16 bits (5-6-5); or one of
 *                  the QELENC_SOURCE_ codes below;
 *   biSizeImage    the bytes of one frame: static-frame detection compares at
 *                  most this many (and never more than the frame's own);
 *                  for YV12 it bounds the plane gap below (0: the frame's
 *                  bytes without a gap);
 *   biXPelsPerMeter
 *                  YV12 only: N asks for a gap of 4 (N - 2) bytes before each
 *                  chroma plane (2: no gap); a gap that would put a plane
 *                  outside biSizeImage or before the buffer is dropped;
 *   biYPelsPerMeter
 *                  nonzero asks EncFrame to write a half-size 24-bit preview
 *                  of the frame over the start of the source bits.
 * The output header's biCompression chooses the codec module
 * (QELENC_CODEC_H263 or QELENC_CODEC_TMSL); the library fills in the rest,
 * and marks packed YUV sources with biXPelsPerMeter 1 and YV12 with 2. */

/* Codes one frame. sourceBits holds the frame as the input header describes
 * it; outputBuffer at least QELENC_OUTPUT_BUFFER_BYTES, its first byte
 * QELENC_REPORT_MARKER or anything else (see above). frameStep 0 asks for a
 * key frame; otherwise the frames since the last one. Starts a run when none
 * is running or the header's size or format changed. Returns QELENC_OK or
 * QELENC_KEY_FRAME with the compressed size in the output biSizeImage and the
 * frame at the start of outputBuffer, or a negative status. */
QELENC_EXPORT int16_t QELENC_STDCALL EncFrame(const BITMAPINFOHEADER *inputHeader,
                                              BITMAPINFOHEADER *outputHeader,
                                              void *sourceBits, void *outputBuffer,
                                              int32_t frameStep);
/* Settings for the next frames, outlasting runs. q (16-bit):
 *   1 to 29999        a fixed quantiser, limited to 4..29;
 *   0 to -29999       -q bits per frame under rate control;
 *   30000 + K or -(30000 + K)
 *                     every coded frame a key frame, at 250000 / (K + 1) bits
 *                     per frame.
 * optionA and optionB (16-bit) go to the codec module unread; framePairing
 * (16-bit) nonzero hands the module frames in pairs; optionFlag nonzero sets
 * the module's option word to 1000. Returns QELENC_OK. */
QELENC_EXPORT int16_t QELENC_STDCALL SetEnc(int32_t q, int32_t optionA,
                                            int32_t framePairing, int32_t optionB,
                                            int32_t optionFlag);
/* Rate control by kbit/s at frameRate frames per second: levels (1 to
 * QELENC_MAX_LEVELS) and one 16-bit rate per level in rates (only rates[0]
 * is read unless type is QELENC_RATE_LEVELS with more than one level).
 * type:
 *   QELENC_RATE_LEVELS        1 to 12 levels; with more than one, level 0
 *                             at rates[0] by skipping frames, levels 1 and
 *                             up at their own rates (a rates[0] of 0 codes
 *                             level 0 at level 1's rate);
 *   QELENC_RATE_KEY_FRAMES    every coded frame a key frame, rates[0];
 *   QELENC_RATE_CHANGED_ONLY  only frames that differ from the last coded
 *                             one, each as a key frame, rates[0].
 * The option arguments are those of SetEnc; optionExFlag nonzero reaches the
 * module only while a run is running. Returns QELENC_OK, or -1 for a level
 * count or type outside these ranges. */
#define QELENC_RATE_LEVELS 0
#define QELENC_RATE_KEY_FRAMES 1
#define QELENC_RATE_CHANGED_ONLY 2
QELENC_EXPORT int16_t QELENC_STDCALL SetEncEx(int32_t levels, const int16_t *rates,
                                              int32_t optionExFlag, int32_t optionA,
                                              int32_t framePairing, int32_t optionB,
                                              int32_t optionFlag, float frameRate,
                                              int32_t type);
/* Ends the running run and starts one for the input header's frames with the
 * module that the output header names. Returns what the module's ENC_Init
 * returned (0 or its own negative value; the run counts as started either
 * way), QELENC_ERR_GENERAL for a size fault or a module that cannot be loaded,
 * QELENC_ERR_FORMAT or QELENC_ERR_TOO_LARGE. */
QELENC_EXPORT int16_t QELENC_STDCALL InitFrameEncoder(const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader);
/* Ends the running run: the report when asked for, ENC_Finish, the module
 * released. Without a running run it changes nothing. Returns QELENC_OK. */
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
