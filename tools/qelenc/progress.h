// The progress of a run as ffmpeg shows it: on a terminal one line redrawn
// in place (frame, fps, bitrate, time, speed, and the time left when the
// length is known); on anything else a plain line every few seconds, at -v
// info, so that a log shows the run going on without filling up.
#pragma once

#include <chrono>
#include <string>

namespace qelenc_tool {

class Progress {
public:
    // `fps`: the output's frame rate; `total`: the frames the run will code,
    // -1 when unknown. `enabled` false (--quiet) shows nothing.
    Progress(bool enabled, double fps, long total);

    // `frames` coded so far, `kbps` the running rate of the output.
    void Update(long frames, double kbps);
    // Ends a line that stands on the terminal.
    void End();

    // The line for `frames` after `elapsed` seconds (for the tests of its words).
    static std::string Line(long frames, double kbps, double fps, long total, double elapsed);

private:
    bool enabled_, terminal_;
    double fps_;
    long total_;
    std::chrono::steady_clock::time_point start_, shown_;
};

} // namespace qelenc_tool
