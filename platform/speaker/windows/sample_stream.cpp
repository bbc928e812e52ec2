// The stream thread of the Windows sound-card outputs (sample_stream.h): one thread per output, a
// time-critical priority and a 1 ms system timer while a stream runs.
#include "platform/speaker/sample_stream.h"

#include "platform/base/diagnostics.h"
#include "platform/speaker/stream_body.h"
#include "platform/speaker/tone_synth.h"
#include "platform/speaker/windows/precise_timer.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

#include <algorithm>
#include <deque>

namespace platform {
namespace {

using synth::Change;
using synth::Clock;

constexpr DWORD DeviceHoldMs = 30000; // a device closes after this long without a signal

// The stream and its thread. It outlives its output where the thread does not end in time.
class SampleStream {
public:
    explicit SampleStream(std::unique_ptr<SampleSink> sink)
        : sink_(std::move(sink)), report_("speaker: " + sink_->name()) {
        ::InitializeCriticalSection(&lock_);
        wake_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        opened_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = ::CreateThread(nullptr, 0, &SampleStream::threadMain, this, 0, nullptr);
        ::SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
    }

    // Empty once the device opened for the first time, else why not; nullopt while the sound
    // system has not answered within `timeout`.
    std::optional<std::string> opened(DWORD timeout) {
        if (::WaitForSingleObject(opened_, timeout) != WAIT_OBJECT_0)
            return std::nullopt;
        return firstOpen_;
    }

    // Silences, lets what sounds play out, and ends the thread: whether it ended within `timeout`.
    bool stop(DWORD timeout) {
        {
            Guard guard(lock_);
            changes_.push_back({Clock::now(), false, 0});
            stopping_ = true;
        }
        ::SetEvent(wake_);
        return ::WaitForSingleObject(thread_, timeout) == WAIT_OBJECT_0;
    }

    // Only once the thread has ended.
    ~SampleStream() {
        ::CloseHandle(thread_);
        ::CloseHandle(wake_);
        ::CloseHandle(opened_);
        ::DeleteCriticalSection(&lock_);
    }

    // Waking the thread is a system call (under Wine a server round trip): only an idle thread
    // needs it, a streaming one looks every millisecond. So the port writes of one step stay
    // close together.
    void setTone(bool on, std::uint32_t divisor) {
        bool wake;
        {
            Guard guard(lock_);
            changes_.push_back({Clock::now(), on, on ? divisorHz(divisor) : 0});
            wake = idle_;
        }
        if (wake)
            ::SetEvent(wake_);
    }

    // What the device says of whether it is heard (the sink answers from any thread).
    Hearing sinkHearing() { return sink_->hearing(); }

private:
    struct Guard {
        explicit Guard(CRITICAL_SECTION& cs) : cs_(cs) { ::EnterCriticalSection(&cs_); }
        ~Guard() { ::LeaveCriticalSection(&cs_); }
        CRITICAL_SECTION& cs_;
    };

    static DWORD WINAPI threadMain(LPVOID self) {
        auto* stream = static_cast<SampleStream*>(self);
        stream->firstOpen_ = stream->sink_->open();
        const bool opened = stream->firstOpen_.empty();
        if (opened)
            stream->memory_.emplace(stream->sink_->minLead());
        ::SetEvent(stream->opened_);
        if (opened)
            stream->run();
        stream->sink_->close(false);
        return 0;
    }

    bool reopen() {
        if (const std::string why = sink_->open(); !why.empty()) {
            report_.failed(why);
            return false;
        }
        return true;
    }

    // Waits for a tone; streams from it until the idle hold after the sound ends. A device that is
    // not needed for DeviceHold is closed.
    void run() {
        bool sleep = true;
        while (true) {
            if (sleep && ::WaitForSingleObject(wake_, sink_->isOpen() ? DeviceHoldMs : INFINITE) ==
                             WAIT_TIMEOUT) {
                sink_->close(true);
                continue;
            }
            Clock::time_point start{};
            {
                Guard guard(lock_);
                while (!changes_.empty() && !changes_.front().on)
                    changes_.pop_front();
                if (changes_.empty()) {
                    if (stopping_)
                        return;
                    idle_ = sleep = true;
                    continue;
                }
                idle_ = false;
                start = changes_.front().at;
            }
            if (!sink_->isOpen() && !reopen()) { // this signal is lost, the next one tries again
                Guard guard(lock_);
                changes_.clear();
                idle_ = sleep = true;
                continue;
            }
            // The system timer ticks every millisecond only while a stream runs: held longer, it
            // would keep the whole machine's timer fast (before Windows 10 2004) all day.
            ::timeBeginPeriod(1);
            const bool more =
                runStream(*this, *sink_, *memory_, report_, start) != StreamEnd::Stopping;
            ::timeEndPeriod(1);
            if (!more)
                return;
            sleep = false; // a tone may have come as the stream ended, unannounced
        }
    }

public: // the stream body's host (stream_body.h)
    template <class F> void locked(F&& f) {
        Guard guard(lock_);
        f(changes_, stopping_);
    }
    // Wakes at `by` on the thread's timer (a high-resolution one is exact to well within a
    // millisecond; another fires with the 1 ms system timer), or at a change.
    void waitTick(Clock::time_point by) { tick_.waitUntil(by, wake_); }

private:
    std::unique_ptr<SampleSink> sink_;
    ReportOnce report_;
    CRITICAL_SECTION lock_;
    HANDLE wake_ = nullptr;
    HANDLE opened_ = nullptr; // set once the first open returned
    std::string firstOpen_;   // its failure, written before opened_ is set
    HANDLE thread_ = nullptr;
    PreciseTimer tick_; // the thread's, between its passes over the stream
    std::deque<Change> changes_;
    bool stopping_ = false;
    bool idle_ = true; // the thread waits for a tone (and must be woken)
    // the rendering thread's alone, once the sink opened and knows its lead's floor:
    std::optional<StreamMemory> memory_;
};

class StreamOutput : public ToneOutput {
public:
    explicit StreamOutput(SampleStream* stream) : stream_(stream) {}
    // A sound system that stopped answering may hold the thread inside the device for good: the
    // exit waits a moment, then leaves the stream and its thread behind.
    ~StreamOutput() override {
        if (stream_->stop(700)) // an exit takes under a second
            delete stream_;
    }
    void setTone(bool on, std::uint32_t divisor) override { stream_->setTone(on, divisor); }
    Hearing hearing() override { return stream_->sinkHearing(); }

private:
    SampleStream* stream_;
};

} // namespace

Opened<ToneOutput> streamInto(std::unique_ptr<SampleSink> sink, std::shared_ptr<RealtimeTiming>,
                              DWORD timeoutMs) {
    const std::string name = sink->name();
    auto* stream = new SampleStream(std::move(sink));
    const auto why = stream->opened(timeoutMs); // empty where it opened
    if (why && why->empty())
        return std::unique_ptr<ToneOutput>(std::make_unique<StreamOutput>(stream));
    if (!why) // left behind with its thread, which may never come back
        return Result::failure(name, "the sound system did not answer");
    stream->stop(INFINITE); // the thread has ended already
    delete stream;
    return Result::failure(name, *why);
}

} // namespace platform
