// The next output frame made ready on a thread of its own while the library
// codes the one before: its picture from the timeline (decoded, converted to
// the output rate) and the source frame built from it. Decoding and the
// conversion to the source format then cost the run no time of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "source.h"
#include "timeline.h"

namespace qelenc_tool {

class ReadAhead {
public:
    // Reads `timeline` on the worker, building with a builder of its own.
    ReadAhead(Timeline &timeline, SourceFormat format, int width, int height);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // The next frame's picture and source frame (the buffers of `frame`
    // go back to the worker); false at the end of the input.
    bool Next(Picture *picture, SourceFrame *frame);

private:
    void Work();

    Timeline &timeline_;
    FrameBuilder builder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;    // picture_ and frame_ hold the next frame, or the end came
    bool present_ = false;  // ... and it is a frame
    bool stop_ = false;
    Picture picture_;
    SourceFrame frame_;
    std::thread worker_;
};

} // namespace qelenc_tool
