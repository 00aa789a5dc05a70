#include "timeline.h"

#include <cmath>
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
