// Frame-rate conversion by timestamps, as ffmpeg's fps filter does it (the
// filter behind `-vf fps=F`): output frame n, at n / rate seconds from the
// first input frame, shows the latest input frame whose time, counted in
// output frames and rounded to the nearest (halves away from zero), is at
// most n. Input frames that no output frame shows are dropped; one that
// several show is repeated. The output ends where the last input frame ends,
// rounded the same way.
#pragma once

#include <cstdint>

namespace qelenc_tool {

// The largest term of a frame rate taken from a decimal number (av_d2q):
// enough for 1000 / 1001 multiples and every rate with three decimals.
constexpr int kLargestRateTerm = 1001000;

struct Rational {
    int64_t num = 0, den = 1;
};

class RateConverter {
public:
    // `rate` in frames per second; input times count in units of `timeBase`
    // seconds.
    RateConverter(Rational rate, Rational timeBase) : rate_(rate), timeBase_(timeBase) {}

    // An input frame at `time` arrives: how many output frames the frame
    // before it fills (0 for the first frame, and for a frame dropped).
    int64_t Push(int64_t time);

    // Takes up a conversion in its middle, after a seek: the first input
    // frame was at `first`, and the frame at `time` is the next to arrive
    // (the slots before its own are taken as filled). Returns its slot.
    int64_t Resume(int64_t first, int64_t time);

    // The input ends at `time` (the last frame's time plus its duration):
    // how many output frames the last frame fills.
    int64_t Finish(int64_t time);

private:
public:
    // Output frames from the first input frame to `time`, rounded.
    int64_t Slot(int64_t time) const;

private:
    int64_t FillUpTo(int64_t slot);

    Rational rate_, timeBase_;
    int64_t first_ = 0;
    bool started_ = false;
    int64_t next_ = 0;  // the next output frame to fill
};

} // namespace qelenc_tool
