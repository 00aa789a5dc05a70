#include "chunks.h"

#include <qelenc/context.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "coder.h"
#include "signals.h"
#include "timeline.h"

namespace qelenc_tool {

namespace {

constexpr long kChunksAhead = 2;  // chunks a thread may code ahead of the writing, each
constexpr auto kProgressWait = std::chrono::milliseconds(250);

// One coded frame as the coder handed it over.
struct CodedFrame {
    long slot;
    CodedChunk chunk;
    int status, retries;
    bool dropped;
};

// A chunk's frames, kept until the chunks before it are written.
class ChunkStore : public FrameSink {
public:
    bool Write(long slot, const CodedChunk &chunk, int status, int retries, bool dropped) override {
        frames.push_back(CodedFrame{slot, chunk, status, retries, dropped});
        if (bytes != nullptr) {
            *bytes += static_cast<int64_t>(chunk.data.size());
        }
        return true;
    }
    std::vector<CodedFrame> frames;
    std::atomic<int64_t> *bytes = nullptr;  // every chunk's bytes so far, for the progress line
};

struct Job {
    ~Job() {
        coder.reset();
        qelenc_context_free(context);
    }
    long first = 0, end = 0;  // output frames [first, end) in the input's count (o.start on)
    ChunkStore store;
    bool done = false, failed = false, stopped = false;
    int fatal = 0;
    std::string fatalReason;
    std::string error;
    std::vector<uint8_t> preview;
    // The first chunk as the probe began it: its run goes on from `resume`
    // in the probe's context, with the probe's input (a pipe's: the window).
    qelenc_context *context = nullptr;
    std::unique_ptr<Coder> coder;
    std::unique_ptr<PictureSource> own;
    std::unique_ptr<Timeline> timeline;
    long resume = 0;
};

// The pictures of a pipe, read once in order by one reader and kept until
// the chunk that needs each takes it.
class Window {
public:
    explicit Window(size_t capacity) : capacity_(capacity) {}

    // Waits for room; false when the run stops.
    bool Put(long slot, Picture picture) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return pictures_.size() < capacity_ || stop_; });
        if (stop_) {
            return false;
        }
        pictures_.emplace(slot, std::move(picture));
        lock.unlock();
        changed_.notify_all();
        return true;
    }
    void End(long slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = slot;
        changed_.notify_all();
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    // The picture of `slot`, taken out; false past the end of the input.
    bool Take(long slot, Picture *picture) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return pictures_.count(slot) != 0 || slot >= end_ || stop_; });
        const auto it = pictures_.find(slot);
        if (it == pictures_.end()) {
            return false;
        }
        *picture = std::move(it->second);
        pictures_.erase(it);
        lock.unlock();
        changed_.notify_all();
        return true;
    }

private:
    const size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<long, Picture> pictures_;
    long end_ = LONG_MAX;
    std::atomic<bool> stop_{false};
};

class ChunkRun {
public:
    ChunkRun(const Options &o, AVRational fps, long frames, PictureSource &source, int threads)
        : o_(o), fps_(fps), frames_(frames), source_(source), threads_(threads) {}

    CodingOutcome Run(Output &output, Progress &progress);

private:
    bool Take(long *index, Job **job);
    void Work();
    void Code(Job &job, qelenc_context *context);
    void Read(Timeline &timeline, long slot);
    void StopAll();
    long Probe(Job &job, const std::vector<Picture> &pictures);

    const Options &o_;
    AVRational fps_;
    long frames_;
    PictureSource &source_;
    int threads_;
    long length_ = 0;
    bool fresh_ = false;  // each chunk opens the input anew
    std::unique_ptr<Window> window_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<long, std::unique_ptr<Job>> jobs_;
    long next_ = 0, written_ = 0, working_ = 0;
    long end_ = LONG_MAX;   // the first frame past the input, once known
    long told_ = LONG_MAX;  // ... and as the container tells it
    std::atomic<bool> stop_{false};
    bool failed_ = false;  // a chunk failed: the run fails, whichever chunk the writing stopped at
    int failure_ = 0;
    std::string failureText_;
    std::atomic<long> coded_{0};
    std::atomic<int64_t> bytes_{0};
    double Kbps() const {
        const long frames = coded_.load();
        return frames > 0 ? bytes_.load() * 8.0 * av_q2d(fps_) / frames / 1000.0 : 0;
    }
};

// Chunk k's frames in the input's count: the first ends at the first
// multiple of the length past o.start, so that with --keyint every chunk
// begins on a multiple of it.
bool ChunkRun::Take(long *index, Job **job) {
    std::unique_lock<std::mutex> lock(mutex_);
    const long base = o_.start / length_ * length_;
    const auto firstOf = [&](long k) { return k == 0 ? o_.start : base + k * length_; };
    // A chunk past the length the container tells waits until the chunks
    // before it are written: the input may end before it, and sought past
    // its end an input is read through from the start.
    changed_.wait(lock, [&] {
        return stop_ || (next_ < written_ + kChunksAhead * threads_ &&
                         (firstOf(next_) < told_ || end_ != LONG_MAX || written_ >= next_));
    });
    const long k = next_;
    const long first = firstOf(k);
    long end = base + (k + 1) * length_;
    const long last = frames_ >= 0 ? o_.start + frames_ : LONG_MAX;
    if (stop_ || first >= last || first >= end_) {
        return false;
    }
    end = std::min(end, last);
    ++next_;
    std::unique_ptr<Job> &slot = jobs_[k];
    if (!slot) {
        slot.reset(new Job);
        slot->first = first;
        slot->store.bytes = &bytes_;
    }
    slot->end = end;
    *job = slot.get();
    *index = k;
    return true;
}

void ChunkRun::StopAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (window_) {
        window_->Stop();
    }
}

void ChunkRun::Work() {
    qelenc_context *context = qelenc_context_new();
    long index = 0;
    Job *job = nullptr;
    while (context != nullptr && Take(&index, &job)) {
        Code(*job, context);
        // Once done, the writer may free the job: what comes after reads
        // only this copy.
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended = job->failed || job->stopped;
            if (ended) {
                stop_ = true;
            }
            if (job->failed && !failed_) {
                // A chunk after the first one stopped may be the one that failed.
                failed_ = true;
                failure_ = job->fatal;
                failureText_ = job->error;
            }
            job->done = true;
        }
        changed_.notify_all();
        if (ended) {
            StopAll();
        }
    }
    qelenc_context_free(context);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --working_;
    }
    changed_.notify_all();
}

// One chunk as a run of its own: its first frame a key frame, the user's
// settings, the run ended after its last frame.
void ChunkRun::Code(Job &job, qelenc_context *context) {
    std::unique_ptr<PictureSource> own = std::move(job.own);
    std::unique_ptr<Timeline> timeline = std::move(job.timeline);
    std::unique_ptr<Coder> coder = std::move(job.coder);
    long slot = job.first;
    bool present = true;
    if (coder) {
        context = job.context;
        slot = job.resume;
    } else {
        if (fresh_) {
            std::string error;
            // One decoder thread each: the chunks keep the cores busy.
            own.reset(o_.input.empty() ? OpenPattern(o_.width, o_.height) : OpenFile(o_.input, o_.inputFormat, o_.cut, o_.autorotate, &error, 1));
            if (!own) {
                job.failed = true;
                job.error = error;
                return;
            }
            timeline.reset(new Timeline(*own, !o_.input.empty(), fps_));
            present = timeline->Start(job.first);
        }
        coder.reset(new Coder(o_, fps_, job.store, context));
    }
    FrameBuilder builder(o_.source, o_.width, o_.height);
    SlotPicture picture;
    SourceFrame built;
    for (; present && slot < job.end; ++slot) {
        if (stopSignal != 0 || stop_) {
            job.stopped = true;
            break;
        }
        present = fresh_ ? timeline->Next(&picture.picture) : window_->Take(slot, &picture.picture);
        if (!present) {
            break;
        }
        builder.Build(picture.picture, built);
        picture.slot = slot - o_.start;
        const int32_t step = slot == job.first || (o_.keyint > 0 && slot % o_.keyint == 0) ? 0 : 1;
        if (!coder->Code(picture, &built, step)) {
            job.failed = true;
            job.fatal = coder->FatalStatus();
            job.fatalReason = coder->FatalReason();
            job.error = coder->Refusal();
            break;
        }
        ++coded_;
    }
    if (!job.failed && !coder->Flush()) {
        job.failed = true;
        job.fatal = coder->FatalStatus();
        job.fatalReason = coder->FatalReason();
    }
    qelenc_close_encoder(context);
    job.preview = coder->Preview();
    if (slot < job.end && !job.failed && !job.stopped) {
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = std::min(end_, slot);
    }
}

// The first chunk's first frames, coded as its run begins: the chunk length
// their sizes ask for. The run goes on where the probe ends.
long ChunkRun::Probe(Job &job, const std::vector<Picture> &pictures) {
    job.context = qelenc_context_new();
    if (job.context == nullptr) {
        job.failed = true;
        job.error = "cannot make an encoder context: out of memory";
        return kShortestChunk;
    }
    job.coder.reset(new Coder(o_, fps_, job.store, job.context));
    FrameBuilder builder(o_.source, o_.width, o_.height);
    SourceFrame built;
    for (size_t i = 0; i < pictures.size(); ++i) {
        SlotPicture picture;
        picture.picture = pictures[i];
        picture.slot = static_cast<long>(i);
        builder.Build(picture.picture, built);
        if (!job.coder->Code(picture, &built, i == 0 ? 0 : 1)) {
            job.failed = true;
            job.fatal = job.coder->FatalStatus();
            job.fatalReason = job.coder->FatalReason();
            job.error = job.coder->Refusal();
            return kShortestChunk;
        }
        ++coded_;
    }
    job.resume = job.first + static_cast<long>(pictures.size());
    const std::vector<CodedFrame> &frames = job.store.frames;
    if (frames.size() < 2) {
        return kShortestChunk;
    }
    double delta = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        delta += static_cast<double>(frames[i].chunk.data.size());
    }
    return BudgetLength(static_cast<double>(frames[0].chunk.data.size()), delta / (frames.size() - 1));
}

// The pipe's reader: every output frame in order into the window.
void ChunkRun::Read(Timeline &timeline, long slot) {
    const long last = frames_ >= 0 ? o_.start + frames_ : LONG_MAX;
    Picture picture;
    for (; slot < last && stopSignal == 0 && timeline.Next(&picture); ++slot) {
        if (!window_->Put(slot, std::move(picture))) {
            return;
        }
        picture = Picture();
    }
    window_->End(slot);
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = std::min(end_, slot);
}

CodingOutcome ChunkRun::Run(Output &output, Progress &progress) {
    CodingOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    fresh_ = o_.input.empty() || source_.Seekable();
    std::unique_ptr<Timeline> timeline;
    std::thread reader;
    // The frames to share out over the threads: --frames, or the length the
    // container tells (a pipe tells none, and is cut as its file is cut
    // only under --frames).
    long shared = frames_;
    if (frames_ >= 0) {
        told_ = o_.start + frames_;
    } else if (source_.Duration() > 0) {
        told_ = static_cast<long>(source_.Duration() * av_q2d(fps_) + 0.5);
        shared = std::max(1L, told_ - o_.start);
    }
    // The probe's pictures: read from a source of its own, or, for a pipe,
    // the window's first.
    std::vector<Picture> probe;
    std::unique_ptr<PictureSource> own;
    if (fresh_) {
        std::string error;
        own.reset(o_.input.empty() ? OpenPattern(o_.width, o_.height) : OpenFile(o_.input, o_.inputFormat, o_.cut, o_.autorotate, &error));
        timeline.reset(own ? new Timeline(*own, !o_.input.empty(), fps_) : nullptr);
    } else {
        timeline.reset(new Timeline(source_, true, fps_));
    }
    if (!timeline || !timeline->Start(o_.start)) {
        return outcome;  // no frames
    }
    const long probeFrames = frames_ >= 0 ? std::min<long>(kProbeFrames, frames_) : kProbeFrames;
    for (long i = 0; i < probeFrames; ++i) {
        Picture picture;
        if (!timeline->Next(&picture)) {
            break;
        }
        probe.push_back(std::move(picture));
    }
    if (probe.empty()) {
        return outcome;
    }
    const AVFrame *f = probe.front().frame;
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(f->format), f->width, f->height, 1);
    // With --keyint the length needs no probe; otherwise the probe codes the
    // first chunk's first frames.
    std::unique_ptr<Job> first(new Job);
    first->first = o_.start;
    first->store.bytes = &bytes_;
    const bool probed = o_.keyint == 0;
    const long least = probed ? Probe(*first, probe) : 1;
    if (probed) {
        probe.clear();
        if (fresh_) {
            first->own = std::move(own);
            first->timeline = std::move(timeline);
        }
        if (first->failed) {
            first->done = true;
            stop_ = true;
        }
        jobs_[0] = std::move(first);
    }
    if (fresh_) {
        probe.clear();
        timeline.reset();
        own.reset();
        length_ = ChunkLength(o_.keyint, shared, threads_, least);
    } else {
        // The first picture tells how many the window holds; the chunks are
        // then short enough that every thread has one in the window.
        const int64_t capacity = std::max<int64_t>(kWindowBytesPerThread * threads_ / std::max(bytes, 1), 2 * threads_);
        window_.reset(new Window(std::max(static_cast<size_t>(capacity), probe.size())));
        // Every thread's chunk fits in the window: the length the probe asks
        // for gives way to the memory bound.
        // Pictures so large that a window holds fewer than the shortest
        // chunk a thread leave threads waiting rather than chunks too short.
        const long room = std::max<long>(kShortestChunk, static_cast<long>(capacity / threads_));
        length_ = std::min(ChunkLength(o_.keyint, shared, threads_, least), room);
        if (o_.keyint > 0) {
            length_ = std::max<long>(o_.keyint, length_ / o_.keyint * o_.keyint);
        }
        // Pictures the probe did not code go to the window.
        const long read = probed ? jobs_[0]->resume - o_.start : static_cast<long>(probe.size());
        const long next = o_.start + read;
        for (size_t i = 0; i < probe.size(); ++i) {
            window_->Put(o_.start + static_cast<long>(i), std::move(probe[i]));
        }
        probe.clear();
        if (stop_) {
            window_->End(next);
        } else if (read == probeFrames) {
            reader = std::thread(&ChunkRun::Read, this, std::ref(*timeline), next);
        } else {
            window_->End(next);
            end_ = next;
        }
    }
    std::vector<std::thread> workers;
    working_ = threads_;
    for (int i = 0; i < threads_; ++i) {
        workers.emplace_back(&ChunkRun::Work, this);
    }
    // The chunks into the output in order, as each is done.
    for (long k = 0;; ++k) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!(jobs_.count(k) != 0 && jobs_[k]->done) && !(working_ == 0 && jobs_.count(k) == 0)) {
            changed_.wait_for(lock, kProgressWait);
            lock.unlock();
            progress.Update(coded_.load(), Kbps());
            lock.lock();
        }
        if (jobs_.count(k) == 0) {
            break;
        }
        std::unique_ptr<Job> job = std::move(jobs_[k]);
        jobs_.erase(k);
        lock.unlock();
        for (const CodedFrame &f : job->store.frames) {
            if (outcome.ok && !output.Write(f.slot, f.chunk, f.status, f.retries, f.dropped)) {
                outcome.ok = false;
            }
        }
        progress.Update(coded_.load(), Kbps());
        if (!job->preview.empty()) {
            outcome.preview = std::move(job->preview);
        }
        if (job->failed) {
            outcome.ok = false;
            outcome.fatal = job->fatal;
            outcome.fatalReason = job->fatalReason;
            outcome.error = job->error;
        }
        {
            std::lock_guard<std::mutex> relock(mutex_);
            ++written_;
        }
        changed_.notify_all();
        if (!outcome.ok || job->stopped) {
            StopAll();
            break;
        }
    }
    StopAll();
    for (std::thread &t : workers) {
        t.join();
    }
    if (reader.joinable()) {
        reader.join();
    }
    if (failed_ && outcome.ok) {
        outcome.ok = false;
        outcome.fatal = failure_;
        outcome.error = failureText_;
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

} // namespace

CodingOutcome CodeChunks(const Options &o, AVRational fps, long frames, PictureSource &source, Output &output,
                         int threads, Progress &progress) {
    ChunkRun run(o, fps, frames, source, threads);
    return run.Run(output, progress);
}

} // namespace qelenc_tool
