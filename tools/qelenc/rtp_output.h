// The coded stream over RTP (RFC 4629, H263-2000 as libavformat's RTP muxer
// names it) to the one destination the user typed, rtp://HOST:PORT, unicast
// or multicast, and the SDP that receivers open. A multi-level stream sends
// one RTP stream per level, level i on the port pair PORT + 2i, PORT + 2i + 1
// (RTP, RTCP), all of them in one SDP.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "coded_chunk.h"
#include "stream_writer.h"

struct AVFormatContext;

namespace qelenc_tool {

// Whether `path` asks for RTP output (begins with "rtp://").
bool IsRtpTarget(const std::string &path);

struct RtpTarget {
    std::string host;  // as typed; an IPv6 address in its brackets
    int port = 0;      // even: the RTP port of level 0
    int ttl = -1;      // a multicast TTL the user gave (?ttl=N), else -1
};

// Reads rtp://HOST:PORT[?ttl=N] for a stream of `levels` levels. Refused
// with the reason: anything else after the port (an option of libavformat's
// could send RTCP or the stream elsewhere than the user typed), a user name,
// a path, an odd port (RTCP takes the next one), or ports past 65535.
bool ParseRtpTarget(const std::string &url, int levels, RtpTarget *target, std::string *error);

class RtpWriter {
public:
    ~RtpWriter();
    // Opens one RTP muxer per level and writes the SDP to `sdpPath`
    // (stdout when it is empty, as ffmpeg prints its own).
    bool Open(const std::string &url, const StreamFormat &format, int levels, const std::string &sdpPath,
              std::string *error);
    // One output frame: the H.263 chunk, or each level of a multi-level
    // chunk to its own stream; a level (or frame) with no data sends nothing.
    bool Write(long slot, const CodedChunk &chunk, std::string *error);
    bool Finish(std::string *error);
    bool IsOpen() const { return !levels_.empty(); }

private:
    bool Send(size_t level, long slot, const uint8_t *data, size_t size, bool key, std::string *error);
    void Close();

    std::vector<AVFormatContext *> levels_;
    bool h263_ = true;
    AVRational frame_{1, 15};  // one frame
};

// --realtime: frames leave no faster than the output frame rate, slot n at
// n / fps seconds after the first, as a live source would give them.
class Pacer {
public:
    explicit Pacer(AVRational fps) : fps_(fps) {}
    void Wait(long slot);

private:
    AVRational fps_;
    bool started_ = false;
    std::chrono::steady_clock::time_point start_;
};

} // namespace qelenc_tool
