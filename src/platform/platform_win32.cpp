#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <windows.h>

namespace qelenc::platform {

ModuleHandle LoadModule(const char *fileName) {
    // The library's own folder first: a module shipped beside QELENC32.DLL
    // wins over any other of its name. Its own imports are looked up beside
    // it, then in the default folders.
    HMODULE self = nullptr;
    char path[MAX_PATH];
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&LoadModule), &self)) {
        DWORD length = GetModuleFileNameA(self, path, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            char *folderEnd = path + length;
            while (folderEnd > path && folderEnd[-1] != '\\' && folderEnd[-1] != '/') {
                --folderEnd;
            }
            size_t room = static_cast<size_t>(path + MAX_PATH - folderEnd);
            if (folderEnd > path && lstrlenA(fileName) < static_cast<int>(room)) {
                lstrcpyA(folderEnd, fileName);
                HMODULE module = LoadLibraryExA(path, nullptr,
                                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
                if (module != nullptr) {
                    return reinterpret_cast<ModuleHandle>(module);
                }
            }
        }
    }
    // Then the application folder, System32 and folders added by the host;
    // unlike LoadLibraryA's search, never the current folder.
    return reinterpret_cast<ModuleHandle>(LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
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
