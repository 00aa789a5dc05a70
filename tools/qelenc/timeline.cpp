#include "timeline.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/mathematics.h>
}
#include <utility>

namespace qelenc_tool {

namespace {

constexpr double kRateWithoutTimes = 25;  // libavformat's rate for inputs that give none

} // namespace

Timeline::Timeline(PictureSource &source, bool convert, AVRational fps) : source_(source), convert_(convert) {
    rate_ = {fps.num, fps.den};
    inputRate_ = source.FrameRate();
}

bool Timeline::Next(Picture *picture) {
    // No picture is held while the next one is decoded but the one that
    // may still fill slots: the decoder's buffers are then reused instead
    // of fresh pages being faulted in for every frame.
    av_frame_unref(picture->frame);
    if (!convert_) {
        return source_.Next(*picture);
    }
    while (repeats_ == 0) {
        if (ended_) {
            return false;
        }
        av_frame_unref(showing_.frame);
        Picture next;
        int64_t time = 0;
        if (source_.Next(next)) {
            time = Time();
            repeats_ = Converter().Push(time);
            last_ = time;
            std::swap(current_, next);
            ++count_;
            if (repeats_ > 0) {
                // `next` now holds the frame before: it fills the slots.
                showing_ = std::move(next);
            }
        } else {
            ended_ = true;
            if (count_ == 0) {
                return false;
            }
            repeats_ = Converter().Finish(last_ + Duration());
            showing_ = std::move(current_);
        }
    }
    --repeats_;
    *picture = showing_;
    return true;
}

bool Timeline::Start(long slot) {
    if (slot <= 0) {
        return true;
    }
    if (!convert_) {
        return source_.Skip(slot);
    }
    if (source_.Seekable() && SeekTo(slot)) {
        return true;
    }
    return SkipSlots(slot);
}

bool Timeline::SkipSlots(long count) {
    Picture picture;
    for (long i = 0; i < count; ++i) {
        if (!Next(&picture)) {
            return false;
        }
    }
    return true;
}

// The first picture fixes the time the slots count from; a seek then lands
// on a key frame before the slot, and the decode from it goes on as a
// reading from the start would, once the first picture after the seek lies
// at or before the slot. Seeks that land after it go back further; the last
// resort is the start of the input.
bool Timeline::SeekTo(long slot) {
    Picture first;
    if (!source_.Next(first)) {
        return false;
    }
    const int64_t origin = Time();
    last_ = origin;
    count_ = 1;
    if (!timed_) {
        current_ = std::move(first);
        Converter().Push(origin);
        return SkipSlots(slot);
    }
    first = Picture();
    // The slot's time, and an input frame before it, in the input's units.
    const int64_t slotTime = origin + av_rescale_rnd(slot, base_.den * rate_.den, base_.num * rate_.num, AV_ROUND_DOWN);
    int64_t back = std::max<int64_t>(Duration(), 1);
    for (int attempt = 0; attempt < 8; ++attempt, back *= 4) {
        if (!source_.Seek(slotTime - back)) {
            break;
        }
        Picture picture;
        if (!source_.Next(picture)) {
            break;
        }
        int64_t time = 0;
        int num = 0, den = 0;
        if (!source_.Time(&time, &num, &den)) {
            break;
        }
        const int64_t at = Converter().Resume(origin, time);
        if (at <= slot) {
            last_ = time;
            current_ = std::move(picture);
            return SkipSlots(slot - at);
        }
    }
    // From the start, read through.
    if (!source_.Seek(origin)) {
        return false;
    }
    Picture again;
    if (!source_.Next(again)) {
        return false;
    }
    int64_t time = origin;
    int num = 0, den = 0;
    source_.Time(&time, &num, &den);
    const int64_t at = Converter().Resume(origin, time);
    last_ = time;
    current_ = std::move(again);
    return SkipSlots(slot - at);
}

// The frame's time in the converter's time base: the input's own times,
// or, where it has none, its count at the input's rate.
int64_t Timeline::Time() {
    int64_t time = 0;
    int num = 0, den = 0;
    if (count_ == 0) {
        timed_ = source_.Time(&time, &num, &den);
        if (timed_) {
            base_ = {num, den};
        } else {
            const AVRational in = av_d2q(inputRate_ > 0 ? inputRate_ : kRateWithoutTimes, kLargestRateTerm);
            base_ = {in.den, in.num};
        }
    } else if (timed_ && !source_.Time(&time, &num, &den)) {
        time = last_ + Duration();  // a frame without a time follows on
    }
    return timed_ ? time : count_;
}

// One input frame in the time base: at the input's rate, or the last step
// between frames where the rate is unknown.
int64_t Timeline::Duration() const {
    if (inputRate_ > 0) {
        const int64_t d = std::llround(base_.den / (base_.num * inputRate_));
        return d > 0 ? d : 1;
    }
    return 1;
}

RateConverter &Timeline::Converter() {
    if (!converter_) {
        converter_.reset(new RateConverter(rate_, base_));
    }
    return *converter_;
}

} // namespace qelenc_tool
