/* A client of the public headers as C and as C++ (compiled with -x c++):
 * every header twice, in both orders, and a use of each header's types. With
 * QELENC_FAILING_CHECK a layout check that cannot hold, which must stop the
 * compile in every dialect. */
#include <qelenc/codec_module.h>
#include <qelenc/context.h>
#include <qelenc/encoder.h>
#include <qelenc/codec_module.h>
#include <qelenc/context.h>

#ifdef QELENC_FAILING_CHECK
QELENC_LAYOUT_CHECK(sizeof(CodecParams) == 1, failing_check);
#endif

typedef struct ClientEntries {
    EncFrameProc encFrame;
    SetEncExProc setEncEx;
    qelenc_enc_frame_proc contextEncFrame;
    ENC_FrameProc moduleFrame;
} ClientEntries;

long ClientFrameBytes(const BITMAPINFOHEADER *header, const CodecParams *params);

long ClientFrameBytes(const BITMAPINFOHEADER *header, const CodecParams *params) {
    return (long)header->biWidth * header->biHeight * 3 / 2 + params->width + QELENC_OUTPUT_BUFFER_BYTES +
           (long)sizeof(ClientEntries);
}
