// The library's statistics report for --stats: the library writes it into a
// file of this run's own, which the host reads and then moves where the user
// expects it (stat.enc, c:\stat.enc on Windows). A report that another run
// or process left, or a link planted at that name, is never what is shown.
#pragma once

#include <string>

namespace qelenc_tool {

class RunReport {
public:
    RunReport() = default;
    RunReport(const RunReport &) = delete;
    RunReport &operator=(const RunReport &) = delete;
    // Removes the run's file if it is still there.
    ~RunReport();

    // Makes the run's file and points the host's context at it.
    bool Start(std::string *error);

    // After the run: the report's text, and the file moved to ReportPath();
    // false with the reason when no report was written or it cannot be read
    // or moved (`text` holds what was read).
    bool Finish(std::string *text, std::string *error);

private:
    std::string path_;
};

} // namespace qelenc_tool
