// Everything an encoding run writes, one output frame (slot) at a time, in
// order: the stream's packet, the log row, the plot's series and the totals
// of the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "coded_chunk.h"
#include "frame_log.h"
#include "frame_sink.h"
#include "rate_series.h"
#include "options.h"
#include "stream_writer.h"

namespace qelenc_tool {

class Output : public FrameSink {
public:
    Output(const Options &o, const StreamFormat &stream);

    bool Start(std::string *error);

    // The chunk of output frame `slot`, its levels as the library described
    // them; `status` is EncFrame's last return for it. False when the stream
    // cannot be written.
    bool Write(long slot, const CodedChunk &chunk, int status, int retries, bool dropped) override;

    // Closes the files; false with a message when one of them fails.
    bool Finish(std::string *error);
    // Removes what was written: for a run that wrote no frame.
    void Abandon();

    long Frames() const { return frames_; }
    long Keys() const { return keys_; }
    long Retried() const { return retried_; }
    long Dropped() const { return dropped_; }
    double Kbps() const;
    int Levels() const { return levels_; }
    double Target(int level) const { return targets_[level]; }
    int64_t LevelBytes(int level) const { return levelBytes_[level]; }
    long LevelCoded(int level) const { return levelCoded_[level]; }
    // The level's pictures coded at the finest quantiser rate control has
    // for their kind (4 for delta pictures, 6 for key pictures).
    long LevelAtFinest(int level) const { return levelAtFinest_[level]; }
    // Frames with a picture in any level.
    long FramesWithPicture() const { return withPicture_; }
    const RateSeries &Series() const { return series_; }
    const std::string &Error() const { return error_; }

private:
    const Options &o_;
    int levels_;
    std::vector<double> targets_;
    StreamFormat stream_;
    StreamWriter writer_;
    FrameLogWriter log_;
    RateSeries series_;  // with --plot only
    long frames_ = 0;
    std::vector<int64_t> levelBytes_;
    std::vector<long> levelCoded_, levelAtFinest_;
    long withPicture_ = 0;
    uint64_t totalBytes_ = 0;
    long keys_ = 0, retried_ = 0, dropped_ = 0;
    std::string error_;
};

} // namespace qelenc_tool
