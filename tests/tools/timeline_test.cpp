// The timeline: which input picture each output frame shows, from a stand-in
// source whose pictures carry their index in their pts.
#include <gtest/gtest.h>

#include <vector>

#include "timeline.h"

namespace {

using qelenc_tool::Picture;
using qelenc_tool::Timeline;

constexpr int kNoTime = -1;

// Pictures 0, 1, ... with the given times (kNoTime: none) in units of
// 1 / timeScale seconds, or with no times at all.
class StandInSource : public qelenc_tool::PictureSource {
public:
    StandInSource(std::vector<int64_t> times, int timeScale, double fps, bool timed)
        : times_(std::move(times)), scale_(timeScale), fps_(fps), timed_(timed) {}

    bool Next(Picture &picture) override {
        if (next_ >= times_.size()) {
            return false;
        }
        av_frame_unref(picture.frame);
        picture.frame->format = AV_PIX_FMT_GRAY8;
        picture.frame->width = 16;
        picture.frame->height = 16;
        if (av_frame_get_buffer(picture.frame, 0) < 0) {
            return false;
        }
        picture.frame->pts = static_cast<int64_t>(next_);
        shown_ = next_++;
        return true;
    }
    double FrameRate() const override { return fps_; }
    bool Time(int64_t *time, int *num, int *den) const override {
        if (!timed_ || times_[shown_] == kNoTime) {
            return false;
        }
        *time = times_[shown_];
        *num = 1;
        *den = scale_;
        return true;
    }

private:
    std::vector<int64_t> times_;
    int scale_;
    double fps_;
    bool timed_;
    size_t next_ = 0, shown_ = 0;
};

std::vector<int64_t> Shown(StandInSource &source, bool convert, AVRational fps) {
    Timeline timeline(source, convert, fps);
    std::vector<int64_t> shown;
    Picture picture;
    while (timeline.Next(&picture)) {
        shown.push_back(picture.frame->pts);
    }
    return shown;
}

TEST(Timeline, EachOutputFrameShowsTheLatestPictureItsTimeReaches) {
    const struct {
        const char *name;
        std::vector<int64_t> times;
        int timeScale;
        double fps;
        bool timed, convert;
        AVRational output;
        std::vector<int64_t> shown;
    } cases[] = {
        // The pattern: one output frame per picture, whatever the rates.
        {"not converted", {0, 0, 0}, 1, 0, false, false, {15, 1}, {0, 1, 2}},
        // 30 fps to 15: output frame n at 2n / 30 s shows picture 2n.
        {"30 to 15", {0, 1, 2, 3, 4, 5}, 30, 30, true, true, {15, 1}, {0, 2, 4}},
        // 10 fps to 20: each picture twice; the last one to the input's end
        // at 0.3 s.
        {"10 to 20", {0, 1, 2}, 10, 10, true, true, {20, 1}, {0, 0, 1, 1, 2, 2}},
        // No times: the pictures count at the input's 10 fps.
        {"untimed 10 to 20", {0, 0, 0}, 1, 10, false, true, {20, 1}, {0, 0, 1, 1, 2, 2}},
        // 25 fps times in milliseconds to 29.97: slots round(0.04 n *
        // 29.97) = 0, 1.2 (1), 2.4 (2), 3.6 (4), and the end at 0.16 s, 4.8
        // (5): picture 2 fills slot 2 and 3, picture 3 slot 4.
        {"25 to 29.97", {0, 40, 80, 120}, 1000, 25, true, true, {30000, 1001}, {0, 1, 2, 2, 3}},
        // A picture without a time follows the one before by a frame at the
        // input's rate.
        {"a missing time", {0, 100, kNoTime, 300}, 1000, 10, true, true, {10, 1}, {0, 1, 2, 3}},
        {"no pictures", {}, 1, 25, true, true, {25, 1}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StandInSource source(c.times, c.timeScale, c.fps, c.timed);
        EXPECT_EQ(Shown(source, c.convert, c.output), c.shown);
    }
}

} // namespace
