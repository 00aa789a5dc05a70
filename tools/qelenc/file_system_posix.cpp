/*
 * Hands each path's bytes unchanged to stat, fopen, remove and the stream, as no wide form is
 * needed here.
 */
#include "file_system.h"

#include <sys/stat.h>

namespace qelenc_tool {

void UseUtf8Arguments(int *, char ***) {}

PathKind KindOfPath(const std::string &path) {
    struct stat s;
    // stat follows symbolic links, so a link counts as its target and a dangling one as Missing.
    if (stat(path.c_str(), &s) != 0) {
        return PathKind::Missing;
    }
    return S_ISREG(s.st_mode) ? PathKind::File : S_ISDIR(s.st_mode) ? PathKind::Folder : PathKind::Other;
}

FILE *OpenPath(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

bool RemoveFile(const std::string &path) { return std::remove(path.c_str()) == 0; }

void OpenStream(std::ifstream &stream, const std::string &path) { stream.open(path, std::ios::binary); }

} // namespace qelenc_tool
