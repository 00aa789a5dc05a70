/* A host built against the installed library: codes FRAMES frames of a
 * moving bar at a fixed quantiser and writes the H.263 pictures one after
 * the other to the file named by its argument. */
#include <qelenc/encoder.h>

#include <stdio.h>
#include <string.h>

/* Drives the encoder through its public calls alone: SetEnc once before the first frame, EncFrame
   for each picture, CloseEncoder at the end. The output header carries the size of each coded
   picture back to the caller. */
#define WIDTH 176
#define HEIGHT 144
#define FRAMES 10
#define QUANTISER 8
#define BAR 16

/* Packed 24-bit rows take 176 * 3 = 528 bytes, a multiple of 4, so the bitmap layout needs no row
   padding. */
static unsigned char picture[WIDTH * HEIGHT * 3];
static unsigned char coded[QELENC_OUTPUT_BUFFER_BYTES];

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: client OUTPUT.h263\n");
        return 2;
    }
    FILE *out = fopen(argv[1], "wb");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    BITMAPINFOHEADER input, output;
    memset(&input, 0, sizeof(input));
    memset(&output, 0, sizeof(output));
    input.biSize = sizeof(input);
    input.biWidth = WIDTH;
    input.biHeight = HEIGHT;
    input.biPlanes = 1;
    input.biBitCount = 24;
    input.biCompression = BI_RGB;
    input.biSizeImage = sizeof(picture);
    output.biCompression = QELENC_CODEC_H263;
    SetEnc(QUANTISER, 0, 0, 0, 0);
    for (int frame = 0; frame < FRAMES; ++frame) {
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                unsigned char *p = &picture[3 * (y * WIDTH + x)];
                /* The bar moves half its width, 8 pixels, a frame; in frame 9 it covers x = 72 to
                   87, still inside the picture. */
                const int inBar = x >= frame * BAR / 2 && x < frame * BAR / 2 + BAR;
                p[0] = (unsigned char)(inBar ? 255 : y);
                p[1] = (unsigned char)(inBar ? 255 : x);
                p[2] = (unsigned char)(inBar ? 0 : 128);
            }
        }
        const int status = EncFrame(&input, &output, picture, coded, frame == 0 ? 0 : 1);
        /* An empty picture counts as a failure too, since every frame must add one. */
        if (status < 0 || output.biSizeImage == 0) {
            fprintf(stderr, "client: frame %d: status %d, %u bytes\n", frame, status, (unsigned)output.biSizeImage);
            return 1;
        }
        fwrite(coded, 1, output.biSizeImage, out);
    }
    CloseEncoder();
    /* Closing flushes buffered bytes, so its result decides the exit status. */
    return fclose(out) == 0 ? 0 : 1;
}
