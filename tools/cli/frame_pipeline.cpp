// The read / dewarp / write pipeline; see frame_pipeline.h.
#include "frame_pipeline.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvrel::tool {

namespace {

// Enough slots for each stage to hold one frame and one more to be waiting: the stages overlap,
// and a 2560x960 job holds under 30 MB.
constexpr int kSlots = 4;

// A slot belongs to one stage or one queue at a time, so its buffers need no lock of their own;
// the queue's mutex passes the contents from thread to thread.
struct Slot {
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> left;
    std::vector<std::uint8_t> right;
    FrameTime time;
};

// A queue of slots between two stages. Close: no more slots will come, the ones queued still
// do. Cancel: the job is over, Pop returns nothing at once.
class SlotQueue {
public:
    void Push(Slot* slot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_.push_back(slot);
        }
        // One wake-up is enough because each queue has a single consuming thread. It comes after
        // the lock is released, so the woken thread need not wait for the mutex.
        ready_.notify_one();
    }
    // The next slot, or nullptr once closed and empty, or cancelled.
    Slot* Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return cancelled_ || closed_ || !slots_.empty(); });
        // Cancelled is tested first, so slots still queued are abandoned. When only closed, the
        // queue is drained before nullptr is returned.
        if (cancelled_ || slots_.empty()) {
            return nullptr;
        }
        Slot* slot = slots_.front();
        slots_.pop_front();
        return slot;
    }
    void Close() { Mark(&closed_); }
    void Cancel() { Mark(&cancelled_); }

private:
    void Mark(bool* flag) {
        {
            // Setting the flag under the lock keeps it from slipping in between a waiter's test
            // and its sleep, which would lose the wake-up. Flags are not reset, so a queue serves
            // one job.
            std::lock_guard<std::mutex> lock(mutex_);
            *flag = true;
        }
        ready_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Slot*> slots_;
    bool closed_ = false;
    bool cancelled_ = false;
};

class Pipeline {
public:
    Pipeline(FrameSource& source, const DewarpFunction& dewarp, FrameSink& sink, const PipelineOptions& options)
        : source_(source), dewarp_(dewarp), sink_(sink), options_(options) {}

    PipelineResult Run() {
        AllocateSlots();
        std::thread reader([this] { ReadFrames(); });
        std::thread dewarper([this] { DewarpFrames(); });
        // Writing stays on the calling thread. The joins must come before Ending, which reads the
        // other stages' results without a lock.
        WriteFrames();
        reader.join();
        dewarper.join();
        return Ending();
    }

private:
    void AllocateSlots() {
        const std::size_t eyeBytes = source_.Geometry().EyeBytes();
        for (Slot& slot : slots_) {
            slot.frame.resize(source_.Geometry().InputFrameBytes());
            slot.left.resize(eyeBytes);
            slot.right.resize(eyeBytes);
            // The queues hold plain pointers into slots_, so the Pipeline must stay in place while
            // the threads run.
            free_.Push(&slot);
        }
    }

    bool Stopped() const { return options_.stop != nullptr && options_.stop->load(); }

    void ReadFrames() {
        for (long long read = 0; options_.frameLimit == 0 || read < options_.frameLimit; ++read) {
            // This wait is what bounds memory: with all slots in use, the reader pauses until the
            // writer returns one. Only a cancel gives nullptr, since free_ is not closed.
            Slot* slot = free_.Pop();
            if (slot == nullptr) {
                break;
            }
            // Tested after the wait for a slot, so a stop raised during that wait prevents another
            // read.
            if (Stopped()) {
                interrupted_ = true;
                break;
            }
            const ReadOutcome outcome = source_.Read(slot->frame.data(), &slot->time, &inputError_);
            if (outcome != ReadOutcome::kFrame) {
                // Despite its name, the flag stays false at a normal end; it is set for kDamaged
                // and kFailed.
                inputEnded_ = outcome != ReadOutcome::kEnd;
                break;
            }
            decoded_.Push(slot);
        }
        // Every way out of the loop leads here; without the close the dewarper would wait forever.
        decoded_.Close();
    }

    void DewarpFrames() {
        while (Slot* slot = decoded_.Pop()) {
            if (!dewarp_(slot->frame.data(), slot->time, slot->left.data(), slot->right.data(), &dewarpError_)) {
                dewarpFailed_ = true;
                // The frames already dewarped are still written; the reader is stopped.
                free_.Cancel();
                decoded_.Cancel();
                break;
            }
            dewarped_.Push(slot);
        }
        // Closed rather than cancelled, even after a failure, so the writer drains the queue and
        // goes on to finish the sink.
        dewarped_.Close();
    }

    void WriteFrames() {
        while (Slot* slot = dewarped_.Pop()) {
            if (!sink_.Write(slot->left.data(), slot->right.data(), slot->time, &outputError_)) {
                outputFailed_ = true;
                // Cancelling wakes a reader or dewarper blocked in Pop, so the joins in Run can
                // return. Finish is skipped, which marks the sink as failed.
                free_.Cancel();
                decoded_.Cancel();
                dewarped_.Cancel();
                return;
            }
            ++written_;
            if (options_.progress != nullptr) {
                options_.progress->Update(written_);
            }
            // The slot goes back only after the sink has returned, as the reader may overwrite it
            // at once.
            free_.Push(slot);
        }
        if (!sink_.Finish(&outputError_)) {
            outputFailed_ = true;
        }
    }

    PipelineResult Ending() const {
        // The order sets which ending wins when several flags are up: a sink that fails to finish
        // after a dewarp error gives kOutputFailed, and a dewarp error after an interrupt gives
        // kInputEnded.
        if (outputFailed_) {
            return {PipelineEnding::kOutputFailed, written_, outputError_};
        }
        if (dewarpFailed_) {
            return {PipelineEnding::kInputEnded, written_, dewarpError_};
        }
        if (inputEnded_) {
            return {PipelineEnding::kInputEnded, written_, inputError_};
        }
        return {interrupted_ ? PipelineEnding::kInterrupted : PipelineEnding::kComplete, written_, ""};
    }

    FrameSource& source_;
    const DewarpFunction& dewarp_;
    FrameSink& sink_;
    const PipelineOptions& options_;

    Slot slots_[kSlots];
    SlotQueue free_;
    SlotQueue decoded_;
    SlotQueue dewarped_;

    // Each written by one stage and read after the joins.
    bool interrupted_ = false;
    bool inputEnded_ = false;
    std::string inputError_;
    bool dewarpFailed_ = false;
    std::string dewarpError_;
    bool outputFailed_ = false;
    std::string outputError_;
    // Counts successful writes only, so a refused frame is left out of the result.
    long long written_ = 0;
};

}  // namespace

PipelineResult RunPipeline(FrameSource& source, const DewarpFunction& dewarp, FrameSink& sink,
                           const PipelineOptions& options) {
    return Pipeline(source, dewarp, sink, options).Run();
}

}  // namespace nuvrel::tool
