/*
 * Turns UTF-8 paths into the wide strings Windows' file functions take, and wide text back into
 * UTF-8. The functions that test, open or remove a file all send their path through WidePath, so
 * long paths work alike in each. UseUtf8Arguments goes the other way: it points argc and argv at
 * its own UTF-8 copies, so it has to run before they are read.
 */
#include "file_system.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <vector>

namespace qelenc_tool {

namespace {

// Characters a folder's own path may hold and still take a file name of
// 8.3 characters below MAX_PATH, as CreateDirectory demands.
constexpr size_t kShortPathLimit = MAX_PATH - 12;

// The first call only measures and the second fills. The byte count is passed, so no terminating
// null is counted or stored; empty text gives an empty string.
std::wstring Widen(const std::string &text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    }
    return wide;
}

bool Marked(const std::wstring &path) {
    return path.size() >= 4 && path[0] == L'\\' && (path[1] == L'\\' || path[1] == L'?') &&
           (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\';
}

// Kept at file scope because an atexit handler takes no arguments.
UINT consoleCodePage = 0;

void RestoreConsoleCodePage() { SetConsoleOutputCP(consoleCodePage); }

} // namespace

std::string Utf8Text(const std::wstring &text) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], length, nullptr,
                            nullptr);
    }
    return utf8;
}

std::wstring WidePath(const std::string &path) {
    const std::wstring wide = Widen(path);
    if (wide.empty() || Marked(wide)) {
        return wide;
    }
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // With no buffer the call counts the terminating null too, hence the - 1. MAX_PATH is 260 and
    // the limit 248: a full path of 247 characters stays as given, one of 248 gets the prefix.
    if (needed == 0 || needed - 1 < kShortPathLimit) {
        return wide;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    // On success the length leaves out the null, so it is below needed; a larger value means the
    // full path grew between the two calls.
    if (length == 0 || length >= needed) {
        return wide;
    }
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") == 0) {
        // Both leading backslashes go: \\server\share\a becomes \\?\UNC\server\share\a.
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

void UseUtf8Arguments(int *argc, char ***argv) {
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;
    }
    static std::vector<std::string> arguments;
    static std::vector<char *> pointers;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8Text(wide[i]));
    }
    LocalFree(wide);
    // Pointers are taken only once every string is in place, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (std::string &argument : arguments) {
        pointers.push_back(&argument[0]);
    }
    pointers.push_back(nullptr);
    *argc = count;
    *argv = pointers.data();
    // The messages name paths in UTF-8: a console shows them as such, and
    // gets its own code page back when the program ends.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        consoleCodePage = codePage;
        std::atexit(RestoreConsoleCodePage);
    }
}

PathKind KindOfPath(const std::string &path) {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return PathKind::Missing;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return PathKind::Folder;
    }
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::Other : PathKind::File;
}

FILE *OpenPath(const std::string &path, const char *mode) {
    return _wfopen(WidePath(path).c_str(), Widen(mode).c_str());
}

bool RemoveFile(const std::string &path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

void OpenStream(std::ifstream &stream, const std::string &path) {
    stream.open(WidePath(path).c_str(), std::ios::binary);
}

} // namespace qelenc_tool
