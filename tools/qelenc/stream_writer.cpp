#include "stream_writer.h"

#include <qelenc/encoder.h>

#include <algorithm>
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

} // namespace

bool IsStandardOutput(const std::string &path) { return path == kStandardStream || path == kStdoutUrl; }

bool ChooseContainer(const std::string &path, bool h263, const AVOutputFormat **format, std::string *url,
                     std::string *error) {
    if (IsStandardOutput(path)) {
        *format = av_guess_format(kAvi, nullptr, nullptr);
        *url = kStdoutUrl;
    } else {
        // A name with no extension (/dev/stdout, a FIFO) gets the host's own
        // container.
        const size_t base = path.find_last_of("/\\");
        const bool bare = path.find('.', base == std::string::npos ? 0 : base + 1) == std::string::npos;
        *format = av_guess_format(bare ? kAvi : nullptr, path.c_str(), nullptr);
        *url = path;
    }
    if (*format == nullptr) {
        *error = "cannot tell a container from the name '" + path + "': name the output .avi, .mkv, .mp4, .mov or .3gp";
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
        *error = "cannot write H.263 to '" + path + "': name the output .avi, .mkv, .mp4, .mov or .3gp";
        return false;
    }
    return true;
}

StreamWriter::~StreamWriter() {
    // Frames written are kept whatever ends the writer.
    std::string error;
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
    if (!ChooseContainer(path, format.h263, &container, &url, error)) {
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
    ret = avio_open(&context_->pb, url.c_str(), AVIO_FLAG_WRITE);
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
    return true;
}

bool StreamWriter::Write(const uint8_t *data, size_t size, bool key, std::string *error) {
    const int64_t frame = frame_++;
    if (size == 0 && !emptyChunks_) {
        return true;
    }
    AVPacket *packet = av_packet_alloc();
    if (size > 0 && av_new_packet(packet, static_cast<int>(size)) >= 0) {
        std::copy(data, data + size, packet->data);
    }
    packet->stream_index = 0;
    packet->pts = packet->dts = frame;
    packet->duration = 1;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    // The muxer may have chosen a time base of its own in the header.
    av_packet_rescale_ts(packet, frameBase_, context_->streams[0]->time_base);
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
    const int closed = avio_closep(&context_->pb);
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
        avio_closep(&context_->pb);
        avformat_free_context(context_);
        context_ = nullptr;
        if (!IsStandardOutput(path_)) {
            RemoveFile(path_);
        }
    }
}

} // namespace qelenc_tool
