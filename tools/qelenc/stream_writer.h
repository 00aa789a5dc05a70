// The coded stream into the container the output's name asks for, through
// libavformat: AVI, Matroska, MP4, MOV or 3GP for H.263, AVI alone for a
// multi-level stream (its fourcc is the output code, which only AVI
// carries). "-" and "pipe:1" write an AVI to stdout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVOutputFormat;

namespace qelenc_tool {

struct StreamFormat {
    bool h263 = true;  // else the multi-level stream
    int width = 0, height = 0;
    AVRational fps{15, 1};
    AVRational aspect{0, 1};  // the pixels' shape; 0/1: unknown
    std::string container;    // -f's name; empty: the path's extension tells it
    int64_t expectedFrames = 0;  // written into a piped AVI's header; 0: unknown
};

// The muxer for `path` (or the one `container` names) and the name
// libavformat opens; false with the reason when neither tells a container
// or its container cannot hold the stream. A name without an extension tells
// none, but for a pipe or device that exists (/dev/stdout, a FIFO): AVI.
bool ChooseContainer(const std::string &path, const std::string &container, bool h263,
                     const AVOutputFormat **format, std::string *url, std::string *error);

// Whether `path` names stdout.
bool IsStandardOutput(const std::string &path);

class StreamWriter {
public:
    ~StreamWriter();
    // Writes straight to `path`, as ffmpeg does: whatever stops the run,
    // Finish completes the file and it plays with the frames so far.
    bool Open(const std::string &path, const StreamFormat &format, std::string *error);
    // One frame's data; an empty chunk keeps the frame's place (an empty
    // chunk in AVI, a gap in the times elsewhere).
    bool Write(const uint8_t *data, size_t size, bool key, std::string *error);
    bool Finish(std::string *error);
    // Closes and removes the file: for a run that wrote no frame.
    void Abandon();
    bool IsOpen() const { return context_ != nullptr; }
    // The pipe's writer (libavformat's write callback calls it).
    static int WriteToStdout(void *writer, const uint8_t *data, int size);

private:
    bool OpenPipe(std::string *error);
    bool WriteHeldHeader(int64_t frames, std::string *error);
    void CloseFd();
    AVFormatContext *context_ = nullptr;
    bool pipe_ = false;               // a pipe through WriteToStdout, to fd_
    int fd_ = 1;
    bool holding_ = false;            // the header's bytes kept back in held_
    std::vector<uint8_t> held_;
    std::string path_;
    AVRational frameBase_{1, 15};  // one frame
    bool emptyChunks_ = true;      // the container keeps empty frames as chunks
    int64_t frame_ = 0;
};

} // namespace qelenc_tool
