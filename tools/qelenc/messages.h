// What the host tells its user. Everything goes to stderr, as ffmpeg's tools
// do, so that stdout can carry the stream; -v chooses how much.
#pragma once

#include <string>

namespace qelenc_tool {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// From -v: each level shows its own messages and those above it.
enum class Verbosity { Quiet, Error, Warning, Info };

// By the names of -v (quiet, error, warning, info); false for another name.
bool ParseVerbosity(const std::string &name, Verbosity *verbosity);
void SetVerbosity(Verbosity verbosity);
bool Shows(Verbosity level);

// "qelenc: MESSAGE" at the error level; returns `code`.
int Fail(const std::string &message, int code = kExitFailure);

// A refused command line: the reason, then the usage lines.
int Refuse(const std::string &message);

// "qelenc: warning: MESSAGE".
void Warn(const std::string &message);

// A line of the summary, at the info level; printf's format.
void Inform(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The progress line, over the last one; the next message begins on a line
// of its own.
void ShowProgress(const std::string &line);
// Ends the progress line, if one stands.
void EndProgress();

// Whether the file name `path` ends in `extension` (".png"), in any case.
bool NamedAs(const std::string &path, const char *extension);

// Whether a PNG picture may be written to `path`: its name ends in .png, or
// it names a device or pipe that exists (/dev/stdout).
bool MayNamePng(const std::string &path);

// libav*'s words for one of its error codes ("No such file or directory").
std::string AvError(int code);

// The usage lines of every form of the command.
extern const char kUsageLines[];

} // namespace qelenc_tool
