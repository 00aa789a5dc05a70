/*
 * Joins AVI files holding the coder's streams into one output, copying the coded frames without
 * coding them again. Every input is first read whole into memory, checked on its own and compared
 * with the first; only then is the output opened, so a bad input is reported before anything is
 * written. The frames then go out in the order the files were named, with key flags worked out
 * anew from the coded data.
 */
#include "join.h"

#include <qelenc/context.h>
#include <qelenc/encoder.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "avi.h"
#include "library.h"
#include "messages.h"
#include "outputs.h"
#include "stream_writer.h"

namespace qelenc_tool {

namespace {

// One input held in memory. The frame rate and aspect come from libavformat, the rest from ReadAvi
// and the coded frames; levels stays 1 for H263.
struct ChunkFile {
    std::string path;
    std::vector<Chunk> chunks;
    uint32_t fourcc = 0;
    int width = 0, height = 0, levels = 1;
    AVRational fps{0, 1}, aspect{0, 1};
};

// The frame rate and pixel shape as the file's stream states them.
bool ReadStreamShape(const std::string &path, AVRational *fps, AVRational *aspect, std::string *error) {
    AVFormatContext *context = nullptr;
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    // A failed avformat_open_input leaves no context behind, so there is nothing to close on this
    // path.
    if (opened < 0) {
        *error = "cannot open '" + path + "': " + AvError(opened);
        return false;
    }
    const int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream >= 0) {
        *fps = context->streams[stream]->avg_frame_rate;
        *aspect = context->streams[stream]->sample_aspect_ratio;
    }
    // Closed before the stream index is tested, so that both outcomes free the context; the rate
    // and aspect were copied out above.
    avformat_close_input(&context);
    if (stream < 0) {
        *error = "no video stream in '" + path + "'";
        return false;
    }
    return true;
}

// The chunk as the library reads coded bytes: under the multi-level codec
// a chunk without a level-size table has no levels.
qelenc_frame_result ReadChunk(const std::vector<uint8_t> &data, bool h263) {
    qelenc_frame_result read{};
    read.size = sizeof read;
    qelenc_read_coded_frame(data.data(), static_cast<uint32_t>(data.size()), 0, &read);
    // Clearing the key flag too means that a file beginning with such a chunk is refused by
    // ReadChunkFile.
    if (!h263 && read.levelTable == 0) {
        read.levelCount = 0;
        read.key = 0;
    }
    return read;
}

// The lowest byte is the first character: 0x33363248 gives H263. Bytes outside printable ASCII
// show as a question mark, which keeps the message readable.
std::string FourccName(uint32_t fourcc) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xff);
        name += c >= 32 && c < 127 ? c : '?';
    }
    return name;
}

// 25/1 is shown as 25, and 30000/1001 as it stands.
std::string RateName(AVRational r) {
    return r.den == 1 ? std::to_string(r.num) : std::to_string(r.num) + "/" + std::to_string(r.den);
}

// Loads one input and refuses it, with a message, unless it can stand anywhere in the joined
// stream. The codec is checked first, because reading the key flags and levels depends on it.
bool ReadChunkFile(const std::string &path, ChunkFile *file, std::string *error) {
    file->path = path;
    double fps = 0;
    int64_t missing = 0;
    if (!ReadAvi(path, &file->chunks, &file->fourcc, &file->width, &file->height, &fps, &missing, error) ||
        !ReadStreamShape(path, &file->fps, &file->aspect, error)) {
        return false;
    }
    if (file->fourcc != QELENC_CODEC_H263 && file->fourcc != QELENC_CODEC_TMSL) {
        *error = "'" + path + "' holds " + FourccName(file->fourcc) + ", not a stream of qelenc (H263 or TMSL)";
        return false;
    }
    if (missing > 0) {
        *error = "'" + path + "' is cut short: " + std::to_string(missing) + " of its frames are lost";
        return false;
    }
    if (file->chunks.empty()) {
        *error = "'" + path + "' holds no frames";
        return false;
    }
    const bool h263 = file->fourcc == QELENC_CODEC_H263;
    // The key flags as a run writes them, from the pictures as the library
    // reads them (the AVI reader reports every chunk of these files as a key
    // frame).
    for (Chunk &chunk : file->chunks) {
        // This has to come before the test of the first chunk below, which relies on the corrected
        // flag.
        chunk.key = ReadChunk(chunk.data, h263).key != 0;
    }
    const Chunk &first = file->chunks.front();
    // A delta frame builds on the picture before it, which after joining would be the last one of
    // another file.
    if (!first.key) {
        *error = "'" + path + "' does not begin with a key frame, so it cannot follow another chunk";
        return false;
    }
    if (!h263) {
        // The level count is taken from the first chunk alone and stands for the whole file.
        file->levels = ReadChunk(first.data, h263).levelCount;
    }
    return true;
}

// Why `next` cannot follow `first`; empty when it can.
std::string Mismatch(const ChunkFile &first, const ChunkFile &next) {
    const std::string between = " ('" + first.path + "' and '" + next.path + "')";
    if (first.fourcc != next.fourcc) {
        return "the chunks have different codecs: " + FourccName(first.fourcc) + " and " + FourccName(next.fourcc) +
               between;
    }
    if (first.width != next.width || first.height != next.height) {
        return "the chunks have different sizes: " + std::to_string(first.width) + "x" + std::to_string(first.height) +
               " and " + std::to_string(next.width) + "x" + std::to_string(next.height) + between;
    }
    if (first.levels != next.levels) {
        return "the chunks have different level counts: " + std::to_string(first.levels) + " and " +
               std::to_string(next.levels) + between;
    }
    // av_cmp_q compares values, not terms, so 50/2 and 25/1 count as the same rate.
    if (av_cmp_q(first.fps, next.fps) != 0) {
        return "the chunks have different frame rates: " + RateName(first.fps) + " and " + RateName(next.fps) +
               " fps" + between;
    }
    return "";
}

} // namespace

// Reads the arguments, loads and checks all the inputs, then writes them out. Each failure returns
// through Fail; 0 means that the output was finished.
int JoinCommand(int argc, char **argv) {
    Overwrite overwrite = Overwrite::Ask;
    std::vector<std::string> inputs;
    std::string output;
    bool bad = false;
    // Arguments 0 and 1 are the program and the command's own name.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (OverwriteFlag(argv[i], &overwrite)) {
            continue;
        }
        // A second -o, or one with no value after it, fails this test and falls through to the
        // unknown options, which ends in the usage message. A lone - is longer than no option name
        // and so counts as an input.
        if ((a == "-o" || a == "--output") && i + 1 < argc && output.empty()) {
            output = argv[++i];
        } else if (a == "-v" && i + 1 < argc) {
            Verbosity verbosity = Verbosity::Info;
            if (!ParseVerbosity(argv[++i], &verbosity)) {
                bad = true;
            }
            SetVerbosity(verbosity);
        } else if (a.size() > 1 && a[0] == '-') {
            bad = true;
        } else {
            inputs.push_back(a);
        }
    }
    if (bad || inputs.empty() || output.empty()) {
        return Fail("usage: qelenc join [-y|-n] [-v LEVEL] A.avi B.avi ... -o OUTPUT.avi", kExitUsage);
    }
    std::string error;
    const AVOutputFormat *container = nullptr;
    std::string url;
    for (const std::string &input : inputs) {
        // Tested before anything is opened for writing, since the output would otherwise overwrite
        // a chunk; -y does not lift this.
        if (!IsStandardOutput(output) && SameFile(input, output)) {
            return Fail("the output '" + output + "' is one of the chunks");
        }
    }
    std::vector<ChunkFile> files(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!ReadChunkFile(inputs[i], &files[i], &error)) {
            return Fail(error);
        }
        // Comparing with the first file is enough: files that each match it in codec, size, levels
        // and rate match one another.
        const std::string mismatch = i > 0 ? Mismatch(files[0], files[i]) : "";
        if (!mismatch.empty()) {
            return Fail(mismatch);
        }
    }
    const bool h263 = files[0].fourcc == QELENC_CODEC_H263;
    // Reached only when all the inputs have passed, so permission to overwrite is not sought for a
    // join that cannot go ahead.
    if (!ChooseContainer(output, "", h263, &container, &url, &error) ||
        (!IsStandardOutput(output) && !MayWrite(output, overwrite, &error))) {
        return Fail(error);
    }
    // The first file can speak for the codec, size and rate of them all, as Mismatch has found
    // these equal.
    StreamFormat format;
    format.h263 = h263;
    format.width = files[0].width;
    format.height = files[0].height;
    format.fps = files[0].fps;
    format.aspect = files[0].aspect;
    // A piped AVI's header is written before its frames: it counts them all.
    for (const ChunkFile &file : files) {
        format.expectedFrames += static_cast<int64_t>(file.chunks.size());
    }
    StreamWriter writer;
    if (!writer.Open(output, format, &error)) {
        return Fail(error);
    }
    long frames = 0;
    for (ChunkFile &file : files) {
        for (const Chunk &chunk : file.chunks) {
            if (!writer.Write(chunk.data.data(), chunk.data.size(), chunk.key, &error)) {
                writer.Abandon();
                return Fail(error);
            }
            ++frames;
        }
        // Drops each file's frames once they are written, so memory shrinks as the join proceeds.
        // The expected frame count was summed beforehand because it needs these lists whole.
        file.chunks.clear();
    }
    // The join counts as done only if finishing succeeds, so a failure here is returned as an
    // error even though every frame was accepted.
    if (!writer.Finish(&error)) {
        return Fail(error);
    }
    Inform("qelenc: %s: %ld frames from %ld chunks\n", output.c_str(), frames, static_cast<long>(files.size()));
    return 0;
}

} // namespace qelenc_tool
