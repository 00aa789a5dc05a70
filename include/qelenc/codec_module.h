/* The contract between qelenc32 and a codec module (EN263_32.DLL,
 * ENCTM_32.DLL): the shared parameter block and the three entry points. */
#ifndef QELENC_CODEC_MODULE_H
#define QELENC_CODEC_MODULE_H

#include <qelenc/abi.h>
#include <qelenc/limits.h>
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
    int16_t quantiser;        /* 4..29; set for each pass under H.263 rate control */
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

/* The level-size table a multi-level module may put at the start of its
 * compressed frame: <qelenc/limits.h>. */

/* Entry points, looked up by these plain names. */
typedef int16_t(QELENC_STDCALL *ENC_InitProc)(CodecParams *params);
typedef uint16_t(QELENC_STDCALL *ENC_FrameProc)(CodecParams *params, uint8_t *outputBuffer,
                                                int32_t frameStep);
typedef void(QELENC_STDCALL *ENC_FinishProc)(void);

/* Optional: ends the run of one parameter block. A module that exports it
 * keeps its state per CodecParams block (keyed by the block's address, which
 * stays the same from ENC_Init to the end of the run) and may serve several
 * encoder contexts at once; the library then calls it in place of
 * ENC_Finish. Such a module keeps ENC_Finish working for a library that
 * knows only that entry: it ends the runs of every block the module holds.
 * A module without it holds one run at a time: while one context's run
 * holds it, another context's start is refused. */
typedef void(QELENC_STDCALL *ENC_FinishParamsProc)(CodecParams *params);

/* Optional: the codec options of the next run of one parameter block
 * ("preset=slow:trellis=1", never NULL), called right before ENC_Init with
 * the same block, its fields already set for the run, when the host gave the
 * context options of its own. Returns 0 when the module takes them, or a negative value with a
 * NUL-terminated reason of at most errorSize bytes (errorSize > 0) in
 * `error`; the library then calls no ENC_Init and the start fails. A module
 * without it reads QELENC_CODEC_OPTIONS, if anything, at ENC_Init. */
typedef int16_t(QELENC_STDCALL *ENC_SetOptionsProc)(CodecParams *params, const char *options,
                                                    char *error, int32_t errorSize);

/* Optional: the reason of the block's last failure, for the host to show:
 * of ENC_SetOptions, of an ENC_Init that returned a negative value, or of an
 * ENC_Frame that returned QELENC_MODULE_FAILED. Called right after that
 * call with the same block (before any ENC_FinishParams): writes a
 * NUL-terminated text of at most textSize bytes (textSize > 0) to `text` and
 * returns its length, or returns 0 with "" when it has none. A module that
 * has it leaves the reason to the host, saying nothing itself, for the
 * blocks it was given options through ENC_SetOptions (such a library knows
 * this entry). */
typedef int32_t(QELENC_STDCALL *ENC_ErrorTextProc)(CodecParams *params, char *text, int32_t textSize);

QELENC_LAYOUT_CHECK(offsetof(CodecParams, width) == 0, CodecParams_width);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, height) == 2, CodecParams_height);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, codecConstant) == 4, CodecParams_codecConstant);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, sizeClass) == 6, CodecParams_sizeClass);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionA) == 8, CodecParams_optionA);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionEx) == 10, CodecParams_optionEx);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, framePairing) == 12, CodecParams_framePairing);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, reserved14) == 14, CodecParams_reserved14);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionC) == 16, CodecParams_optionC);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, quantiser) == 18, CodecParams_quantiser);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionD) == 20, CodecParams_optionD);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, reserved22) == 22, CodecParams_reserved22);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, optionB) == 24, CodecParams_optionB);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, heldStep) == 26, CodecParams_heldStep);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, frameStep) == 28, CodecParams_frameStep);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, reserved30) == 30, CodecParams_reserved30);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planesA) == 32, CodecParams_planesA);
/* 32-bit pointers give the block of 64 bytes that the modules are built
 * against; 64-bit ones the same fields in the same order, the pointers
 * pointer-sized. (The pointer size is asked of sizeof: C++98's <stdint.h>
 * may lack UINTPTR_MAX.) */
#define QELENC_BY_POINTER_SIZE(at32, at64) (sizeof(void *) == 4 ? (at32) : (at64))
QELENC_LAYOUT_CHECK(sizeof(PlaneSet) == QELENC_BY_POINTER_SIZE(12, 24), PlaneSet_size);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planesB) == QELENC_BY_POINTER_SIZE(36, 40), CodecParams_planesB);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planeSetA) == QELENC_BY_POINTER_SIZE(40, 48), CodecParams_planeSetA);
QELENC_LAYOUT_CHECK(offsetof(CodecParams, planeSetB) == QELENC_BY_POINTER_SIZE(52, 72), CodecParams_planeSetB);
QELENC_LAYOUT_CHECK(sizeof(CodecParams) == QELENC_BY_POINTER_SIZE(64, 96), CodecParams_size);

#endif
