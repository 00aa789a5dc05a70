/*
 * Takes the coded frames of a run in order, writes them to the output and the log, and keeps the
 * totals of the run. Start opens the log, while the output is opened by the first Write. Each
 * Write builds one FrameRecord that feeds the counters, the log and the plot series. A run ends
 * with Finish, or with Abandon to give up what was written.
 */
#include "run_output.h"

#include <qelenc/encoder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "file_system.h"
#include "messages.h"

namespace qelenc_tool {

namespace {

// Frames after which a --changed-only run is judged, and the share of them
// with a picture past which it is told that the mode holds no rate there.
constexpr long kChangedJudgedAfter = 30;
constexpr double kChangedMostly = 0.5;

} // namespace

Output::Output(const Options &o, const StreamFormat &stream) : o_(o), stream_(stream) {
    levels_ = o.h263 || o.rates.empty() ? 1 : static_cast<int>(o.rates.size());
    targets_.assign(levels_, 0);
    levelBytes_.assign(levels_, 0);
    levelCoded_.assign(levels_, 0);
    levelAtFinest_.assign(levels_, 0);
    if (!o.rates.empty()) {
        for (int i = 0; i < levels_; ++i) {
            targets_[i] = o.rates[i];
        }
        // In this layout level 0 is measured against the second rate: 64, 128 and 256 become
        // targets of 128, 128 and 256.
        if (levels_ > 1 && o.layout == Layout::Ordinary) {
            targets_[0] = o.rates[1];
        }
    } else if (o.bits >= 0) {
        // Bits per frame turned into kbit/s: 4000 bits at 15 fps make 60.
        targets_[0] = o.bits * av_q2d(stream_.fps) / 1000.0;
    }
}

bool Output::Start(std::string *error) {
    // Cleared so that a failed Open does not report an error left by an earlier call.
    errno = 0;
    if (!o_.log.empty() && !log_.Open(o_.log, levels_)) {
        *error = "cannot write the log '" + o_.log + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Output::Write(long slot, const CodedChunk &coded, int status, int retries, bool dropped) {
    const std::vector<uint8_t> &chunk = coded.data;
    // Slots must come without gaps or repeats, because the running rate divides by slot + 1 and
    // the log and plot follow the same order.
    if (slot != frames_) {
        error_ = "frame " + std::to_string(slot) + " arrived out of order";
        return false;
    }
    if (!writer_.IsOpen() && !writer_.Open(o_.output, stream_, &error_)) {
        return false;
    }
    const double fps = av_q2d(stream_.fps);
    FrameRecord r;
    r.frame = slot;
    r.status = status;
    r.bytes = static_cast<int64_t>(chunk.size());
    r.time = slot / fps;
    r.fps = fps;
    r.dropped = dropped;
    r.retries = retries;
    // One entry per level of the run; those the chunk does not mention stay at their defaults and
    // still get a target.
    r.levels.assign(levels_, LevelRecord{});
    // A level the run did not set up (a module's table of more) is not
    // written; a frame of one level without a table is all level 0's.
    for (size_t i = 0; i < coded.levels.size() && i < r.levels.size(); ++i) {
        r.levels[i].bytes = coded.levels[i].bytes;
        r.levels[i].quantiser = coded.levels[i].quantiser;
        r.levels[i].key = coded.levels[i].key;
    }
    r.key = coded.key;
    bool picture = false;
    for (int i = 0; i < levels_; ++i) {
        const LevelRecord &l = r.levels[i];
        r.levels[i].targetKbps = targets_[i];
        levelBytes_[i] += l.bytes;
        levelCoded_[i] += l.bytes > 0 ? 1 : 0;
        constexpr int kDeltaFinest = 4, kKeyFinest = 6;
        // Counts pictures coded at or near the finest quantiser. A quantiser of 5 counts on a key
        // picture, whose limit is 6, but not on a delta picture, whose limit is 4.
        levelAtFinest_[i] += l.bytes > 0 && l.quantiser > 0 && l.quantiser <= (l.key ? kKeyFinest : kDeltaFinest);
        picture = picture || l.bytes > 0;
    }
    withPicture_ += picture ? 1 : 0;
    totalBytes_ += r.bytes;
    keys_ += r.key ? 1 : 0;
    retried_ += retries > 0 && !dropped ? 1 : 0;
    dropped_ += dropped ? 1 : 0;
    // The average since the start, empty frames included: 15000 bytes after 30 frames at 15 fps
    // are 60 kbit/s.
    r.kbps = totalBytes_ * 8.0 * fps / static_cast<double>(slot + 1) / 1000.0;
    if (!writer_.Write(chunk.data(), chunk.size(), r.key, &error_)) {
        return false;
    }
    if (log_.IsOpen() && !log_.Write(r)) {
        error_ = "cannot write the log '" + o_.log + "'";
        return false;
    }
    ++frames_;
    // The equality makes this fire at most once, at frame 30, and only when 16 or more of those
    // frames had a picture.
    if (o_.changedOnly && frames_ == kChangedJudgedAfter && withPicture_ > kChangedMostly * kChangedJudgedAfter) {
        // Judged here, where the frames arrive in order however many
        // threads code them.
        Warn("--changed-only codes every frame that changed, and " + std::to_string(withPicture_) + " of the first " +
             std::to_string(kChangedJudgedAfter) +
             " did: the rate holds only on content that mostly repeats (--rate alone holds it here)");
    }
    if (!o_.plot.empty()) {
        series_.Add(r);
    }
    return true;
}

// A run without frames never opened the writer, so there is nothing to finish there. If the writer
// fails, the log stays open for Abandon to close.
bool Output::Finish(std::string *error) {
    if (writer_.IsOpen() && !writer_.Finish(error)) {
        return false;
    }
    if (log_.IsOpen() && !log_.Close()) {
        *error = "cannot write the log '" + o_.log + "'";
        return false;
    }
    return true;
}

void Output::Abandon() {
    writer_.Abandon();
    // Closed before it is removed, since Windows does not normally delete an open file.
    log_.Close();
    if (!o_.log.empty()) {
        RemoveFile(o_.log);
    }
}

// Zero before the first frame, which avoids dividing by zero.
double Output::Kbps() const { return Frames() > 0 ? totalBytes_ * 8.0 * av_q2d(stream_.fps) / Frames() / 1000.0 : 0; }

} // namespace qelenc_tool
