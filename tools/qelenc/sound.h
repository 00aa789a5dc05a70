// The input's sound in the output: read by a demuxer of its own (so it
// follows no picture path, and the writer of the whole file writes it once,
// in order), copied when the output's container takes its codec, else
// decoded, resampled and coded (AAC; for AVI MP3, or PCM where libavcodec
// has no MP3 encoder). Its time 0 is the first output picture's; it ends
// where the pictures end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "source.h"

struct AVFormatContext;

namespace qelenc_tool {

class SoundTrack {
public:
    // The sound of `path` (opened again with the demuxer `format`, when one
    // is named) from `cut`'s start; `pictures` tells the first picture's
    // time. Null without a message when the input has no sound, null with a
    // message in `error` when it has sound that cannot be read.
    static std::unique_ptr<SoundTrack> Open(const std::string &path, const std::string &format, const InputCut &cut,
                                            const PictureSource &pictures, std::string *error);
    ~SoundTrack();
    SoundTrack(const SoundTrack &) = delete;
    SoundTrack &operator=(const SoundTrack &) = delete;

    // Adds the sound's stream to `output` (before its header is written),
    // choosing to copy or to code for its container; false with the reason.
    bool AddStream(AVFormatContext *output, std::string *error);
    // Writes the sound up to `untilUs` of the output's time, interleaved.
    bool WriteUntil(AVFormatContext *output, int64_t untilUs, std::string *error);
    // Writes the rest of the sound up to `endUs`, where the pictures end.
    bool Finish(AVFormatContext *output, int64_t endUs, std::string *error);

    // What was done, for the summary: "aac copied", "aac coded from mp3".
    std::string Description() const;

private:
    SoundTrack() = default;
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace qelenc_tool
