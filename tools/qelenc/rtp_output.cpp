/*
 * Sends coded frames over RTP, one libavformat muxer per level, and paces them to the frame rate.
 * Open checks the URL with ParseRtpTarget, sets up the muxers and then writes one SDP for all of
 * them. Write splits each chunk into its levels and hands each to Send, and Finish writes the
 * trailers and closes. The contexts in levels_ belong to RtpWriter; the list is non-empty between
 * a successful Open and Close, which is what IsOpen reports. Pacer is independent of the writer
 * and only sleeps until a slot is due.
 */
#include "rtp_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <qelenc/limits.h>

namespace qelenc_tool {

namespace {

constexpr const char *kScheme = "rtp://";
constexpr const char *kTtlOption = "ttl=";
constexpr int kLargestPort = 65535;
constexpr int kLargestTtl = 255;
constexpr size_t kSdpBytes = 16384;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Digits only, as a number from 1 to `largest`; -1 otherwise.
int ReadNumber(const std::string &text, int largest) {
    // Five digits are enough for the largest port and keep atoi far from overflow. An empty text,
    // a sign, a space or a trailing "&..." is refused here, and zero by the range check below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int value = std::atoi(text.c_str());
    return value >= 1 && value <= largest ? value : -1;
}

// Each level takes two ports, so with port 5004 level 0 goes to 5004 and level 2 to 5008. The TTL,
// when given, is repeated in each URL.
std::string LevelUrl(const RtpTarget &t, int level) {
    std::string url = kScheme + t.host + ":" + std::to_string(t.port + 2 * level);
    if (t.ttl >= 0) {
        url += "?" + std::string(kTtlOption) + std::to_string(t.ttl);
    }
    return url;
}

} // namespace

bool IsRtpTarget(const std::string &path) { return path.compare(0, std::strlen(kScheme), kScheme) == 0; }

bool ParseRtpTarget(const std::string &url, int levels, RtpTarget *target, std::string *error) {
    const std::string usage = "the RTP output is rtp://HOST:PORT (an even port; ?ttl=N for multicast): '" + url + "'";
    if (!IsRtpTarget(url)) {
        *error = usage;
        return false;
    }
    // The query is cut off first, so that what remains can be only HOST:PORT. `target` is filled
    // along the way and may be partly set when the result is false.
    std::string rest = url.substr(std::strlen(kScheme));
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        const std::string query = rest.substr(question + 1);
        rest.erase(question);
        // Only the TTL: every other option of libavformat's could take the
        // stream or its RTCP to a destination the user did not type.
        if (query.compare(0, std::strlen(kTtlOption), kTtlOption) != 0 ||
            (target->ttl = ReadNumber(query.substr(std::strlen(kTtlOption)), kLargestTtl)) < 0) {
            *error = "the RTP output takes no option but ?ttl=N (1 to 255): '" + url + "'";
            return false;
        }
    }
    if (rest.find_first_of("@/") != std::string::npos) {
        *error = usage;
        return false;
    }
    size_t colon;
    // For "[::1]:5004" the bracket closes at 4 and the colon must stand right after it, at 5. A
    // missing bracket, or nothing or another character after it, leaves no colon and is refused
    // below.
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        colon = close == std::string::npos ? std::string::npos : close + 1;
        if (colon >= rest.size() || rest[colon] != ':') {
            colon = std::string::npos;
        }
    } else {
        colon = rest.find(':');
        if (colon != rest.rfind(':')) {
            colon = std::string::npos;  // an IPv6 address needs its brackets
        }
    }
    // No colon means no port, and a colon at 0 means an empty host.
    if (colon == std::string::npos || colon == 0) {
        *error = usage;
        return false;
    }
    target->host = rest.substr(0, colon);
    target->port = ReadNumber(rest.substr(colon + 1), kLargestPort);
    if (target->port < 0 || target->port % 2 != 0) {
        *error = usage;
        return false;
    }
    // The last port used is the RTCP port of the highest level. Three levels from 65530 end at
    // 65535 and pass; from 65532 they would end at 65537.
    if (target->port + 2 * levels - 1 > kLargestPort) {
        *error = "the " + std::to_string(levels) + " levels need the ports " + std::to_string(target->port) + " to " +
                 std::to_string(target->port + 2 * levels - 1) + ", past 65535";
        return false;
    }
    return true;
}

RtpWriter::~RtpWriter() { Close(); }

// The I/O context is closed before the format context that points to it is freed. Clearing the
// list makes a second call, such as the destructor's after Finish, do nothing. No trailer is
// written here; that is Finish's part.
void RtpWriter::Close() {
    for (AVFormatContext *c : levels_) {
        if (c->pb != nullptr) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
    levels_.clear();
}

bool RtpWriter::Open(const std::string &url, const StreamFormat &format, int levels, const std::string &sdpPath,
                     std::string *error) {
    RtpTarget target;
    if (!ParseRtpTarget(url, levels, &target, error)) {
        return false;
    }
    const AVOutputFormat *rtp = av_guess_format("rtp", nullptr, nullptr);
    if (rtp == nullptr) {
        *error = "this build's libavformat has no RTP muxer";
        return false;
    }
    h263_ = format.h263;
    frame_ = av_inv_q(format.fps);
    for (int level = 0; level < levels; ++level) {
        const std::string levelUrl = LevelUrl(target, level);
        AVFormatContext *c = nullptr;
        int code = avformat_alloc_output_context2(&c, rtp, nullptr, levelUrl.c_str());
        if (code < 0) {
            *error = "cannot set up RTP to '" + levelUrl + "': " + AvError(code);
            Close();
            return false;
        }
        // Stored at once, so that Close also frees this context when one of the next steps fails.
        // After a failure no level stays open.
        levels_.push_back(c);
        if (level == 0) {
            av_dict_set(&c->metadata, "title", "qelenc", 0);  // the SDP's session name
        }
        AVStream *stream = avformat_new_stream(c, nullptr);
        if (stream == nullptr) {
            *error = "cannot set up RTP to '" + levelUrl + "': out of memory";
            Close();
            return false;
        }
        // Each level of a multi-level stream is H.263+ of its own.
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = format.h263 ? AV_CODEC_ID_H263 : AV_CODEC_ID_H263P;
        stream->codecpar->width = format.width;
        stream->codecpar->height = format.height;
        // Only a wish: the muxer may set another time base in avformat_write_header, so Send
        // converts to whatever the stream then holds.
        stream->time_base = frame_;
        stream->avg_frame_rate = format.fps;
        if ((code = avio_open2(&c->pb, levelUrl.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr)) < 0 ||
            (code = avformat_write_header(c, nullptr)) < 0) {
            *error = "cannot send RTP to '" + levelUrl + "': " + AvError(code);
            Close();
            return false;
        }
    }
    char sdp[kSdpBytes];
    // All contexts go in together, after their headers are written, so that a receiver finds every
    // level in one session.
    const int code = av_sdp_create(levels_.data(), static_cast<int>(levels_.size()), sdp, sizeof sdp);
    if (code < 0) {
        *error = "cannot describe the RTP streams in an SDP: " + AvError(code);
        Close();
        return false;
    }
    FILE *to = sdpPath.empty() ? stdout : std::fopen(sdpPath.c_str(), "w");
    errno = 0;
    if (to == nullptr || std::fprintf(to, "%s\n", sdp) < 0 || (to != stdout && std::fclose(to) != 0)) {
        *error = "cannot write the SDP '" + sdpPath + "': " + std::strerror(errno);
        Close();
        return false;
    }
    // stdout is left open for the rest of the program, so it is flushed here to let a reader on a
    // pipe have the SDP before the first frame.
    if (to == stdout) {
        std::fflush(stdout);
    }
    return true;
}

// Needs an open writer, as `level` indexes levels_ unchecked. The packet only borrows `data`,
// which must stay valid until the call returns; freeing the packet does not free the bytes.
bool RtpWriter::Send(size_t level, long slot, const uint8_t *data, size_t size, bool key, std::string *error) {
    if (size == 0) {
        return true;
    }
    AVFormatContext *c = levels_[level];
    AVPacket *packet = av_packet_alloc();
    if (packet == nullptr) {
        *error = "out of memory";
        return false;
    }
    packet->data = const_cast<uint8_t *>(data);
    packet->size = static_cast<int>(size);
    // Slots count frames, and the stream counts its own ticks. With RTP's usual 90 kHz video
    // clock, slot 3 at 15 fps is 0.2 s, or 18000 ticks.
    packet->pts = packet->dts = av_rescale_q(slot, frame_, c->streams[0]->time_base);
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    const int code = av_write_frame(c, packet);
    av_packet_free(&packet);
    if (code < 0) {
        *error = "cannot send RTP to '" + std::string(c->url) + "': " + AvError(code);
        return false;
    }
    return true;
}

bool RtpWriter::Write(long slot, const CodedChunk &chunk, std::string *error) {
    const std::vector<uint8_t> &data = chunk.data;
    // H.263, or one level without a table (a module that wrote none), is
    // all the chunk's bytes; otherwise each level's bytes follow its length
    // in the level-size table, where the library read them.
    const bool whole = chunk.levels.size() == 1 && data.size() == static_cast<size_t>(chunk.levels[0].bytes);
    if (h263_ || chunk.levels.empty() || whole) {
        return Send(0, slot, data.data(), data.size(), chunk.key, error);
    }
    // The first byte stands before the table, and each length before its level's bytes. With
    // lengths of N bytes and a level 0 of 100 bytes, level 0 starts at 1 + N and level 1 at 1 + N
    // + 100 + N.
    size_t at = 1;
    // The chunk may list more levels than were opened; those have no muxer and are passed over.
    for (size_t i = 0; i < chunk.levels.size() && i < levels_.size(); ++i) {
        at += QELENC_LEVEL_TABLE_LENGTH_BYTES;
        const size_t bytes = static_cast<size_t>(chunk.levels[i].bytes);
        // Keeps Send from reading past the chunk. The levels before this one have already gone
        // out, and the frame still counts as written.
        if (at + bytes > data.size()) {
            break;
        }
        if (!Send(i, slot, data.data() + at, bytes, chunk.levels[i].key, error)) {
            return false;
        }
        at += bytes;
    }
    return true;
}

// Any context in the list has had its header written, since a failed Open empties it, and
// av_write_trailer depends on that. The writer is closed on both outcomes.
bool RtpWriter::Finish(std::string *error) {
    for (AVFormatContext *c : levels_) {
        const int code = av_write_trailer(c);
        if (code < 0) {
            *error = "cannot finish the RTP stream to '" + std::string(c->url) + "': " + AvError(code);
            Close();
            return false;
        }
    }
    Close();
    return true;
}

void Pacer::Wait(long slot) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        start_ = now;
        started_ = true;
    }
    // Due times count from the first call, not from the last frame, so one late frame does not
    // delay those after it; a time already past returns at once. At 30000/1001 fps slot 30 is due
    // after 1.001 s.
    const std::chrono::duration<double> at(static_cast<double>(slot) * fps_.den / fps_.num);
    std::this_thread::sleep_until(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(at));
}

} // namespace qelenc_tool
