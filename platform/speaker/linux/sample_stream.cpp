// The stream thread of the Linux sound-card outputs (sample_stream.h): one per output, raised to a
// real-time priority while a stream runs, so a short lead holds on a busy terminal. The device
// stays open between signals.
#include "platform/speaker/sample_stream.h"

#include "platform/base/diagnostics.h"
#include "platform/speaker/stream_body.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using synth::Change;
using synth::Clock;

// The stream and its thread, shared with that thread: one stuck in a stalled sound server can be
// left behind safely.
class SampleStream {
public:
    SampleStream(std::unique_ptr<SampleSink> sink, std::shared_ptr<RealtimeTiming> timing)
        : sink_(std::move(sink)), timing_(std::move(timing)), report_("speaker: " + sink_->name()) {
    }

    void runThread() {
        std::string why = sink_->open();
        if (why.empty())
            memory_.emplace(sink_->minLead());
        {
            std::lock_guard lock(mutex_);
            firstOpen_ = why;
        }
        wake_.notify_all();
        if (why.empty())
            run();
        sink_->close(false);
        std::lock_guard lock(mutex_);
        finished_ = true;
        wake_.notify_all();
    }

    // Empty once the device opened for the first time, else why not; nullopt while the sound
    // system has not answered within `timeout`.
    std::optional<std::string> opened(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, timeout, [this] { return firstOpen_.has_value(); });
        return firstOpen_;
    }

    void setTone(bool on, std::uint32_t divisor) {
        {
            std::lock_guard lock(mutex_);
            changes_.push_back({Clock::now(), on, on ? divisorHz(divisor) : 0});
        }
        wake_.notify_all();
    }

    // Silences, lets what sounds play out, and ends the thread: whether it ended within `timeout`.
    bool stop(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changes_.push_back({Clock::now(), false, 0});
        stopping_ = true;
        wake_.notify_all();
        return wake_.wait_for(lock, timeout, [this] { return finished_; });
    }

    // Whether what it plays is heard: not where the last signal was never taken by the device,
    // else as the device says.
    Hearing hearing() {
        {
            std::lock_guard lock(mutex_);
            if (!stalled_.empty())
                return {false, stalled_};
        }
        return sink_->hearing();
    }

    // Waits until the device has taken what was handed to it when asked (once it made the
    // stream) and said what it knows of it, at most `bound`. A device that does not say how far
    // it has taken a stream is taken at its word.
    Hearing confirm(std::chrono::milliseconds bound) {
        const auto deadline = Clock::now() + bound;
        std::optional<std::int64_t> target;
        while (true) {
            const auto progress = sink_->progress();
            if (!progress)
                return hearing();
            if (progress->streaming && !target)
                target = progress->handed - sink_->aheadSamples();
            const Hearing said = sink_->hearing();
            if (!said.heard || (target && progress->settled && progress->taken >= *target)) {
                std::lock_guard lock(mutex_);
                stalled_.clear();
                return said;
            }
            if (Clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard lock(mutex_);
        stalled_ = "the sound server did not play the signal in time (it does not answer)";
        return {false, stalled_};
    }

    // the stream body's host (stream_body.h)
    template <class F> void locked(F&& f) {
        std::lock_guard lock(mutex_);
        f(changes_, stopping_);
    }
    void waitTick(Clock::time_point by) {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, by);
    }

private:
    // Waits for a tone and streams from it until the idle hold after the sound ends.
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return !changes_.empty(); });
            while (!changes_.empty() && !changes_.front().on)
                changes_.pop_front();
            if (changes_.empty()) {
                if (stopping_)
                    return;
                continue;
            }
            const Clock::time_point start = changes_.front().at;
            lock.unlock();
            StreamEnd end = StreamEnd::Failed;
            if (sink_->isOpen() || reopen()) {
                const RealtimeSection realtime(*timing_);
                end = runStream(*this, *sink_, *memory_, report_, start);
            }
            lock.lock();
            if (end == StreamEnd::Stopping)
                return;
            if (end == StreamEnd::Failed) // this signal is lost, the next one tries again
                changes_.erase(changes_.begin(),
                               std::find_if(changes_.begin(), changes_.end(),
                                            [&](const Change& c) { return c.at > Clock::now(); }));
        }
    }

    bool reopen() {
        if (const std::string why = sink_->open(); !why.empty()) {
            report_.failed(why);
            return false;
        }
        return true;
    }

    std::unique_ptr<SampleSink> sink_;
    std::shared_ptr<RealtimeTiming> timing_;
    ReportOnce report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Change> changes_;
    bool stopping_ = false;
    bool finished_ = false;
    std::optional<std::string> firstOpen_; // set once the first open returned
    std::string stalled_;                  // the last signal was not taken in time: why
    // the stream thread's alone, once the sink opened and knows its lead's floor:
    std::optional<StreamMemory> memory_;
};

class StreamOutput : public ToneOutput {
public:
    StreamOutput(std::shared_ptr<SampleStream> stream, std::thread thread)
        : stream_(std::move(stream)), thread_(std::move(thread)) {}

    // A sound server that stopped answering may hold the thread inside the device for good: the
    // exit waits a moment (what sounds plays out well within it; a termination signal ends the
    // driver within a second), then leaves the stream and its thread behind.
    ~StreamOutput() override {
        if (stream_->stop(std::chrono::milliseconds(700)))
            thread_.join();
        else
            thread_.detach();
    }

    void setTone(bool on, std::uint32_t divisor) override { stream_->setTone(on, divisor); }
    Hearing hearing() override { return stream_->hearing(); }
    Hearing confirm(std::chrono::milliseconds bound) override { return stream_->confirm(bound); }

private:
    std::shared_ptr<SampleStream> stream_;
    std::thread thread_;
};

} // namespace

Opened<ToneOutput> streamInto(std::unique_ptr<SampleSink> sink,
                              std::shared_ptr<RealtimeTiming> timing, unsigned long timeoutMs) {
    const std::string name = sink->name();
    auto stream = std::make_shared<SampleStream>(std::move(sink), std::move(timing));
    std::thread thread([stream] { stream->runThread(); });
    const auto why = stream->opened(std::chrono::milliseconds(timeoutMs));
    if (why && why->empty())
        return std::unique_ptr<ToneOutput>(
            std::make_unique<StreamOutput>(std::move(stream), std::move(thread)));
    if (!why) { // left behind with its thread, which may never come back
        thread.detach();
        return Result::failure(name, "the sound system did not answer");
    }
    thread.join(); // it has closed the sink and ends now
    return Result::failure(name, *why);
}

} // namespace platform
