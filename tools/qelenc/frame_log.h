// The per-frame log (--log FILE.csv): one row per frame of the output, with
// what the plot draws (qelenc plot reads it back).
//
//   frame,status,bytes,key,kbit_per_s,time_s,fps,dropped,retries,
//   bytes_L0,q_L0,key_L0,target_kbit_per_s_L0, ... the same four per level
//
// status is EncFrame's last return for the frame (16 key, 0 delta, negative:
// the frame failed and was dropped); kbit_per_s the running rate of the whole
// stream; q_L<i> the picture quantiser of the level's picture, 0 when the
// level was not coded in that frame; target 0 when the run had none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace qelenc_tool {

struct LevelRecord {
    int64_t bytes = 0;
    int quantiser = 0;  // 0: not coded
    bool key = false;
    double targetKbps = 0;
};

struct FrameRecord {
    long frame = 0;
    int status = 0;
    int64_t bytes = 0;
    bool key = false;
    double kbps = 0;  // running rate of the stream up to this frame
    double time = 0;  // seconds
    double fps = 0;
    bool dropped = false;
    int retries = 0;
    std::vector<LevelRecord> levels;
};

class FrameLogWriter {
public:
    ~FrameLogWriter();
    bool Open(const std::string &path, int levels);
    bool Write(const FrameRecord &record);
    bool Close();
    bool IsOpen() const { return file_ != nullptr; }

private:
    FILE *file_ = nullptr;
    int levels_ = 0;
    bool ok_ = true;
};

// Reads a log written by FrameLogWriter (columns found by their names),
// handing each frame to `take` as it is read, so that a log of any length
// takes no more memory than one row. Every number must be one the writer
// can write, in its column's range; a last line without its line end (a run
// that was stopped while writing it) is left out with a `warning`. False
// with a message naming the line when it cannot be read; `name` is the
// log's name in the messages.
using TakeFrame = std::function<void(const FrameRecord &)>;
bool ReadFrameLog(std::istream &in, const std::string &name, const TakeFrame &take, std::string *warning,
                  std::string *error);
bool ReadFrameLog(const std::string &path, const TakeFrame &take, std::string *warning, std::string *error);

} // namespace qelenc_tool
