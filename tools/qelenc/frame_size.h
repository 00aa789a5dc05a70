// The size the library codes an input at, and the sample aspect ratio that
// shows the coded pictures in the input's own shape.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

namespace qelenc_tool {

struct FrameSize {
    int width = 0, height = 0;
};

// Whether the library takes frames of this size: both sides multiples of 16,
// within 352x288.
bool LibraryTakesSize(int width, int height);

// The input's own size where the library takes it (both sides multiples of
// 16, within 352x288); otherwise the largest size within 352x288 whose
// sides are multiples of 16 and whose shape is closest to the input's
// display aspect: the input's shape fitted to 352x288, each side rounded
// down or up to a multiple of 16, whichever pair comes closest (the larger
// on a tie). `aspect` is the input's sample aspect ratio (0/1: square).
FrameSize ChooseFrameSize(int width, int height, AVRational aspect);

// The sample aspect ratio that shows `coded` as the input (`width` x
// `height` of samples shaped `aspect`) is shown; 0/1 when the input's size
// is unknown.
AVRational ShowingAspect(int width, int height, AVRational aspect, FrameSize coded);

} // namespace qelenc_tool
