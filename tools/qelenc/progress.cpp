/*
 * Rations and words the status output of a running encode. Update drops calls that come too soon
 * after the last line shown; otherwise it passes the text built by Line to ShowProgress on a
 * terminal or to Inform elsewhere. End finishes the terminal line.
 */
#include "progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define QELENC_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define QELENC_ISATTY(fd) isatty(fd)
#endif

#include "messages.h"

namespace qelenc_tool {

namespace {

constexpr double kTerminalEvery = 0.25;  // seconds between redraws
constexpr double kPlainEvery = 5;        // seconds between plain lines

// Hundredths are cut, not rounded: 3661.5 gives 01:01:01.50. A negative time counts as zero.
std::string Clock(double seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    const long whole = static_cast<long>(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld.%02d", whole / 3600, whole / 60 % 60, whole % 60,
                  static_cast<int>((seconds - whole) * 100));
    return text;
}

} // namespace

Progress::Progress(bool enabled, double fps, long total)
    : enabled_(enabled && Shows(Verbosity::Info)), terminal_(QELENC_ISATTY(2) != 0), fps_(fps), total_(total),
      start_(std::chrono::steady_clock::now()), shown_(start_) {}

std::string Progress::Line(long frames, double kbps, double fps, long total, double elapsed) {
    const double media = fps > 0 ? frames / fps : 0;
    char text[160];
    int n = std::snprintf(text, sizeof text, "frame=%6ld fps=%5.0f bitrate=%7.1fkbits/s time=%s speed=%5.2fx", frames,
                          elapsed > 0 ? frames / elapsed : 0.0, kbps, Clock(media).c_str(),
                          elapsed > 0 ? media / elapsed : 0.0);
    // snprintf returns the length the whole text needs, so n is checked against the buffer before
    // text + n is used.
    if (total > 0 && frames > 0 && elapsed > 0 && n > 0 && static_cast<size_t>(n) < sizeof text) {
        // Assumes the average pace so far: 100 of 300 frames in 20 s leave 200 * 20 / 100 = 40 s.
        // A run past its total shows zero.
        const double left = (total > frames ? total - frames : 0) * elapsed / frames;
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " left=%s", Clock(left).c_str());
    }
    return text;
}

void Progress::Update(long frames, double kbps) {
    if (!enabled_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double since = std::chrono::duration<double>(now - shown_).count();
    // shown_ starts equal to start_, so a run shorter than one interval shows no line here.
    if (since < (terminal_ ? kTerminalEvery : kPlainEvery)) {
        return;
    }
    shown_ = now;
    const std::string line = Line(frames, kbps, fps_, total_, std::chrono::duration<double>(now - start_).count());
    if (terminal_) {
        ShowProgress(line);
    } else {
        Inform("%s\n", line.c_str());
    }
}

void Progress::End() { EndProgress(); }

} // namespace qelenc_tool
