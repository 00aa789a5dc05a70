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

private:
    int64_t Time();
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
