// The report file on POSIX: replaced whole or not at all, and never through
// something else planted under its name. The tests run in a folder of their
// own, where they put links, FIFOs and size limits in the report's way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "unit_fixture.h"

namespace {

const char *const kReport = qelenc::platform::ReportFilePath();

std::string ReadFile(const char *path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFile(const char *path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// Every name in the current folder, sorted.
std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    DIR *folder = opendir(".");
    if (folder == nullptr) {
        ADD_FAILURE() << "cannot list the current folder";
        return names;
    }
    while (dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

mode_t TypeOf(const char *path) {
    struct stat found {};
    return lstat(path, &found) == 0 ? (found.st_mode & S_IFMT) : 0;
}

class ReportFile : public testing_support::EncoderTest {
protected:
    void SetUp() override {
        EncoderTest::SetUp();
        Clear();
    }
    void TearDown() override {
        EncoderTest::TearDown();
        Clear();
    }
    // Only the names these tests make, so that a run in the wrong folder
    // cannot remove anything else.
    static void Clear() {
        for (const char *name : {kReport, "target.txt", "absent.txt"}) {
            if (TypeOf(name) == S_IFDIR) {
                rmdir(name);
            } else {
                unlink(name);
            }
        }
    }
    // A run of `frames` frames whose last frame asks for the report, ended
    // by CloseEncoder, which writes it.
    void RunWithReport(int frames) {
        for (int i = 0; i < frames; ++i) {
            output[0] = i + 1 == frames ? '!' : 0;
            ASSERT_GE(EncFrame(&input, &outputHeader, source.data(), output.data(), 1), 0);
        }
        EXPECT_EQ(CloseEncoder(), 0);
    }
    BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER outputHeader = testing_support::OutputHeader(QELENC_CODEC_H263);
    std::vector<uint8_t> source = std::vector<uint8_t>(176 * 144 * 3, 0x40);
    std::vector<uint8_t> output = std::vector<uint8_t>(65536, 0);
};

TEST_F(ReportFile, ReplacesAnOlderLongerReportAndLeavesNothingElse) {
    WriteFile(kReport, std::string(10000, 'x'));
    const std::vector<std::string> before = FolderEntries();
    RunWithReport(2);
    const std::string bytes = ReadFile(kReport);
    EXPECT_EQ(bytes.rfind("Bitrate Statistics:\r\nh263\r\n", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("\r\n\tFrames: 2\r\n"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find('x'), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(TypeOf(kReport), S_IFREG);
    EXPECT_EQ(FolderEntries(), before);
}

// A link under the report's name, to a file or to nothing: neither the
// target nor the link changes, and nothing is created where it points.
TEST_F(ReportFile, ASymbolicLinkIsNotFollowed) {
    const struct {
        const char *name;
        const char *target;
        bool targetExists;
    } cases[] = {
        {"link to a file", "target.txt", true},
        {"dangling link", "absent.txt", false},
    };
    const std::string kept = "the target's own bytes\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        if (c.targetExists) {
            WriteFile(c.target, kept);
        }
        ASSERT_EQ(symlink(c.target, kReport), 0);
        const std::vector<std::string> before = FolderEntries();
        RunWithReport(2);
        EXPECT_EQ(TypeOf(kReport), S_IFLNK);
        char pointsAt[64] = {};
        EXPECT_EQ(readlink(kReport, pointsAt, sizeof pointsAt - 1), static_cast<ssize_t>(std::string(c.target).size()));
        EXPECT_STREQ(pointsAt, c.target);
        if (c.targetExists) {
            EXPECT_EQ(ReadFile(c.target), kept);
        }
        EXPECT_EQ(FolderEntries(), before);
    }
}

// A FIFO under the report's name is never opened. With a reader waiting, an
// open for writing would succeed and the report would arrive in the pipe;
// with none it would block CloseEncoder for good (the CTest timeout fails it).
TEST_F(ReportFile, AFifoIsNotOpened) {
    ASSERT_EQ(mkfifo(kReport, 0600), 0);
    const int reader = open(kReport, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunWithReport(2);
    char byte = 0;
    // 0: no writer ever came and nothing is in the pipe (-1 with EAGAIN
    // would mean a writer still holds it open).
    EXPECT_EQ(read(reader, &byte, 1), 0);
    close(reader);

    const std::vector<std::string> before = FolderEntries();
    RunWithReport(3);
    EXPECT_EQ(TypeOf(kReport), S_IFIFO);
    EXPECT_EQ(FolderEntries(), before);
}

// A directory is not a report either: left as it is, nothing beside it.
TEST_F(ReportFile, ADirectoryIsLeftAlone) {
    ASSERT_EQ(mkdir(kReport, 0700), 0);
    const std::vector<std::string> before = FolderEntries();
    RunWithReport(2);
    EXPECT_EQ(TypeOf(kReport), S_IFDIR);
    EXPECT_EQ(FolderEntries(), before);
}

// A full disk, stood in for by the file-size limit: a write past it fails
// with EFBIG (SIGXFSZ ignored), as one on a full disk fails with ENOSPC.
// The report of the run before stays byte for byte, and no partial file is
// left beside it.
TEST_F(ReportFile, AFailedWriteKeepsTheLastReport) {
    RunWithReport(2);
    const std::string last = ReadFile(kReport);
    ASSERT_EQ(last.rfind("Bitrate Statistics:\r\n", 0), 0u);
    const std::vector<std::string> before = FolderEntries();

    // The next report ("Frames: 3") is as long as this one: a limit of its
    // length less one fails its last byte only.
    for (rlim_t limit : {rlim_t{0}, rlim_t{64}, static_cast<rlim_t>(last.size() - 1)}) {
        SCOPED_TRACE(limit);
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        ASSERT_TRUE(saved.rlim_max == RLIM_INFINITY || saved.rlim_max > limit);
        rlimit lowered = saved;
        lowered.rlim_cur = limit;
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
        RunWithReport(3);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previous);

        EXPECT_EQ(ReadFile(kReport), last);
        EXPECT_EQ(FolderEntries(), before);
    }
    // Without the limit the same run replaces it.
    RunWithReport(3);
    EXPECT_NE(ReadFile(kReport).find("\tFrames: 3\r\n"), std::string::npos);
}

} // namespace
