// The built library loaded by name, as a host loads it.
#include <gtest/gtest.h>

#include <qelenc/context.h>
#include <qelenc/encoder.h>

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "frames.h"
#include "mock_access.h"

namespace {

#if defined(_WIN32)
// Loads the built library by name at run time and checks its exported names and ordinals, its
// Windows version resource, and one short encoding run through each of its two call styles. The
// fixture holds the library open for the length of a test; the tests resolve entry points from it
// by string and call them through the headers' procedure types. The two encoding tests also hold
// the mock codec module open, because the state it records is their view of what the library sent.
// That fixes their order: open the mock, encode, close the encoder, read the state, then close the
// mock.
constexpr const char *kLibrary = "QELENC32.DLL";
#else
constexpr const char *kLibrary = "libqelenc32.so";
#endif

// The address comes back untyped, so each caller must cast it to the procedure type that belongs
// to that name; the compiler cannot catch a mismatch.
void *Find(void *library, const char *name) { return mock::FindByName(library, name); }

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
        // the handle without checking it again.
        library = mock::LoadByName(kLibrary);
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override { mock::ReleaseModule(library); }

    // The multi-level mock, answering every frame with `bytes`.
    static mock::MockHandle OpenModuleAnswering(uint16_t bytes) {
        mock::MockHandle handle = mock::OpenMock(QELENC_MODULE_TMSL);
        // A failed open is passed on with its null state, since ASSERT macros work only in
        // functions returning void. Each caller therefore asserts on the state first.
        if (handle.state != nullptr) {
            handle.state->defaultResult = bytes;
        }
        return handle;
    }

    void *library = nullptr;
};

TEST_F(LibraryTest, ExportsTheFiveEntryPointsAndTheContextApi) {
    for (const char *name : {"EncFrame", "SetEnc", "SetEncEx", "InitFrameEncoder", "CloseEncoder", "qelenc_context_new",
                             "qelenc_context_free", "qelenc_set_enc", "qelenc_set_enc_ex", "qelenc_init_frame_encoder",
                             "qelenc_enc_frame", "qelenc_close_encoder", "qelenc_set_report_path", "qelenc_get_frame_result",
                             "qelenc_set_codec_options", "qelenc_last_error", "qelenc_read_coded_frame"}) {
        // EXPECT rather than ASSERT, so that one missing name does not hide the others.
        EXPECT_NE(Find(library, name), nullptr) << name;
    }
    // Internal names stay hidden.
    EXPECT_EQ(Find(library, "StartRun"), nullptr);
    EXPECT_EQ(Find(library, "_ZN6qelenc3api7EndRunEv"), nullptr);
}

#if defined(_WIN32)
TEST_F(LibraryTest, OrdinalsTwoToEighteenNameTheSameEntries) {
    HMODULE module = static_cast<HMODULE>(library);
    const struct {
        int ordinal;
        const char *name;
    } exports[] = {{2, "EncFrame"},
                   {3, "SetEnc"},
                   {4, "SetEncEx"},
                   {5, "InitFrameEncoder"},
                   {6, "CloseEncoder"},
                   {7, "qelenc_context_new"},
                   {8, "qelenc_context_free"},
                   {9, "qelenc_set_enc"},
                   {10, "qelenc_set_enc_ex"},
                   {11, "qelenc_init_frame_encoder"},
                   {12, "qelenc_enc_frame"},
                   {13, "qelenc_close_encoder"},
                   {14, "qelenc_set_report_path"},
                   {15, "qelenc_get_frame_result"},
                   {16, "qelenc_set_codec_options"},
                   {17, "qelenc_last_error"},
                   {18, "qelenc_read_coded_frame"}};
    for (const auto &e : exports) {
        // MAKEINTRESOURCEA puts the number where the name pointer goes, and GetProcAddress then
        // looks up by ordinal instead of by string.
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byOrdinal, nullptr) << e.ordinal;
        // Two failed lookups would compare equal as null, so this check needs the non-null one
        // before it.
        EXPECT_EQ(byOrdinal, GetProcAddress(module, e.name)) << e.name;
    }
    // The neighbours on both sides of the range must be free, so an export added at either end
    // shows up here.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(19)), nullptr);
    // 32-bit stdcall decoration appends the argument bytes: five 4-byte arguments give @20, and
    // the context as a sixth gives @24. Hosts look up the plain names, so the decorated ones must
    // not be exported.
    EXPECT_EQ(GetProcAddress(module, "EncFrame@20"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "qelenc_enc_frame@24"), nullptr);
}

std::string VersionString(const std::vector<char> &info, const char *key) {
    char *value = nullptr;
    UINT length = 0;
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
    // The value pointer leads into the info block, so the string is copied out before returning. A
    // key absent from this one language table yields an empty string, which fails the comparison
    // in the caller.
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &length)) {
        return "";
    }
    return std::string(value);
}

TEST_F(LibraryTest, VersionResource) {
    char path[MAX_PATH];
    // Asking the loaded module for its path makes sure that the resource read is that of the very
    // file under test.
    ASSERT_GT(GetModuleFileNameA(static_cast<HMODULE>(library), path, MAX_PATH), 0u);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // The root block gives a pointer into info, which must outlive it.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
    EXPECT_EQ(VersionString(info, "FileDescription"), "qelenc32");
    EXPECT_EQ(VersionString(info, "InternalName"), "qelenc32");
    EXPECT_EQ(VersionString(info, "OriginalFilename"), "qelenc32.dll");
    EXPECT_EQ(VersionString(info, "ProductName"), "qelenc32.dll");
}
#endif

// A host's first frame through the library and the mock module.
TEST_F(LibraryTest, EncodesAFrameThroughTheModule) {
    mock::MockHandle mockModule = OpenModuleAnswering(321);
    ASSERT_NE(mockModule.state, nullptr);
    auto encFrame = reinterpret_cast<EncFrameProc>(Find(library, "EncFrame"));
    auto closeEncoder = reinterpret_cast<CloseEncoderProc>(Find(library, "CloseEncoder"));
    ASSERT_NE(encFrame, nullptr);
    ASSERT_NE(closeEncoder, nullptr);

    BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = testing_support::OutputHeader(QELENC_CODEC_TMSL);
    // 176 * 3 = 528 bytes a row is already a multiple of four, so the bitmap rows need no padding.
    std::vector<uint8_t> source(176 * 144 * 3, 0xFF);
    std::vector<uint8_t> buffer(QELENC_OUTPUT_BUFFER_BYTES, 0);  // no '!': the report file is the statistics tests' alone
    // No init call comes first: EncFrame starts the run itself. The opening frame is a key frame
    // although its step is 1, and the same call repeated gives a delta frame.
    EXPECT_EQ(encFrame(&input, &output, source.data(), buffer.data(), 1), QELENC_KEY_FRAME);
    EXPECT_EQ(output.biSizeImage, 321u);
    EXPECT_EQ(encFrame(&input, &output, source.data(), buffer.data(), 1), 0);
    EXPECT_EQ(mockModule.state->frameCalls, 2);
    // White converts to luma 255 in the module's buffer.
    EXPECT_EQ(mockModule.state->bufferA.planes.y[0], 255);
    EXPECT_EQ(closeEncoder(), 0);
    EXPECT_EQ(mockModule.state->finishCalls, 1);
    mock::CloseMock(mockModule);
}

// The same through a context of the host's own: the default context's run
// and the module's frames are its alone.
TEST_F(LibraryTest, EncodesAFrameThroughAContext) {
    mock::MockHandle mockModule = OpenModuleAnswering(123);
    ASSERT_NE(mockModule.state, nullptr);
    auto contextNew = reinterpret_cast<qelenc_context_new_proc>(Find(library, "qelenc_context_new"));
    auto contextFree = reinterpret_cast<qelenc_context_free_proc>(Find(library, "qelenc_context_free"));
    auto setEnc = reinterpret_cast<qelenc_set_enc_proc>(Find(library, "qelenc_set_enc"));
    auto encFrame = reinterpret_cast<qelenc_enc_frame_proc>(Find(library, "qelenc_enc_frame"));
    auto closeEncoder = reinterpret_cast<qelenc_close_encoder_proc>(Find(library, "qelenc_close_encoder"));
    auto setReportPath = reinterpret_cast<qelenc_set_report_path_proc>(Find(library, "qelenc_set_report_path"));
    ASSERT_TRUE(contextNew && contextFree && setEnc && encFrame && closeEncoder && setReportPath);

    qelenc_context *context = contextNew();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(setReportPath(context, nullptr), QELENC_OK);
    // Set before the first frame; the 14 must turn up as the quantiser in the parameters of the
    // module's first call.
    EXPECT_EQ(setEnc(context, 14, 0, 0, 0, 0), QELENC_OK);
    BITMAPINFOHEADER input = testing_support::InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = testing_support::OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(176 * 144 * 3, 0xFF);
    std::vector<uint8_t> buffer(QELENC_OUTPUT_BUFFER_BYTES, 0);
    EXPECT_EQ(encFrame(context, &input, &output, source.data(), buffer.data(), 1), QELENC_KEY_FRAME);
    EXPECT_EQ(output.biSizeImage, 123u);
    EXPECT_EQ(mockModule.state->calls[0].params.quantiser, 14);
    EXPECT_EQ(mockModule.state->bufferA.planes.y[0], 255);
    // The run is closed while the context still exists, and the finish count is read before the
    // mock handle goes.
    EXPECT_EQ(closeEncoder(context), QELENC_OK);
    EXPECT_EQ(mockModule.state->finishCalls, 1);
    contextFree(context);
    mock::CloseMock(mockModule);
}

} // namespace
