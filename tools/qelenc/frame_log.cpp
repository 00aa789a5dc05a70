#include "frame_log.h"

#include <qelenc/codec_module.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "file_system.h"

namespace qelenc_tool {

FrameLogWriter::~FrameLogWriter() { Close(); }

bool FrameLogWriter::Open(const std::string &path, int levels) {
    file_ = OpenPath(path, "w");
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

// What a column may hold: the range of what the writer writes into it, so
// that every value read converts to its field.
struct Range {
    double lowest, highest;
    bool whole;
};
constexpr double kLargestCount = 2147483647;  // a long on either platform
constexpr Range kFrameRange{0, kLargestCount, true}, kStatusRange{-32768, 32767, true},
    kBytesRange{0, kLargestCount, true}, kFlagRange{0, 1, true}, kRateRange{0, 1e9, false},
    kTimeRange{0, 1e12, false}, kFpsRange{0, 1e7, false}, kRetriesRange{0, kLargestCount, true},
    kQuantiserRange{0, 31, true};

// The fields of a line between its commas, an empty last one included.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', from)) {
        fields.push_back(line.substr(from, comma - from));
        from = comma + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

// One line, without the CR of a log written on Windows; `ended` tells
// whether its line end was there.
bool ReadLine(std::istream &in, std::string *line, bool *ended) {
    if (!std::getline(in, *line)) {
        return false;
    }
    *ended = !in.eof();
    if (!line->empty() && line->back() == '\r') {
        line->pop_back();
    }
    return true;
}

// The value of `text` when it is a number inside `range` (nan and the
// infinities never are), whole where the range says so.
bool ParseNumber(const std::string &text, const Range &range, double *value) {
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(v >= range.lowest && v <= range.highest) ||
        (range.whole && v != std::floor(v))) {
        return false;
    }
    *value = v;
    return true;
}

// Where each field of a row is read from: a column's place, or kAbsent for
// an optional column the log lacks (its field stays 0).
constexpr size_t kAbsent = static_cast<size_t>(-1);
struct LevelColumns {
    size_t bytes, quantiser, key, target;
};
struct LogColumns {
    size_t frame, status, bytes, key, kbps, time, fps, dropped, retries;
    std::vector<LevelColumns> levels;
};

// The numbers of one row, each checked against its column's range.
class RowReader {
  public:
    RowReader(const std::vector<std::string> &fields, const std::vector<std::string> &names)
        : fields_(fields), names_(names) {}

    // The value at `column` (0 for kAbsent); false with a message when it is
    // not a number in `range`.
    bool Read(size_t column, const Range &range, double *value, std::string *error) const {
        *value = 0;
        if (column == kAbsent || ParseNumber(fields_[column], range, value)) {
            return true;
        }
        char limits[96];
        std::snprintf(limits, sizeof limits, "%s from %.0f to %.0f", range.whole ? "a whole number" : "a number",
                      range.lowest, range.highest);
        *error = names_[column] + " is '" + fields_[column] + "', not " + limits;
        return false;
    }

  private:
    const std::vector<std::string> &fields_;
    const std::vector<std::string> &names_;
};

// The frame of one row; false with a message for the first number outside
// its column's range. A number is converted only once it lies in its
// column's range, so it fits its field.
bool ReadRow(const RowReader &reader, const LogColumns &at, FrameRecord *r, std::string *error) {
    double frame = 0, status = 0, bytes = 0, key = 0, kbps = 0, time = 0, fps = 0, dropped = 0, retries = 0;
    if (!reader.Read(at.frame, kFrameRange, &frame, error) || !reader.Read(at.status, kStatusRange, &status, error) ||
        !reader.Read(at.bytes, kBytesRange, &bytes, error) || !reader.Read(at.key, kFlagRange, &key, error) ||
        !reader.Read(at.kbps, kRateRange, &kbps, error) || !reader.Read(at.time, kTimeRange, &time, error) ||
        !reader.Read(at.fps, kFpsRange, &fps, error) || !reader.Read(at.dropped, kFlagRange, &dropped, error) ||
        !reader.Read(at.retries, kRetriesRange, &retries, error)) {
        return false;
    }
    r->frame = static_cast<long>(frame);
    r->status = static_cast<int>(status);
    r->bytes = static_cast<int64_t>(bytes);
    r->key = key != 0;
    r->kbps = kbps;
    r->time = time;
    r->fps = fps;
    r->dropped = dropped != 0;
    r->retries = static_cast<int>(retries);
    for (const LevelColumns &columns : at.levels) {
        double levelBytes = 0, quantiser = 0, levelKey = 0, target = 0;
        if (!reader.Read(columns.bytes, kBytesRange, &levelBytes, error) ||
            !reader.Read(columns.quantiser, kQuantiserRange, &quantiser, error) ||
            !reader.Read(columns.key, kFlagRange, &levelKey, error) ||
            !reader.Read(columns.target, kRateRange, &target, error)) {
            return false;
        }
        LevelRecord level;
        level.bytes = static_cast<int64_t>(levelBytes);
        level.quantiser = static_cast<int>(quantiser);
        level.key = levelKey != 0;
        level.targetKbps = target;
        r->levels.push_back(level);
    }
    return true;
}

} // namespace

bool ReadFrameLog(std::istream &in, const std::string &name, const TakeFrame &take, std::string *warning,
                  std::string *error) {
    std::string line;
    bool ended = true;
    if (!ReadLine(in, &line, &ended)) {
        *error = "the log '" + name + "' is empty";
        return false;
    }
    const std::vector<std::string> names = Fields(line);
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < names.size(); ++i) {
        column.emplace(names[i], i);
    }
    for (const char *required : {"frame", "bytes", "key", "fps", "dropped", "bytes_L0", "q_L0"}) {
        if (column.count(required) == 0) {
            *error = "'" + name + "' is not a qelenc log: it has no column " + required;
            return false;
        }
    }
    auto place = [&](const std::string &n) {
        const auto at = column.find(n);
        return at == column.end() ? kAbsent : at->second;
    };
    LogColumns at{place("frame"), place("status"), place("bytes"), place("key"), place("kbit_per_s"),
                  place("time_s"), place("fps"), place("dropped"), place("retries"), {}};
    while (column.count("bytes_L" + std::to_string(at.levels.size())) != 0) {
        const std::string l = "_L" + std::to_string(at.levels.size());
        at.levels.push_back({place("bytes" + l), place("q" + l), place("key" + l), place("target_kbit_per_s" + l)});
    }
    if (at.levels.size() > QELENC_MAX_LEVELS) {
        *error = "'" + name + "' line 1: " + std::to_string(at.levels.size()) + " levels, and a run has at most " +
                 std::to_string(QELENC_MAX_LEVELS);
        return false;
    }
    long row = 1, frames = 0;
    while (ReadLine(in, &line, &ended)) {
        ++row;
        if (line.empty()) {
            continue;
        }
        // Made only for a message: the log may be long.
        const auto where = [&] { return "'" + name + "' line " + std::to_string(row) + ": "; };
        if (!ended) {
            *warning = where() + "cut short (the run was stopped while writing it): left out";
            break;
        }
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() != names.size()) {
            *error = where() + std::to_string(fields.size()) + " fields, the header names " +
                     std::to_string(names.size());
            return false;
        }
        FrameRecord r;
        std::string what;
        if (!ReadRow(RowReader(fields, names), at, &r, &what)) {
            *error = where() + what;
            return false;
        }
        take(r);
        ++frames;
    }
    if (frames == 0) {
        *error = "the log '" + name + "' has no frames";
        return false;
    }
    return true;
}

bool ReadFrameLog(const std::string &path, const TakeFrame &take, std::string *warning, std::string *error) {
    std::ifstream in;
    OpenStream(in, path);
    if (!in) {
        *error = "cannot read the log '" + path + "'";
        return false;
    }
    return ReadFrameLog(in, path, take, warning, error);
}

} // namespace qelenc_tool
