#include "encode.h"

#include <qelenc/encoder.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "avi.h"
#include "chunks.h"
#include "coder.h"
#include "cores.h"
#include "frame_size.h"
#include "library.h"
#include "plot.h"
#include "progress.h"
#include "read_ahead.h"
#include "run_output.h"
#include "run_report.h"
#include "signals.h"
#include "source.h"
#include "stream_writer.h"
#include "timeline.h"

namespace qelenc_tool {

namespace {

constexpr long kPatternFrames = 150;
constexpr AVRational kPatternFps{15, 1};
constexpr int kPatternWidth = 176, kPatternHeight = 144;
constexpr double kMissedBy = 0.15;  // a level's rate this far from its target is named

// The summary's word on a level whose rate missed its target by more than
// 15 %; one below its target with half its pictures or more at the finest
// quantiser was out of reach: no quantiser codes more.
std::string Miss(double kbps, double target, long coded, long atFinest) {
    if (target <= 0 || std::fabs(kbps - target) <= kMissedBy * target) {
        return "";
    }
    char text[192];
    int n = std::snprintf(text, sizeof text, ", missed its target %.0f by %+.0f %%", target,
                          100.0 * (kbps - target) / target);
    constexpr double kMostly = 0.5;
    if (kbps < target && coded > 0 && atFinest >= kMostly * coded) {
        std::snprintf(text + n, sizeof text - n, ": out of reach, %ld of %ld pictures at the finest quantiser", atFinest,
                      coded);
    }
    return text;
}

// Every output checked before any work, as ffmpeg does: none may be the
// input or another output, which the run would destroy as it writes; the
// stream's container must hold it.
bool CheckOutputs(const Options &o, std::string *error) {
    const AVOutputFormat *container = nullptr;
    std::string url;
    if (!ChooseContainer(o.output, o.outputFormat, o.h263, &container, &url, error)) {
        return false;
    }
    // stdout and stdin are no files to check.
    const std::string output = IsStandardOutput(o.output) ? "" : o.output;
    const std::string input = o.input == kStandardStream ? "" : o.input;
    return MayWriteAll({output, o.log, o.plot, o.preview, o.stats ? ReportPath() : ""}, input, o.overwrite, error);
}

// The coded size (the user's, or one the input's shape chooses) and the
// shape of its samples; the pattern is made at the size it is coded at.
StreamFormat ChooseStream(const Options &o, const PictureSource &source, AVRational fps) {
    StreamFormat stream;
    stream.h263 = o.h263;
    stream.fps = fps;
    stream.width = o.sizeGiven ? o.width : kPatternWidth;
    stream.height = o.sizeGiven ? o.height : kPatternHeight;
    int width = 0, height = 0;
    AVRational aspect{0, 1};
    // A source without a shape keeps the size set above and the default sample aspect.
    if (source.Shape(&width, &height, &aspect)) {
        FrameSize coded{stream.width, stream.height};
        if (!o.sizeGiven) {
            coded = ChooseFrameSize(width, height, aspect);
        }
        stream.width = coded.width;
        stream.height = coded.height;
        // Worked out for a size the user gave as well, since it depends on the input's shape and
        // the coded size together.
        stream.aspect = ShowingAspect(width, height, aspect, coded);
    }
    return stream;
}

// The rate of the output's frames: the user's, else the input's up to what
// an H.263 stream carries (a faster input is converted to 29.97, with a
// note), else the pattern's.
AVRational OutputRate(const Options &o, const PictureSource &source) {
    if (o.fps.num > 0) {
        return o.fps;
    }
    if (source.FrameRate() <= 0) {
        return kPatternFps;
    }
    const AVRational input = av_d2q(source.FrameRate(), kLargestRateTerm);
    if (av_cmp_q(input, kHighestStreamFps) > 0) {
        Inform("qelenc: the input's %.3g fps is more than an H.263 stream carries: converted to 29.97 fps "
               "(--fps chooses another rate)\n",
               source.FrameRate());
        return kHighestStreamFps;
    }
    return input;
}

// The targets of the run, for the summary: " (target 32,64,128)".
std::string Targets(const Options &o, AVRational fps) {
    if (!o.rates.empty()) {
        const std::vector<int> rates = LibraryRates(o);
        std::string target = " (target " + std::to_string(rates[0]);
        for (size_t i = 1; i < rates.size(); ++i) {
            target += "," + std::to_string(rates[i]);
        }
        return target + ")";
    }
    if (o.bits >= 0) {
        // Bits per frame become kbit/s, rounded to the nearest: 4250 bits at 15 fps is 63.75,
        // shown as 64. Rate targets, when present, have already returned above.
        return " (target " + std::to_string(static_cast<int>(o.bits * av_q2d(fps) / 1000.0 + 0.5)) + ")";
    }
    return "";
}

void Summarise(const Options &o, AVRational fps, const Output &output, double encodeSeconds) {
    const long coded = output.Frames();
    Inform("qelenc: %s: %ld frames, %ld key, %dx%d %s -> %s, %.1f kbit/s%s, %.0f fps encode\n", o.output.c_str(), coded,
           output.Keys(), o.width, o.height, SourceFormatName(o.source), o.h263 ? "h263" : "tmsl", output.Kbps(),
           Targets(o, fps).c_str(), encodeSeconds > 0 ? coded / encodeSeconds : 0.0);
    if (output.Retried() > 0 || output.Dropped() > 0) {
        Inform("qelenc: %ld frames coded again in a new run (as key frames), %ld dropped\n", output.Retried(),
               output.Dropped());
    }
    // Per level: rate, coded and skipped frames, and a target missed.
    for (int level = 0; level < output.Levels(); ++level) {
        const int64_t bytes = output.LevelBytes(level);
        const long withPicture = output.LevelCoded(level);
        const double levelKbps = bytes * 8.0 * av_q2d(fps) / coded / 1000.0;
        const std::string miss = Miss(levelKbps, output.Target(level), withPicture, output.LevelAtFinest(level));
        if (output.Levels() > 1 || !o.h263) {
            Inform("  level %d: %.1f kbit/s, %ld coded, %ld skipped%s\n", level, levelKbps, withPicture,
                   coded - withPicture, miss.c_str());
        } else if (!miss.empty()) {
            Inform("qelenc: %.1f kbit/s%s\n", levelKbps, miss.c_str());
        }
    }
}

// The frames one after the other through the host's own context, the next
// one decoded and built on a thread of its own meanwhile.
CodingOutcome CodeInOrder(const Options &o, AVRational fps, long frames, PictureSource &source, Output &output,
                          Progress &progress) {
    CodingOutcome outcome;
    Coder coder(o, fps, output);
    Timeline timeline(source, !o.input.empty(), fps);
    if (!timeline.Start(o.start)) {
        return outcome;  // no frames
    }
    ReadAhead ahead(timeline, o.source, o.width, o.height);
    long submitted = 0;
    bool ok = true;
    SlotPicture picture;
    SourceFrame built;
    while (ok && stopSignal == 0 && (frames < 0 || submitted < frames) && ahead.Next(&picture.picture, &built)) {
        picture.slot = submitted;
        const int32_t step = (o.keyint > 0 && (o.start + submitted) % o.keyint == 0) ? 0 : 1;
        const auto before = std::chrono::steady_clock::now();
        ok = coder.Code(picture, &built, step);
        outcome.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ++submitted;
        progress.Update(submitted, output.Kbps());
    }
    if (ok) {
        const auto before = std::chrono::steady_clock::now();
        ok = coder.Flush();
        outcome.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    }
    qelenc_close_encoder(HostContext());
    outcome.ok = ok;
    outcome.fatal = coder.FatalStatus();
    outcome.fatalReason = coder.FatalReason();
    outcome.preview = coder.Preview();
    outcome.refusal = coder.Refusal();
    return outcome;
}

// The frames from o.start to the input's end its container tells, -1 when
// it tells none.
long EstimatedFrames(const PictureSource &source, AVRational fps, long start) {
    const double seconds = source.Duration();
    return seconds > 0 ? std::max(0L, static_cast<long>(seconds * av_q2d(fps) + 0.5) - start) : -1;
}

} // namespace

int Encode(const Options &given) {
    std::string error;
    if (!CheckOutputs(given, &error)) {
        return Fail(error);
    }
    std::unique_ptr<PictureSource> source(given.input.empty()
                                              ? OpenPattern(given.sizeGiven ? given.width : kPatternWidth,
                                                            given.sizeGiven ? given.height : kPatternHeight)
                                              : OpenFile(given.input, given.inputFormat, given.cut, given.autorotate, &error));
    if (!source) {
        return Fail(error);
    }
    if (!given.rates.empty() && given.fps.num == 0 && !given.input.empty() && source->FrameRate() <= 0) {
        return Refuse("--rate needs --fps: the input '" + given.input + "' has no frame rate");
    }
    const std::string sound = source->SoundCodec();
    if (given.audio && !sound.empty()) {
        Warn("the input's sound (" + sound + ") is not kept: the output carries video alone (-an says so and "
             "silences this)");
    }
    const AVRational fps = OutputRate(given, *source);
    const long frames = given.frames > 0 ? given.frames : (given.input.empty() ? kPatternFrames : -1);
    StreamFormat stream = ChooseStream(given, *source, fps);
    stream.container = given.outputFormat;
    // The frames from --start on, where the container tells the length.
    const long told = EstimatedFrames(*source, fps, given.start);
    stream.expectedFrames = frames > 0 ? frames : std::max(0L, told);
    if (frames > 0 && told >= 0) {
        stream.expectedFrames = std::min<int64_t>(frames, told);
    }
    Options o = given;
    o.width = stream.width;
    o.height = stream.height;
    if (!o.sourceGiven) {
        o.source = SourceFor(source->PixelFormat());
    }

    if (!PrepareModule(o.h263 ? QELENC_MODULE_H263 : QELENC_MODULE_TMSL, &error)) {
        return Fail(error);
    }
    Output output(o, stream);
    if (!output.Start(&error)) {
        return Fail(error);
    }
    RunReport report;
    if (o.stats && !report.Start(&error)) {
        return Fail(error);
    }
    CatchSignals();
    // A run no longer than the shortest chunk is one chunk: coded in order.
    // So is a chunk of a longer run (--start), and a run that reports (--stats),
    // unless --threads says otherwise.
    const bool one = frames >= 0 && frames <= kShortestChunk;
    const int threads = one ? 1 : (o.threads > 0 ? o.threads : (o.stats || o.startGiven ? 1 : AvailableCores()));
    Progress progress(!o.quiet, av_q2d(fps), frames >= 0 ? frames : EstimatedFrames(*source, fps, o.start));
    const CodingOutcome coded = threads > 1 ? CodeChunks(o, fps, frames, *source, output, threads, progress)
                                            : CodeInOrder(o, fps, frames, *source, output, progress);
    progress.End();
    const bool ok = coded.ok;
    const double encodeSeconds = coded.seconds;
    const int signal = stopSignal;
    if (signal != 0) {
        Inform("qelenc: received signal %d: finishing '%s' with its %ld frames\n", signal, o.output.c_str(),
               output.Frames());
    }

    if (output.Frames() == 0) {
        output.Abandon();
        if (!ok && coded.fatal != 0) {
            return Fail(StatusMessage(coded.fatal, coded.fatalReason, o));
        }
        if (!ok && !coded.refusal.empty()) {
            return Fail(coded.refusal);
        }
        if (!ok) {
            return Fail(coded.error.empty() ? output.Error() : coded.error);
        }
        return signal != 0 ? kExitSignal : Fail("the input has no frames");
    }
    // Whatever ended the run, the frames written stay, in a whole file.
    int exit = signal != 0 ? kExitSignal : 0;
    if (!ok) {
        const std::string why = !coded.refusal.empty() ? coded.refusal : (coded.error.empty() ? output.Error() : coded.error);
        Fail((coded.fatal != 0 ? StatusMessage(coded.fatal, coded.fatalReason, o) : why) +
             "; the frames so far are kept in '" + o.output + "'");
        exit = kExitFailure;
    }
    if (!output.Finish(&error)) {
        return Fail(error);
    }
    if (!o.preview.empty()) {
        if (coded.preview.empty()) {
            Fail("no frame was coded, so there is no preview for '" + o.preview + "'");
            exit = kExitFailure;
        } else if (!WritePng(o.preview, coded.preview, o.width / 2, o.height / 2, &error)) {
            Fail(error);
            exit = kExitFailure;
        }
    }
    Summarise(o, fps, output, encodeSeconds);
    if (!o.plot.empty() && !DrawRatePlot(o.plot, o.output, output.Series(), &error)) {
        Fail(error);
        exit = kExitFailure;
    }
    if (o.stats) {
        std::string text;
        if (!report.Finish(&text, &error)) {
            Fail(error);
            exit = kExitFailure;
        }
        Inform("%s", text.c_str());
    }
    return exit;
}

} // namespace qelenc_tool
