/*
 * Decides before a run whether its output files may be written, and only looks at paths: it
 * creates and deletes nothing. MayWriteAll compares each named output with the input and the
 * outputs before it, then hands it to MayWrite, which checks the folder, then the file, and may
 * ask the user. The first refusal ends the search with its message in `error`.
 */
#include "outputs.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

namespace qelenc_tool {

namespace {

#if defined(_WIN32)
constexpr const char *kSeparators = "/\\";
#else
constexpr const char *kSeparators = "/";
#endif

// The folder part of a path, in a form stat accepts: "a/b.avi" gives "a" and "b.avi" gives ".".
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
    // For a file in the root, such as "/b.avi", cutting before the slash would leave an empty
    // name, so the slash is kept.
    if (slash == 0) {
        return path.substr(0, 1);
    }
#if defined(_WIN32)
    // The separator stays here as well: "C:" alone would mean the current folder of that drive,
    // not its root.
    if (slash == 2 && path[1] == ':') {
        return path.substr(0, 3);  // "C:\\"
    }
#endif
    return path.substr(0, slash);
}

// A line from the terminal that begins with y or Y.
bool ReadYes() {
    int c = std::getchar();
    const bool yes = c == 'y' || c == 'Y';
    // Reads the rest of the line, so that the answer "yes" does not leave "es" for the next
    // question. End of input counts as no.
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
    if (a == b) {
        return true;
    }
#if defined(_WIN32)
    char fullA[MAX_PATH], fullB[MAX_PATH];
    const DWORD lengthA = GetFullPathNameA(a.c_str(), MAX_PATH, fullA, nullptr);
    const DWORD lengthB = GetFullPathNameA(b.c_str(), MAX_PATH, fullB, nullptr);
    // GetFullPathNameA returns 0 on failure and the size it needs when the buffer is too small; in
    // both cases the buffers cannot be compared and the paths count as different.
    return lengthA > 0 && lengthA < MAX_PATH && lengthB > 0 && lengthB < MAX_PATH && lstrcmpiA(fullA, fullB) == 0;
#else
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

bool MayWrite(const std::string &path, Overwrite mode, std::string *error) {
    struct stat s;
    if (path.empty()) {
        *error = "an empty output name";
        return false;
    }
    const std::string folder = Folder(path);
    if (stat(folder.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
        *error = "cannot write '" + path + "': there is no folder '" + folder + "'";
        return false;
    }
    // A path that stat cannot find has nothing to overwrite, so the mode does not matter.
    if (stat(path.c_str(), &s) != 0) {
        return true;
    }
    if (S_ISDIR(s.st_mode)) {
        *error = "cannot write '" + path + "': it is a folder";
        return false;
    }
    if (mode == Overwrite::Always) {
        return true;
    }
    // Asks only when stdin is a terminal; otherwise the answer would be read out of piped data.
    // Without a terminal, Ask ends in the same refusal as Never.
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
        // This and the comparison below come before MayWrite, so the user is not asked about a
        // path that would be refused anyway.
        if (!input.empty() && SameFile(path, input)) {
            *error = "cannot write '" + path + "': it is the input";
            return false;
        }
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

} // namespace qelenc_tool
