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

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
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
    ENC_FinishParamsProc finishParams = nullptr;

    explicit Module(const char *path) {
        handle = Open(path);
        if (handle != nullptr) {
            init = reinterpret_cast<ENC_InitProc>(Find(handle, "ENC_Init"));
            frame = reinterpret_cast<ENC_FrameProc>(Find(handle, "ENC_Frame"));
            finish = reinterpret_cast<ENC_FinishProc>(Find(handle, "ENC_Finish"));
            finishParams = reinterpret_cast<ENC_FinishParamsProc>(Find(handle, "ENC_FinishParams"));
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

// The modules' two layouts: padded rows and the level byte 0 for the H.263
// module; unpadded rows and a two-level header for the multi-level one.
struct Kind {
    const char *name;
    const char *path;
    int lumaPad, chromaPad;
    std::vector<uint8_t> Header(int quantiser) const {
        return lumaPad > 0 ? std::vector<uint8_t>{0}
                           : std::vector<uint8_t>{0x82, static_cast<uint8_t>(quantiser),
                                                  static_cast<uint8_t>(quantiser + 6)};
    }
};
const Kind kKinds[] = {{"H.263", QELENC_EN263, 32, 16}, {"multi-level", QELENC_ENCTM, 0, 0}};

// One block's run: its size, quantiser and picture seed, and the bytes of
// each frame it coded (a frame that failed is empty).
struct BlockRun {
    int width, height;
    uint16_t sizeClass;
    int quantiser;
    int seed;
    CodecParams params{};
    std::vector<std::vector<uint8_t>> frames;
};

constexpr int kRunFrames = 6;

BlockRun NewRun(int width, int height, uint16_t sizeClass, int quantiser, int seed) {
    BlockRun run{width, height, sizeClass, quantiser, seed, {}, {}};
    run.params = Block(width, height, sizeClass);
    run.params.quantiser = static_cast<int16_t>(quantiser);
    return run;
}

// ENC_Init for the run's block where it now lies, its plane pointers at its
// own plane sets.
int16_t StartRun(const Module &m, BlockRun &run) {
    run.params.planesA = &run.params.planeSetA;
    run.params.planesB = &run.params.planeSetB;
    return m.init(&run.params);
}

// Picture `index` of a run: its gradient moves a pixel a frame over detail
// of the run's own seed.
void PaintFrame(BlockRun &run, const Kind &kind, int index) {
    const int lumaStride = run.width + kind.lumaPad, chromaStride = run.width / 2 + kind.chromaPad;
    std::mt19937 random(static_cast<unsigned>(run.seed));
    const PlaneSet &planes = *run.params.planesA;
    for (int r = 0; r < run.height; ++r) {
        for (int c = 0; c < run.width; ++c) {
            planes.y[r * lumaStride + c] = static_cast<uint8_t>((r + c + index) * run.seed / 5 + random() % 24);
        }
    }
    for (int r = 0; r < run.height / 2; ++r) {
        std::memset(planes.u + r * chromaStride, 90 + run.seed, static_cast<size_t>(run.width / 2));
        std::memset(planes.v + r * chromaStride, 160 - run.seed, static_cast<size_t>(run.width / 2));
    }
}

// Calls ENC_Frame for the run's next frame (the first a key frame), its
// bytes into run.frames; the picture is what the planes hold.
void CallFrame(const Module &m, const Kind &kind, BlockRun &run) {
    const int index = static_cast<int>(run.frames.size());
    std::vector<uint8_t> buffer(70000, 0);
    const std::vector<uint8_t> header = kind.Header(run.quantiser);
    std::memcpy(buffer.data(), header.data(), header.size());
    const uint16_t size = m.frame(&run.params, buffer.data(), index == 0 ? 0 : 1);
    buffer.resize(size == 0xFFFF ? 0 : size);
    run.frames.push_back(buffer);
}

// Paints the run's next picture and codes it.
void CodeNextFrame(const Module &m, const Kind &kind, BlockRun &run) {
    PaintFrame(run, kind, static_cast<int>(run.frames.size()));
    CallFrame(m, kind, run);
}

std::vector<BlockRun> ThreeRuns() {
    return {NewRun(176, 144, 1, 6, 3), NewRun(352, 288, 2, 11, 7), NewRun(128, 96, 0, 4, 5)};
}

// Each block's frames coded alone, from ENC_Init to ENC_FinishParams.
std::vector<BlockRun> CodedAlone(const Module &m, const Kind &kind) {
    std::vector<BlockRun> runs = ThreeRuns();
    for (BlockRun &run : runs) {
        EXPECT_EQ(StartRun(m, run), 0);
        for (int i = 0; i < kRunFrames; ++i) {
            CodeNextFrame(m, kind, run);
        }
        m.finishParams(&run.params);
    }
    return runs;
}

void ExpectSameFrames(const std::vector<BlockRun> &alone, const std::vector<BlockRun> &together) {
    ASSERT_EQ(alone.size(), together.size());
    for (size_t b = 0; b < alone.size(); ++b) {
        ASSERT_EQ(together[b].frames.size(), alone[b].frames.size());
        for (size_t f = 0; f < alone[b].frames.size(); ++f) {
            ASSERT_FALSE(alone[b].frames[f].empty()) << "block " << b << " frame " << f;
            EXPECT_EQ(together[b].frames[f], alone[b].frames[f]) << "block " << b << " frame " << f;
        }
    }
}

// The picture start codes in a module's output: 22 bits 0000 0000 0000 0000
// 1000 00, byte-aligned at the start of every picture libavcodec writes.
int PictureStarts(const std::vector<uint8_t> &bytes) {
    int count = 0;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && (bytes[i + 2] & 0xFC) == 0x80) {
            ++count;
        }
    }
    return count;
}

// Under frame pairing each coded frame carries the held picture in front of
// its own, also when the held picture is the same as the one before (a still
// scene): a repeated picture is a picture all the same.
TEST(Modules, EveryHeldPictureIsCodedAlsoWhenItRepeats) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Module m(kind.path);
        ASSERT_NE(m.init, nullptr);
        BlockRun run = NewRun(176, 144, 1, 8, 3);
        run.params.framePairing = 1;
        ASSERT_EQ(StartRun(m, run), 0);
        const int levels = static_cast<int>(kind.Header(run.quantiser).size() > 1 ? 2 : 1);
        CodeNextFrame(m, kind, run);
        EXPECT_EQ(PictureStarts(run.frames.back()), levels);
        for (int pair = 0; pair < 3; ++pair) {
            SCOPED_TRACE(pair);
            const PlaneSet current = *run.params.planesA;
            *run.params.planesA = *run.params.planesB;
            PaintFrame(run, kind, 1);  // the same held picture every time
            *run.params.planesA = current;
            PaintFrame(run, kind, 2 + pair);
            run.params.heldStep = 1;
            run.params.frameStep = 2;
            CallFrame(m, kind, run);
            EXPECT_EQ(PictureStarts(run.frames.back()), 2 * levels);
        }
        m.finishParams(&run.params);
    }
}

// Three blocks of different sizes open at once, their frames coded in turn
// and each on a thread of its own, give each block the bytes it gets alone.
TEST(Modules, BlocksCodedTogetherGiveTheBytesOfEachAlone) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Module m(kind.path);
        ASSERT_NE(m.finishParams, nullptr);
        const std::vector<BlockRun> alone = CodedAlone(m, kind);

        std::vector<BlockRun> interleaved = ThreeRuns();
        for (BlockRun &run : interleaved) {
            ASSERT_EQ(StartRun(m, run), 0);
        }
        for (int i = 0; i < kRunFrames; ++i) {
            for (BlockRun &run : interleaved) {
                CodeNextFrame(m, kind, run);
            }
        }
        for (BlockRun &run : interleaved) {
            m.finishParams(&run.params);
        }
        ExpectSameFrames(alone, interleaved);

        std::vector<BlockRun> threaded = ThreeRuns();
        std::vector<int16_t> started(threaded.size(), -9);
        std::vector<std::thread> threads;
        for (size_t b = 0; b < threaded.size(); ++b) {
            threads.emplace_back([&, b] {
                started[b] = StartRun(m, threaded[b]);
                for (int i = 0; i < kRunFrames; ++i) {
                    CodeNextFrame(m, kind, threaded[b]);
                }
                m.finishParams(&threaded[b].params);
            });
        }
        for (std::thread &t : threads) {
            t.join();
        }
        EXPECT_EQ(started, std::vector<int16_t>(threaded.size(), 0));
        ExpectSameFrames(alone, threaded);
    }
}

// ENC_FinishParams ends its own block only; ENC_Finish, which a library
// that holds one run at a time calls, ends every open block.
TEST(Modules, FinishingEndsTheBlocksItNames) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        Module m(kind.path);
        const std::vector<BlockRun> alone = CodedAlone(m, kind);
        std::vector<BlockRun> runs = ThreeRuns();
        for (BlockRun &run : runs) {
            ASSERT_EQ(StartRun(m, run), 0);
            CodeNextFrame(m, kind, run);
        }
        // An ended block's frame buffers are gone: nothing paints them.
        m.finishParams(&runs[0].params);
        CallFrame(m, kind, runs[0]);
        CodeNextFrame(m, kind, runs[1]);
        CodeNextFrame(m, kind, runs[2]);
        EXPECT_TRUE(runs[0].frames[1].empty()) << "a frame of an ended block";
        EXPECT_EQ(runs[1].frames[1], alone[1].frames[1]);
        EXPECT_EQ(runs[2].frames[1], alone[2].frames[1]);
        m.finish();
        for (BlockRun &run : runs) {
            CallFrame(m, kind, run);
            EXPECT_TRUE(run.frames[2].empty()) << "a frame after ENC_Finish";
        }
    }
}

// QELENC_CODEC_OPTIONS for as long as it lives (null: unset).
class ScopedOptions {
public:
    explicit ScopedOptions(const char *value) { Set(value); }
    ~ScopedOptions() { Set(nullptr); }

private:
    static void Set(const char *value) {
#if defined(_WIN32)
        SetEnvironmentVariableA("QELENC_CODEC_OPTIONS", value);
#else
        if (value != nullptr) {
            setenv("QELENC_CODEC_OPTIONS", value, 1);
        } else {
            unsetenv("QELENC_CODEC_OPTIONS");
        }
#endif
    }
};

// The bytes of a short run under the variable's `options`; empty when
// ENC_Init refuses them.
std::vector<uint8_t> RunBytes(const Kind &kind, const char *options) {
    ScopedOptions set(options);
    Module m(kind.path);
    BlockRun run = NewRun(176, 144, 1, 8, 3);
    if (StartRun(m, run) != 0) {
        return {};
    }
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3; ++i) {
        CodeNextFrame(m, kind, run);
        bytes.insert(bytes.end(), run.frames.back().begin(), run.frames.back().end());
    }
    m.finishParams(&run.params);
    return bytes;
}

// Options ENC_Init refuses, each with the message it leaves (stderr; on
// Windows the debug output, which the test does not read).
TEST(Modules, RefusedOptionsFailTheStartWithAMessage) {
    const struct {
        const char *options;
        const char *message;
    } cases[] = {
        {"bogus=1", "unknown codec option \"bogus\""},
        {"preset=fast:trellis=1:no_such_option=2", "unknown codec option \"no_such_option\""},
        {"trellis=many", "bad value \"many\" for codec option \"trellis\""},
        {"mbd=sometimes", "bad value \"sometimes\" for codec option \"mbd\""},
        {"preset=veryslow", "unknown preset \"veryslow\""},
        {"trellis", "QELENC_CODEC_OPTIONS does not read as key=value"},
        {"g=12", "codec option \"g\" is the module's own"},
        {"strict=normal", "codec option \"strict\" is the module's own"},
        {"qmin=1", "codec option \"qmin\" is the module's own"},
        {"preset=slow:obmc=1", "codec option \"obmc\" is the module's own"},
        {"flags=+mv4", "codec option \"flags\" is the module's own"},
        {"video_size=64x64", "codec option \"video_size\" is the module's own"},
        {"mbd=rd:trellis=1:mpv_flags=+cbp_rd+qp_rd", "codec option \"mpv_flags=+cbp_rd+qp_rd\" sets qp_rd"},
        {"preset=slow:profile=advanced", "profile \"advanced\" is refused"},
        {"profile=annexf", "unknown profile \"annexf\" (baseline or advanced)"},
    };
    for (const Kind &kind : kKinds) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.options);
            ScopedOptions set(c.options);
            Module m(kind.path);
            CodecParams params = Block(176, 144, 1);
#if !defined(_WIN32)
            testing::internal::CaptureStderr();
#endif
            EXPECT_LT(m.init(&params), 0);
#if !defined(_WIN32)
            const std::string said = testing::internal::GetCapturedStderr();
            const std::string line = std::string(kind.lumaPad > 0 ? "EN263_32: " : "ENCTM_32: ") + c.message;
            EXPECT_NE(said.find(line), std::string::npos) << said;
#endif
            std::vector<uint8_t> buffer = kind.Header(8);
            buffer.resize(70000);
            EXPECT_EQ(m.frame(&params, buffer.data(), 0), 0xFFFF);
            m.finishParams(&params);
        }
    }
}

// Options that ENC_Init takes: the default is medium, fast is not medium,
// an encoder option changes what a preset codes, and the baseline profile
// is what every preset codes.
TEST(Modules, OptionsChangeTheCoding) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<uint8_t> unset = RunBytes(kind, nullptr), empty = RunBytes(kind, ""),
                                   fast = RunBytes(kind, "preset=fast"), medium = RunBytes(kind, "preset=medium"),
                                   slow = RunBytes(kind, "preset=slow"),
                                   fastTrellis = RunBytes(kind, "preset=fast:trellis=1"),
                                   slowBaseline = RunBytes(kind, "preset=slow:profile=baseline"),
                                   fastMasked = RunBytes(kind, "preset=fast:lumi_mask=0.3:tcplx_mask=0.3");
        for (const std::vector<uint8_t> *bytes :
             {&unset, &empty, &fast, &medium, &slow, &fastTrellis, &slowBaseline, &fastMasked}) {
            ASSERT_FALSE(bytes->empty());
        }
        EXPECT_EQ(unset, medium);
        EXPECT_EQ(empty, medium);
        EXPECT_NE(fast, medium);
        EXPECT_NE(slow, medium);
        EXPECT_NE(fastTrellis, fast);
        EXPECT_EQ(slowBaseline, slow);
        // The masking options act through rate control alone: under the
        // library's fixed quantiser they code the same bytes.
        EXPECT_EQ(fastMasked, fast);
    }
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
        // The product is the project, at the file's own version (2.0.0.0
        // and "qelenc32.dll" are the library's alone).
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
        EXPECT_EQ(VersionString(info, "ProductName"), "qelenc32");
        EXPECT_EQ(VersionString(info, "ProductVersion"), "2.0.0.1");
        EXPECT_EQ(VersionString(info, "LegalCopyright"), "Copyright (c) 2026 the qelenc32 developers");
    }
}
#endif

} // namespace
