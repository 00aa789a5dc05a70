/*
 * A library report passes through a private file: Start gives its path to the host context, Finish
 * reads it back as text and moves it to the report path. A non-empty path_ means this object still
 * has a file to remove, so a Finish that fails leaves the removal to the destructor.
 */
#include "run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "file_system.h"
#include "library.h"
#include "outputs.h"

namespace qelenc_tool {

RunReport::~RunReport() {
    if (!path_.empty()) {
        RemoveFile(path_);
    }
}

bool RunReport::Start(std::string *error) {
    if (!MakePrivateFileBeside(ReportPath(), &path_, error)) {
        return false;
    }
    if (qelenc_set_report_path(HostContext(), path_.c_str()) != QELENC_OK) {
        *error = "the library cannot write its report to '" + path_ + "'";
        return false;
    }
    return true;
}

bool RunReport::Finish(std::string *text, std::string *error) {
    std::ifstream file(path_, std::ios::binary);
    if (!file) {
        *error = "cannot read the statistics report '" + path_ + "': " + std::strerror(errno);
        return false;
    }
    std::string line;
    text->clear();
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        *text += line + "\n";
    }
    // Closed before MoveOver, since Windows can refuse to move a file that is still open.
    file.close();
    if (text->empty()) {
        *error = "the library wrote no statistics report";
        return false;
    }
    if (!MoveOver(path_, ReportPath(), error)) {
        return false;
    }
    path_.clear();
    return true;
}

} // namespace qelenc_tool
