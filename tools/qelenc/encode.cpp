#include "encode.h"

#include <qelenc/encoder.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "coder.h"
#include "frame_size.h"
#include "library.h"
#include "plot.h"
#include "read_ahead.h"
#include "run_output.h"
#include "rtp_output.h"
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
constexpr long kProgressEvery = 10;

// The summary's word on a level whose rate missed its target by more than
// 15 %.
std::string Miss(double kbps, double target) {
    if (target <= 0 || std::fabs(kbps - target) <= kMissedBy * target) {
        return "";
    }
    char text[96];
    std::snprintf(text, sizeof text, ", missed its target %.0f by %+.0f %%", target, 100.0 * (kbps - target) / target);
    return text;
}

// Every output checked before any work, as ffmpeg does: none may be the
// input or another output, which the run would destroy as it writes; the
// stream's container must hold it.
bool CheckOutputs(const Options &o, std::string *error) {
    const AVOutputFormat *container = nullptr;
    std::string url;
    RtpTarget rtp;
    const bool toRtp = IsRtpTarget(o.output);
    if (!o.sdp.empty() && !toRtp) {
        *error = "--sdp describes an RTP output: -o rtp://HOST:PORT";
        return false;
    }
    if (toRtp ? !ParseRtpTarget(o.output, o.h263 || o.rates.empty() ? 1 : static_cast<int>(o.rates.size()), &rtp,
                                error)
              : !ChooseContainer(o.output, o.h263, &container, &url, error)) {
        return false;
    }
    if (toRtp) {
        const std::string input = o.input == kStandardStream ? "" : o.input;
        return MayWriteAll({o.sdp, o.log, o.plot, o.preview, o.stats ? ReportPath() : ""}, input, o.overwrite, error);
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
    if (source.Shape(&width, &height, &aspect)) {
        FrameSize coded{stream.width, stream.height};
        if (!o.sizeGiven) {
            coded = ChooseFrameSize(width, height, aspect);
        }
        stream.width = coded.width;
        stream.height = coded.height;
        stream.aspect = ShowingAspect(width, height, aspect, coded);
    }
    return stream;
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
        const std::string miss = Miss(levelKbps, output.Target(level));
        if (output.Levels() > 1 || !o.h263) {
            Inform("  level %d: %.1f kbit/s, %ld coded, %ld skipped%s\n", level, levelKbps, withPicture,
                   coded - withPicture, miss.c_str());
        } else if (!miss.empty()) {
            Inform("qelenc: %.1f kbit/s%s\n", levelKbps, miss.c_str());
        }
    }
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
                                              : OpenFile(given.input, &error));
    if (!source) {
        return Fail(error);
    }
    if (!given.rates.empty() && given.fps.num == 0 && !given.input.empty() && source->FrameRate() <= 0) {
        return Refuse("--rate needs --fps: the input '" + given.input + "' has no frame rate");
    }
    const AVRational fps = given.fps.num > 0 ? given.fps
                                             : (source->FrameRate() > 0 ? av_d2q(source->FrameRate(), kLargestRateTerm)
                                                                        : kPatternFps);
    const long frames = given.frames > 0 ? given.frames : (given.input.empty() ? kPatternFrames : -1);
    const StreamFormat stream = ChooseStream(given, *source, fps);
    Options o = given;
    o.width = stream.width;
    o.height = stream.height;

    Output output(o, stream);
    if (!output.Start(&error)) {
        return Fail(error);
    }
    RunReport report;
    if (o.stats && !report.Start(&error)) {
        return Fail(error);
    }
    Coder coder(o, fps, output);
    Timeline timeline(*source, !o.input.empty(), fps);
    ReadAhead ahead(timeline, o.source, o.width, o.height);
    CatchSignals();

    const bool progress = !o.quiet && isatty(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    double encodeSeconds = 0;
    long submitted = 0;
    bool ok = true;
    SlotPicture picture;
    SourceFrame built;
    while (ok && stopSignal == 0 && (frames < 0 || submitted < frames) && ahead.Next(&picture.picture, &built)) {
        picture.slot = submitted;
        const int32_t step = (o.keyint > 0 && submitted % o.keyint == 0) ? 0 : 1;
        const auto before = std::chrono::steady_clock::now();
        ok = coder.Code(picture, &built, step);
        encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ++submitted;
        if (progress && (submitted % kProgressEvery == 0)) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            char line[80];
            std::snprintf(line, sizeof line, "frame %6ld  %7.1f fps  %8.1f kbit/s", submitted,
                          elapsed > 0 ? submitted / elapsed : 0, output.Kbps());
            ShowProgress(line);
        }
    }
    if (ok) {
        const auto before = std::chrono::steady_clock::now();
        ok = coder.Flush();
        encodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    }
    EndProgress();
    qelenc_close_encoder(HostContext());
    const int signal = stopSignal;
    if (signal != 0) {
        Inform("qelenc: received signal %d: finishing '%s' with its %ld frames\n", signal, o.output.c_str(),
               output.Frames());
    }

    if (output.Frames() == 0) {
        output.Abandon();
        if (!ok && coder.FatalStatus() != 0) {
            return Fail(StatusMessage(coder.FatalStatus(), coder.FatalReason(), o));
        }
        if (!ok) {
            return Fail(output.Error());
        }
        return signal != 0 ? kExitSignal : Fail("the input has no frames");
    }
    // Whatever ended the run, the frames written stay, in a whole file.
    int exit = signal != 0 ? kExitSignal : 0;
    if (!ok) {
        Fail((coder.FatalStatus() != 0 ? StatusMessage(coder.FatalStatus(), coder.FatalReason(), o) : output.Error()) +
             "; the frames so far are kept in '" + o.output + "'");
        exit = kExitFailure;
    }
    if (!output.Finish(&error)) {
        return Fail(error);
    }
    if (!o.preview.empty()) {
        if (!coder.HasPreview()) {
            Fail("no frame was coded, so there is no preview for '" + o.preview + "'");
            exit = kExitFailure;
        } else if (!coder.SavePreview(o.preview, &error)) {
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
