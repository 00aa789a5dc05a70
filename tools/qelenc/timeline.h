// Where output frames come from: the input's pictures converted to the
// output rate by their times (a file), or one pattern picture per frame.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/rational.h>
}

#include "frame_rate.h"
#include "source.h"

namespace qelenc_tool {

class Timeline {
public:
    // `convert`: the source's pictures follow its own times; otherwise
    // each picture is one output frame.
    Timeline(PictureSource &source, bool convert, AVRational fps);

    // The next output frame's picture; false at the end of the input.
    bool Next(Picture *picture);

    // Before the first Next: goes to output frame `slot`, which the next
    // Next gives, with the picture a reading from the start gives it. A
    // seekable input is sought (from a key frame early enough that the
    // slot's picture is decoded as a reading from the start decodes it);
    // any other is read up to it. False when the input ends before it.
    bool Start(long slot);

private:
    int64_t Time();
    bool SeekTo(long slot);
    bool SkipSlots(long count);
    int64_t Duration() const;
    RateConverter &Converter();

    PictureSource &source_;
    bool convert_;
    Rational rate_, base_;
    double inputRate_ = 0;
    bool timed_ = false, ended_ = false;
    int64_t repeats_ = 0, last_ = 0, count_ = 0;
    Picture current_, showing_;
    std::unique_ptr<RateConverter> converter_;
};

} // namespace qelenc_tool
