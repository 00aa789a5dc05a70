#include "frame_rate.h"

namespace qelenc_tool {

// (time - first) * timeBase * rate in exact integers, rounded to the nearest
// with halves away from zero.
int64_t RateConverter::Slot(int64_t time) const {
    const __int128 n = static_cast<__int128>(time - first_) * timeBase_.num * rate_.num;
    const __int128 d = static_cast<__int128>(timeBase_.den) * rate_.den;
    const __int128 rounded = n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
    return static_cast<int64_t>(rounded);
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

int64_t RateConverter::Finish(int64_t time) { return started_ ? FillUpTo(Slot(time)) : 0; }

} // namespace qelenc_tool
