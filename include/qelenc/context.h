/* qelenc32 encoder contexts: any number of independent encoders in one
 * process.
 *
 * Each context holds everything one stream needs: its settings, its run, the
 * frame in hand, its CodecParams block, its rate control and its statistics.
 * The functions below take the context first and otherwise have exactly the
 * arguments, results and behaviour of the process-wide exports of
 * <qelenc/encoder.h> (SetEnc, SetEncEx, InitFrameEncoder, EncFrame,
 * CloseEncoder), which act on one default context of their own.
 *
 * Threads: a context is used by one thread at a time (the caller serialises
 * calls on one context); different contexts may be used on different threads
 * at once, unlike the five process-wide exports, which run one call at a time
 * under one lock. A codec module loaded for several contexts is loaded once
 * and released with the last run that uses it.
 *
 * On 32-bit Windows these are exported from QELENC32.DLL by name, stdcall, at
 * the ordinals 7 to 18 in the order declared below: qelenc_context_new 7,
 * qelenc_context_free 8, qelenc_set_enc 9, qelenc_set_enc_ex 10,
 * qelenc_init_frame_encoder 11, qelenc_enc_frame 12, qelenc_close_encoder 13,
 * qelenc_set_report_path 14, qelenc_get_frame_result 15,
 * qelenc_set_codec_options 16, qelenc_last_error 17 and
 * qelenc_read_coded_frame 18 (the five process-wide exports keep ordinals 2
 * to 6). libqelenc32.so exports the same names with C linkage.
 *
 * A context never shows a message box: a codec module that cannot be loaded
 * returns QELENC_ERR_GENERAL with the reason in qelenc_last_error. */
#ifndef QELENC_CONTEXT_H
#define QELENC_CONTEXT_H

#include <qelenc/encoder.h>
#include <qelenc/limits.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qelenc_context qelenc_context;

/* A new context with the settings a freshly loaded library has, no run
 * running, and its report going where the process-wide one goes (see
 * qelenc_set_report_path). NULL when memory runs out. */
QELENC_EXPORT qelenc_context *QELENC_STDCALL qelenc_context_new(void);

/* Ends the context's run if one is running (the module's finish entry point,
 * the module released; the report only if the run asked for it), then frees
 * the context. NULL is ignored, and so is a call from inside one of the
 * context's own codec-module calls (the context stays as it is). */
QELENC_EXPORT void QELENC_STDCALL qelenc_context_free(qelenc_context *context);

/* The five operations of the process-wide exports on `context`; a null
 * context is refused with QELENC_ERR_GENERAL. A codec module without
 * ENC_FinishParams (<qelenc/codec_module.h>) holds one run at a time: while
 * a run of one context holds it, a start of a run on it by any other context
 * (the process-wide one included) returns QELENC_ERR_GENERAL. */
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_enc(qelenc_context *context, int32_t q,
                                                    int32_t optionA, int32_t framePairing,
                                                    int32_t optionB, int32_t optionFlag);
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_enc_ex(qelenc_context *context, int32_t levels,
                                                       const int16_t *rates,
                                                       int32_t optionExFlag, int32_t optionA,
                                                       int32_t framePairing, int32_t optionB,
                                                       int32_t optionFlag, float frameRate,
                                                       int32_t type);
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_init_frame_encoder(qelenc_context *context,
                                                               const BITMAPINFOHEADER *inputHeader,
                                                               BITMAPINFOHEADER *outputHeader);
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_enc_frame(qelenc_context *context,
                                                      const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader,
                                                      void *sourceBits, void *outputBuffer,
                                                      int32_t frameStep);
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_close_encoder(qelenc_context *context);

/* Where this context writes its statistics report at the end of a run that
 * asked for one (QELENC_REPORT_MARKER): path, copied; NULL writes none. The
 * default is the process-wide exports' path (c:\stat.enc on Windows, stat.enc
 * in the current folder elsewhere). The file is written as that one is: on
 * POSIX through a temporary file beside it, renamed over it, never through a
 * symbolic link or into a FIFO. Returns QELENC_OK, or QELENC_ERR_GENERAL for
 * a null context or a path that cannot be stored. */
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_report_path(qelenc_context *context,
                                                            const char *path);

/* Returned by qelenc_init_frame_encoder and qelenc_enc_frame when the codec
 * module refused the context's codec options at the start of a run; no run
 * is running then. (The five process-wide exports never return it.) */
#define QELENC_ERR_OPTIONS (-5)

/* One level of a coded frame. A frame of one level (the H.263 module, or a
 * multi-level module's frame without a level-size table) has level 0 alone,
 * covering every coded byte. A level's pictures are read from their H.263
 * picture headers; a level whose bytes hold none that reads counts as the
 * library decided the frame (key at its own key frames). */
typedef struct qelenc_level_result {
    uint32_t offset;         /* where the level's data begins in the output
                                buffer */
    uint32_t bytes;          /* its length; 0 for a level with no data this
                                frame */
    int32_t quantiser;       /* the quantiser it was asked to code at; 0 when
                                skipped, or for a level the run did not set
                                up */
    int32_t key;             /* nonzero: the level's last picture was coded
                                intra */
    int32_t skipped;         /* nonzero: rate control skipped the level this
                                frame */
    uint32_t heldPictureEnd; /* under frame pairing, a level that holds the
                                held frame's picture in front of its own: the
                                held one is [offset, heldPictureEnd); 0 when
                                the level holds one picture */
    int32_t heldKey;         /* nonzero: that held picture was coded intra */
} qelenc_level_result;

/* What the last qelenc_enc_frame of a context coded. The caller sets `size`
 * to sizeof(qelenc_frame_result) of the header it was built with; the
 * library fills only the fields that lie within it, so the struct may grow
 * at its end. */
typedef struct qelenc_frame_result {
    uint32_t size;
    int32_t status;          /* what qelenc_enc_frame returned */
    uint32_t bytes;          /* coded bytes in the output buffer (the output
                                header's biSizeImage) */
    int32_t key;             /* nonzero: a key frame, as qelenc_enc_frame's
                                QELENC_KEY_FRAME says: the library made it
                                one, or the module coded the last picture of
                                every level that has data intra */
    int32_t levelTable;      /* nonzero: the bytes began with a level-size
                                table, which the levels below were read from */
    uint32_t heldPictureEnd; /* under frame pairing, a frame without a
                                level-size table that holds the held frame's
                                picture and its own: the held one is bytes
                                [0, heldPictureEnd); 0 when it holds one
                                picture, and for a frame with a table (each
                                level says it there) */
    int32_t levelCount;      /* levels described, 1 to QELENC_MAX_LEVELS;
                                0 when nothing was coded */
    qelenc_level_result levels[QELENC_MAX_LEVELS];
    int32_t heldKey;         /* nonzero: every level that holds a held
                                picture (at least one) coded it intra */
} qelenc_frame_result;

/* Fills `result` (its `size` set by the caller) from the context's last
 * qelenc_enc_frame: after a failed call, or before any, status is what it
 * returned (0 before any) and nothing was coded (bytes 0, levelCount 0).
 * Returns QELENC_OK, or QELENC_ERR_GENERAL for a null context or result, or
 * a size smaller than the fields up to levelCount. */
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_get_frame_result(const qelenc_context *context,
                                                             qelenc_frame_result *result);

/* Reads `bytes` coded bytes at `data` as qelenc_get_frame_result reads a
 * module's frame, for a host that has coded frames but no run (a file's
 * chunks): their level-size table or one level of them all, each level's
 * pictures, and with `framePairing` nonzero where each level's held picture
 * ends. Nothing says what the module was asked: every quantiser is 0, no
 * level is skipped, and key is the pictures' own. status is 0. Returns
 * QELENC_OK, or QELENC_ERR_GENERAL for a null result, a size smaller than
 * the fields up to levelCount, or null data with bytes above 0. Exported at
 * ordinal 18 on Windows. */
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_read_coded_frame(const void *data, uint32_t bytes,
                                                             int32_t framePairing,
                                                             qelenc_frame_result *result);

/* The codec options of the context's next runs ("preset=slow:trellis=1"),
 * copied; NULL or "" clears them. They are handed to the module at the start
 * of a run through its optional ENC_SetOptions (<qelenc/codec_module.h>), in
 * place of QELENC_CODEC_OPTIONS, which a context with options of its own
 * never reads. A module that refuses them fails the start with
 * QELENC_ERR_OPTIONS and its reason in qelenc_last_error; a module without
 * ENC_SetOptions refuses any options but none. Returns QELENC_OK, or
 * QELENC_ERR_GENERAL for a null context or text that cannot be stored. */
QELENC_EXPORT int16_t QELENC_STDCALL qelenc_set_codec_options(qelenc_context *context,
                                                              const char *options);

/* The reason of the context's last failed call, as text ("" when the last
 * call succeeded): the module's own message where it gave one, else the
 * library's. Valid until the next call on the context. NULL context: "". */
QELENC_EXPORT const char *QELENC_STDCALL qelenc_last_error(const qelenc_context *context);

/* Pointer types for hosts that load the library at run time. */
typedef qelenc_context *(QELENC_STDCALL *qelenc_context_new_proc)(void);
typedef void(QELENC_STDCALL *qelenc_context_free_proc)(qelenc_context *);
typedef int16_t(QELENC_STDCALL *qelenc_set_enc_proc)(qelenc_context *, int32_t, int32_t, int32_t,
                                                     int32_t, int32_t);
typedef int16_t(QELENC_STDCALL *qelenc_set_enc_ex_proc)(qelenc_context *, int32_t,
                                                        const int16_t *, int32_t, int32_t,
                                                        int32_t, int32_t, int32_t, float,
                                                        int32_t);
typedef int16_t(QELENC_STDCALL *qelenc_init_frame_encoder_proc)(qelenc_context *,
                                                                const BITMAPINFOHEADER *,
                                                                BITMAPINFOHEADER *);
typedef int16_t(QELENC_STDCALL *qelenc_enc_frame_proc)(qelenc_context *,
                                                       const BITMAPINFOHEADER *,
                                                       BITMAPINFOHEADER *, void *, void *,
                                                       int32_t);
typedef int16_t(QELENC_STDCALL *qelenc_close_encoder_proc)(qelenc_context *);
typedef int16_t(QELENC_STDCALL *qelenc_set_report_path_proc)(qelenc_context *, const char *);
typedef int16_t(QELENC_STDCALL *qelenc_get_frame_result_proc)(const qelenc_context *,
                                                              qelenc_frame_result *);
typedef int16_t(QELENC_STDCALL *qelenc_set_codec_options_proc)(qelenc_context *, const char *);
typedef const char *(QELENC_STDCALL *qelenc_last_error_proc)(const qelenc_context *);
typedef int16_t(QELENC_STDCALL *qelenc_read_coded_frame_proc)(const void *, uint32_t, int32_t,
                                                              qelenc_frame_result *);

#ifdef __cplusplus
}
#endif

#endif
