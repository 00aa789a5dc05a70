// Pictures turned as a player shows them: by the display matrix of their
// stream, a quarter turn at a time, as ffmpeg's autorotation turns them.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

struct AVStream;

namespace qelenc_tool {

// The clockwise turn, 0, 90, 180 or 270 degrees, that shows the stream's
// pictures upright; 0 without a display matrix or for a turn that is no
// quarter turn (`other` then holds it, in degrees).
int StreamTurn(const AVStream *stream, double *other);

// `from` turned clockwise by `turn` degrees into `to` (a new picture, in the
// same pixel format where its planes turn as they are, else in 4:4:4 YUV
// or 24-bit RGB); false when no buffer could be had.
bool TurnPicture(const AVFrame *from, int turn, AVFrame *to);

} // namespace qelenc_tool
