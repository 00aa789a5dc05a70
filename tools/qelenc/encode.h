// One encoding run: the outputs checked, the input opened, every frame
// through the coder, the files finished and the summary told.
#pragma once

#include "options.h"

namespace qelenc_tool {

// The exit code of the run.
int Encode(const Options &o);

} // namespace qelenc_tool
