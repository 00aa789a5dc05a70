#include "avi.h"

#include <algorithm>
#include <cstdio>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include "file_system.h"
#include "messages.h"
#include "stream_writer.h"

namespace qelenc_tool {

namespace {

constexpr int64_t kRiffHeaderBytes = 8;  // "RIFF" and the size that follows
// Every frame of a stream is a chunk of its own, at least a tag and a size.
constexpr int64_t kSmallestChunkBytes = 8;

// The bytes a RIFF file's header counts (its own 8 included); 0 when it is
// no RIFF file.
// The reader is left where it was.
int64_t RiffBytes(AVIOContext *io) {
    const int64_t at = avio_tell(io);
    int64_t bytes = 0;
    if (avio_size(io) >= kRiffHeaderBytes && avio_seek(io, 0, SEEK_SET) >= 0 &&
        avio_rl32(io) == MKTAG('R', 'I', 'F', 'F')) {
        bytes = kRiffHeaderBytes + avio_rl32(io);
    }
    avio_seek(io, at, SEEK_SET);
    return bytes;
}

} // namespace

bool ReadAvi(const std::string &path, std::vector<Chunk> *chunks, uint32_t *fourcc, int *width, int *height,
             double *fps, int64_t *missing, std::string *error) {
    AVFormatContext *context = nullptr;
    const int opened = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
    if (opened < 0) {
        *error = "cannot open '" + path + "': " + AvError(opened);
        return false;
    }
    avformat_find_stream_info(context, nullptr);
    int stream = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            stream = static_cast<int>(i);
            break;
        }
    }
    if (stream < 0) {
        *error = "no video stream in '" + path + "'";
        avformat_close_input(&context);
        return false;
    }
    AVCodecParameters *par = context->streams[stream]->codecpar;
    *fourcc = par->codec_tag;
    *width = par->width;
    *height = par->height;
    AVRational rate = context->streams[stream]->avg_frame_rate;
    *fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 15;
    const int64_t declared = context->streams[stream]->nb_frames;
    // Every count the file gives is held to the frames its bytes (or those
    // its RIFF header counts, for a file cut short) can hold.
    const int64_t fileBytes = avio_size(context->pb);
    const int64_t riffBytes = RiffBytes(context->pb);
    const int64_t mostFrames = std::max(fileBytes, riffBytes) / kSmallestChunkBytes;
    if (declared > mostFrames) {
        *error = "'" + path + "' has a bad header: it counts " + std::to_string(declared) + " frames, and its " +
                 std::to_string(std::max(fileBytes, riffBytes)) + " bytes hold at most " + std::to_string(mostFrames);
        avformat_close_input(&context);
        return false;
    }
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index == stream) {
            // AVI timestamps count the stream's chunks, and libavformat
            // passes over the empty ones (frames with no data): they come
            // back as empty chunks in their slots.
            if (packet->pts != AV_NOPTS_VALUE && (packet->pts < 0 || packet->pts >= mostFrames)) {
                *error = "'" + path + "' has a bad header: a frame's place, " + std::to_string(packet->pts) +
                         ", lies past the " + std::to_string(mostFrames) + " frames its bytes hold";
                av_packet_free(&packet);
                avformat_close_input(&context);
                return false;
            }
            while (packet->pts != AV_NOPTS_VALUE && packet->pts > static_cast<int64_t>(chunks->size())) {
                chunks->emplace_back();
            }
            Chunk chunk;
            chunk.data.assign(packet->data, packet->data + packet->size);
            chunk.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            chunks->push_back(std::move(chunk));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // A whole file holds the bytes its RIFF header counts; the frames its
    // header counts past the last chunk read are empty ones at its end, or,
    // when the file was cut short, lost.
    const bool cut = riffBytes > fileBytes;
    *missing = 0;
    while (declared > static_cast<int64_t>(chunks->size()) && !cut) {
        chunks->emplace_back();
    }
    if (cut && declared > static_cast<int64_t>(chunks->size())) {
        *missing = declared - static_cast<int64_t>(chunks->size());
    }
    avformat_close_input(&context);
    return true;
}

bool WriteH263Avi(const std::string &path, const std::vector<Chunk> &chunks, int width, int height, double fps,
                  std::string *error) {
    constexpr int kLargestRateTerm = 100000;
    StreamFormat format;
    format.width = width;
    format.height = height;
    format.fps = av_d2q(fps > 0 ? fps : 15, kLargestRateTerm);
    StreamWriter writer;
    if (!writer.Open(path, format, error)) {
        return false;
    }
    for (const Chunk &chunk : chunks) {
        if (!writer.Write(chunk.data.data(), chunk.data.size(), chunk.key, error)) {
            return false;
        }
    }
    return writer.Finish(error);
}

bool WriteRgbPng(const std::string &path, const uint8_t *rgb, int width, int height) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext *c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    bool ok = c != nullptr && frame != nullptr && packet != nullptr;
    if (ok) {
        c->width = width;
        c->height = height;
        c->pix_fmt = AV_PIX_FMT_RGB24;
        c->time_base = AVRational{1, 1};
        ok = avcodec_open2(c, codec, nullptr) >= 0;
    }
    if (ok) {
        frame->format = AV_PIX_FMT_RGB24;
        frame->width = width;
        frame->height = height;
        frame->data[0] = const_cast<uint8_t *>(rgb);
        frame->linesize[0] = 3 * width;
        ok = avcodec_send_frame(c, frame) >= 0 && avcodec_receive_packet(c, packet) >= 0;
    }
    if (ok) {
        FILE *file = OpenPath(path, "wb");
        ok = file != nullptr && std::fwrite(packet->data, 1, packet->size, file) == static_cast<size_t>(packet->size);
        if (file != nullptr) {
            ok = std::fclose(file) == 0 && ok;
            if (!ok) {
                RemoveFile(path);  // no cut or empty picture is left
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return ok;
}

bool WritePng(const std::string &path, const std::vector<uint8_t> &bgr, int width, int height, std::string *error) {
    std::vector<uint8_t> rgb(bgr);
    // Works on a copy, turning bytes 10 20 30 into 30 20 10. The bound i + 2 keeps an empty buffer
    // or a partial last pixel from being overrun.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        std::swap(rgb[i], rgb[i + 2]);
    }
    if (!WriteRgbPng(path, rgb.data(), width, height)) {
        *error = "cannot write the preview '" + path + "'";
        return false;
    }
    return true;
}

} // namespace qelenc_tool
