/*
 * Decides whether output files may be written and puts finished ones in place, asking the disk
 * rather than trusting the spelling of names. MayWriteAll runs each named output through SameFile,
 * against the input and the outputs before it, and then through MayWrite, which checks the folder,
 * the kind of path and the overwrite mode in that order. MakePrivateFileBeside and MoveOver handle
 * a file made next to its target and a rename over it. Failures come back as false with a message
 * in the caller's string.
 */
#include "outputs.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_system.h"

namespace qelenc_tool {

namespace {

#if defined(_WIN32)
constexpr const char *kSeparators = "/\\";
#else
constexpr const char *kSeparators = "/";
#endif

// Works on the text alone and never returns an empty string, so the result can go straight to
// KindOfPath: "a/b.avi" gives "a", "b.avi" gives "." and "/b.avi" gives "/".
std::string Folder(const std::string &path) {
#if defined(_WIN32)
    // "C:name": the current folder of that drive.
    if (path.size() >= 2 && path[1] == ':' && path.find_last_of(kSeparators) == std::string::npos) {
        return path.substr(0, 2) + ".";
    }
#endif
    const size_t slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) {
        return ".";
    }
    if (slash == 0) {
        return path.substr(0, 1);
    }
#if defined(_WIN32)
    // "C:\name" has its separator at index 2 and keeps it, since a bare "C:" would mean the
    // current folder of that drive instead of its root.
    if (slash == 2 && path[1] == ':') {
        return path.substr(0, 3);  // "C:\\"
    }
#endif
    return path.substr(0, slash);
}

#if defined(_WIN32)
// The volume and index of an existing file (or folder).
bool FileIdentity(const std::wstring &path, BY_HANDLE_FILE_INFORMATION *info) {
    // Access 0 asks for the file's attributes only, and full sharing lets the open succeed beside
    // other users of the file. Folders open only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

// The full path without a \\?\ mark, in upper case (Windows' names ignore
// case); "" when there is none.
std::wstring FullPath(const std::wstring &path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(needed, L'\0');
    const DWORD length = needed > 0 ? GetFullPathNameW(path.c_str(), needed, &full[0], nullptr) : 0;
    // The sizing call counts the closing null and the second call does not, so success means
    // length < needed: "C:\a" gives 5, then 4. A failure leaves the string empty.
    full.resize(length < needed ? length : 0);
    // The UNC form is tested first because it also begins with the shorter mark:
    // \\?\UNC\server\share becomes \\server\share.
    if (full.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
        full.replace(0, 8, L"\\\\");
    } else if (full.compare(0, 4, L"\\\\?\\") == 0) {
        full.erase(0, 4);
    }
    CharUpperBuffW(&full[0], static_cast<DWORD>(full.size()));
    return full;
}
#endif

// A line from the terminal that begins with y or Y.
bool ReadYes() {
    int c = std::getchar();
    const bool yes = c == 'y' || c == 'Y';
    // The rest of the line is consumed so that a later question does not take it as its answer.
    // End of input counts as no.
    while (c != '\n' && c != EOF) {
        c = std::getchar();
    }
    return yes;
}

} // namespace

bool OverwriteFlag(const char *argument, Overwrite *mode) {
    if (std::strcmp(argument, "-y") == 0) {
        *mode = Overwrite::Always;
        return true;
    }
    if (std::strcmp(argument, "-n") == 0) {
        *mode = Overwrite::Never;
        return true;
    }
    return false;
}

bool SameFile(const std::string &a, const std::string &b) {
    // Equal names match without a look at the disk, so this also holds for a file that does not
    // exist yet.
    if (a == b) {
        return true;
    }
#if defined(_WIN32)
    // Two names of one file (a \\?\ form, a short name, a hard link) share
    // its volume and index; a file yet to be made is named by its full path.
    const std::wstring wideA = WidePath(a), wideB = WidePath(b);
    BY_HANDLE_FILE_INFORMATION infoA, infoB;
    if (FileIdentity(wideA, &infoA) && FileIdentity(wideB, &infoB)) {
        return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
               infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
    }
    const std::wstring fullA = FullPath(wideA);
    // An empty result means the path could not be resolved, and two such failures must not count
    // as a match.
    return !fullA.empty() && fullA == FullPath(wideB);
#else
    struct stat sa, sb;
    // stat follows symbolic links, and an inode number is unique only within its device, so both
    // are compared.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

bool MayWrite(const std::string &path, Overwrite mode, std::string *error) {
    if (path.empty()) {
        *error = "an empty output name";
        return false;
    }
    const std::string folder = Folder(path);
    if (KindOfPath(folder) != PathKind::Folder) {
        *error = "cannot write '" + path + "': there is no folder '" + folder + "'";
        return false;
    }
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::Missing) {
        return true;
    }
    if (kind == PathKind::Folder) {
        *error = "cannot write '" + path + "': it is a folder";
        return false;
    }
    if (mode == Overwrite::Always) {
        return true;
    }
    // Without a terminal on standard input, Ask ends in the refusal below, just as Never does, so
    // a scripted run does not wait for an answer.
    if (mode == Overwrite::Ask && isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", path.c_str());
        std::fflush(stderr);
        if (ReadYes()) {
            return true;
        }
        *error = "not overwriting '" + path + "' - exiting";
        return false;
    }
    *error = "File '" + path + "' already exists. Exiting.";
    return false;
}

bool MayWriteAll(const std::vector<std::string> &outputs, const std::string &input, Overwrite mode,
                 std::string *error) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string &path = outputs[i];
        if (path.empty()) {
            continue;
        }
        // The clash checks come before MayWrite, so neither -y nor a yes at the prompt can let an
        // output replace the input.
        if (!input.empty() && SameFile(path, input)) {
            *error = "cannot write '" + path + "': it is the input";
            return false;
        }
        // Looking only at earlier outputs covers each pair once: output 2 is compared with 0 and
        // 1.
        for (size_t k = 0; k < i; ++k) {
            if (!outputs[k].empty() && SameFile(path, outputs[k])) {
                *error = "cannot write '" + path + "' twice in one run";
                return false;
            }
        }
        if (!MayWrite(path, mode, error)) {
            return false;
        }
    }
    return true;
}

// On success an empty file exists under the name in `made`, and it is the caller's to fill, move
// or remove. Sharing the target's folder normally keeps a later rename within one file system.
bool MakePrivateFileBeside(const std::string &path, std::string *made, std::string *error) {
#if defined(_WIN32)
    wchar_t name[MAX_PATH];
    // The 0 makes Windows choose an unused number and create the file itself.
    if (GetTempFileNameW(WidePath(Folder(path)).c_str(), L"qel", 0, name) == 0) {
        *error = "cannot make a file beside '" + path + "' (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    *made = Utf8Text(name);
#else
    std::string pattern = path + ".XXXXXX";
    // mkstemp writes the chosen letters over the X's in place, so it needs a writable,
    // null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int file = mkstemp(name.data());
    if (file < 0) {
        *error = "cannot make a file beside '" + path + "': " + std::strerror(errno);
        return false;
    }
    close(file);
    *made = name.data();
#endif
    return true;
}

bool MoveOver(const std::string &from, const std::string &to, std::string *error) {
#if defined(_WIN32)
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) ==
        0) {
        *error = "cannot write '" + to + "' (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
#else
    // rename replaces an existing target in one step but fails between file systems, whereas the
    // Windows flags above also allow a copy.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        *error = "cannot write '" + to + "': " + std::strerror(errno);
        return false;
    }
#endif
    return true;
}

} // namespace qelenc_tool
