// The sound card through PipeWire's own stream, where a PipeWire daemon runs (current desktops).
// The graph asks for a quantum of samples at a time on its real-time thread; each sample stands
// for a moment that has passed by then (the quantum and a millisecond, so every change that
// affects it is known), so tones keep the length they were held, and the latency is that offset
// and the graph's own quantum, not a lead of silence. The stream is made once and kept inactive
// between signals (the graph does not run it, so idleness costs nothing), and activating it takes
// no new stream: that is what a sound server's new stream costs on PipeWire (several ms).
#include "platform/speaker/linux/pipewire_output.h"

#include "platform/base/diagnostics.h"
#include "platform/speaker/realtime.h"
#include "platform/speaker/tone_synth.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace platform {
namespace {

using synth::Change;
using synth::Clock;
using synth::Rate;

constexpr const char* Latency = "128/48000"; // the quantum asked for: 2.7 ms
constexpr auto Margin = std::chrono::milliseconds(1);
constexpr int PrimeQuanta = 4;

// A listener's table of callbacks: its version, and those `set` fills in.
template <class Events, class Set> constexpr Events events(std::uint32_t version, Set set) {
    Events table{};
    table.version = version;
    set(table);
    return table;
}

class PipeWireOutput : public ToneOutput {
public:
    explicit PipeWireOutput(std::shared_ptr<RealtimeTiming> timing) : timing_(std::move(timing)) {}

    ~PipeWireOutput() override {
        if (reconnector_.joinable())
            reconnector_.join();
        if (loop_) {
            {
                std::unique_lock lock(mutex_);
                changes_.push_back({Clock::now(), false, 0});
                stopping_ = true;
                // what sounds plays out, for a moment at most (an exit takes under a second)
                rendered_.wait_for(lock, std::chrono::milliseconds(700),
                                   [this] { return !active_; });
            }
            pw_thread_loop_lock(loop_);
            disconnect();
            pw_thread_loop_unlock(loop_);
            pw_thread_loop_stop(loop_);
        }
        if (context_) // the graph's thread goes back to its own priority, on itself
            pw_loop_invoke(pw_data_loop_get_loop(pw_context_get_data_loop(context_)),
                           &PipeWireOutput::lower, 0, nullptr, 0, true, this);
        if (context_)
            pw_context_destroy(context_);
        if (loop_)
            pw_thread_loop_destroy(loop_);
        pw_deinit();
    }

    // Empty once connected, else why not.
    std::string open() {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("tillora-pipewire", nullptr);
        if (!loop_ || pw_thread_loop_start(loop_) < 0)
            return "cannot start PipeWire's loop";
        pw_thread_loop_lock(loop_);
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        std::string failed = context_ ? connect() : "cannot make a PipeWire context";
        pw_thread_loop_unlock(loop_);
        return failed;
    }

    void setTone(bool on, std::uint32_t divisor) override {
        bool activate = false, reconnecting = false;
        {
            std::lock_guard lock(mutex_);
            if (!on && !active_)
                return; // silence is what an inactive stream plays
            changes_.push_back({Clock::now(), on, on ? divisorHz(divisor) : 0});
            if (on && !active_) {
                active_ = activate = true;
                fresh_ = true;
            }
            reconnecting = reconnecting_;
        }
        if (!activate || reconnecting)
            return; // a connection being made again activates the stream once it is there
        pw_thread_loop_lock(loop_);
        if (stream_)
            pw_stream_set_active(stream_, true);
        else
            reconnect();
        pw_thread_loop_unlock(loop_);
    }

    // Heard unless the daemon failed or went away, or the stream or the sink it plays into is
    // muted or at volume 0 (as the session manager or a mixer set them).
    Hearing hearing() override {
        std::lock_guard lock(mutex_);
        return hearingLocked();
    }

    // The graph has taken every change handed over (it rendered them), or it has not by the
    // bound: a daemon that stopped running the graph.
    Hearing confirm(std::chrono::milliseconds bound) override {
        std::unique_lock lock(mutex_);
        const bool taken = rendered_.wait_for(
            lock, bound, [this] { return changes_.empty() || !failure_.empty(); });
        if (!taken && failure_.empty())
            stalled_ = "the sound server did not play the signal in time (it does not answer)";
        else
            stalled_.clear();
        return hearingLocked();
    }

private:
    Hearing hearingLocked() const {
        if (!failure_.empty())
            return {false, failure_};
        if (!stalled_.empty())
            return {false, stalled_};
        return mixer_.hearing();
    }

    // With the loop locked, the daemon having gone: connects again on a thread of its own (the
    // caller times tones, and a daemon that answers slowly must not hold it up), and activates the
    // stream there if a tone still waits; where that fails, the signals meanwhile are lost and the
    // next one tries again.
    void reconnect() {
        {
            std::lock_guard lock(mutex_);
            reconnecting_ = true;
        }
        if (reconnector_.joinable())
            reconnector_.join(); // ended: it cleared the flag last
        reconnector_ = std::thread([this] {
            pw_thread_loop_lock(loop_);
            const std::string failed = connect();
            if (!failed.empty())
                disconnect();
            bool activate;
            {
                std::lock_guard lock(mutex_);
                if (!failed.empty()) {
                    report_.failed(failed);
                    failure_ = failed;
                    changes_.clear();
                    active_ = false;
                    rendered_.notify_all();
                }
                activate = active_;
                reconnecting_ = false;
            }
            if (activate && stream_)
                pw_stream_set_active(stream_, true);
            pw_thread_loop_unlock(loop_);
        });
    }

    // With the loop locked: the daemon, and our stream on it, inactive, or why not.
    std::string connect() {
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_)
            return "no PipeWire daemon answers";
        pw_core_add_listener(core_, &coreHook_, &CoreEvents, this);
        if (!hasSink())
            return "the PipeWire daemon has no sound card (another sound server has it)";
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                 "Playback", PW_KEY_NODE_LATENCY, Latency,
                                                 PW_KEY_NODE_NAME, "tillora-sound", nullptr);
        // The stream's name, icon and id as nameStreams() set them (or the user did).
        if (const char* named = std::getenv("PIPEWIRE_PROPS"))
            pw_properties_update_string(props, named, std::strlen(named));
        stream_ = pw_stream_new(core_, "Tillora Sound Driver", props);
        if (!stream_)
            return "cannot make a PipeWire stream";
        pw_stream_add_listener(stream_, &streamHook_, &StreamEvents, this);
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_S16;
        info.rate = Rate;
        info.channels = 1;
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        const spa_pod* params[] = {
            spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                           PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
        if (const int err =
                pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
            err < 0)
            return std::string("cannot connect the PipeWire stream: ") + std::strerror(-err);
        // Ready once the daemon made its node (an error ends the wait too), and the session
        // manager linked it to the sink: a stream run before that plays its first quanta into
        // nothing.
        failed_ = false;
        waitFor([this] { return ready_ || failed_; }, 2000);
        if (!ready_)
            return "the PipeWire daemon made no stream";
        waitFor([this] { return linked(); }, 2000);
        if (!linked())
            return "PipeWire's session manager linked the stream to no sink";
        // A link carries sound only once its ports have settled, some quanta after the stream
        // first runs: those go by in silence now rather than cut the first signal's start.
        const auto primed = [this] {
            std::lock_guard lock(mutex_);
            return primeLeft_ == 0;
        };
        {
            std::lock_guard lock(mutex_);
            primeLeft_ = PrimeQuanta;
        }
        pw_stream_set_active(stream_, true);
        waitFor(primed, 2000);
        if (!primed())
            return "PipeWire's graph ran the stream not once";
        return {};
    }

    // With the loop locked: the graph's objects watched for the connection's life, and whether it
    // has a sink our stream can be linked to. A PipeWire that runs beside PulseAudio (for screen
    // sharing) has none, and would play nothing.
    bool hasSink() {
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        if (!registry_)
            return false;
        sinkFound_ = false;
        linkedFrom_.clear();
        pw_registry_add_listener(registry_, &registryHook_, &RegistryEvents, this);
        synced_ = false;
        syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
        waitFor([this] { return synced_; }, 2000);
        return sinkFound_;
    }

    // With the loop locked: waits until `done` or a lost daemon, `ms` at most.
    template <class Done> void waitFor(Done done, int ms) {
        timespec until{};
        pw_thread_loop_get_time(loop_, &until, std::int64_t(ms) * SPA_NSEC_PER_MSEC);
        while (!done() && core_ && pw_thread_loop_timed_wait_full(loop_, &until) == 0) {
        }
    }

    bool linked() const {
        const std::uint32_t node = stream_ ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID;
        return node != SPA_ID_INVALID &&
               std::find(linkedFrom_.begin(), linkedFrom_.end(), node) != linkedFrom_.end();
    }

    static void onGlobal(void* self, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t, const spa_dict* props) {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (!type || !props)
            return;
        const char* kind = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && kind &&
            std::strcmp(kind, "Audio/Sink") == 0) {
            out->sinkFound_ = true;
            const char* name = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
            out->sinkNames_[id] = name ? name : "";
        }
        if (const char* from = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            from && std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const auto fromNode = std::uint32_t(std::strtoul(from, nullptr, 10));
            out->linkedFrom_.push_back(fromNode);
            const char* to = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
            const std::uint32_t node = out->stream_ ? pw_stream_get_node_id(out->stream_) : 0;
            if (to && fromNode == node) {
                const auto sink =
                    out->sinkNames_.find(std::uint32_t(std::strtoul(to, nullptr, 10)));
                if (sink != out->sinkNames_.end())
                    out->watchSink(sink->first,
                                   sink->second.empty() ? nullptr : sink->second.c_str());
            }
            pw_thread_loop_signal(out->loop_, false);
        }
    }

    static void onDone(void* self, std::uint32_t id, int seq) {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (id == PW_ID_CORE && seq == out->syncSeq_) {
            out->synced_ = true;
            pw_thread_loop_signal(out->loop_, false);
        }
    }

    // With the loop locked.
    void disconnect() {
        if (sinkNode_) {
            spa_hook_remove(&sinkHook_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(sinkNode_));
            sinkNode_ = nullptr;
        }
        sinkNames_.clear();
        {
            std::lock_guard lock(mutex_);
            mixer_ = MixerState{"'the sound card'"};
        }
        if (stream_) {
            spa_hook_remove(&streamHook_);
            pw_stream_destroy(stream_);
            stream_ = nullptr;
        }
        if (registry_) {
            spa_hook_remove(&registryHook_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            registry_ = nullptr;
        }
        if (core_) {
            spa_hook_remove(&coreHook_);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
        ready_ = false;
    }

    static void onState(void* self, pw_stream_state, pw_stream_state state, const char* error) {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            out->ready_ = true;
        if (state == PW_STREAM_STATE_ERROR) {
            out->failed_ = true;
            std::lock_guard lock(out->mutex_);
            out->failure_ = error ? error : "the stream failed";
            out->report_.failed(out->failure_);
        }
        pw_thread_loop_signal(out->loop_, false);
    }

    static void onCoreError(void* self, std::uint32_t id, int, int res, const char* message) {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (id != PW_ID_CORE)
            return;
        // The next signal connects again; this one is lost.
        out->disconnect();
        std::lock_guard lock(out->mutex_);
        out->failure_ = res == -EPIPE ? "the PipeWire daemon went away"
                                      : (message ? message : "PipeWire failed");
        out->report_.failed(out->failure_);
        out->active_ = false;
        out->changes_.clear();
        out->rendered_.notify_all();
        pw_thread_loop_signal(out->loop_, false);
    }

    // The stream's own controls, as the session manager restored them or a mixer set them.
    static void onControl(void* self, std::uint32_t id, const pw_stream_control* control) {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (!control || control->n_values == 0)
            return;
        std::lock_guard lock(out->mutex_);
        if (id == SPA_PROP_mute)
            out->mixer_.streamMuted = control->values[0] > 0.5f;
        else if (id == SPA_PROP_channelVolumes)
            out->mixer_.streamSilent =
                std::all_of(control->values, control->values + control->n_values,
                            [](float v) { return v <= 0.0f; });
    }

    // The sink's node, once the session manager linked our stream to it: its mute and volume
    // followed as they change.
    void watchSink(std::uint32_t id, const char* name) {
        if (sinkNode_)
            return;
        sinkNode_ = static_cast<pw_node*>(
            pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!sinkNode_)
            return;
        {
            std::lock_guard lock(mutex_);
            mixer_.sink = std::string("'") + (name ? name : std::to_string(id).c_str()) + "'";
        }
        pw_node_add_listener(sinkNode_, &sinkHook_, &SinkEvents, this);
        std::uint32_t props = SPA_PARAM_Props;
        pw_node_subscribe_params(sinkNode_, &props, 1);
    }
    static void onSinkParam(void* self, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                            const spa_pod* param) {
        auto* out = static_cast<PipeWireOutput*>(self);
        if (id != SPA_PARAM_Props || !param || !spa_pod_is_object(param))
            return;
        const auto* object = reinterpret_cast<const spa_pod_object*>(param);
        const spa_pod_prop* prop;
        std::lock_guard lock(out->mutex_);
        SPA_POD_OBJECT_FOREACH(object, prop) {
            if (prop->key == SPA_PROP_mute) {
                bool mute = false;
                if (spa_pod_get_bool(&prop->value, &mute) == 0)
                    out->mixer_.sinkMuted = mute;
            } else if (prop->key == SPA_PROP_channelVolumes) {
                float volumes[64];
                const std::uint32_t n =
                    spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, 64);
                if (n > 0)
                    out->mixer_.sinkSilent =
                        std::all_of(volumes, volumes + n, [](float v) { return v <= 0.0f; });
            }
        }
    }

    // On the graph's real-time thread: the next quantum of the signal.
    static void onProcess(void* self) { static_cast<PipeWireOutput*>(self)->process(); }

    // The graph's thread of this program runs our quanta alone: it is raised once, at the first,
    // and stays raised (it sleeps while the stream is inactive), so a busy terminal does not
    // make it late for the graph (a gap of a quantum).
    void process() {
        if (!raised_)
            raised_.emplace(*timing_);
        pw_buffer* b = pw_stream_dequeue_buffer(stream_);
        if (!b)
            return;
        spa_data& data = b->buffer->datas[0];
        auto* samples = static_cast<std::int16_t*>(data.data);
        std::uint32_t n = data.maxsize / sizeof(std::int16_t);
        if (b->requested)
            n = std::min<std::uint32_t>(n, std::uint32_t(b->requested));
        bool idle = false, primedNow = false;
        if (samples && primeLeft(primedNow)) {
            std::fill_n(samples, n, std::int16_t(0));
        } else if (samples) {
            std::lock_guard lock(mutex_);
            render(samples, n);
            report_.succeeded();
            failure_.clear();
            if (changes_.empty())
                rendered_.notify_all(); // every change handed over is taken
            idle = synth_.silent() && changes_.empty() &&
                   (stopping_ || position_ - silentSince_ >= synth::IdleHoldSamples);
            if (idle) {
                active_ = false;
                rendered_.notify_all();
            }
        }
        data.chunk->offset = 0;
        data.chunk->stride = sizeof(std::int16_t);
        data.chunk->size = samples ? n * sizeof(std::int16_t) : 0;
        pw_stream_queue_buffer(stream_, b);
        if (idle || primedNow)
            pw_loop_invoke(pw_thread_loop_get_loop(loop_), &PipeWireOutput::deactivate, 0, nullptr,
                           0, false, this);
    }

    // Whether this quantum is one of the silent ones that settle a new link; `last` where it is
    // their last.
    bool primeLeft(bool& last) {
        std::lock_guard lock(mutex_);
        if (primeLeft_ == 0)
            return false;
        last = --primeLeft_ == 0;
        return true;
    }

    // With the mutex held. The first quantum after activation fixes the stream's timeline: its
    // last sample stands for a moment the margin before the graph's cycle began (earlier still
    // where the first tone began before that, so none of it is lost); the samples before the first
    // tone are silence. The cycles follow each other a quantum apart, so every later quantum's
    // moments have passed by its cycle too, however late the thread is woken for it.
    void render(std::int16_t* samples, std::uint32_t n) {
        if (fresh_) {
            fresh_ = false;
            synth_ = synth::Synth();
            while (!changes_.empty() && !changes_.front().on)
                changes_.pop_front(); // silence before the stream's first tone
            pw_time time{};
            auto cycle = Clock::now();
            if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.now > 0)
                cycle = Clock::time_point(std::chrono::nanoseconds(time.now));
            const auto quantum = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(double(n + synth::MergeSamples) / Rate));
            start_ = std::min(cycle, Clock::now()) - quantum - Margin;
            if (!changes_.empty())
                start_ = std::min(start_, changes_.front().at);
            position_ = 0;
            silentSince_ = 0;
        }
        for (std::uint32_t i = 0; i < n; ++i, ++position_) {
            synth::applyDue(changes_, start_, position_, synth_);
            samples[i] = synth_.next();
            if (!synth_.silent() || !changes_.empty())
                silentSince_ = position_ + 1;
        }
    }

    static int lower(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) {
        static_cast<PipeWireOutput*>(self)->raised_.reset();
        return 0;
    }

    // On the loop's thread: no longer run by the graph, unless a tone came meanwhile (or the
    // link's settling quanta are not over).
    static int deactivate(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) {
        auto* out = static_cast<PipeWireOutput*>(self);
        bool still;
        {
            std::lock_guard lock(out->mutex_);
            still = !out->active_ && out->primeLeft_ == 0;
        }
        if (still && out->stream_)
            pw_stream_set_active(out->stream_, false);
        pw_thread_loop_signal(out->loop_, false);
        return 0;
    }

    static constexpr auto StreamEvents =
        events<pw_stream_events>(PW_VERSION_STREAM_EVENTS, [](auto& e) {
            e.state_changed = &PipeWireOutput::onState;
            e.process = &PipeWireOutput::onProcess;
            e.control_info = &PipeWireOutput::onControl;
        });
    static constexpr auto SinkEvents = events<pw_node_events>(
        PW_VERSION_NODE_EVENTS, [](auto& e) { e.param = &PipeWireOutput::onSinkParam; });
    static constexpr auto CoreEvents = events<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& e) {
        e.error = &PipeWireOutput::onCoreError;
        e.done = &PipeWireOutput::onDone;
    });
    static constexpr auto RegistryEvents = events<pw_registry_events>(
        PW_VERSION_REGISTRY_EVENTS, [](auto& e) { e.global = &PipeWireOutput::onGlobal; });

    std::shared_ptr<RealtimeTiming> timing_;
    std::thread reconnector_;
    std::optional<RealtimeSection> raised_; // the graph's thread's
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    // the loop's (locked where used elsewhere):
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreHook_{}, streamHook_{}, registryHook_{}, sinkHook_{};
    std::vector<std::uint32_t> linkedFrom_;          // the nodes links leave from
    std::map<std::uint32_t, std::string> sinkNames_; // the sinks' nodes, with their descriptions
    pw_node* sinkNode_ = nullptr;                    // the one our stream plays into
    bool ready_ = false, failed_ = false, sinkFound_ = false, synced_ = false;
    int syncSeq_ = 0;
    // shared with the graph's thread, under the mutex:
    std::mutex mutex_;
    ReportOnce report_{"speaker: PipeWire"};
    std::condition_variable rendered_;
    std::deque<Change> changes_;
    bool active_ = false;       // run by the graph, or about to be
    bool reconnecting_ = false; // a connection is being made again
    int primeLeft_ = 0;         // silent quanta still to settle a new link
    bool fresh_ = false;        // the next quantum begins a stream
    bool stopping_ = false;
    // what is known of whether it is heard
    std::string failure_, stalled_;
    MixerState mixer_{"'the sound card'"};
    synth::Synth synth_;
    Clock::time_point start_{};
    std::int64_t position_ = 0, silentSince_ = 0;
};

} // namespace

namespace {

// Where PipeWire's client library would find the daemon's socket (PIPEWIRE_REMOTE, a name in the
// runtime directory or a path). A socket that is not there is no daemon: the library's modules
// are not loaded for nothing (tens of milliseconds at start, and complaints on a machine without
// PipeWire's configuration).
bool daemonSocketThere() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string name = remote && *remote ? remote : "pipewire-0";
    if (!name.starts_with("/")) {
        const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!dir || !*dir)
            dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir)
            return true; // the library may know better
        name = std::string(dir) + "/" + name;
    }
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

Opened<ToneOutput> openPipeWireOutput(std::shared_ptr<RealtimeTiming> timing) {
    if (!daemonSocketThere())
        return Result::failure("PipeWire", "no PipeWire daemon answers");
    auto out = std::make_unique<PipeWireOutput>(std::move(timing));
    if (std::string failed = out->open(); !failed.empty())
        return Result::failure("PipeWire", failed);
    return std::unique_ptr<ToneOutput>(std::move(out));
}

} // namespace platform
