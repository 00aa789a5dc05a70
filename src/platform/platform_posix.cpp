#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

namespace qelenc::platform {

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

void WriteReportFile(const char *text) {
    // Written in binary with CR LF for each LF, so the bytes equal those of the
    // Windows text-mode file.
    FILE *file = std::fopen(ReportFilePath(), "wb");
    if (file == nullptr) {
        return;
    }
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            std::fputc('\r', file);
        }
        std::fputc(*c, file);
    }
    std::fclose(file);
}

} // namespace qelenc::platform
