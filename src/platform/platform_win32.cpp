#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <windows.h>

namespace qelenc::platform {

ModuleHandle LoadModule(const char *fileName) {
    return reinterpret_cast<ModuleHandle>(LoadLibraryA(fileName));
}

EntryPoint FindEntry(ModuleHandle module, const char *name) {
    return reinterpret_cast<EntryPoint>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void ReleaseModule(ModuleHandle module) { FreeLibrary(static_cast<HMODULE>(module)); }

void ShowLoadFailure(const char *caption, const char *text) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

uint32_t TickCountMs() { return GetTickCount(); }

int FormatText(char *buffer, size_t size, const char *format, ...) {
    // wvsprintfA writes at most 1024 bytes; every report line is far shorter
    // than the buffers handed in.
    (void)size;
    va_list arguments;
    va_start(arguments, format);
    int length = wvsprintfA(buffer, format, arguments);
    va_end(arguments);
    return length;
}

void CopyText(char *destination, size_t size, const char *source) {
    (void)size;
    lstrcpyA(destination, source);
}

void AppendText(char *destination, size_t size, const char *source) {
    (void)size;
    lstrcatA(destination, source);
}

const char *ReportFilePath() { return "c:\\stat.enc"; }

void WriteReportFile(const char *text) {
    FILE *file = std::fopen(ReportFilePath(), "wt");
    if (file == nullptr) {
        return;
    }
    std::fputs(text, file);
    std::fclose(file);
}

} // namespace qelenc::platform
