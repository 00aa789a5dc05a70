#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <windows.h>

namespace qelenc::platform {

namespace {

// `folder` (a path ending in a separator, `folderLength` characters) and
// `fileName` joined in `path`; false when they do not fit.
bool JoinPath(char (&path)[MAX_PATH], const char *folder, int folderLength, const char *fileName) {
    if (folderLength <= 0 || folderLength + lstrlenA(fileName) >= MAX_PATH) {
        return false;
    }
    lstrcpynA(path, folder, folderLength + 1);
    lstrcatA(path, fileName);
    return true;
}

// The folder part of a module's full path, separator included: its length
// in `path`, 0 when there is none.
int FolderOf(HMODULE module, char (&path)[MAX_PATH]) {
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 0;
    }
    int end = static_cast<int>(length);
    while (end > 0 && path[end - 1] != '\\' && path[end - 1] != '/') {
        --end;
    }
    return end;
}

HMODULE LoadFullPath(const char *folder, int folderLength, const char *fileName, DWORD flags) {
    char path[MAX_PATH];
    return JoinPath(path, folder, folderLength, fileName) ? LoadLibraryExA(path, nullptr, flags) : nullptr;
}

// The LOAD_LIBRARY_SEARCH_ flags came with Windows 8 (and an update of
// Windows 7); without them LoadLibraryEx refuses the call outright.
bool HaveSearchFlags() {
    static const bool have = GetProcAddress(GetModuleHandleA("kernel32.dll"), "AddDllDirectory") != nullptr;
    return have;
}

} // namespace

ModuleHandle LoadModule(const char *fileName) {
    // The library's own folder first: a module shipped beside QELENC32.DLL
    // wins over any other of its name. Its own imports are looked up beside
    // it, then in the default folders.
    HMODULE self = nullptr;
    char folder[MAX_PATH];
    int folderLength = 0;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&LoadModule), &self)) {
        folderLength = FolderOf(self, folder);
    }
    if (HaveSearchFlags()) {
        HMODULE module = LoadFullPath(folder, folderLength, fileName,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module == nullptr) {
            // Then the application folder, System32 and folders added by
            // the host; unlike LoadLibraryA's search, never the current folder.
            module = LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
        return reinterpret_cast<ModuleHandle>(module);
    }
    // Without the flags the same folders by full path, each module's own
    // imports looked up from its folder: still never the current folder.
    HMODULE module = LoadFullPath(folder, folderLength, fileName, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        char application[MAX_PATH];
        module = LoadFullPath(application, FolderOf(nullptr, application), fileName, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) {
        char system[MAX_PATH];
        const UINT length = GetSystemDirectoryA(system, MAX_PATH - 1);
        if (length > 0 && length < MAX_PATH - 1) {
            system[length] = '\\';
            module = LoadFullPath(system, static_cast<int>(length) + 1, fileName, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    return reinterpret_cast<ModuleHandle>(module);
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
    // wvsprintfA writes at most 1024 bytes, past `size` if need be: every
    // report line is far shorter than the buffers handed in.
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

void WriteReportFile(const char *path, const char *text) {
    FILE *file = std::fopen(path, "wt");
    if (file == nullptr) {
        return;
    }
    std::fputs(text, file);
    std::fclose(file);
}

} // namespace qelenc::platform
