// `qelenc split`: a multi-level (TMSL) file's levels, each an H.263 file of
// its own. The library reads each chunk's level-size table and pictures
// (qelenc_read_coded_frame), as it reads a module's frames.
#pragma once

#include <string>

#include "outputs.h"

namespace qelenc_tool {

// `qelenc split [-y|-n] FILE.avi`: FILE.L0.avi, FILE.L1.avi, ... one H.263
// AVI per level, with empty frames where the level was not coded, a key flag
// on every intra picture.
int SplitLevels(const std::string &path, Overwrite overwrite);

} // namespace qelenc_tool
