// Encoder contexts: runs on several contexts at once against the same runs
// one after another, the shared module and its load count, a context freed
// mid-run, the refusal of a second run by a module that holds one, the five
// exports from two threads, and the report path.
#include <gtest/gtest.h>

#include <qelenc/context.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "api/context.h"
#include "codec/module.h"
#include "frames.h"
#include "mock_access.h"
#include "palettes.h"
#include "unit_fixture.h"

namespace {

using testing_support::InputHeader;
using testing_support::OutputHeader;
using testing_support::ProcessStateTest;

// Size of each test's output buffer, and the bound EncodeStream checks before it copies coded
// bytes out of one.
constexpr size_t kOutputBytes = 65536;

// True when the file can be opened for reading. Nothing is read, so an empty file counts as
// existing.
bool FileExists(const char *path) {
    std::ifstream file(path, std::ios::binary);
    return file.good();
}

// A file that cannot be opened gives an empty string, so the tests' check for the report's first
// line also fails when no report was written.
std::string FileText(const char *path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One stream: its source, size, codec and mode.
enum class Mode { FixedQuantiser, OneRate, ChangedFramesOnly, ThreeLevels };

// `preview` reaches the library through the input header: StreamHeader turns it into
// biYPelsPerMeter. `mode` goes through ChooseMode before the first frame.
struct Stream {
    const char *name;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t codec;
    Mode mode;
    bool preview;
};

// What the host sees of each frame: the status, the size in the output
// header, the compressed bytes and the source buffer after the call (a
// preview writes into it).
struct Outcome {
    // EncodeStream appends to all four vectors once per frame, so one index means the same frame
    // in each. A refused frame keeps its place with an empty entry in `bytes`.
    std::vector<int16_t> results;
    std::vector<uint32_t> sizes;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::vector<uint8_t>> sources;
};

// With these two values frames 0, 10 and 20 pass 0 as the last argument of qelenc_enc_frame and
// the other 21 pass 1, so each stream has key frames in its middle as well as at its start.
constexpr int kFrames = 24;
constexpr int kKeyInterval = 10;

// The header of the stream's frames, with a colour table of its own when
// palettised.
std::vector<uint8_t> StreamHeader(const Stream &s, uint32_t seed) {
    BITMAPINFOHEADER header = InputHeader(s.width, s.height, s.bitCount, s.compression);
    // A nonzero biYPelsPerMeter in the input header is how a stream asks for the preview.
    header.biYPelsPerMeter = s.preview ? 1 : 0;
    // Only BI_RGB at 8 bits or fewer has a colour table. For the rest, 16-bit BI_RGB included, the
    // bytes are the bare header.
    if (s.compression != BI_RGB || s.bitCount > 8) {
        std::vector<uint8_t> bytes(sizeof header);
        std::memcpy(bytes.data(), &header, sizeof header);
        return bytes;
    }
    std::vector<testing_support::Bgr> colours;
    // Three bytes for each of the 2^bitCount colours: 3 << 4 is 48 bytes for 16 colours, 3 << 8 is
    // 768 bytes for 256. The seed is the stream's own, so both runs of a stream get the same
    // table.
    const std::vector<uint8_t> random = testing_support::RandomBytes(3u << s.bitCount, seed);
    for (size_t k = 0; k + 2 < random.size(); k += 3) {
        colours.push_back({random[k], random[k + 1], random[k + 2]});
    }
    return testing_support::PaletteHeader(header, testing_support::ColourTable(colours));
}

// Returns void because ASSERT_EQ can only be used in a void function. The rate arrays have one
// entry per level, matching the level count passed with them.
void ChooseMode(qelenc_context *context, Mode mode) {
    const int16_t oneRate[] = {64};
    const int16_t threeRates[] = {32, 64, 128};
    switch (mode) {
    // A positive first argument is the quantiser itself. A negative one would choose a constant
    // bit rate, as NewContextHasTheLoadValues shows with -6000.
    case Mode::FixedQuantiser: ASSERT_EQ(qelenc_set_enc(context, 9, 0, 0, 0, 0), 0); break;
    case Mode::OneRate: ASSERT_EQ(qelenc_set_enc_ex(context, 1, oneRate, 0, 0, 0, 0, 0, 15.0f, 0), 0); break;
    case Mode::ChangedFramesOnly:
        // Differs from OneRate in the last argument only: 2 in place of 0 turns on the
        // changed-frames-only mode.
        ASSERT_EQ(qelenc_set_enc_ex(context, 1, oneRate, 0, 0, 0, 0, 0, 15.0f, 2), 0);
        break;
    case Mode::ThreeLevels: ASSERT_EQ(qelenc_set_enc_ex(context, 3, threeRates, 0, 0, 0, 0, 0, 15.0f, 0), 0); break;
    }
}

// The whole stream on a context of its own. Frames repeat in threes, so that
// static-frame detection finds unchanged ones.
void EncodeStream(const Stream &s, uint32_t seed, Outcome *outcome) {
    // Everything this function changes is its own context, its local buffers and `*outcome`, which
    // lets the same function run alone or on a thread. The result goes out through a pointer
    // because the ASSERT macros need a void function.
    qelenc_context *context = qelenc_context_new();
    ASSERT_NE(context, nullptr);
    // A new context starts with the process-wide report path. Null turns the report off, so
    // streams running at once do not share a report file.
    ASSERT_EQ(qelenc_set_report_path(context, nullptr), QELENC_OK);
    ChooseMode(context, s.mode);
    std::vector<uint8_t> header = StreamHeader(s, seed);
    // Points into the storage of `header`, which must therefore neither be resized nor go away
    // before the last frame. The colour table, if there is one, follows the header in the same
    // block.
    BITMAPINFOHEADER *input = reinterpret_cast<BITMAPINFOHEADER *>(header.data());
    BITMAPINFOHEADER output = OutputHeader(s.codec);
    std::vector<uint8_t> buffer(kOutputBytes);
    // There is no separate start call: the first qelenc_enc_frame starts the run from the two
    // headers.
    for (int f = 0; f < kFrames; ++f) {
        // f / 3 gives frames 0 to 2 one seed, frames 3 to 5 the next, and so on up to 7 for frames
        // 21 to 23. For stream seed 2 these are 2000 to 2007, so no two streams share a picture
        // seed. The buffer is made anew for each frame because a preview writes into it, and the
        // repeat would otherwise start from changed pixels.
        std::vector<uint8_t> source =
            testing_support::RandomBytes(testing_support::SourceBytes(*input), seed * 1000 + static_cast<uint32_t>(f / 3));
        // Clears what the previous frame left, so old bytes cannot be taken for new output. It
        // also sets the first byte to 0, the byte through which other tests ask for a report.
        std::fill(buffer.begin(), buffer.end(), 0);
        const int16_t result =
            qelenc_enc_frame(context, input, &output, source.data(), buffer.data(), f % kKeyInterval == 0 ? 0 : 1);
        outcome->results.push_back(result);
        outcome->sizes.push_back(output.biSizeImage);
        // A failed frame, or a size larger than the buffer, counts as 0 bytes, so the copy below
        // stays inside `buffer`. The size as reported is still kept in `sizes`, where a difference
        // would show.
        const size_t coded = result >= 0 && output.biSizeImage <= kOutputBytes ? output.biSizeImage : 0;
        outcome->bytes.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(coded));
        // Copied after the call, so that a preview drawn into the source is compared too.
        outcome->sources.push_back(source);
    }
    // Ends the run explicitly, which lets its status be checked. The free that follows then finds
    // no run to end.
    EXPECT_EQ(qelenc_close_encoder(context), QELENC_OK);
    qelenc_context_free(context);
}

// Six of the streams use the TMSL module and four the H.263 one, so runs on different threads meet
// in the same module. The rows cover all four modes, three frame sizes, and the preview on the two
// packed YUV layouts at 352x288.
const Stream kStreams[] = {
    {"RGB24 176x144 H.263 fixed", 176, 144, 24, BI_RGB, QELENC_CODEC_H263, Mode::FixedQuantiser, false},
    {"YUY2 352x288 fixed, preview", 352, 288, 16, QELENC_SOURCE_YUY2, QELENC_CODEC_TMSL, Mode::FixedQuantiser, true},
    {"YV12 176x144 H.263 one rate", 176, 144, 12, QELENC_SOURCE_YV12, QELENC_CODEC_H263, Mode::OneRate, false},
    {"RGB555 128x96 one rate", 128, 96, 16, BI_RGB, QELENC_CODEC_TMSL, Mode::OneRate, false},
    {"8-bit palette 176x144 three levels", 176, 144, 8, BI_RGB, QELENC_CODEC_TMSL, Mode::ThreeLevels, false},
    {"UYVY 352x288 three levels, preview", 352, 288, 16, QELENC_SOURCE_UYVY, QELENC_CODEC_TMSL, Mode::ThreeLevels,
     true},
    {"RGB565 176x144 H.263 fixed", 176, 144, 16, BI_BITFIELDS, QELENC_CODEC_H263, Mode::FixedQuantiser, false},
    {"QCIY 176x144 changed frames only", 176, 144, 12, QELENC_SOURCE_QCIY, QELENC_CODEC_TMSL,
     Mode::ChangedFramesOnly, false},
    {"4-bit palette 128x96 H.263 one rate", 128, 96, 4, BI_RGB, QELENC_CODEC_H263, Mode::OneRate, false},
    {"6-bit palette 352x288 three levels", 352, 288, 6, BI_RGB, QELENC_CODEC_TMSL, Mode::ThreeLevels, false},
};
// Taken from the table, so a new row is run and compared without further changes. The row's index
// plus 1 is its seed.
constexpr int kStreamCount = static_cast<int>(sizeof kStreams / sizeof kStreams[0]);

// Runs of the module built to serve several contexts (ENC_FinishParams),
// which keeps its records per CodecParams block.
class SharedModule : public ProcessStateTest {
protected:
    // The fixture takes its own hold on the module before any context exists. This keeps the
    // module loaded between runs, so `shared` stays readable after the last context has let go of
    // it.
    void SetUp() override {
        ProcessStateTest::SetUp();
        module = mock::LoadByName(QELENC_MODULE_TMSL);
        ASSERT_NE(module, nullptr);
        auto records = reinterpret_cast<mock::MockSharedRecordsProc>(mock::FindByName(module, "MockSharedRecords"));
        ASSERT_NE(records, nullptr);
        // The reset comes before the test starts a run, because the tests compare counts such as
        // initCalls with absolute numbers.
        auto reset = reinterpret_cast<mock::MockResetProc>(mock::FindByName(module, "MockReset"));
        reset();
        shared = records();
    }
    void TearDown() override {
        ProcessStateTest::TearDown();
        // Gives back the hold taken in SetUp, or the one that the load-count test takes again at
        // its end.
        mock::ReleaseModule(module);
    }

    // The module knows a run by the address of its CodecParams block, so the context's own block
    // is the key. Returns null when no record has that address. The result points into the
    // module's records, not into the context, and can be read after the context is freed while the
    // module stays loaded.
    const mock::SharedBlock *BlockOf(const qelenc_context *context) const {
        for (const mock::SharedBlock &b : shared->blocks) {
            if (b.params == &context->codecParams) {
                return &b;
            }
        }
        return nullptr;
    }

    void *module = nullptr;
    // Belongs to the loaded module: it must not be read once the last hold on that module is gone.
    mock::SharedRecords *shared = nullptr;
};

TEST_F(SharedModule, RunsOnTheirOwnThreadsMatchTheSameRunsOneAfterAnother) {
    // Sized before any run, since EncodeStream gets pointers to the elements and a growing vector
    // would move them. The runs one after another give the reference results.
    std::vector<Outcome> alone(kStreamCount);
    for (int i = 0; i < kStreamCount; ++i) {
        EncodeStream(kStreams[i], static_cast<uint32_t>(i + 1), &alone[i]);
    }

    std::vector<Outcome> together(kStreamCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreamCount; ++i) {
        // std::thread copies its arguments. std::cref passes the table row by reference instead,
        // and the row outlives the threads because the table is static. Each thread writes to its
        // own element of `together`.
        threads.emplace_back(EncodeStream, std::cref(kStreams[i]), static_cast<uint32_t>(i + 1), &together[i]);
    }
    // All threads must have ended before `together` is read below.
    for (std::thread &t : threads) {
        t.join();
    }

    for (int i = 0; i < kStreamCount; ++i) {
        SCOPED_TRACE(kStreams[i].name);
        const Outcome &a = alone[i];
        const Outcome &b = together[i];
        // An ASSERT that fails inside EncodeStream leaves it early with fewer entries, so the
        // counts are checked before frames are indexed.
        ASSERT_EQ(a.results.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(b.results.size(), static_cast<size_t>(kFrames));
        size_t codedBytes = 0;
        for (int f = 0; f < kFrames; ++f) {
            SCOPED_TRACE(f);
            // Equality alone would also hold for two runs that fail in the same way, so the
            // reference run must have succeeded.
            ASSERT_GE(a.results[f], 0);
            EXPECT_EQ(b.results[f], a.results[f]);
            EXPECT_EQ(b.sizes[f], a.sizes[f]);
            EXPECT_EQ(b.bytes[f], a.bytes[f]);
            EXPECT_EQ(b.sources[f], a.sources[f]);
            codedBytes += a.bytes[f].size();
        }
        // Guards against a comparison that passes only because every frame came out empty.
        EXPECT_GT(codedBytes, 0u);
    }
    // Every block was finished, and none through ENC_Finish, which knows no block and so cannot
    // tell one run from another. The counts are those of the module the fixture loaded.
    EXPECT_EQ(shared->liveBlocks, 0);
    EXPECT_EQ(shared->finishCalls, 0);
}

TEST_F(SharedModule, LoadedOnceForTwoContextsAndReleasedWithTheLast) {
    qelenc_context *first = qelenc_context_new();
    qelenc_context *second = qelenc_context_new();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
    // Both runs are active at once from here on: the second start neither ends the first run nor
    // is refused.
    ASSERT_EQ(qelenc_init_frame_encoder(first, &input, &output), 0);
    ASSERT_EQ(qelenc_init_frame_encoder(second, &input, &output), 0);
    // Counts the library's holds alone. The fixture has the module loaded too, yet the answer is
    // 2, not 3.
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 2);
    // Both blocks live in the one copy of the module this test reaches.
    EXPECT_EQ(shared->initCalls, 2);
    EXPECT_EQ(shared->liveBlocks, 2);
    ASSERT_NE(BlockOf(first), nullptr);
    ASSERT_NE(BlockOf(second), nullptr);

    // The test's own hold goes, so that only the library's keeps it loaded.
    mock::ReleaseModule(module);
    // The handle has been given back, so it is cleared until the module is loaded again below.
    // `shared` is not read after this point.
    module = nullptr;
    // Neither context was closed, so each free has to end a run and drop that run's hold. The
    // first leaves the module loaded for the second context.
    qelenc_context_free(first);
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 1);
    EXPECT_TRUE(mock::ModuleIsLoaded(QELENC_MODULE_TMSL));
    qelenc_context_free(second);
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 0);
    EXPECT_FALSE(mock::ModuleIsLoaded(QELENC_MODULE_TMSL));
    // TearDown releases `module`, so the test takes a new hold to match that release.
    module = mock::LoadByName(QELENC_MODULE_TMSL);
}

// Freed mid-run, a context ends its run first: the block finished through
// ENC_FinishParams (never ENC_Finish), the module released, and a report
// only when the run asked for one.
TEST_F(SharedModule, ContextFreedMidRunEndsItsRun) {
    // `marker` is put into the first byte of the output buffer, and `report` says whether a file
    // must exist once the context is gone.
    const struct {
        const char *name;
        uint8_t marker;
        bool report;
    } cases[] = {
        {"no report asked", 0, false},
        {"report asked", QELENC_REPORT_MARKER, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *path = "freed_mid_run.enc";
        // A file left by an earlier run would otherwise pass for this one's report.
        std::remove(path);
        qelenc_context *context = qelenc_context_new();
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(qelenc_set_report_path(context, path), QELENC_OK);
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
        std::vector<uint8_t> source(176 * 144 * 3, 40);
        std::vector<uint8_t> buffer(kOutputBytes, 0);
        for (int f = 0; f < 2; ++f) {
            // Set again before each frame, since coding the previous one may have overwritten the
            // start of the buffer.
            buffer[0] = c.marker;
            // The first call, with f = 0, also starts the run. The second, with f = 1, continues
            // it.
            ASSERT_GE(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), f), 0);
        }
        const mock::SharedBlock *block = BlockOf(context);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->live, 1);
        // The check below uses a difference because the records are not reset between the two
        // cases, and the second case may find a count left by the first.
        const int32_t finishedBefore = block->finishCalls;

        qelenc_context_free(context);
        // `block` is still valid although its context is gone: it lies in the module, which the
        // fixture keeps loaded.
        EXPECT_EQ(block->finishCalls, finishedBefore + 1);
        EXPECT_EQ(block->live, 0);
        EXPECT_EQ(shared->finishCalls, 0);
        EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 0);
        EXPECT_EQ(FileExists(path), c.report);
        if (c.report) {
            // rfind with position 0 can match only at the start of the text, so a result of 0
            // means that the report begins with this line.
            EXPECT_EQ(FileText(path).rfind("Bitrate Statistics:", 0), 0u);
        }
        std::remove(path);
    }
}

// A module without ENC_FinishParams keeps one run's state: while one
// context's run holds it, any other start on it is refused.
TEST_F(ProcessStateTest, ModuleWithoutFinishParamsHoldsOneRunAtATime) {
    mock::MockHandle tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
    ASSERT_NE(tmsl.state, nullptr);
    qelenc_context *first = qelenc_context_new();
    qelenc_context *second = qelenc_context_new();
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER tmslOutput = OutputHeader(QELENC_CODEC_TMSL);
    BITMAPINFOHEADER h263Output = OutputHeader(QELENC_CODEC_H263);

    // This run holds the module until qelenc_close_encoder below. The refusals that follow all
    // depend on it still being active.
    ASSERT_EQ(qelenc_init_frame_encoder(first, &input, &tmslOutput), 0);
    EXPECT_EQ(qelenc_init_frame_encoder(second, &input, &tmslOutput), QELENC_ERR_GENERAL);
    EXPECT_EQ(second->run.initialised, 0);
    // The export works on the default context, which is refused for the same reason as `second`.
    EXPECT_EQ(InitFrameEncoder(&input, &tmslOutput), QELENC_ERR_GENERAL);
    // The two refused starts did not reach the module's init entry, and the next check shows that
    // they left no hold behind either.
    EXPECT_EQ(tmsl.state->initCalls, 1);
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 1);
    // Another module is free.
    EXPECT_EQ(qelenc_init_frame_encoder(second, &input, &h263Output), 0);

    ASSERT_EQ(qelenc_close_encoder(first), QELENC_OK);
    EXPECT_EQ(tmsl.state->finishCalls, 1);
    // `second` still has its H.263 run here. Starting on the module that `first` has given up
    // replaces that run, and the counts at the end show that neither module stays in use.
    EXPECT_EQ(qelenc_init_frame_encoder(second, &input, &tmslOutput), 0);
    EXPECT_EQ(tmsl.state->initCalls, 2);
    // This run was already closed, so freeing the context finishes nothing more. The 2 expected
    // below is the close of `first` plus the free of `second`.
    qelenc_context_free(first);
    qelenc_context_free(second);
    EXPECT_EQ(tmsl.state->finishCalls, 2);
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 0);
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_H263), 0);
    mock::CloseMock(tmsl);
}

// A context freed from inside its own module's ENC_Frame stays as it is:
// the frame finishes, and the run goes on until the host ends it.
uint16_t FreeTheContext(CodecParams *, uint8_t *, int32_t, void *context) {
    // Runs as the mock's frame hook, in the middle of ENC_Frame, with the context to free passed
    // as the hook's last argument.
    qelenc_context_free(static_cast<qelenc_context *>(context));
    // The hook's answer is the size of the coded frame: the test finds 100 in biSizeImage.
    return 100;
}

TEST_F(ProcessStateTest, ContextFreedFromInsideItsModuleStays) {
    mock::MockHandle tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
    ASSERT_NE(tmsl.state, nullptr);
    qelenc_context *context = qelenc_context_new();
    ASSERT_NE(context, nullptr);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(176 * 144 * 3, 40);
    std::vector<uint8_t> buffer(kOutputBytes, 0);
    // The hook needs its argument, so the context is stored before the first frame can call it.
    tmsl.state->hookContext = context;
    tmsl.state->frameHook = FreeTheContext;
    // The frame still returns its normal status after the hook has tried to free the context. The
    // checks that follow read the context itself, which works only because it was kept.
    EXPECT_EQ(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 0), QELENC_KEY_FRAME);
    EXPECT_EQ(output.biSizeImage, 100u);
    EXPECT_EQ(tmsl.state->finishCalls, 0);
    EXPECT_EQ(context->run.initialised, 1);
    // Without the hook the second frame is an ordinary one, and it shows that the run can still be
    // used.
    tmsl.state->frameHook = nullptr;
    EXPECT_GE(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 1), 0);
    EXPECT_EQ(tmsl.state->frameCalls, 2);
    // The same call as in the hook, now made outside any module entry point, so this time it ends
    // the run and frees the context. That accounts for the single finish call.
    qelenc_context_free(context);
    EXPECT_EQ(tmsl.state->finishCalls, 1);
    EXPECT_EQ(qelenc::codec::CodecModuleUsers(QELENC_CODEC_TMSL), 0);
    mock::CloseMock(tmsl);
}

// Two threads calling the five exports on the one default context: each
// call runs whole before the other's, so every frame is coded by a running
// run and every run is ended once.
TEST_F(ProcessStateTest, ExportsFromTwoThreadsRunOneAfterTheOther) {
    mock::MockHandle tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
    ASSERT_NE(tmsl.state, nullptr);
    constexpr int kRounds = 150;
    constexpr int kFramesPerRound = 3;
    // Headers, source and output buffer are local to each call of the lambda, so the threads share
    // only the default context and the module. Statuses are collected and checked after the join.
    auto hammer = [](bool rates, std::vector<int16_t> *results, std::vector<uint32_t> *sizes) {
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
        std::vector<uint8_t> source(176 * 144 * 3, 90);
        std::vector<uint8_t> buffer(kOutputBytes, 0);
        const int16_t rate[] = {64};
        for (int round = 0; round < kRounds; ++round) {
            // The two threads choose different modes, so the settings of the shared context keep
            // changing between the other thread's calls.
            results->push_back(rates ? SetEncEx(1, rate, 0, 0, 0, 0, 0, 15.0f, 0) : SetEnc(8, 0, 0, 0, 0));
            // May replace a run that the other thread has just started. The exports take turns
            // call by call, not round by round, so any of the other thread's calls can come
            // between two of these.
            results->push_back(InitFrameEncoder(&input, &output));
            for (int f = 0; f < kFramesPerRound; ++f) {
                // Cleared so that the 100 written for the previous frame cannot pass as the answer
                // to this one.
                output.biSizeImage = 0;
                // If the other thread closed the run just before, this call has to start a new one
                // to code its frame.
                results->push_back(EncFrame(&input, &output, source.data(), buffer.data(), f));
                sizes->push_back(output.biSizeImage);
            }
            // The other thread may have closed the run already, and the status must be QELENC_OK
            // even then.
            results->push_back(CloseEncoder());
        }
    };
    std::vector<int16_t> results[2];
    std::vector<uint32_t> sizes[2];
    std::thread a(hammer, false, &results[0], &sizes[0]);
    std::thread b(hammer, true, &results[1], &sizes[1]);
    a.join();
    b.join();

    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        for (int16_t r : results[t]) {
            // Frames with f = 0 may answer QELENC_KEY_FRAME. Any error code from a call that met a
            // half-changed run would stop the test here.
            ASSERT_TRUE(r == QELENC_OK || r == QELENC_KEY_FRAME) << r;
        }
        for (uint32_t size : sizes[t]) {
            ASSERT_EQ(size, 100u);  // the mock's answer to every frame
        }
    }
    // 2 threads x 150 rounds x 3 frames = 900: no frame was lost or coded twice.
    EXPECT_EQ(tmsl.state->frameCalls, 2 * kRounds * kFramesPerRound);
    // Every run started was also ended, including those that a start from the other thread
    // replaced.
    EXPECT_EQ(tmsl.state->finishCalls, tmsl.state->initCalls);
    // The 300 InitFrameEncoder calls each start a run. The number can be higher, since a frame
    // that finds no run starts one as well, so only the lower bound is fixed.
    EXPECT_GE(tmsl.state->initCalls, 2 * kRounds);
    mock::CloseMock(tmsl);
}

TEST_F(ProcessStateTest, ContextCallsOnNoContextAreRefused) {
    // All other arguments are usable, which leaves the null context as the reason for each
    // refusal.
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(176 * 144 * 3), buffer(kOutputBytes);
    const int16_t rate[] = {64};
    EXPECT_EQ(qelenc_set_enc(nullptr, 8, 0, 0, 0, 0), QELENC_ERR_GENERAL);
    EXPECT_EQ(qelenc_set_enc_ex(nullptr, 1, rate, 0, 0, 0, 0, 0, 15.0f, 0), QELENC_ERR_GENERAL);
    EXPECT_EQ(qelenc_init_frame_encoder(nullptr, &input, &output), QELENC_ERR_GENERAL);
    EXPECT_EQ(qelenc_enc_frame(nullptr, &input, &output, source.data(), buffer.data(), 0), QELENC_ERR_GENERAL);
    EXPECT_EQ(qelenc_close_encoder(nullptr), QELENC_ERR_GENERAL);
    EXPECT_EQ(qelenc_set_report_path(nullptr, "x.enc"), QELENC_ERR_GENERAL);
    // Has no status to check: the test only requires that the call returns.
    qelenc_context_free(nullptr);
}

// A new context starts with the load values, whatever the default context
// holds, and its settings stay its own.
TEST_F(ProcessStateTest, NewContextHasTheLoadValues) {
    // Moves the default context away from its initial values first, so a new context that copied
    // them would be noticed. The negative first argument selects a constant bit rate with a target
    // of 6000 bits, as the last checks confirm.
    ASSERT_EQ(SetEnc(-6000, 7, 1, 7, 1), 0);
    qelenc_context *context = qelenc_context_new();
    ASSERT_NE(context, nullptr);
    // These are the member initialisers of Settings and Run. A change to a default there has to be
    // made here too.
    EXPECT_EQ(context->settings.quantiser, 8);
    EXPECT_EQ(context->settings.optionC, 30);
    EXPECT_EQ(context->settings.constantBitrate, 0);
    EXPECT_EQ(context->settings.levelCount, 1);
    EXPECT_EQ(context->run.lastCompression, -1);
    EXPECT_EQ(context->codecParams.optionA, 0);
    EXPECT_EQ(context->rateControl.keyFrameCount, 0);
    EXPECT_TRUE(context->writesReport);
    EXPECT_STREQ(context->reportPath, qelenc::platform::ReportFilePath());
    // Changes the new context only. The default context must still hold the 6000 from the start of
    // the test.
    ASSERT_EQ(qelenc_set_enc(context, 12, 0, 0, 0, 0), 0);
    EXPECT_EQ(testing_support::Default().settings.constantBitrate, 1);
    EXPECT_EQ(testing_support::Default().settings.configuredTargetBits[0], 6000);
    qelenc_context_free(context);
}

// Where a context's report goes: its own path, none, and a path too long
// to keep, which leaves the last one.
TEST_F(ProcessStateTest, ReportPathOfAContext) {
    mock::MockHandle tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
    ASSERT_NE(tmsl.state, nullptr);
    // As many characters as the path limit in bytes, so with its terminating zero it is one byte
    // too long. The string must outlive `cases`, which keeps a pointer to its text.
    const std::string tooLong(qelenc::platform::kReportPathBytes, 'a');
    const struct {
        const char *name;
        const char *path;      // set before the run (after "own.enc")
        int16_t result;
        const char *written;   // the file the run writes, or null
    } cases[] = {
        {"own path", "own.enc", QELENC_OK, "own.enc"},
        {"none", nullptr, QELENC_OK, nullptr},
        {"too long", tooLong.c_str(), QELENC_ERR_GENERAL, "own.enc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both possible targets are removed, so whatever exists after the run was written by this
        // case.
        std::remove("own.enc");
        std::remove(qelenc::platform::ReportFilePath());
        qelenc_context *context = qelenc_context_new();
        ASSERT_NE(context, nullptr);
        // Gives the context a path first. The rejected long path can then be seen to leave
        // "own.enc" in force, while null replaces it with no report.
        ASSERT_EQ(qelenc_set_report_path(context, "own.enc"), QELENC_OK);
        EXPECT_EQ(qelenc_set_report_path(context, c.path), c.result);
        BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
        BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
        std::vector<uint8_t> source(176 * 144 * 3, 40), buffer(kOutputBytes, 0);
        // Every case asks for a report, so in the "none" case it is the null path that keeps the
        // file from being written.
        buffer[0] = QELENC_REPORT_MARKER;
        ASSERT_GE(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 0), 0);
        ASSERT_EQ(qelenc_close_encoder(context), QELENC_OK);
        qelenc_context_free(context);
        // A context with its own path, or with none, must not fall back to the process-wide file.
        EXPECT_FALSE(FileExists(qelenc::platform::ReportFilePath()));
        if (c.written != nullptr) {
            EXPECT_EQ(FileText(c.written).rfind("Bitrate Statistics:", 0), 0u);
        } else {
            EXPECT_FALSE(FileExists("own.enc"));
        }
    }
    std::remove("own.enc");
    mock::CloseMock(tmsl);
}

#if !defined(_WIN32)
// The context's report is written as the process-wide one: a symbolic link
// under its name is neither followed nor replaced.
TEST_F(ProcessStateTest, ContextReportNeverGoesThroughALink) {
    mock::MockHandle tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
    ASSERT_NE(tmsl.state, nullptr);
    std::remove("linked.enc");
    // Both names are cleared first: symlink fails if the name it is to create already exists.
    std::remove("link_target.txt");
    { std::ofstream("link_target.txt") << "kept"; }
    ASSERT_EQ(symlink("link_target.txt", "linked.enc"), 0);
    qelenc_context *context = qelenc_context_new();
    ASSERT_EQ(qelenc_set_report_path(context, "linked.enc"), QELENC_OK);
    BITMAPINFOHEADER input = InputHeader(176, 144, 24, BI_RGB);
    BITMAPINFOHEADER output = OutputHeader(QELENC_CODEC_TMSL);
    std::vector<uint8_t> source(176 * 144 * 3, 40), buffer(kOutputBytes, 0);
    buffer[0] = QELENC_REPORT_MARKER;
    ASSERT_GE(qelenc_enc_frame(context, &input, &output, source.data(), buffer.data(), 0), 0);
    // The run is still active, so this call ends it, and that is when the report would be written.
    qelenc_context_free(context);
    // The old text shows that the link was not followed: a report written through it would have
    // replaced the text.
    EXPECT_EQ(FileText("link_target.txt"), "kept");
    // readlink adds no terminating zero, so the array starts as zeros and the call may fill all
    // but its last byte.
    char target[64] = {};
    // readlink succeeds only on a symbolic link, so a report file put in the link's place would
    // give -1 here.
    EXPECT_GT(readlink("linked.enc", target, sizeof target - 1), 0);
    std::remove("linked.enc");
    std::remove("link_target.txt");
    mock::CloseMock(tmsl);
}
#endif

} // namespace
