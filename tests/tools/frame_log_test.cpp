// The host's log reader on its own, under the sanitizers in their build:
// every number of a row is checked against its column's range before it is
// converted (nan, the infinities and numbers too large for their field are
// refused with the line and the column named), a last line without its line
// end is left out with a warning, and Windows line ends read as any other.
#include "frame_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using qelenc_tool::FrameRecord;
using qelenc_tool::ReadFrameLog;

// Thirteen columns with one level, L0. The header carries its line end and kRow does not, so each
// test chooses how its rows end.
const char kHeader[] =
    "frame,status,bytes,key,kbit_per_s,time_s,fps,dropped,retries,bytes_L0,q_L0,key_L0,target_kbit_per_s_L0\n";
const char kRow[] = "0,16,1000,1,120.500,0.000000,15,0,0,1000,8,1,64";

struct Read {
    bool ok = false;
    std::vector<FrameRecord> frames;
    std::string warning, error;
};

// Reads the text from memory; "log.csv" is just the name that the expected messages quote.
Read ReadLog(const std::string &text) {
    std::istringstream in(text);
    Read r;
    r.ok = ReadFrameLog(in, "log.csv", [&](const FrameRecord &f) { r.frames.push_back(f); }, &r.warning, &r.error);
    return r;
}

// kRow with the field of `column` (counted from 0) replaced.
std::string RowWith(int column, const std::string &value) {
    // `column` must be 0 to 12, as kRow has 13 fields. An empty value leaves two commas together:
    // RowWith(7, "") gives "...,15,,0,...".
    std::vector<std::string> fields;
    std::stringstream in(kRow);
    std::string field;
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    fields[column] = value;
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        row += (i > 0 ? "," : "") + fields[i];
    }
    return row;
}

// Each case spoils one field of a row that is otherwise good, so the message can only be about
// that column. Several values lie just past an end, such as 32768 for status or 32 for q_L0, while
// 1e19 is too large even for a signed 64-bit integer.
TEST(FrameLog, RefusesANumberOutsideItsColumnsRange) {
    const struct {
        int column;
        const char *value;
        const char *message;
    } cases[] = {
        {0, "nan", "frame is 'nan', not a whole number from 0 to 2147483647"},
        {0, "2147483648", "frame is '2147483648', not a whole number from 0 to 2147483647"},
        {0, "-1", "frame is '-1', not a whole number from 0 to 2147483647"},
        {0, "1.5", "frame is '1.5', not a whole number from 0 to 2147483647"},
        {1, "32768", "status is '32768', not a whole number from -32768 to 32767"},
        {2, "1e19", "bytes is '1e19', not a whole number from 0 to 2147483647"},
        {3, "2", "key is '2', not a whole number from 0 to 1"},
        {4, "inf", "kbit_per_s is 'inf', not a number from 0 to 1000000000"},
        {5, "-0.5", "time_s is '-0.5', not a number from 0 to 1000000000000"},
        {6, "-inf", "fps is '-inf', not a number from 0 to 10000000"},
        {7, "", "dropped is '', not a whole number from 0 to 1"},
        {8, "3x", "retries is '3x', not a whole number from 0 to 2147483647"},
        {9, "NAN", "bytes_L0 is 'NAN', not a whole number from 0 to 2147483647"},
        {10, "32", "q_L0 is '32', not a whole number from 0 to 31"},
        {11, "nan", "key_L0 is 'nan', not a whole number from 0 to 1"},
        {12, "1e10", "target_kbit_per_s_L0 is '1e10', not a number from 0 to 1000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Read r = ReadLog(kHeader + std::string(kRow) + "\n" + RowWith(c.column, c.value) + "\n");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, std::string("'log.csv' line 3: ") + c.message);
    }
}

// The counterpart of the refusals above: the ends themselves are accepted. Most fields sit at
// their upper end, while status, bytes_L0 and key_L0 sit at their lower one. The number columns
// take both forms, 1e9 and 1000000000.
TEST(FrameLog, ReadsTheEndsOfEachRange) {
    const Read r = ReadLog(kHeader +
                           std::string("2147483647,-32768,2147483647,1,1e9,1e12,1e7,1,2147483647,0,31,0,1000000000\n"));
    ASSERT_TRUE(r.ok) << r.error;
    // Fatal, since the record is indexed next.
    ASSERT_EQ(r.frames.size(), 1u);
    const FrameRecord &f = r.frames[0];
    EXPECT_EQ(f.frame, 2147483647L);
    EXPECT_EQ(f.status, -32768);
    EXPECT_EQ(f.bytes, 2147483647);
    EXPECT_TRUE(f.key);
    // Exact comparison works for these because 1e9, 1e12 and 1e7 are all whole numbers that a
    // double holds exactly.
    EXPECT_EQ(f.kbps, 1e9);
    EXPECT_EQ(f.time, 1e12);
    EXPECT_EQ(f.fps, 1e7);
    EXPECT_TRUE(f.dropped);
    EXPECT_EQ(f.retries, 2147483647);
    ASSERT_EQ(f.levels.size(), 1u);
    EXPECT_EQ(f.levels[0].bytes, 0);
    EXPECT_EQ(f.levels[0].quantiser, 31);
    EXPECT_FALSE(f.levels[0].key);
    EXPECT_EQ(f.levels[0].targetKbps, 1e9);
}

// How a log ends and how its lines are ended.
TEST(FrameLog, LeavesOutALastLineWithoutItsLineEnd) {
    // A row with its line end, so a case that appends kRow itself ends the log without one. That
    // last row is left out although all 13 fields are there: nothing tells a final 64 from the
    // start of a longer number such as 640.
    const std::string row = std::string(kRow) + "\n";
    const struct {
        const char *what;
        std::string log;
        size_t frames;
        const char *warning;  // "" for none
    } cases[] = {
        {"cut in a field", kHeader + row + "1,0,10", 1, "'log.csv' line 3: cut short"},
        {"every field but no line end", kHeader + row + kRow, 1, "'log.csv' line 3: cut short"},
        {"Windows line ends", kHeader + std::string(kRow) + "\r\n" + kRow + "\r\n", 2, ""},
        {"an empty line between", kHeader + row + "\n" + row, 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = ReadLog(c.log);
        // A cut last line is no error: the read succeeds, keeps the rows before it and reports the
        // cut through the warning alone.
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.frames.size(), c.frames);
        // Only the start of the warning is compared, so its wording may go on after "cut short".
        // An expected "" would match any warning this way, which is why the next check also
        // requires the warning to be empty exactly when none is expected.
        EXPECT_EQ(r.warning.substr(0, std::string(c.warning).size()), c.warning);
        EXPECT_EQ(r.warning.empty(), *c.warning == '\0') << r.warning;
    }
}

// Logs that cannot be read at all, each told.
TEST(FrameLog, RefusesALogThatIsNotOne) {
    // A header of five run columns, without status, kbit_per_s, time_s or retries; the
    // twelve-level case expects it to be read, so a log may lack those. The loop adds two columns
    // per level, L0 to L11, which makes 29 in all, and two zeros to the row to match.
    std::string levels12 = "frame,bytes,key,fps,dropped", levels13;
    std::string row12 = "0,0,0,15,0";
    for (int level = 0; level < 12; ++level) {
        levels12 += ",bytes_L" + std::to_string(level) + ",q_L" + std::to_string(level);
        row12 += ",0,0";
    }
    // Levels count from 0, so L12 is the thirteenth. Its case also lengthens the row by two
    // fields, leaving the number of levels as the only thing to refuse. The "a field missing" case
    // does the opposite: it cuts kRow at its last comma, so 12 fields meet a header of 13.
    levels13 = levels12 + ",bytes_L12,q_L12";
    const struct {
        const char *what;
        std::string log;
        const char *error;  // nullptr: read
    } cases[] = {
        {"empty", "", "the log 'log.csv' is empty"},
        {"header only", kHeader, "the log 'log.csv' has no frames"},
        {"a column missing", "frame,bytes,key,dropped,bytes_L0,q_L0\n0,0,0,0,0,0\n",
         "'log.csv' is not a qelenc log: it has no column fps"},
        {"a field missing", kHeader + std::string(kRow).substr(0, std::string(kRow).rfind(',')) + "\n",
         "'log.csv' line 2: 12 fields, the header names 13"},
        {"twelve levels", levels12 + "\n" + row12 + "\n", nullptr},
        {"thirteen levels", levels13 + "\n" + row12 + ",0,0\n", "'log.csv' line 1: 13 levels, and a run has at most 12"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = ReadLog(c.log);
        // A null `error` marks the one log that must be read; the next check then wants the error
        // text left empty as well.
        EXPECT_EQ(r.ok, c.error == nullptr) << r.error;
        EXPECT_EQ(r.error, c.error == nullptr ? "" : c.error);
    }
}

} // namespace
