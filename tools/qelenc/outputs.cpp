#include "outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qelenc_tool {

namespace {

std::string Folder(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A line from the terminal that begins with y or Y.
bool ReadYes() {
    int c = std::getchar();
    const bool yes = c == 'y' || c == 'Y';
    while (c != '\n' && c != EOF) {
        c = std::getchar();
    }
    return yes;
}

} // namespace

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

} // namespace qelenc_tool
