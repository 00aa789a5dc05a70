// A host that ships the library and its modules in a folder whose name the
// ANSI code page cannot spell, or whose path passes MAX_PATH: the library
// finds the modules beside itself and codes a frame. Each case copies the
// built library and the default mock modules into a folder of its own under
// QELENC_WIDE_ROOT; the test runs in a folder without modules, and no
// module lies beside it.
#include <gtest/gtest.h>

#include <qelenc/encoder.h>

#include <windows.h>

#include <string>
#include <vector>

#include "frames.h"
#include "mock_access.h"

namespace {

// Long enough that three of them pass MAX_PATH from any root, short enough
// for one folder name (255 characters).
const std::wstring kLongName(100, L'x');

struct Layout {
    const char *name;
    std::vector<std::wstring> folders;  // nested, below QELENC_WIDE_ROOT
};

const Layout kLayouts[] = {
    {"non-ASCII folder", {L"vid\u00e9o \u03a9mega"}},
    {"path past MAX_PATH", {L"long", kLongName + L"1", kLongName + L"2", kLongName + L"3"}},
    {"non-ASCII path past MAX_PATH", {L"\u03a9", kLongName + L"\u00e9", kLongName + L"\u03a9", kLongName}},
};

std::wstring Widen(const char *text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::wstring Backslashed(std::wstring path) {
    for (wchar_t &c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

// The form in which every file call takes a path of any length.
std::wstring Unbounded(const std::wstring &path) { return L"\\\\?\\" + path; }

// The path as a host hands it to LoadLibrary: plain while it fits MAX_PATH.
std::wstring HostForm(const std::wstring &path) { return path.size() < MAX_PATH ? path : Unbounded(path); }

// The path without a \\?\ before it.
std::wstring Plain(const std::wstring &path) {
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

std::string Narrow(const std::wstring &wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length - 1));
    return text;
}

std::wstring ModulePath(HMODULE module) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size())));
    return path;
}

// The layout's folder, made where missing, holding the library and both mock modules.
std::wstring MakeFolder(const Layout &layout) {
    std::wstring folder = Backslashed(Widen(QELENC_WIDE_ROOT));
    for (const std::wstring &name : layout.folders) {
        folder += L"\\" + name;
        CreateDirectoryW(Unbounded(folder).c_str(), nullptr);
    }
    const char *files[][2] = {{QELENC_LIBRARY, "QELENC32.DLL"},
                              {QELENC_MOCK_H263, QELENC_MODULE_H263},
                              {QELENC_MOCK_TMSL, QELENC_MODULE_TMSL}};
    for (const auto &file : files) {
        const std::wstring from = Backslashed(Widen(file[0]));
        const std::wstring to = folder + L"\\" + Widen(file[1]);
        EXPECT_TRUE(CopyFileW(from.c_str(), Unbounded(to).c_str(), FALSE)) << file[0] << " " << GetLastError();
    }
    return folder;
}

class WideFolder : public ::testing::TestWithParam<Layout> {};

TEST_P(WideFolder, ModulesBesideTheLibraryStartARunAndCodeAFrame) {
    const std::wstring folder = MakeFolder(GetParam());
    if (GetParam().folders.size() > 1) {
        ASSERT_GE(folder.size() + 1 + lstrlenA(QELENC_MODULE_H263), static_cast<size_t>(MAX_PATH));
    }
    HMODULE library = LoadLibraryW(HostForm(folder + L"\\QELENC32.DLL").c_str());
    ASSERT_NE(library, nullptr) << GetLastError();
    auto initFrameEncoder = reinterpret_cast<InitFrameEncoderProc>(mock::FindByName(library, "InitFrameEncoder"));
    auto encFrame = reinterpret_cast<EncFrameProc>(mock::FindByName(library, "EncFrame"));
    auto closeEncoder = reinterpret_cast<CloseEncoderProc>(mock::FindByName(library, "CloseEncoder"));
    ASSERT_NE(initFrameEncoder, nullptr);
    ASSERT_NE(encFrame, nullptr);
    ASSERT_NE(closeEncoder, nullptr);

    const struct {
        uint32_t codec;
        const char *module;
    } codecs[] = {{QELENC_CODEC_H263, QELENC_MODULE_H263}, {QELENC_CODEC_TMSL, QELENC_MODULE_TMSL}};
    for (const auto &codec : codecs) {
        SCOPED_TRACE(codec.module);
        const BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = testing_support::OutputHeader(codec.codec);
        std::vector<uint8_t> source(176 * 144 * 3, 0x80);
        std::vector<uint8_t> buffer(QELENC_OUTPUT_BUFFER_BYTES, 0);
        EXPECT_EQ(initFrameEncoder(&input, &output), QELENC_OK);
        EXPECT_EQ(encFrame(&input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);
        EXPECT_EQ(output.biSizeImage, 100u);  // what the mock module returns

        // The module that coded the frame is the copy beside the library.
        HMODULE module = GetModuleHandleA(codec.module);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(Narrow(Plain(ModulePath(module))), Narrow(folder + L"\\" + Widen(codec.module)));
        auto getState = reinterpret_cast<mock::MockGetStateProc>(mock::FindByName(module, "MockGetState"));
        ASSERT_NE(getState, nullptr);
        EXPECT_EQ(getState()->initCalls, 1);
        EXPECT_EQ(getState()->frameCalls, 1);
        EXPECT_EQ(closeEncoder(), QELENC_OK);
    }
    FreeLibrary(library);
}

INSTANTIATE_TEST_SUITE_P(Folders, WideFolder, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c != '\0'; ++c) {
                                 name += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ? *c : '_';
                             }
                             return name;
                         });

} // namespace
