/* Linked the way Microsoft's linker links a 32-bit program (lld-link, its
 * /SAFESEH default on) against the package's QELENC32.lib and nothing else:
 * no C runtime, the entry point below. Every export of the import library
 * is referenced by its decorated name; a few are called. Exits 42 when the
 * calls reach QELENC32.DLL and return what its header says. */
typedef struct qelenc_context qelenc_context;
typedef struct BITMAPINFOHEADER BITMAPINFOHEADER;

short __stdcall EncFrame(const BITMAPINFOHEADER *, BITMAPINFOHEADER *, void *, void *, int);
short __stdcall SetEnc(int, int, int, int, int);
short __stdcall SetEncEx(int, const short *, int, int, int, int, int, float, int);
short __stdcall InitFrameEncoder(const BITMAPINFOHEADER *, BITMAPINFOHEADER *);
short __stdcall CloseEncoder(void);
qelenc_context *__stdcall qelenc_context_new(void);
void __stdcall qelenc_context_free(qelenc_context *);
short __stdcall qelenc_set_enc(qelenc_context *, int, int, int, int, int);
short __stdcall qelenc_set_enc_ex(qelenc_context *, int, const short *, int, int, int, int, int, float, int);
short __stdcall qelenc_init_frame_encoder(qelenc_context *, const BITMAPINFOHEADER *, BITMAPINFOHEADER *);
short __stdcall qelenc_enc_frame(qelenc_context *, const BITMAPINFOHEADER *, BITMAPINFOHEADER *, void *, void *,
                                 int);
short __stdcall qelenc_close_encoder(qelenc_context *);
short __stdcall qelenc_set_report_path(qelenc_context *, const char *);

/* What the compiler's floating-point code references; the C runtime would
 * define it. */
int _fltused = 0;

int start(void) {
    void *volatile all[] = {
        (void *)EncFrame, (void *)SetEnc, (void *)SetEncEx, (void *)InitFrameEncoder, (void *)CloseEncoder,
        (void *)qelenc_context_new, (void *)qelenc_context_free, (void *)qelenc_set_enc, (void *)qelenc_set_enc_ex,
        (void *)qelenc_init_frame_encoder, (void *)qelenc_enc_frame, (void *)qelenc_close_encoder,
        (void *)qelenc_set_report_path,
    };
    const short rates[1] = {64};
    qelenc_context *context;
    int ok = 1;
    unsigned i;
    for (i = 0; i < sizeof all / sizeof all[0]; ++i) {
        ok = ok && all[i] != 0;
    }
    /* Null headers are refused with -1; a frame rate of 0 too. */
    ok = ok && SetEnc(8, 0, 0, 0, 0) == 0 && EncFrame(0, 0, 0, 0, 1) == -1 && CloseEncoder() == 0;
    ok = ok && SetEncEx(1, rates, 0, 0, 0, 0, 0, 0.0f, 0) == -1 && SetEncEx(1, rates, 0, 0, 0, 0, 0, 15.0f, 0) == 0;
    context = qelenc_context_new();
    ok = ok && context != 0 && qelenc_set_enc(context, 8, 0, 0, 0, 0) == 0 &&
         qelenc_init_frame_encoder(context, 0, 0) == -1 && qelenc_close_encoder(context) == 0;
    qelenc_context_free(context);
    return ok ? 42 : 1;
}
