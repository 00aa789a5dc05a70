/* qelenc32 host API: the five exported functions and their status codes. */
#ifndef QELENC_ENCODER_H
#define QELENC_ENCODER_H

#include <qelenc/abi.h>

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

#ifdef __cplusplus
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
#endif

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
 * are used. */
QELENC_EXPORT int16_t QELENC_STDCALL EncFrame(const BITMAPINFOHEADER *inputHeader,
                                              BITMAPINFOHEADER *outputHeader,
                                              void *sourceBits, void *outputBuffer,
                                              int32_t frameStep);
QELENC_EXPORT int16_t QELENC_STDCALL SetEnc(int32_t q, int32_t optionA,
                                            int32_t framePairing, int32_t optionB,
                                            int32_t optionFlag);
QELENC_EXPORT int16_t QELENC_STDCALL SetEncEx(int32_t levels, const int16_t *rates,
                                              int32_t optionExFlag, int32_t optionA,
                                              int32_t framePairing, int32_t optionB,
                                              int32_t optionFlag, float frameRate,
                                              int32_t type);
QELENC_EXPORT int16_t QELENC_STDCALL InitFrameEncoder(const BITMAPINFOHEADER *inputHeader,
                                                      BITMAPINFOHEADER *outputHeader);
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
