/* A client of QELENC32.DLL: codes a moving test picture (176 x 144, 24-bit
 * RGB) into an H.263 stream at 64 kbit/s and 15 frames a second through an
 * encoder context, and writes the stream as it comes, one picture after the
 * other, which players read as raw H.263 ("ffplay -f h263 sample.h263").
 *
 *   sample_client [FRAMES [OUTPUT]]       (default: 30 frames, sample.h263)
 *
 * Exits 0 when every frame was coded, 1 otherwise, naming the call that
 * failed and the status it returned. */
#include <qelenc/context.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WIDTH 176
#define HEIGHT 144

/* Rows top row first: the library codes the first row in memory as the top
 * of the picture (a bottom-up DIB would come out upside down). A grey ramp
 * with a bright square moving across it, 3 bytes a pixel: blue, green, red. */
static void DrawFrame(unsigned char *bgr, int frame) {
    int x, y;
    for (y = 0; y < HEIGHT; ++y) {
        for (x = 0; x < WIDTH; ++x) {
            unsigned char *pixel = bgr + 3 * (y * WIDTH + x);
            const int inSquare = x >= 2 * frame % WIDTH && x < 2 * frame % WIDTH + 32 && y >= 56 && y < 88;
            pixel[0] = (unsigned char)(inSquare ? 40 : x);
            pixel[1] = (unsigned char)(inSquare ? 200 : (x + y) / 2);
            pixel[2] = (unsigned char)(inSquare ? 240 : y);
        }
    }
}

static int Failed(const char *call, int status) {
    fprintf(stderr, "sample_client: %s returned %d\n", call, status);
    return 1;
}

int main(int argc, char **argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 30;
    const char *path = argc > 2 ? argv[2] : "sample.h263";
    static unsigned char bits[WIDTH * HEIGHT * 3];
    /* The library writes at most QELENC_OUTPUT_BUFFER_BYTES; the first byte
     * is not QELENC_REPORT_MARKER, so no statistics report is written. */
    static unsigned char coded[QELENC_OUTPUT_BUFFER_BYTES];
    const int16_t rates[1] = {64};
    BITMAPINFOHEADER input, output;
    qelenc_context *context;
    FILE *file;
    long bytes = 0;
    int frame, keys = 0, status, result = 0;

    memset(&input, 0, sizeof input);
    input.biSize = sizeof input;
    input.biWidth = WIDTH;
    input.biHeight = HEIGHT;
    input.biPlanes = 1;
    input.biBitCount = 24;
    input.biCompression = BI_RGB;
    input.biSizeImage = sizeof bits;
    memset(&output, 0, sizeof output);
    output.biCompression = QELENC_CODEC_H263; /* the module EN263_32.DLL */

    context = qelenc_context_new();
    if (context == NULL) {
        fprintf(stderr, "sample_client: out of memory\n");
        return 1;
    }
    file = fopen(path, "wb");
    if (file == NULL) {
        fprintf(stderr, "sample_client: cannot write %s\n", path);
        qelenc_context_free(context);
        return 1;
    }
    /* One level at 64 kbit/s, 15 frames a second. */
    status = qelenc_set_enc_ex(context, 1, rates, 0, 0, 0, 0, 0, 15.0f, QELENC_RATE_LEVELS);
    if (status != QELENC_OK) {
        result = Failed("qelenc_set_enc_ex", status);
    }
    for (frame = 0; frame < frames && result == 0; ++frame) {
        DrawFrame(bits, frame);
        coded[0] = 0;
        /* A frame step of 0 asks for a key frame; 1 codes the next frame of the stream. */
        status = qelenc_enc_frame(context, &input, &output, bits, coded, frame == 0 ? 0 : 1);
        if (status < 0) {
            result = Failed("qelenc_enc_frame", status);
            break;
        }
        keys += status == QELENC_KEY_FRAME;
        if (fwrite(coded, 1, output.biSizeImage, file) != output.biSizeImage) {
            fprintf(stderr, "sample_client: cannot write %s\n", path);
            result = 1;
        }
        bytes += (long)output.biSizeImage;
    }
    /* Ends the run: the module's last call, the module released. */
    qelenc_close_encoder(context);
    qelenc_context_free(context);
    if (fclose(file) != 0) {
        result = 1;
    }
    if (result == 0) {
        printf("%s: %d frames, %d key, %ld bytes\n", path, frames, keys, bytes);
    }
    return result;
}
