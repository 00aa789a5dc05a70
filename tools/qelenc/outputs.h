// Whether the run may write its output files, decided up front as ffmpeg
// decides it: an existing file is replaced with -y, kept with -n, and
// otherwise only when the user says so on a terminal.
#pragma once

#include <string>
#include <vector>

namespace qelenc_tool {

enum class Overwrite { Ask, Always, Never };

// False with a message when `path` names a folder, lies in a folder that
// does not exist, or exists and may not be replaced.
bool MayWrite(const std::string &path, Overwrite mode, std::string *error);

// MayWrite for every one of `outputs` (an empty name is not written), and
// none of them may be `input` (when it is named) or another of them, which
// the run would destroy as it writes; false with a message for the first
// that may not be written.
bool MayWriteAll(const std::vector<std::string> &outputs, const std::string &input, Overwrite mode,
                 std::string *error);

// Takes -y (Always) or -n (Never) into `mode`; false for any other argument.
bool OverwriteFlag(const char *argument, Overwrite *mode);

// Whether two paths name one file: the same name, or (for files that exist)
// the same file reached another way, through a link or another spelling.
bool SameFile(const std::string &a, const std::string &b);

} // namespace qelenc_tool
