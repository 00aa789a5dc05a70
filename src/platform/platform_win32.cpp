#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <windows.h>

namespace qelenc::platform {

namespace {

// The longest path Windows takes, in characters with the terminator.
constexpr DWORD kLongestPath = 32768;

// A zero-terminated wide path on the process heap; paths have no fixed
// bound, so none lives in a MAX_PATH array.
class WidePath {
public:
    WidePath() = default;
    WidePath(const WidePath &) = delete;
    WidePath &operator=(const WidePath &) = delete;
    ~WidePath() { Release(); }

    // Room for `characters`, terminator included; the old contents are lost.
    bool Reserve(DWORD characters) {
        if (characters <= room) {
            return true;
        }
        Release();
        text = static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), 0, characters * sizeof(wchar_t)));
        room = text != nullptr ? characters : 0;
        return text != nullptr;
    }

    wchar_t *text = nullptr;
    DWORD room = 0;

private:
    void Release() {
        if (text != nullptr) {
            HeapFree(GetProcessHeap(), 0, text);
        }
        text = nullptr;
        room = 0;
    }
};

// A module's full path in `path`: its length, 0 when it cannot be had. The
// buffer grows until the name fits (a cut name fills the whole buffer).
DWORD ModuleFileName(HMODULE module, WidePath &path) {
    DWORD room = MAX_PATH;
    while (path.Reserve(room)) {
        const DWORD length = GetModuleFileNameW(module, path.text, room);
        if (length < room) {
            return length;
        }
        if (room == kLongestPath) {
            return 0;
        }
        room = room * 2 < kLongestPath ? room * 2 : kLongestPath;
    }
    return 0;
}

// The folder part of a module's full path in `path`, separator included:
// its length, 0 when there is none.
DWORD FolderOf(HMODULE module, WidePath &path) {
    DWORD end = ModuleFileName(module, path);
    while (end > 0 && path.text[end - 1] != L'\\' && path.text[end - 1] != L'/') {
        --end;
    }
    return end;
}

// System32 with a separator last in `path`: its length, 0 when it cannot be
// had.
DWORD SystemFolder(WidePath &path) {
    const UINT room = GetSystemDirectoryW(nullptr, 0);
    if (room == 0 || !path.Reserve(room + 1)) {
        return 0;
    }
    const UINT length = GetSystemDirectoryW(path.text, room);
    if (length == 0 || length >= room) {
        return 0;
    }
    path.text[length] = L'\\';
    return length + 1;
}

// Whether a path is already in a form that MAX_PATH does not bound
// (\\?\ or \\.\ before it).
bool HasUnboundedForm(const wchar_t *path, DWORD length) {
    return length >= 4 && path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
           path[3] == L'\\';
}

// `folder` (its first `folderLength` characters, a separator last) and
// `fileName` joined in `path`. A joined path of MAX_PATH or more takes the
// \\?\ form, under which Windows lifts that limit (\\server\share becomes
// \\?\UNC\server\share). False when there is no folder or no memory.
bool JoinPath(WidePath &path, const wchar_t *folder, DWORD folderLength, const wchar_t *fileName) {
    if (folderLength == 0) {
        return false;
    }
    const DWORD nameLength = static_cast<DWORD>(lstrlenW(fileName));
    const wchar_t *prefix = L"";
    DWORD skipped = 0;
    if (folderLength + nameLength >= MAX_PATH && !HasUnboundedForm(folder, folderLength)) {
        const bool share = folderLength >= 2 && folder[0] == L'\\' && folder[1] == L'\\';
        prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
        skipped = share ? 1 : 0;  // the share keeps one of its two separators
    }
    const DWORD prefixLength = static_cast<DWORD>(lstrlenW(prefix));
    if (!path.Reserve(prefixLength + folderLength - skipped + nameLength + 1)) {
        return false;
    }
    wchar_t *end = path.text;
    for (DWORD i = 0; i < prefixLength; ++i) {
        *end++ = prefix[i];
    }
    for (DWORD i = skipped; i < folderLength; ++i) {
        *end++ = folder[i];
    }
    lstrcpyW(end, fileName);
    return true;
}

HMODULE LoadFullPath(const wchar_t *folder, DWORD folderLength, const wchar_t *fileName, DWORD flags) {
    WidePath path;
    return JoinPath(path, folder, folderLength, fileName) ? LoadLibraryExW(path.text, nullptr, flags) : nullptr;
}

// A module's bare file name in wide characters; false when there is no
// memory.
bool WidenName(const char *fileName, WidePath &name) {
    const int length = MultiByteToWideChar(CP_ACP, 0, fileName, -1, nullptr, 0);
    return length > 0 && name.Reserve(static_cast<DWORD>(length)) &&
           MultiByteToWideChar(CP_ACP, 0, fileName, -1, name.text, length) == length;
}

// The LOAD_LIBRARY_SEARCH_ flags came with Windows 8 (and an update of
// Windows 7); without them LoadLibraryEx refuses the call outright.
bool HaveSearchFlags() {
    static const bool have = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
    return have;
}

} // namespace

ModuleHandle LoadModule(const char *fileName) {
    WidePath name;
    if (!WidenName(fileName, name)) {
        return nullptr;
    }
    // The library's own folder first: a module shipped beside QELENC32.DLL
    // wins over any other of its name. Its own imports are looked up beside
    // it, then in the default folders.
    HMODULE self = nullptr;
    WidePath folder;
    DWORD folderLength = 0;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&LoadModule), &self)) {
        folderLength = FolderOf(self, folder);
    }
    if (HaveSearchFlags()) {
        HMODULE module = LoadFullPath(folder.text, folderLength, name.text,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module == nullptr) {
            // Then the application folder, System32 and folders added by
            // the host; unlike LoadLibraryA's search, never the current folder.
            module = LoadLibraryExW(name.text, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
        return reinterpret_cast<ModuleHandle>(module);
    }
    // Without the flags the same folders by full path, each module's own
    // imports looked up from its folder: still never the current folder.
    HMODULE module = LoadFullPath(folder.text, folderLength, name.text, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        WidePath application;
        const DWORD length = FolderOf(nullptr, application);
        module = LoadFullPath(application.text, length, name.text, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) {
        WidePath system;
        const DWORD length = SystemFolder(system);
        module = LoadFullPath(system.text, length, name.text, LOAD_WITH_ALTERED_SEARCH_PATH);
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
