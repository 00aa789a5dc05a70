// Whether the run may write its output files, decided up front as ffmpeg
// decides it: an existing file is replaced with -y, kept with -n, and
// otherwise only when the user says so on a terminal.
#pragma once

#include <string>

namespace qelenc_tool {

enum class Overwrite { Ask, Always, Never };

// False with a message when `path` names a folder, lies in a folder that
// does not exist, or exists and may not be replaced.
bool MayWrite(const std::string &path, Overwrite mode, std::string *error);

} // namespace qelenc_tool
