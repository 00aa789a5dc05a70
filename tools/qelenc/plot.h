// A picture of a run's rate, drawn with PLplot into a page in memory
// (cairo's memory device; on Windows PLplot's own mem device) and written as
// a PNG: per level, the bits of each frame against the level's target with
// the picture quantiser on a second axis, and the running rate against the
// target rate; key, skipped and dropped frames marked.
#pragma once

#include <string>
#include <vector>

#include "frame_log.h"

namespace qelenc_tool {

// The bits panel's width in pixels: the most columns a plot can show.
constexpr long kPlotColumns = 832;

// What the plot draws of a run, in the same space however long the run: per
// level its frames in order, gathered into at most kPlotColumns columns (a
// frame each while they fit, then two, four, ...).
class RateSeries {
public:
    struct Column {
        long firstFrame = 0, lastFrame = 0;  // frame numbers
        long frames = 0, coded = 0;          // coded: with a quantiser
        double mostKbits = 0, sumKbits = 0, quantiserSum = 0;
        double rate = 0;  // the level's running rate at the last frame, kbit/s
        bool key = false, skipped = false, dropped = false;
        void Merge(const Column &next);
    };
    struct Level {
        std::vector<Column> columns;
        double sumKbits = 0, targetKbps = 0;
    };

    // The next frame of the run; the first one fixes the frame rate and the
    // level count.
    void Add(const FrameRecord &record);

    long Frames() const { return frames_; }
    long FramesPerColumn() const { return framesPerColumn_; }
    double Fps() const { return fps_; }
    const std::vector<Level> &Levels() const { return levels_; }

private:
    // Every level's columns merged in pairs: twice the frames a column.
    void MergeColumnPairs();

    std::vector<Level> levels_;
    long frames_ = 0, framesPerColumn_ = 1;
    double fps_ = 0;
};

// false with a message when the PNG cannot be written.
bool DrawRatePlot(const std::string &path, const std::string &title, const RateSeries &series, std::string *error);

// `qelenc plot LOG.csv -o FILE.png`.
int PlotCommand(int argc, char **argv);

} // namespace qelenc_tool
