// The host's paths are UTF-8 on every platform. On Windows the command line
// is read in wide characters and converted, so that any file name reaches
// libavformat as it expects (its file protocol takes UTF-8 there too), and
// every file the host opens, tests, moves or removes itself goes through
// these functions, which hand Windows the wide form.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

namespace qelenc_tool {

// Windows: replaces argc and argv with the UTF-8 form of the wide command
// line (main's own are in the ANSI code page, which loses every character
// outside it), and has a console show the UTF-8 messages; elsewhere leaves
// them as they are.
void UseUtf8Arguments(int *argc, char ***argv);

enum class PathKind { Missing, File, Folder, Other };

// What `path` names (Other: a device, a FIFO, a socket).
PathKind KindOfPath(const std::string &path);

// std::fopen, std::remove and an std::ifstream for a UTF-8 path.
FILE *OpenPath(const std::string &path, const char *mode);
bool RemoveFile(const std::string &path);
void OpenStream(std::ifstream &stream, const std::string &path);

#if defined(_WIN32)
// The wide form of a UTF-8 path for Windows' file functions: as it is when
// short; made absolute and marked \\?\ (\\?\UNC\ for a share) when its full
// form would pass MAX_PATH, which Windows otherwise refuses; a path already
// marked \\?\ or \\.\ is left alone.
std::wstring WidePath(const std::string &path);
// UTF-8 of wide text (a path Windows gave).
std::string Utf8Text(const std::wstring &text);
#endif

} // namespace qelenc_tool
