#include "stream_writer.h"

#include <qelenc/encoder.h>

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "file_system.h"
#include "messages.h"
#include "source.h"

namespace qelenc_tool {

namespace {

constexpr const char *kStdoutUrl = "pipe:1";
constexpr const char *kAvi = "avi";
// The containers that hold H.263 as players expect it. libavformat's MP4
// muxer has no tag for H.263; 3GP, the flavour of the same file layout that
// defines one (s263), stands in for it.
constexpr const char *kH263Containers[] = {kAvi, "matroska", "mov", "3gp"};
constexpr const char *kMp4 = "mp4", *kMp4ForH263 = "3gp";

bool HoldsH263(const AVOutputFormat *format) {
    for (const char *name : kH263Containers) {
        if (std::strcmp(format->name, name) == 0) {
            return true;
        }
    }
    return false;
}

// libavformat's write callback, whose data became const in version 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WritePacket(void *writer, const uint8_t *data, int size) { return StreamWriter::WriteToStdout(writer, data, size); }
#else
int WritePacket(void *writer, uint8_t *data, int size) { return StreamWriter::WriteToStdout(writer, data, size); }
#endif

// Closes the output: a file libavformat opened, or the pipe's own context.
int ClosePb(AVFormatContext *context, bool pipe) {
    if (!pipe) {
        return avio_closep(&context->pb);
    }
    if (context->pb == nullptr) {
        return 0;
    }
    avio_flush(context->pb);
    const int error = context->pb->error;
    av_freep(&context->pb->buffer);
    avio_context_free(&context->pb);
    return error;
}

} // namespace

bool IsStandardOutput(const std::string &path) { return path == kStandardStream || path == kStdoutUrl; }

bool ChooseContainer(const std::string &path, const std::string &container, bool h263,
                     const AVOutputFormat **format, std::string *url, std::string *error) {
    constexpr const char *kNames = "name the output .avi, .mkv, .mp4, .mov or .3gp, or give -f avi";
    *url = IsStandardOutput(path) ? kStdoutUrl : path;
    if (!container.empty()) {
        *format = av_guess_format(container.c_str(), nullptr, nullptr);
        if (*format == nullptr) {
            *error = "-f: libavformat has no container '" + container + "'";
            return false;
        }
    } else if (IsStandardOutput(path)) {
        *format = av_guess_format(kAvi, nullptr, nullptr);
    } else {
        const size_t base = path.find_last_of("/\\");
        const bool bare = path.find('.', base == std::string::npos ? 0 : base + 1) == std::string::npos;
        const PathKind kind = KindOfPath(path);
        const bool device = kind == PathKind::Other;
        if (kind == PathKind::Folder) {
            *error = "cannot write '" + path + "': it is a folder";
            return false;
        }
        if (bare && !device) {
            *error = "cannot tell a container from the name '" + path + "': " + kNames;
            return false;
        }
        *format = av_guess_format(bare ? kAvi : nullptr, path.c_str(), nullptr);
    }
    if (*format == nullptr) {
        *error = "cannot tell a container from the name '" + path + "': " + kNames;
        return false;
    }
    if (!h263 && std::strcmp((*format)->name, kAvi) != 0) {
        *error = "a tmsl stream can only be written to AVI (its fourcc TMSL has no place in " +
                 std::string((*format)->long_name != nullptr ? (*format)->long_name : (*format)->name) +
                 "): name the output .avi";
        return false;
    }
    if (h263 && std::strcmp((*format)->name, kMp4) == 0) {
        *format = av_guess_format(kMp4ForH263, nullptr, nullptr);
    }
    if (h263 && (*format == nullptr || !HoldsH263(*format))) {
        *error = "cannot write H.263 to '" + path + "' as " +
                 (*format != nullptr ? std::string((*format)->name) : std::string("that")) + ": " + kNames;
        return false;
    }
    return true;
}

StreamWriter::~StreamWriter() {
    // Frames written are kept whatever ends the writer.
    std::string error;
    // Finish clears context_, so the Abandon below then leaves the file alone; with no frame
    // counted, Abandon removes it.
    if (context_ != nullptr && frame_ > 0) {
        Finish(&error);
    }
    Abandon();
}

bool StreamWriter::Open(const std::string &path, const StreamFormat &format, std::string *error) {
    path_ = path;
    frame_ = 0;
    const AVOutputFormat *container = nullptr;
    std::string url;
    if (!ChooseContainer(path, format.container, format.h263, &container, &url, error)) {
        return false;
    }
    int ret = avformat_alloc_output_context2(&context_, container, nullptr, url.c_str());
    if (ret < 0) {
        *error = "cannot set up '" + path + "': " + AvError(ret);
        return false;
    }
    emptyChunks_ = std::strcmp(container->name, kAvi) == 0;
    AVStream *stream = avformat_new_stream(context_, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = format.h263 ? AV_CODEC_ID_H263 : AV_CODEC_ID_NONE;
    // AVI names the stream by the output code; the other containers by
    // their own tag for H.263.
    stream->codecpar->codec_tag = emptyChunks_ ? (format.h263 ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL) : 0;
    stream->codecpar->width = format.width;
    stream->codecpar->height = format.height;
    stream->codecpar->sample_aspect_ratio = format.aspect;
    stream->sample_aspect_ratio = format.aspect;
    frameBase_ = av_inv_q(format.fps);
    stream->time_base = frameBase_;
    stream->avg_frame_rate = format.fps;
    stream->r_frame_rate = format.fps;
    pipe_ = IsStandardOutput(path) && emptyChunks_;
    fd_ = STDOUT_FILENO;
#if !defined(_WIN32)
    // A pipe or device by name (/dev/stdout, a FIFO) cannot have an AVI
    // header patched either.
    if (!pipe_ && emptyChunks_ && KindOfPath(path) == PathKind::Other) {
        fd_ = open(path.c_str(), O_WRONLY);
        if (fd_ < 0) {
            *error = "cannot write '" + path + "': " + std::strerror(errno);
            avformat_free_context(context_);
            context_ = nullptr;
            fd_ = STDOUT_FILENO;
            return false;
        }
        pipe_ = true;
    }
#endif
    ret = pipe_ ? (OpenPipe(error) ? 0 : AVERROR(ENOMEM)) : avio_open(&context_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        *error = "cannot write '" + path + "': " + AvError(ret);
        avformat_free_context(context_);
        context_ = nullptr;
        return false;
    }
    ret = avformat_write_header(context_, nullptr);
    if (ret < 0) {
        *error = "cannot write the header of '" + path + "': " + AvError(ret);
        Abandon();
        return false;
    }
    return !pipe_ || WriteHeldHeader(format.expectedFrames, error);
}

// A piped AVI's header cannot be patched once written, and libavformat
// writes a stream length of 2^30 frames into it (ffprobe reads a 15-frame
// pipe as hours long); its bytes are kept back until the header is whole and
// then sent with the frame counts the run expects (0 when it cannot know
// them).
bool StreamWriter::OpenPipe(std::string *error) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    constexpr int kBufferBytes = 32768;
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kBufferBytes));
    context_->pb = buffer != nullptr ? avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, WritePacket, nullptr)
                                     : nullptr;
    if (context_->pb == nullptr) {
        av_free(buffer);
        *error = "cannot write to stdout: out of memory";
        return false;
    }
    held_.clear();
    holding_ = true;
    return true;
}

int StreamWriter::WriteToStdout(void *opaque, const uint8_t *data, int size) {
    auto *writer = static_cast<StreamWriter *>(opaque);
    if (writer->holding_) {
        writer->held_.insert(writer->held_.end(), data, data + size);
        return size;
    }
    for (int done = 0; done < size;) {
        const auto wrote = write(writer->fd_, data + done, static_cast<size_t>(size - done));
        if (wrote <= 0) {
            return wrote < 0 && errno == EINTR ? 0 : AVERROR(EPIPE);
        }
        done += static_cast<int>(wrote);
    }
    return size;
}

void StreamWriter::CloseFd() {
    if (pipe_ && fd_ != STDOUT_FILENO && fd_ >= 0) {
        close(fd_);
    }
    fd_ = STDOUT_FILENO;
}

bool StreamWriter::WriteHeldHeader(int64_t frames, std::string *error) {
    avio_flush(context_->pb);
    const uint32_t count = frames > 0 && frames <= INT32_MAX ? static_cast<uint32_t>(frames) : 0;
    // avih's total frames and strh's length: 16 and 32 bytes into each
    // chunk's data, which begins after its tag and size.
    const struct {
        const char *tag;
        size_t at;
    } fields[] = {{"avih", 8 + 16}, {"strh", 8 + 32}};
    for (const auto &field : fields) {
        const auto found = std::search(held_.begin(), held_.end(), field.tag, field.tag + 4);
        const size_t at = static_cast<size_t>(found - held_.begin()) + field.at;
        if (found != held_.end() && at + 4 <= held_.size()) {
            for (int b = 0; b < 4; ++b) {
                held_[at + b] = static_cast<uint8_t>(count >> (8 * b));
            }
        }
    }
    // The RIFF size stays unknown: 0, which players read as "to the end",
    // where the 4 GB left there would tell them the file is cut short and
    // hide its length.
    constexpr size_t kRiffSizeAt = 4;
    if (held_.size() >= kRiffSizeAt + 4) {
        std::fill(held_.begin() + kRiffSizeAt, held_.begin() + kRiffSizeAt + 4, 0);
    }
    holding_ = false;
    const int wrote = WriteToStdout(this, held_.data(), static_cast<int>(held_.size()));
    held_.clear();
    if (wrote < 0) {
        *error = "cannot write to stdout: " + AvError(wrote);
        return false;
    }
    return true;
}

bool StreamWriter::Write(const uint8_t *data, size_t size, bool key, std::string *error) {
    // Counted before the early return, so a skipped frame still takes up time: sizes 900, 0, 700
    // outside AVI give packets at 0 and 2.
    const int64_t frame = frame_++;
    if (size == 0 && !emptyChunks_) {
        return true;
    }
    AVPacket *packet = av_packet_alloc();
    if (size > 0 && av_new_packet(packet, static_cast<int>(size)) >= 0) {
        std::copy(data, data + size, packet->data);
    }
    packet->stream_index = 0;
    // Equal pts and dts mean frames must arrive in display order. Frame 3 at 15 fps is 3 ticks
    // here, and becomes 200 if the muxer counts in milliseconds.
    packet->pts = packet->dts = frame;
    packet->duration = 1;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    // The muxer may have chosen a time base of its own in the header.
    av_packet_rescale_ts(packet, frameBase_, context_->streams[0]->time_base);
    // A failed allocation leaves packet->size at 0, which differs from the wanted size and is
    // reported as out of memory.
    const int ret = static_cast<size_t>(packet->size) == size ? av_write_frame(context_, packet) : AVERROR(ENOMEM);
    av_packet_free(&packet);
    if (ret < 0) {
        *error = "cannot write '" + path_ + "': " + AvError(ret);
        return false;
    }
    return true;
}

bool StreamWriter::Finish(std::string *error) {
    const int written = av_write_trailer(context_);
    const int closed = ClosePb(context_, pipe_);
    CloseFd();
    avformat_free_context(context_);
    context_ = nullptr;
    if (written < 0 || closed < 0) {
        *error = "cannot finish '" + path_ + "': " + AvError(written < 0 ? written : closed);
        return false;
    }
    return true;
}

void StreamWriter::Abandon() {
    if (context_ != nullptr) {
        ClosePb(context_, pipe_);
        CloseFd();
        avformat_free_context(context_);
        context_ = nullptr;
        // Only a file the run made goes: never a device or pipe by name.
        if (!IsStandardOutput(path_) && KindOfPath(path_) == PathKind::File) {
            RemoveFile(path_);
        }
    }
}

} // namespace qelenc_tool
