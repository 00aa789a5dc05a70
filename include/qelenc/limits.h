/* The limits, names and constants that hosts, the library and the codec
 * modules share: one definition of each. C89 and C++98 clean. */
#ifndef QELENC_LIMITS_H
#define QELENC_LIMITS_H

/* Frame sizes: both sides multiples of QELENC_SIZE_MULTIPLE, from it up to
 * the largest width and height. */
#define QELENC_SIZE_MULTIPLE 16
#define QELENC_LARGEST_WIDTH 352
#define QELENC_LARGEST_HEIGHT 288

/* Rates in kbit/s: 16-bit values whose bits per second (times 1000000 over
 * frameRateMilli) fit 32 bits. */
#define QELENC_LARGEST_RATE_KBPS 2147

/* The most levels a multi-level stream has. */
#define QELENC_MAX_LEVELS 12

/* Quantisers: a fixed quantiser is taken from 4 to 29; rate control and the
 * retry of a frame that did not fit may go up to 31. */
#define QELENC_FINEST_QUANTISER 4
#define QELENC_COARSEST_FIXED_QUANTISER 29
#define QELENC_COARSEST_QUANTISER 31

/* The level-size table that a multi-level module may put at the start of its
 * compressed frame: a byte m + QELENC_LEVEL_TABLE_BIAS for m levels, then for
 * each level a 16-bit little-endian length and that many bytes of the
 * level's data (a skipped level's length is 0). A first byte outside
 * QELENC_LEVEL_TABLE_FIRST..QELENC_LEVEL_TABLE_LAST, or a table that runs
 * past the returned bytes, counts as a frame without a table; a table of 13
 * levels (first byte 15) is read as its first 12. */
#define QELENC_LEVEL_TABLE_BIAS 2
#define QELENC_LEVEL_TABLE_FIRST 3
#define QELENC_LEVEL_TABLE_LAST 15
#define QELENC_LEVEL_TABLE_LENGTH_BYTES 2

/* Codec options: `preset=NAME` and the module's own `key=value`, joined by
 * ':'. The variable is read at the start of a run by hosts of the five
 * process-wide exports; a context's own options (qelenc_set_codec_options)
 * take its place. A host that joins a preset to the user's options puts the
 * variable's text first and its own after it (the later of two equal keys
 * wins). */
#define QELENC_CODEC_OPTIONS_VARIABLE "QELENC_CODEC_OPTIONS"
#define QELENC_OPTIONS_SEPARATOR ':'
#define QELENC_PRESET_FAST "fast"
#define QELENC_PRESET_MEDIUM "medium"
#define QELENC_PRESET_SLOW "slow"
#define QELENC_DEFAULT_PRESET QELENC_PRESET_MEDIUM

#endif
