#include "platform/platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelenc::platform {

// A bare name is looked up in LD_LIBRARY_PATH, the library's RUNPATH (its own
// folder), the loader's cache and the system folders: never the current
// folder, unless a host puts it in LD_LIBRARY_PATH itself.
ModuleHandle LoadModule(const char *fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

EntryPoint FindEntry(ModuleHandle module, const char *name) {
    return reinterpret_cast<EntryPoint>(dlsym(module, name));
}

void ReleaseModule(ModuleHandle module) { dlclose(module); }

void ShowLoadFailure(const char *caption, const char *text) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

uint32_t TickCountMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int FormatText(char *buffer, size_t size, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

void CopyText(char *destination, size_t size, const char *source) {
    if (size == 0) {
        return;
    }
    size_t length = std::strlen(source);
    if (length >= size) {
        length = size - 1;
    }
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

void AppendText(char *destination, size_t size, const char *source) {
    size_t used = std::strlen(destination);
    if (used < size) {
        CopyText(destination + used, size - used, source);
    }
}

const char *ReportFilePath() { return "stat.enc"; }

namespace {

// ".<pid>.<attempt>.tmp" after the report's path.
constexpr size_t kTemporarySuffixBytes = 48;

// Writes all `size` bytes; false on the first error (disk full, EFBIG).
bool WriteAll(int fd, const char *bytes, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A new file of our own beside the report, never an existing one (O_EXCL
// also refuses a symbolic link planted under the name, and another encoder
// of this process writing the same report takes the next name). Its name
// goes to `name`; -1 when none could be made.
int CreateTemporary(const char *path, char *name, size_t size) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(name, size, "%s.%ld.%u.tmp", path, static_cast<long>(getpid()), attempt);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

void WriteReportFile(const char *path, const char *text) {
    // Only a regular file is replaced: a link is not followed and a FIFO or
    // device is never opened (opening a FIFO would wait for a reader).
    struct stat found {};
    if (lstat(path, &found) == 0) {
        if (!S_ISREG(found.st_mode)) {
            return;
        }
    } else if (errno != ENOENT) {
        return;
    }

    // The whole text goes to a file beside the report, which replaces the
    // report only once every byte is written: a full disk leaves the last
    // report as it was.
    char temporary[kReportPathBytes + kTemporarySuffixBytes];
    int fd = CreateTemporary(path, temporary, sizeof temporary);
    if (fd < 0) {
        return;
    }
    // Binary, with CR LF for each LF, so the bytes equal those of the Windows
    // text-mode file; staged through a small buffer, one piece at a time.
    char piece[512];
    size_t used = 0;
    bool written = true;
    for (const char *c = text; *c != '\0' && written; ++c) {
        if (used + 2 > sizeof piece) {
            written = WriteAll(fd, piece, used);
            used = 0;
        }
        if (*c == '\n') {
            piece[used++] = '\r';
        }
        piece[used++] = *c;
    }
    if (written) {
        written = WriteAll(fd, piece, used);
    }
    if (close(fd) != 0) {
        written = false;
    }
    // rename replaces the name itself: a link put there meanwhile is not
    // followed either.
    if (!written || std::rename(temporary, path) != 0) {
        unlink(temporary);
    }
}

} // namespace qelenc::platform
