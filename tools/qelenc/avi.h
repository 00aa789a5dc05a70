// AVI files through libavformat: the encoded stream with the output code as
// fourcc, and the pictures split out of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace qelenc_tool {

class AviWriter {
public:
    ~AviWriter();
    // Writes straight to `path`, as ffmpeg does: whatever stops the run,
    // Finish writes the index and the file plays with the frames so far.
    bool Open(const std::string &path, uint32_t fourcc, bool h263, int width, int height, double fps,
              std::string *error);
    // One chunk per frame, empty for a frame that carries no data.
    bool Write(const uint8_t *data, size_t size, bool key);
    bool Finish(std::string *error);
    // Closes and removes the file: for a run that wrote no frame.
    void Abandon();
    bool IsOpen() const { return context_ != nullptr; }
    int64_t Frames() const { return index_; }

private:
    AVFormatContext *context_ = nullptr;
    std::string path_;
    int64_t index_ = 0;
};

// The chunks of a video stream in an AVI file, with their key flags.
struct Chunk {
    std::vector<uint8_t> data;
    bool key = false;
};
// A chunk per frame, an empty one for a frame without data; `missing` is
// the number of frames the header counts that a file cut short has lost.
bool ReadAvi(const std::string &path, std::vector<Chunk> *chunks, uint32_t *fourcc, int *width, int *height,
             double *fps, int64_t *missing, std::string *error);

// Writes an H.263 AVI of the given chunks.
bool WriteH263Avi(const std::string &path, const std::vector<Chunk> &chunks, int width, int height, double fps,
                  std::string *error);

// Saves a top-down picture of 3-byte RGB pixels, rows 3 * width bytes apart,
// as a PNG; false when it cannot be written.
bool WriteRgbPng(const std::string &path, const uint8_t *rgb, int width, int height);

// Saves a top-down 24-bit BGR picture as a PNG.
bool WritePng(const std::string &path, const std::vector<uint8_t> &bgr, int width, int height, std::string *error);

} // namespace qelenc_tool
