// Where the library looks for a codec module: beside itself, never in the
// current folder. Each test loads a copy of the library by its full path and
// runs in a folder that holds modules of its own (the CTest entries say which).
#include <gtest/gtest.h>

#include <qelenc/encoder.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "frames.h"
#include "mock_access.h"

namespace {

bool FileExists(const char *path) {
#if defined(_WIN32)
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
    return access(path, F_OK) == 0;
#endif
}

std::string CurrentFolder() {
#if defined(_WIN32)
    char path[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
    return std::string(path, length);
#else
    char path[4096];
    return getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
#endif
}

// A folder and a file name joined, in the system's own separators.
std::string Join(std::string folder, const char *name) {
    std::string path = folder + "/" + name;
#if defined(_WIN32)
    for (char &c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return path;
}

struct Exports {
    EncFrameProc encFrame = nullptr;
    InitFrameEncoderProc initFrameEncoder = nullptr;
    CloseEncoderProc closeEncoder = nullptr;
};

class ModuleSearch : public ::testing::Test {
protected:
    void Load(const char *libraryPath) {
        library = mock::LoadByName(libraryPath);
        ASSERT_NE(library, nullptr) << libraryPath;
        api.encFrame = reinterpret_cast<EncFrameProc>(mock::FindByName(library, "EncFrame"));
        api.initFrameEncoder = reinterpret_cast<InitFrameEncoderProc>(mock::FindByName(library, "InitFrameEncoder"));
        api.closeEncoder = reinterpret_cast<CloseEncoderProc>(mock::FindByName(library, "CloseEncoder"));
        ASSERT_NE(api.encFrame, nullptr);
        ASSERT_NE(api.initFrameEncoder, nullptr);
        ASSERT_NE(api.closeEncoder, nullptr);
    }
    void TearDown() override {
        if (library != nullptr) {
            api.closeEncoder();
            mock::ReleaseModule(library);
        }
    }
    void *library = nullptr;
    Exports api;
    BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
    std::vector<uint8_t> source = std::vector<uint8_t>(176 * 144 * 3, 0x80);
    std::vector<uint8_t> output = std::vector<uint8_t>(65536, 0);  // no '!': no report
};

// The current folder holds both default mock modules, the library's folder
// none: a bare-name search that looked here would start the run.
TEST_F(ModuleSearch, CurrentFolderModuleIsNotLoaded) {
    ASSERT_TRUE(FileExists(QELENC_MODULE_H263)) << "run in a folder holding the mock modules";
    ASSERT_TRUE(FileExists(QELENC_MODULE_TMSL));
    Load(QELENC_LIBRARY_ALONE);
    for (uint32_t codec : {QELENC_CODEC_H263, QELENC_CODEC_TMSL}) {
        SCOPED_TRACE(codec);
        BITMAPINFOHEADER outputHeader = testing_support::OutputHeader(codec);
#if !defined(_WIN32)
        testing::internal::CaptureStderr();
#endif
        EXPECT_EQ(api.initFrameEncoder(&input, &outputHeader), -1);
        EXPECT_EQ(api.encFrame(&input, &outputHeader, source.data(), output.data(), 1), -1);
#if !defined(_WIN32)
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot load"), std::string::npos);
#endif
        EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_H263));
        EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_TMSL));
    }
}

// The current folder holds modules without ENC_Frame, which cannot start a
// run; the library's folder the default ones, which can.
TEST_F(ModuleSearch, BesideTheLibraryWinsOverTheCurrentFolder) {
    ASSERT_TRUE(FileExists(QELENC_MODULE_TMSL)) << "run in a folder holding other mock modules";
    const std::string here = Join(CurrentFolder(), QELENC_MODULE_TMSL);
    const std::string beside = Join(QELENC_LAYOUT_BESIDE, QELENC_MODULE_TMSL);
    Load(QELENC_LIBRARY_BESIDE);
    BITMAPINFOHEADER outputHeader = testing_support::OutputHeader(QELENC_CODEC_TMSL);
    EXPECT_EQ(api.encFrame(&input, &outputHeader, source.data(), output.data(), 1), QELENC_KEY_FRAME);
    EXPECT_TRUE(mock::ModuleIsLoaded(beside.c_str())) << beside;
    EXPECT_FALSE(mock::ModuleIsLoaded(here.c_str())) << here;

    // The same instance, reached by its full path: it saw the run start and
    // the frame.
    mock::MockHandle handle;
    handle.module = mock::LoadByName(beside.c_str());
    ASSERT_NE(handle.module, nullptr);
    auto getState = reinterpret_cast<mock::MockGetStateProc>(mock::FindByName(handle.module, "MockGetState"));
    ASSERT_NE(getState, nullptr);
    EXPECT_EQ(getState()->initCalls, 1);
    EXPECT_EQ(getState()->frameCalls, 1);
    EXPECT_EQ(api.closeEncoder(), 0);
    EXPECT_EQ(getState()->finishCalls, 1);
    mock::ReleaseModule(handle.module);
}

} // namespace
