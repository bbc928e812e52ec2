// The default sink's monitor through PulseAudio's client library (PipeWire answers it through
// pipewire-pulse): a record stream of "@DEFAULT_MONITOR@" on a main loop of its own thread.
#include "platform/monitor/monitor.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace platform::monitor {
namespace {

// Until `begin` succeeds, the calling thread drives the main loop through `runUntil`; afterwards
// `thread_` alone does, until `stop` has joined it. PulseAudio's plain main loop does no locking,
// so in between nothing else may touch loop, context or stream, except through
// `pa_mainloop_wakeup`.
class PulseRecording : public Recording {
public:
    ~PulseRecording() override { stop(); }

    // Connects and makes the stream within `bound`; empty, or why not.
    std::string begin(std::chrono::milliseconds bound) {
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "tillora-ctl check");
        // An early return leaves what was made so far in the members; `stop`, run by the
        // destructor, releases it.
        if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return "no sound server answers";
        // One deadline covers both waits: with a bound of 2000 ms, a connection that takes 1500
        // leaves 500 for the stream.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        if (!runUntil(deadline,
                      [this] {
                          const auto state = pa_context_get_state(context_);
                          return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                      }) ||
            pa_context_get_state(context_) != PA_CONTEXT_READY)
            return "the sound server did not answer";
        const pa_sample_spec format{PA_SAMPLE_S16LE, Rate, 1};
        stream_ = pa_stream_new(context_, "Hearing check", &format, nullptr);
        if (!stream_)
            return pa_strerror(pa_context_errno(context_));
        pa_stream_set_read_callback(stream_, &PulseRecording::onRead, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        // 48000 / 100 * 2 = 960 bytes, which is 480 samples of two bytes.
        attr.fragsize = Rate / 100 * 2; // 10 ms
        if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr,
                                     PA_STREAM_ADJUST_LATENCY) < 0 ||
            !runUntil(deadline,
                      [this] {
                          const auto state = pa_stream_get_state(stream_);
                          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                      }) ||
            pa_stream_get_state(stream_) != PA_STREAM_READY)
            return "the sound server made no recording of its default sink";
        thread_ = std::thread([this] {
            while (!stopping_ && pa_mainloop_iterate(loop_, 1, nullptr) >= 0) {
            }
        });
        return {};
    }

    std::vector<std::int16_t> stop() override {
        if (thread_.joinable()) {
            stopping_ = true;
            // The thread may be blocked in its iteration; the flag is set first, so that once
            // woken it sees it and leaves.
            pa_mainloop_wakeup(loop_);
            thread_.join();
        }
        // Each part may be missing after a failed `begin` or an earlier `stop`. The stream goes
        // before its context, and the loop last, since both run on it.
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_)
            pa_mainloop_free(loop_);
        loop_ = nullptr;
        std::lock_guard lock(mutex_);
        // Leaves the member empty, so a second call, such as the destructor's, returns nothing.
        return std::move(samples_);
    }

private:
    // Runs the loop on the calling thread until `done` holds or the deadline passes. The callers'
    // `done` also holds for a failed state, so they check for READY afterwards. On a timeout or
    // loop error it is asked one last time.
    template <class Done> bool runUntil(std::chrono::steady_clock::time_point deadline, Done done) {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || pa_mainloop_prepare(loop_, int(left.count())) < 0 ||
                pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
                return done();
        }
        return true;
    }

    static void onRead(pa_stream* stream, std::size_t, void* self) {
        auto* recording = static_cast<PulseRecording*>(self);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means an empty buffer, and nothing may be dropped then.
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
               bytes > 0) {
            std::lock_guard lock(recording->mutex_);
            if (data) {
                const auto* samples = static_cast<const std::int16_t*>(data);
                recording->samples_.insert(recording->samples_.end(), samples,
                                           samples + bytes / sizeof(std::int16_t));
            } else { // a hole: as long as it is
                // Silence keeps later samples at their right time: a hole of 960 bytes adds 480
                // zeros.
                recording->samples_.resize(recording->samples_.size() + bytes / 2, 0);
            }
            // Without the drop, the next peek would return the same fragment again.
            pa_stream_drop(stream);
        }
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
};

} // namespace

Opened<Recording> recordDefaultSink(std::chrono::milliseconds bound) {
    auto recording = std::make_unique<PulseRecording>();
    if (const std::string why = recording->begin(bound); !why.empty())
        return Result::failure("the sound card", why);
    return std::unique_ptr<Recording>(std::move(recording));
}

} // namespace platform::monitor
