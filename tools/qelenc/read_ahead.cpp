/*
 * Prepares one frame ahead on a worker thread and hands it over by swapping buffers under a mutex.
 * ready_ passes the turn: Work fills the slot and sets it, Next empties the slot and clears it.
 * The destructor stops and joins the worker, so the timeline must outlive this object.
 */
#include "read_ahead.h"

#include <utility>

namespace qelenc_tool {

ReadAhead::ReadAhead(Timeline &timeline, SourceFormat format, int width, int height)
    : timeline_(timeline), builder_(format, width, height), worker_(&ReadAhead::Work, this) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool ReadAhead::Next(Picture *picture, SourceFrame *frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
    const bool present = present_;
    // At the end ready_ stays set, so further calls return false at once instead of waiting.
    if (present) {
        std::swap(*picture, picture_);
        std::swap(*frame, frame_);
        ready_ = false;
    }
    lock.unlock();
    changed_.notify_all();
    return present;
}

// Makes one frame ready at a time, and waits while it is not taken; after
// the end of the input it makes no more.
void ReadAhead::Work() {
    Picture picture;
    SourceFrame frame;
    for (;;) {
        // Runs without the lock, so a stop is noticed only once this frame is built.
        const bool present = timeline_.Next(&picture);
        if (present) {
            builder_.Build(picture, frame);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_ || stop_; });
        if (stop_) {
            return;
        }
        std::swap(picture, picture_);
        std::swap(frame, frame_);
        present_ = present;
        ready_ = true;
        lock.unlock();
        changed_.notify_all();
        if (!present) {
            return;
        }
    }
}

} // namespace qelenc_tool
