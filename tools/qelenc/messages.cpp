/*
 * Filters the host's messages by one process-wide verbosity and writes them to stderr, keeping
 * them apart from the progress line. Messages that pass the filter get their stream from
 * MessageStream, which first ends a standing progress line. ShowProgress writes to stderr
 * directly, so that it can overwrite its own line. The file name tests and the libav error text
 * need none of this state.
 */
#include "messages.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "file_system.h"

namespace qelenc_tool {

namespace {

Verbosity shown = Verbosity::Info;
// True while the cursor stands on a progress line that has no newline yet.
bool progressStands = false;

// Every message but the progress begins on a line of its own.
FILE *MessageStream() {
    EndProgress();
    return stderr;
}

} // namespace

const char kUsageLines[] =
    "usage: qelenc [options] [-i INPUT] [-o OUTPUT]\n"
    "       qelenc split [-y|-n] FILE.avi\n"
    "       qelenc join [-y|-n] [-v LEVEL] A.avi B.avi ... -o OUTPUT.avi\n"
    "       qelenc plot LOG.csv -o FILE.png [-y|-n]\n";

bool ParseVerbosity(const std::string &name, Verbosity *verbosity) {
    static const struct {
        const char *name;
        Verbosity verbosity;
    } kNames[] = {
        {"quiet", Verbosity::Quiet}, {"error", Verbosity::Error}, {"warning", Verbosity::Warning},
        {"info", Verbosity::Info},
        // ffmpeg's other levels, by name and by number, at the nearest of these.
        {"panic", Verbosity::Error}, {"fatal", Verbosity::Error}, {"verbose", Verbosity::Info},
        {"debug", Verbosity::Info}, {"trace", Verbosity::Info}, {"-8", Verbosity::Quiet}, {"0", Verbosity::Error},
        {"8", Verbosity::Error}, {"16", Verbosity::Error}, {"24", Verbosity::Warning}, {"32", Verbosity::Info},
        {"40", Verbosity::Info}, {"48", Verbosity::Info}, {"56", Verbosity::Info}};
    // Names match exactly, case included, and numbers are compared as text: "24" gives Warning,
    // "25" gives false and leaves `*verbosity` as it was.
    for (const auto &entry : kNames) {
        if (name == entry.name) {
            *verbosity = entry.verbosity;
            return true;
        }
    }
    return false;
}

void SetVerbosity(Verbosity verbosity) { shown = verbosity; }

// With Warning (2) set, Error (1) passes and Info (3) does not. Quiet is 0 and would pass every
// comparison, so it is ruled out first.
bool Shows(Verbosity level) { return level != Verbosity::Quiet && static_cast<int>(level) <= static_cast<int>(shown); }

int Fail(const std::string &message, int code) {
    // Only the text depends on the verbosity; the exit code is returned even when nothing is
    // printed.
    if (Shows(Verbosity::Error)) {
        std::fprintf(MessageStream(), "qelenc: %s\n", message.c_str());
    }
    return code;
}

int Refuse(const std::string &message) {
    if (Shows(Verbosity::Error)) {
        std::fprintf(MessageStream(), "qelenc: %s\n%s(qelenc --help lists every option)\n", message.c_str(), kUsageLines);
    }
    return kExitUsage;
}

void Warn(const std::string &message) {
    if (Shows(Verbosity::Warning)) {
        std::fprintf(MessageStream(), "qelenc: warning: %s\n", message.c_str());
    }
}

void Inform(const char *format, ...) {
    if (!Shows(Verbosity::Info)) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(MessageStream(), format, arguments);
    va_end(arguments);
}

bool NamedAs(const std::string &path, const char *extension) {
    const size_t n = std::strlen(extension);
    // A bare ".png" (4 <= 4) is refused, as it has no name before the extension. Shorter paths
    // must stop here too, or the unsigned subtraction below would wrap around.
    if (path.size() <= n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) !=
            std::tolower(static_cast<unsigned char>(extension[i]))) {
            return false;
        }
    }
    return true;
}

bool MayNamePng(const std::string &path) { return NamedAs(path, ".png") || KindOfPath(path) == PathKind::Other; }

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void ShowProgress(const std::string &line) {
    if (Shows(Verbosity::Info)) {
        // The carriage return without a newline lets the next call write over this line.
        std::fprintf(stderr, "\r%s", line.c_str());
        progressStands = true;
    }
}

void EndProgress() {
    if (progressStands) {
        std::fprintf(stderr, "\n");
        progressStands = false;
    }
}

} // namespace qelenc_tool
