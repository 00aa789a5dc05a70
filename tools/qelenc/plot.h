// A picture of a run's rate, drawn with PLplot into a page in memory
// (cairo's memory device; on Windows PLplot's own mem device) and written as
// a PNG: per level, the bits of each frame against the level's target with
// the picture quantiser on a second axis, and the running rate against the
// target rate; key, skipped and dropped frames marked.
#pragma once

#include <string>

#include "rate_series.h"

namespace qelenc_tool {

// false with a message when the PNG cannot be written.
bool DrawRatePlot(const std::string &path, const std::string &title, const RateSeries &series, std::string *error);

// `qelenc plot LOG.csv -o FILE.png`.
int PlotCommand(int argc, char **argv);

} // namespace qelenc_tool
