// A picture of a run's rate, drawn with PLplot (cairo's PNG device) from the
// per-frame records: per level, the bits of each frame against the level's
// target with the picture quantiser on a second axis, and the running rate
// against the target rate; key, skipped and dropped frames marked.
#pragma once

#include <string>
#include <vector>

#include "frame_log.h"

namespace qelenc_tool {

// false with a message when the PNG cannot be written.
bool DrawRatePlot(const std::string &path, const std::string &title, const std::vector<FrameRecord> &records,
                  std::string *error);

// `qelenc plot LOG.csv -o FILE.png`.
int PlotCommand(int argc, char **argv);

} // namespace qelenc_tool
