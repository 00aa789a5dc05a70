/*
 * Gathers a run's frames into a bounded number of columns per level. Add turns each record into
 * one-frame columns and appends them or merges them into the last ones; when the columns are full,
 * MergeColumnPairs first halves them. Levels gain and merge columns together, so level 0's count
 * speaks for them all.
 */
#include "rate_series.h"

#include <algorithm>

namespace qelenc_tool {

namespace {

// A log's frame rate when it has none.
constexpr double kDefaultFps = 15;

} // namespace

// `next` must directly follow this column: its last frame and running rate replace the ones here.
void RateSeries::Column::Merge(const Column &next) {
    lastFrame = next.lastFrame;
    frames += next.frames;
    coded += next.coded;
    mostKbits = std::max(mostKbits, next.mostKbits);
    sumKbits += next.sumKbits;
    quantiserSum += next.quantiserSum;
    rate = next.rate;
    key = key || next.key;
    skipped = skipped || next.skipped;
    dropped = dropped || next.dropped;
}

void RateSeries::MergeColumnPairs() {
    for (Level &level : levels_) {
        std::vector<Column> &columns = level.columns;
        // Works in place, as i / 2 never passes i; an odd last column stays alone.
        for (size_t i = 0; i < columns.size(); i += 2) {
            Column merged = columns[i];
            if (i + 1 < columns.size()) {
                merged.Merge(columns[i + 1]);
            }
            columns[i / 2] = merged;
        }
        columns.resize((columns.size() + 1) / 2);
    }
    framesPerColumn_ *= 2;
}

void RateSeries::Add(const FrameRecord &record) {
    if (frames_ == 0) {
        fps_ = record.fps > 0 ? record.fps : kDefaultFps;
        levels_.assign(std::max<size_t>(1, record.levels.size()), Level{});
    }
    // Still holds after the merge below: at frame 832 with one frame a column, 416 pairs remain,
    // and 832 divides by the new 2.
    const bool newColumn = frames_ % framesPerColumn_ == 0;
    if (newColumn && static_cast<long>(levels_[0].columns.size()) == kPlotColumns) {
        MergeColumnPairs();
    }
    for (size_t i = 0; i < levels_.size(); ++i) {
        const LevelRecord l = i < record.levels.size() ? record.levels[i] : LevelRecord{};
        Level &level = levels_[i];
        const double kbits = 8 * static_cast<double>(l.bytes) / 1000.0;
        level.sumKbits += kbits;
        level.targetKbps = std::max(level.targetKbps, l.targetKbps);
        Column c;
        c.firstFrame = c.lastFrame = record.frame;
        c.frames = 1;
        c.coded = l.quantiser > 0 ? 1 : 0;
        c.mostKbits = c.sumKbits = kbits;
        c.quantiserSum = l.quantiser;
        // frames_ does not count this frame yet: 100 kbit over 10 frames at 15 fps give 150
        // kbit/s.
        c.rate = level.sumKbits * fps_ / static_cast<double>(frames_ + 1);
        c.dropped = record.dropped;
        c.skipped = !record.dropped && l.bytes == 0;
        c.key = !record.dropped && l.bytes > 0 && l.key;
        if (newColumn) {
            level.columns.push_back(c);
        } else {
            level.columns.back().Merge(c);
        }
    }
    ++frames_;
}

} // namespace qelenc_tool
