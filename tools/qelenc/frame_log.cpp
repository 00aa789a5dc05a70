#include "frame_log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace qelenc_tool {

FrameLogWriter::~FrameLogWriter() { Close(); }

bool FrameLogWriter::Open(const std::string &path, int levels) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        return false;
    }
    levels_ = levels;
    std::fprintf(file_, "frame,status,bytes,key,kbit_per_s,time_s,fps,dropped,retries");
    for (int i = 0; i < levels; ++i) {
        std::fprintf(file_, ",bytes_L%d,q_L%d,key_L%d,target_kbit_per_s_L%d", i, i, i, i);
    }
    std::fprintf(file_, "\n");
    return true;
}

bool FrameLogWriter::Write(const FrameRecord &r) {
    if (file_ == nullptr) {
        return false;
    }
    std::fprintf(file_, "%ld,%d,%lld,%d,%.3f,%.6f,%.6g,%d,%d", r.frame, r.status, static_cast<long long>(r.bytes),
                 r.key ? 1 : 0, r.kbps, r.time, r.fps, r.dropped ? 1 : 0, r.retries);
    for (int i = 0; i < levels_; ++i) {
        const LevelRecord l = i < static_cast<int>(r.levels.size()) ? r.levels[i] : LevelRecord{};
        std::fprintf(file_, ",%lld,%d,%d,%.6g", static_cast<long long>(l.bytes), l.quantiser, l.key ? 1 : 0,
                     l.targetKbps);
    }
    ok_ = std::fprintf(file_, "\n") > 0 && ok_;
    return ok_;
}

bool FrameLogWriter::Close() {
    if (file_ == nullptr) {
        return ok_;
    }
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    return ok_;
}

namespace {

std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

// One line, without the CR of a log written on Windows.
bool ReadLine(std::istream &in, std::string *line) {
    if (!std::getline(in, *line)) {
        return false;
    }
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return true;
}

} // namespace

bool ReadFrameLog(const std::string &path, std::vector<FrameRecord> *records, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the log '" + path + "'";
        return false;
    }
    std::string line;
    if (!ReadLine(in, &line)) {
        *error = "the log '" + path + "' is empty";
        return false;
    }
    std::map<std::string, size_t> column;
    const std::vector<std::string> names = Fields(line);
    for (size_t i = 0; i < names.size(); ++i) {
        column[names[i]] = i;
    }
    for (const char *name : {"frame", "bytes", "key", "fps", "dropped", "bytes_L0", "q_L0"}) {
        if (column.count(name) == 0) {
            *error = "'" + path + "' is not a qelenc log: it has no column " + name;
            return false;
        }
    }
    int levels = 0;
    while (column.count("bytes_L" + std::to_string(levels)) != 0) {
        ++levels;
    }
    long row = 1;
    while (ReadLine(in, &line)) {
        ++row;
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() != names.size()) {
            *error = "'" + path + "' line " + std::to_string(row) + ": " + std::to_string(fields.size()) +
                     " fields, the header names " + std::to_string(names.size());
            return false;
        }
        auto number = [&](const std::string &name) {
            auto at = column.find(name);
            return at == column.end() ? 0.0 : std::atof(fields[at->second].c_str());
        };
        FrameRecord r;
        r.frame = static_cast<long>(number("frame"));
        r.status = static_cast<int>(number("status"));
        r.bytes = static_cast<int64_t>(number("bytes"));
        r.key = number("key") != 0;
        r.kbps = number("kbit_per_s");
        r.time = number("time_s");
        r.fps = number("fps");
        r.dropped = number("dropped") != 0;
        r.retries = static_cast<int>(number("retries"));
        for (int i = 0; i < levels; ++i) {
            const std::string l = "_L" + std::to_string(i);
            LevelRecord level;
            level.bytes = static_cast<int64_t>(number("bytes" + l));
            level.quantiser = static_cast<int>(number("q" + l));
            level.key = number("key" + l) != 0;
            level.targetKbps = number("target_kbit_per_s" + l);
            r.levels.push_back(level);
        }
        records->push_back(std::move(r));
    }
    if (records->empty()) {
        *error = "the log '" + path + "' has no frames";
        return false;
    }
    return true;
}

} // namespace qelenc_tool
