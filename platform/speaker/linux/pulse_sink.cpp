// The sound card through a PulseAudio stream of our own, for the stream thread (sample_stream.h).
// The connection's main loop is the stream thread's: it runs a step after every write, so the
// samples leave for the server at once, from a thread at real-time priority (ALSA's plug-in sends
// them from a thread of its own at normal priority). The connection stays up between signals;
// each signal gets a stream of its own, which asks the server for a short latency (about a
// millisecond in the server's device buffer) and starts as soon as samples come, so the lead of
// silence is all that stands between a tone and the server. The stream runs AheadSamples beyond
// the tone's moment, and a change writes over what the server holds (stream_body.h), so the lead
// need not cover a stalled thread. The server says when the stream ran dry, and where its device
// had read to when a change written over arrived. Nothing here waits on the server for longer
// than ServerBound.
#include "platform/speaker/linux/pcm_sinks.h"

#include "platform/speaker/pace_watch.h"
#include "platform/speaker/tone_synth.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace platform {
namespace {

using synth::Clock;

constexpr auto ServerBound = std::chrono::milliseconds(2000); // connecting, making a stream
constexpr auto PlayOutBound = std::chrono::milliseconds(500);
constexpr std::chrono::milliseconds Floor{2};
// The stream runs this far ahead (20 ms): a stall shorter than that leaves no gap.
constexpr std::int64_t AheadSamples = synth::Rate / 50;
// The server's device buffer holds (target - 2 * request) / 2 of a stream that asks it to adjust.
constexpr std::uint32_t RequestUs = 1000, TargetUs = 4000;

std::uint32_t bytesOf(std::uint32_t us) {
    return std::uint32_t(std::uint64_t(us) * synth::Rate / 1'000'000) * sizeof(std::int16_t);
}

class PulseSink : public SampleSink {
public:
    ~PulseSink() override { closeNow(); }

    std::string name() const override { return "PulseAudio"; }
    std::chrono::milliseconds minLead() const override { return Floor; }
    double paceToleranceMs() const override { return PaceWatch::ToleranceMs; }
    bool isOpen() const override { return context_ != nullptr; }

    std::string open() override {
        closeNow();
        loop_ = pa_mainloop_new();
        // Named by the environment (nameStreams): PULSE_PROP_* join the connection's properties.
        context_ = pa_context_new(pa_mainloop_get_api(loop_), nullptr);
        if (!context_)
            return fail("no PulseAudio context");
        // Never starts a server of its own: where none runs, the sound card is ALSA's.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(error());
        const bool ready = runUntil([this] {
            const auto state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!ready)
            return fail("the PulseAudio server did not answer");
        if (pa_context_get_state(context_) != PA_CONTEXT_READY)
            return fail(error());
        pa_context_set_subscribe_callback(context_, &PulseSink::onEvent, this);
        if (pa_operation* op = pa_context_subscribe(
                context_,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                nullptr, nullptr))
            pa_operation_unref(op);
        return {};
    }

    void close(bool playOut) override {
        if (playOut && stream_ && failure_.empty()) {
            bool drained = false;
            if (pa_operation* op = pa_stream_drain(stream_, &PulseSink::onDrained, &drained)) {
                runUntil([&] { return drained; }, PlayOutBound);
                pa_operation_unref(op);
            }
        }
        closeNow();
    }

    // A connection the server dropped since the last signal (it was restarted) is made again
    // here, so that signal plays.
    void begin() override {
        written_ = 0;
        seek_ = 0;
        starved_ = false;
        cameLate_ = false;
        checks_.clear();
        failure_.clear();
        pump();
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (std::string why = open(); !why.empty()) {
                failure_ = why;
                return;
            }
        }
        {
            std::lock_guard lock(shared_);
            progress_ = {};
        }
        const pa_sample_spec format{PA_SAMPLE_S16LE, synth::Rate, 1};
        stream_ = pa_stream_new(context_, "Signal", &format, nullptr);
        if (!stream_) {
            failure_ = error();
            failed(failure_);
            return;
        }
        pa_stream_set_underflow_callback(stream_, &PulseSink::onUnderflow, this);
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = bytesOf(TargetUs);
        attr.prebuf = 0; // plays from the first sample; never waits to refill after running dry
        attr.minreq = bytesOf(RequestUs);
        attr.fragsize = std::uint32_t(-1);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                       nullptr) < 0) {
            failure_ = error();
            failed(failure_);
            return;
        }
        const bool ready = runUntil([this] {
            const auto state = pa_stream_get_state(stream_);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        });
        if (!ready)
            failure_ = "the PulseAudio server did not make the stream";
        else if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            failure_ = error();
        if (!failure_.empty()) {
            failed(failure_);
            return;
        }
        askAboutStream();
    }

    std::optional<std::string> submit(std::vector<std::int16_t>& pending) override {
        if (failure_.empty() && !pending.empty()) {
            // The server writes over what it holds from a sample before its write index, and
            // plays its device buffer again where that sample was in it already.
            if (pa_stream_write(stream_, pending.data(), pending.size() * sizeof(std::int16_t),
                                nullptr, seek_ * std::int64_t(sizeof(std::int16_t)),
                                PA_SEEK_RELATIVE) < 0)
                failure_ = error();
            if (seek_ < 0)
                checkRewrite(written_);
            seek_ = 0;
            written_ += std::int64_t(pending.size());
            pending.clear();
        }
        if (failure_.empty()) {
            askProgress();
            pump();
            if (pa_context_get_state(context_) != PA_CONTEXT_READY ||
                pa_stream_get_state(stream_) != PA_STREAM_READY)
                failure_ = error();
        }
        if (failure_.empty())
            return std::nullopt;
        std::string why = failure_;
        closeNow();
        failed(why);
        return why;
    }

    void flush(std::vector<std::int16_t>& pending) override { submit(pending); }
    void end() override { endStream(); }
    std::int64_t written() const override { return written_; }
    std::optional<std::int64_t> queued() override { return std::nullopt; }
    bool starved() override { return std::exchange(starved_, false); }
    bool cameLate() override { return std::exchange(cameLate_, false); }
    std::int64_t aheadSamples() const override { return AheadSamples; }

    Hearing hearing() override {
        std::lock_guard lock(shared_);
        if (!failed_.empty())
            return {false, failed_};
        return mixer_.hearing();
    }
    std::optional<Progress> progress() override {
        std::lock_guard lock(shared_);
        Progress now = progress_;
        now.settled = infoPending_ == 0;
        return now;
    }
    void rewind(std::int64_t from) override {
        seek_ += from - written_;
        written_ = from;
    }

private:
    // The stream is made: it plays, and what the server says of its sink and of it (their mute
    // and volume, which a mixer or the server's stream restore set) is asked.
    void askAboutStream() {
        {
            std::lock_guard lock(shared_);
            failed_.clear();
            progress_.streaming = true;
            infoPending_ = 2;
        }
        askStreamInfo();
        askSinkInfo();
    }
    // One question each; infoPending_ counts it already.
    void asked(pa_operation* op) {
        if (op)
            pa_operation_unref(op);
        else
            infoAnswered();
    }
    void askStreamInfo() {
        asked(pa_context_get_sink_input_info(context_, pa_stream_get_index(stream_),
                                             &PulseSink::onStreamInfo, this));
    }
    void askSinkInfo() {
        asked(pa_context_get_sink_info_by_index(context_, pa_stream_get_device_index(stream_),
                                                &PulseSink::onSinkInfo, this));
    }
    // A mixer changed the stream or its sink while it plays (a signal follows another within
    // the stream's idle hold): asked again.
    static void onEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t index,
                        void* self) {
        auto* sink = static_cast<PulseSink*>(self);
        if (!sink->stream_ || pa_stream_get_state(sink->stream_) != PA_STREAM_READY ||
            (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
            return;
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool ours = facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
                          index == pa_stream_get_index(sink->stream_);
        const bool itsSink = facility == PA_SUBSCRIPTION_EVENT_SINK &&
                             index == pa_stream_get_device_index(sink->stream_);
        if (!ours && !itsSink)
            return;
        {
            std::lock_guard lock(sink->shared_);
            ++sink->infoPending_;
        }
        if (ours)
            sink->askStreamInfo();
        else
            sink->askSinkInfo();
    }
    void infoAnswered() {
        std::lock_guard lock(shared_);
        infoPending_ = std::max(0, infoPending_ - 1);
    }
    static bool silent(const pa_cvolume& volume) {
        return pa_cvolume_valid(&volume) && pa_cvolume_max(&volume) == PA_VOLUME_MUTED;
    }
    static void onStreamInfo(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
        auto* sink = static_cast<PulseSink*>(self);
        if (info) {
            std::lock_guard lock(sink->shared_);
            sink->mixer_.streamMuted = info->mute;
            sink->mixer_.streamSilent = silent(info->volume);
        }
        if (eol)
            sink->infoAnswered();
    }
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) {
        auto* sink = static_cast<PulseSink*>(self);
        if (info) {
            std::lock_guard lock(sink->shared_);
            sink->mixer_.sinkMuted = info->mute;
            sink->mixer_.sinkSilent = silent(info->volume);
            sink->mixer_.sink =
                std::string("'") + (info->description ? info->description : info->name) + "'";
        }
        if (eol)
            sink->infoAnswered();
    }

    // Asks where the server has read the stream to (one question at a time), so that the end of
    // a signal can be judged by what the server took of it.
    void askProgress() {
        {
            std::lock_guard lock(shared_);
            progress_.handed = written_;
        }
        if (progressAsked_)
            return;
        if (pa_operation* op =
                pa_stream_update_timing_info(stream_, &PulseSink::onProgress, this)) {
            progressAsked_ = true;
            pa_operation_unref(op);
        }
    }
    static void onProgress(pa_stream* stream, int success, void* self) {
        auto* sink = static_cast<PulseSink*>(self);
        sink->progressAsked_ = false;
        const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
        if (!timing || timing->read_index_corrupt)
            return;
        std::lock_guard lock(sink->shared_);
        sink->progress_.taken = timing->read_index / std::int64_t(sizeof(std::int16_t));
    }

    static void onUnderflow(pa_stream*, void* self) {
        static_cast<PulseSink*>(self)->starved_ = true;
    }

    // Asks where the server's device had read to when the write from stream sample `from` on
    // reached it: past `from`, the change came after its sample had gone to the device. (A sink
    // that times its device itself plays that part again; one that does not, such as Bluetooth,
    // has played the old sound there. Either way the lead was too short.)
    void checkRewrite(std::int64_t from) {
        if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseSink::onTiming, this)) {
            checks_.push_back(from);
            pa_operation_unref(op);
        }
    }
    static void onTiming(pa_stream* stream, int success, void* self) {
        auto* sink = static_cast<PulseSink*>(self);
        if (sink->checks_.empty())
            return;
        const std::int64_t from = sink->checks_.front();
        sink->checks_.pop_front();
        const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
        if (timing && !timing->read_index_corrupt &&
            timing->read_index > from * std::int64_t(sizeof(std::int16_t)))
            sink->cameLate_ = true;
    }
    static void onDrained(pa_stream*, int, void* done) { *static_cast<bool*>(done) = true; }

    std::string error() const {
        const int code = context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN;
        return pa_strerror(code ? code : PA_ERR_UNKNOWN);
    }

    std::string fail(std::string why) {
        closeNow();
        failed(why);
        return why;
    }
    void failed(const std::string& why) {
        std::lock_guard lock(shared_);
        failed_ = why;
        progress_.streaming = false;
    }

    // Runs the loop's due work without waiting: writes leave, answers and events are taken in.
    void pump() {
        for (int i = 0; i < 16 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++i) {
        }
    }

    // Runs the loop until `done` or the bound has passed: whether `done`.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = ServerBound) {
        const auto deadline = Clock::now() + bound;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0 || pa_mainloop_prepare(loop_, int(left.count())) < 0 ||
                pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
                return done();
        }
        return true;
    }

    void endStream() {
        {
            std::lock_guard lock(shared_);
            progress_.streaming = false;
        }
        progressAsked_ = false;
        if (!stream_)
            return;
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        if (loop_)
            pump(); // the server learns now that the stream is gone
    }

    void closeNow() {
        endStream();
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        if (loop_)
            pa_mainloop_free(loop_);
        loop_ = nullptr;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string failure_; // of the stream under way, where it failed
    std::int64_t written_ = 0;
    std::int64_t seek_ = 0; // samples back from the server's write index to write at
    bool starved_ = false;
    bool cameLate_ = false;
    std::deque<std::int64_t> checks_; // the rewrites whose timing was asked, in order
    bool progressAsked_ = false;      // a question for the read index is under way

    // What other threads read (hearing, progress), written on the stream thread.
    mutable std::mutex shared_;
    Progress progress_;
    int infoPending_ = 0; // questions about the stream and its sink not answered yet
    std::string failed_;  // the last failure, until a stream is made again
    MixerState mixer_;
};

} // namespace

std::unique_ptr<SampleSink> pulseSink() {
    return std::make_unique<PulseSink>();
}

} // namespace platform
