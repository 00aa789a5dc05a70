// The reference codec modules called directly, as the library calls them,
// with the level headers a hostile caller could write; on Windows loaded
// by full path as the library loads them (their libav* DLLs looked up beside
// them) and checked for their version resource.
#include <gtest/gtest.h>

#include <qelenc/codec_module.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

#if defined(_WIN32)
// The altered search takes a full path with its drive.
void *Open(const char *path) {
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    return reinterpret_cast<void *>(LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}
void *Find(void *handle, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void Close(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void *Open(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void *Find(void *handle, const char *name) { return dlsym(handle, name); }
void Close(void *handle) { dlclose(handle); }
#endif

struct Module {
    void *handle = nullptr;
    ENC_InitProc init = nullptr;
    ENC_FrameProc frame = nullptr;
    ENC_FinishProc finish = nullptr;

    explicit Module(const char *path) {
        handle = Open(path);
        if (handle != nullptr) {
            init = reinterpret_cast<ENC_InitProc>(Find(handle, "ENC_Init"));
            frame = reinterpret_cast<ENC_FrameProc>(Find(handle, "ENC_Frame"));
            finish = reinterpret_cast<ENC_FinishProc>(Find(handle, "ENC_Finish"));
        }
    }
    ~Module() {
        if (handle != nullptr) {
            Close(handle);
        }
    }
};

CodecParams Block(int width, int height, uint16_t sizeClass) {
    CodecParams params{};
    params.width = static_cast<int16_t>(width);
    params.height = static_cast<int16_t>(height);
    params.codecConstant = 12;
    params.sizeClass = sizeClass;
    params.optionC = 30;
    params.quantiser = 8;
    params.planesA = &params.planeSetA;
    params.planesB = &params.planeSetB;
    return params;
}

// Fills the picture of a plane set: a gradient plus `noise` of random detail.
void Paint(const PlaneSet &planes, int width, int height, int lumaStride, int chromaStride, int noise) {
    std::mt19937 random(7);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            planes.y[r * lumaStride + c] = static_cast<uint8_t>((r + c) / 3 + (noise ? random() % noise : 0));
        }
    }
    for (int r = 0; r < height / 2; ++r) {
        std::memset(planes.u + r * chromaStride, 100, static_cast<size_t>(width / 2));
        std::memset(planes.v + r * chromaStride, 150, static_cast<size_t>(width / 2));
    }
}

constexpr uint8_t kSentinel = 0xC7;

TEST(MultiLevelModule, HostileLevelHeadersAreReadAsDocumented) {
    Module m(QELENC_ENCTM);
    ASSERT_NE(m.init, nullptr);
    CodecParams params = Block(176, 144, 1);
    ASSERT_EQ(m.init(&params), 0);
    Paint(params.planeSetA, 176, 144, 176, 88, 0);
    const struct {
        const char *name;
        std::vector<uint8_t> header;
        int levels;       // in the returned table
        int codedLevels;  // with data
    } cases[] = {
        {"marker 0: one level at the block's quantiser", {0}, 1, 1},
        {"no levels", {0x80}, 0, 0},
        {"15 levels read as 12", {0x8F, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 12, 12},
        {"127 levels read as 12", {0xFF, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 12, 12},
        {"quantisers 0, 31 and 200 limited to 1..31", {0x83, 0, 31, 200}, 3, 3},
        {"every level skipped", {0x83, 30, 30, 30}, 3, 0},
        {"the base-rate layout", {0x03, 6, 30, 10}, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer(70000, kSentinel);
        std::memcpy(buffer.data(), c.header.data(), c.header.size());
        const uint16_t result = m.frame(&params, buffer.data(), 0);
        ASSERT_NE(result, 0xFFFF);
        ASSERT_GE(result, 1);
        EXPECT_EQ(buffer[0], c.levels + 2);
        size_t at = 1;
        int coded = 0;
        for (int i = 0; i < c.levels; ++i) {
            ASSERT_LE(at + 2, result);
            const size_t length = buffer[at] | (buffer[at + 1] << 8);
            coded += length > 0 ? 1 : 0;
            at += 2 + length;
        }
        EXPECT_EQ(at, result);  // the table accounts for every byte returned
        EXPECT_EQ(coded, c.codedLevels);
        for (size_t i = result; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], kSentinel) << "byte " << i << " written past the frame";
        }
    }
    m.finish();
    std::vector<uint8_t> buffer(16, 0x81);
    EXPECT_EQ(m.frame(&params, buffer.data(), 1), 0xFFFF);  // no run: failure, nothing written
    EXPECT_EQ(buffer[0], 0x81);
}

TEST(H263Module, FrameTooLargeFailsAndWritesNothing) {
    Module m(QELENC_EN263);
    ASSERT_NE(m.init, nullptr);
    CodecParams params = Block(352, 288, 2);
    ASSERT_EQ(m.init(&params), 0);
    Paint(params.planeSetA, 352, 288, 384, 192, 256);  // noise: far past 64 KB at quantiser 1
    params.quantiser = 1;
    std::vector<uint8_t> buffer(70000, kSentinel);
    EXPECT_EQ(m.frame(&params, buffer.data(), 0), 0xFFFF);
    EXPECT_EQ(buffer[0], kSentinel);
    // A coarser key-frame pass over the same picture fits.
    params.quantiser = 31;
    const uint16_t result = m.frame(&params, buffer.data(), 0);
    EXPECT_LT(result, 65535);
    EXPECT_GT(result, 0);
    EXPECT_EQ(buffer[result], kSentinel);
    m.finish();
}

#if defined(_WIN32)
std::string VersionString(const std::vector<char> &info, const char *key) {
    char *value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) || length == 0) {
        return "";
    }
    return std::string(value, strnlen(value, length));
}

TEST(ModuleFiles, CarryTheirVersionResource) {
    const struct {
        const char *path, *file, *internal;
    } cases[] = {{QELENC_EN263, "EN263_32.DLL", "EN263_32"}, {QELENC_ENCTM, "ENCTM_32.DLL", "ENCTM_32"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(c.path, &ignored);
        ASSERT_GT(size, 0u);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(c.path, 0, size, info.data()));
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
        EXPECT_EQ(VersionString(info, "OriginalFilename"), c.file);
        EXPECT_EQ(VersionString(info, "InternalName"), c.internal);
        EXPECT_EQ(VersionString(info, "FileVersion"), "2.0.0.1");
        EXPECT_EQ(VersionString(info, "ProductName"), "qelenc32.dll");
        EXPECT_EQ(VersionString(info, "ProductVersion"), "2.0.0.0");
    }
}
#endif

} // namespace
