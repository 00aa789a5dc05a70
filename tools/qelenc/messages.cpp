#include "messages.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/error.h>
}

namespace qelenc_tool {

namespace {

Verbosity shown = Verbosity::Info;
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
    } kNames[] = {{"quiet", Verbosity::Quiet}, {"error", Verbosity::Error}, {"warning", Verbosity::Warning},
                  {"info", Verbosity::Info}};
    for (const auto &entry : kNames) {
        if (name == entry.name) {
            *verbosity = entry.verbosity;
            return true;
        }
    }
    return false;
}

void SetVerbosity(Verbosity verbosity) { shown = verbosity; }

bool Shows(Verbosity level) { return level != Verbosity::Quiet && static_cast<int>(level) <= static_cast<int>(shown); }

int Fail(const std::string &message, int code) {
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

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void ShowProgress(const std::string &line) {
    if (Shows(Verbosity::Info)) {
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
