// What the rate plot draws of a run, gathered frame by frame as the run
// goes or as its log is read.
#pragma once

#include <vector>

#include "frame_log.h"

namespace qelenc_tool {

// The plot's bits panel is this many pixels wide: the most columns it shows.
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

} // namespace qelenc_tool
