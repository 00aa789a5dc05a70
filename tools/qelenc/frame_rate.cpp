#include "frame_rate.h"

extern "C" {
#include <libavutil/mathematics.h>
}

namespace qelenc_tool {

// (time - first) * timeBase * rate in exact integers, rounded to the nearest
// with halves away from zero (libavutil keeps the 128-bit product on every
// target, 32-bit ones too).
int64_t RateConverter::Slot(int64_t time) const {
    return av_rescale_rnd(time - first_, timeBase_.num * rate_.num, timeBase_.den * rate_.den, AV_ROUND_NEAR_INF);
}

int64_t RateConverter::FillUpTo(int64_t slot) {
    if (slot <= next_) {
        return 0;
    }
    const int64_t count = slot - next_;
    next_ = slot;
    return count;
}

int64_t RateConverter::Push(int64_t time) {
    if (!started_) {
        started_ = true;
        first_ = time;
        return 0;
    }
    return FillUpTo(Slot(time));
}

int64_t RateConverter::Resume(int64_t first, int64_t time) {
    started_ = true;
    first_ = first;
    next_ = Slot(time);
    return next_;
}

int64_t RateConverter::Finish(int64_t time) { return started_ ? FillUpTo(Slot(time)) : 0; }

} // namespace qelenc_tool
