/* The contract between qelenc32 and a codec module (EN263_32.DLL,
 * ENCTM_32.DLL): the shared parameter block and the three entry points. */
#ifndef QELENC_CODEC_MODULE_H
#define QELENC_CODEC_MODULE_H

#include <qelenc/abi.h>
#include <stddef.h>

/* One codec frame buffer: planar YUV 4:2:0. Rows are width + 32 (luma) and
 * width / 2 + 16 (chroma) bytes apart for the H.263 module, unpadded for the
 * other; the pointers address the first picture sample. */
typedef struct PlaneSet {
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
} PlaneSet;

/* The block the library hands to ENC_Init and ENC_Frame. Modules are built
 * against this layout, so every offset is fixed (checked below). */
typedef struct CodecParams {
    int16_t width;            /* multiple of 16, at most 352 */
    int16_t height;           /* multiple of 16, at most 288 */
    uint16_t codecConstant;   /* 12 during a run */
    uint16_t sizeClass;       /* 0: 128x96, 1: 176x144, 2: 352x288, 3: other */
    uint16_t optionA;
    uint16_t optionEx;
    uint16_t framePairing;    /* nonzero: frames come in pairs */
    uint16_t reserved14;
    uint16_t optionC;         /* 30 */
    int16_t quantiser;
    uint16_t optionD;         /* 0 or 1000 */
    uint16_t reserved22;
    uint16_t optionB;
    uint16_t heldStep;        /* step of the frame held back by pairing */
    uint16_t frameStep;       /* step of the coded frame, plus heldStep when paired */
    uint16_t reserved30;
    PlaneSet *planesA;        /* receives every frame coded at once */
    PlaneSet *planesB;        /* receives the frame held back by pairing */
    PlaneSet planeSetA;
    PlaneSet planeSetB;
} CodecParams;

#define QELENC_MODULE_H263 "EN263_32.DLL"
#define QELENC_MODULE_TMSL "ENCTM_32.DLL"

/* ENC_Frame returns the compressed frame's size in bytes, at most
 * QELENC_MODULE_LARGEST_FRAME, or the failure value (the frame did not fit,
 * or could not be coded). */
#define QELENC_MODULE_FAILED 0xFFFFu
#define QELENC_MODULE_LARGEST_FRAME 65534u

/* The most levels a multi-level stream has. */
#define QELENC_MAX_LEVELS 12

/* The level header, at the start of the output buffer when ENC_Frame is
 * called under rate control: a marker byte, then one quantiser byte per level
 * (QELENC_LEVEL_SKIPPED: the level is not coded in this frame).
 *   marker  the level count plus QELENC_LEVEL_MARKER_ORDINARY when level 0
 *           has no rate of its own; the level count alone when it has (it is
 *           then coded at the finest quantiser at its own rate); 0 under the
 *           H.263 module, whose quantiser is CodecParams.quantiser.
 * Under a fixed quantiser the first byte is 0. */
#define QELENC_LEVEL_MARKER_ORDINARY 128
#define QELENC_LEVEL_SKIPPED 30
#define QELENC_LEVEL_HEADER_BYTES (1 + QELENC_MAX_LEVELS)

/* The level-size table that a multi-level module may put at the start of its
 * compressed frame: a byte m + QELENC_LEVEL_TABLE_BIAS for m levels, then for
 * each level a 16-bit little-endian length and that many bytes of the
 * level's data (a skipped level's length is 0). A first byte outside
 * QELENC_LEVEL_TABLE_FIRST..QELENC_LEVEL_TABLE_LAST, or a table that runs
 * past the returned bytes, counts as a frame without a table. */
#define QELENC_LEVEL_TABLE_BIAS 2
#define QELENC_LEVEL_TABLE_FIRST 3
#define QELENC_LEVEL_TABLE_LAST 15

/* Entry points, looked up by these plain names. */
typedef int16_t(QELENC_STDCALL *ENC_InitProc)(CodecParams *params);
typedef uint16_t(QELENC_STDCALL *ENC_FrameProc)(CodecParams *params, uint8_t *outputBuffer,
                                                int32_t frameStep);
typedef void(QELENC_STDCALL *ENC_FinishProc)(void);

/* Optional: ends the run of one parameter block. A module that exports it
 * keeps its state per CodecParams block (keyed by the block's address, which
 * stays the same from ENC_Init to the end of the run) and may serve several
 * encoder contexts at once; the library then calls it in place of
 * ENC_Finish. A module without it holds one run at a time: while one
 * context's run holds it, another context's start is refused. */
typedef void(QELENC_STDCALL *ENC_FinishParamsProc)(CodecParams *params);

#ifdef __cplusplus
#define QELENC_LAYOUT_CHECK(expr, text) static_assert(expr, text)
#else
#define QELENC_LAYOUT_CHECK(expr, text) _Static_assert(expr, text)
#endif

QELENC_LAYOUT_CHECK(offsetof(CodecParams, width) == 0, "width");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, height) == 2, "height");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, codecConstant) == 4, "codecConstant");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, sizeClass) == 6, "sizeClass");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionA) == 8, "optionA");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionEx) == 10, "optionEx");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, framePairing) == 12, "framePairing");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, reserved14) == 14, "reserved14");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionC) == 16, "optionC");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, quantiser) == 18, "quantiser");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionD) == 20, "optionD");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, reserved22) == 22, "reserved22");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionB) == 24, "optionB");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, heldStep) == 26, "heldStep");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, frameStep) == 28, "frameStep");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, reserved30) == 30, "reserved30");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planesA) == 32, "planesA");
#if UINTPTR_MAX == 0xFFFFFFFFu
QELENC_LAYOUT_CHECK(sizeof(PlaneSet) == 12, "PlaneSet");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planesB) == 36, "planesB");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planeSetA) == 40, "planeSetA");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planeSetB) == 52, "planeSetB");
QELENC_LAYOUT_CHECK(sizeof(CodecParams) == 64, "CodecParams");
#else
QELENC_LAYOUT_CHECK(sizeof(PlaneSet) == 24, "PlaneSet");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planesB) == 40, "planesB");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planeSetA) == 48, "planeSetA");
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planeSetB) == 72, "planeSetB");
QELENC_LAYOUT_CHECK(sizeof(CodecParams) == 96, "CodecParams");
#endif

#endif
