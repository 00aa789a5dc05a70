// SIGINT and SIGTERM (Ctrl-C on Windows) ask for the end of the run; the
// file is finished as usual. More than three signals end the program at
// once, as in ffmpeg.
#pragma once

#include <csignal>

namespace qelenc_tool {

constexpr int kExitSignal = 255;  // as ffmpeg ends after a signal

// The last signal received, 0 while none has come.
extern volatile sig_atomic_t stopSignal;

void CatchSignals();

} // namespace qelenc_tool
