#include "platform/speaker/pcm_output.h"
#include "platform/speaker/adaptive_lead.h"
#include "platform/speaker/linux/pipewire_output.h"
#include "platform/speaker/pace_watch.h"

#include "platform/base/diagnostics.h"
#include "platform/speaker/realtime.h"
#include "platform/speaker/tone_synth.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {
namespace {

using synth::Change;
using synth::Clock;
using synth::Rate;
using synth::Synth;

// A sample is written once its moment has passed, at most a tick later, and the stream keeps a
// lead of queued samples ahead of the server's reading point (adaptive_lead.h). The thread streams
// at a real-time priority, so a short lead holds on a busy terminal.
constexpr auto Tick = std::chrono::milliseconds(1);
// The device buffer bounds how far ahead the stream may run and sets the server's own latency;
// it is never filled.
constexpr unsigned BufferUs = 10000;
constexpr auto IdleHold = std::chrono::milliseconds(300); // keep streaming between close signals

void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The device, ready for a stream, in `pcm`.
Result openDevice(const std::string& device, snd_pcm_t*& pcm) {
    snd_lib_error_set_handler(quietAlsaErrors);
    pcm = nullptr;
    // Non-blocking throughout: a stalled device must never hold up the driver's exit.
    int err = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err >= 0)
        err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, Rate,
                                 1, BufferUs);
    if (err < 0) {
        if (pcm)
            snd_pcm_close(pcm);
        pcm = nullptr;
        return Result::failure("ALSA PCM '" + device + "'", snd_strerror(err));
    }
    return {};
}

// Renders the timestamped changes into the device on the output's own thread. It is shared with
// that thread, so a thread stuck in a stalled sound server can be left behind safely.
class Renderer {
public:
    Renderer(snd_pcm_t* pcm, std::string device, std::shared_ptr<RealtimeTiming> timing)
        : device_(std::move(device)), pcm_(pcm), timing_(std::move(timing)),
          report_("speaker: ALSA PCM '" + device_ + "'") {}

    ~Renderer() {
        if (pcm_)
            snd_pcm_close(pcm_);
    }

    void setTone(bool on, std::uint32_t divisor) {
        {
            std::lock_guard lock(mutex_);
            changes_.push_back({Clock::now(), on, on ? divisorHz(divisor) : 0});
        }
        wake_.notify_all();
    }

    // Silence, let what sounds play out, and end the thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            changes_.push_back({Clock::now(), false, 0});
            stopping_ = true;
        }
        wake_.notify_all();
    }

    void runThread() {
        run();
        std::lock_guard lock(mutex_);
        finished_ = true;
        wake_.notify_all();
    }

    bool waitFinished(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, timeout, [this] { return finished_; });
    }

private:
    // One stream runs from the first change after idleness until IdleHold after the sound ends.
    // Sample n of it stands for the moment start + n / Rate, and is written only once that moment
    // has passed, so every change is known before the samples it affects are rendered.
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return !changes_.empty(); });
            if (!changes_.front().on) {
                changes_.pop_front();
                if (stopping_ && changes_.empty())
                    return;
                continue;
            }
            const Clock::time_point start = changes_.front().at;
            lock.unlock();
            const bool ok = (pcm_ || reopen()) && stream(start);
            lock.lock();
            if (!ok) // the device failed: this signal is lost, the next one tries again
                changes_.erase(changes_.begin(),
                               std::find_if(changes_.begin(), changes_.end(),
                                            [&](const Change& c) { return c.at > Clock::now(); }));
            if (stopping_ && changes_.empty())
                return;
        }
    }

    bool reopen() {
        const Result opened = openDevice(device_, pcm_);
        if (!opened)
            report_.failed(opened.reason);
        return bool(opened);
    }

    bool fail(int err) {
        lastRanDry_.reset(); // a server that went away looks dry, but was not
        report_.failed(snd_strerror(err));
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }

    bool stream(Clock::time_point start) {
        const RealtimeSection realtime(*timing_);
        int err = snd_pcm_prepare(pcm_);
        if (err < 0)
            return fail(err);
        learnFromLastStream();
        ranDry_ = false;
        // Everything sounds as late as the device took to get ready (a sound server answers in
        // milliseconds, more on a busy machine): the stream begins with its lead alone, never with
        // a burst of samples already due, which would overfill the device's small buffer and leave
        // the stream waiting on the server's next request for room (a gap in the first tone).
        const auto late = std::max(Clock::duration::zero(), Clock::now() - start);
        // Rendered samples the device has not taken yet, oldest first.
        std::vector<std::int16_t> queue(lead_.samples(), 0);
        written_ = 0;
        lead0_ = std::int64_t(queue.size());
        lastSound_ = -1;
        PaceWatch pace(Rate, lead0_);
        if ((err = write(queue)) < 0)
            return fail(err);

        Synth synth;
        std::int64_t position = 0; // samples rendered since `start`
        std::int64_t silentSince = -1;
        bool started = false;
        while (true) {
            const auto now = Clock::now();
            const bool stopping = renderDue(start, now - late, synth, position, queue);
            if ((err = write(queue)) < 0 || (err = keepRunning(started, pace)) < 0)
                return fail(err);
            if (!synth.silent() || pendingChanges()) {
                silentSince = -1;
            } else {
                if (silentSince < 0)
                    silentSince = position;
                if (stopping) {
                    playOut(queue);
                    return ended();
                }
                if (position - silentSince >= std::int64_t(Rate * IdleHold.count() / 1000)) {
                    snd_pcm_drop(pcm_); // only silence is left to play
                    return ended();
                }
            }
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, now + Tick);
        }
    }

    // Renders the samples whose moment has passed, each change applied at its own sample; whether
    // the output is stopping.
    bool renderDue(Clock::time_point start, Clock::time_point now, Synth& synth,
                   std::int64_t& position, std::vector<std::int16_t>& queue) {
        const std::int64_t due = synth::renderableSamples(start, now);
        std::lock_guard lock(mutex_);
        for (; position < due; ++position) {
            synth::applyDue(changes_, start, position, synth);
            queue.push_back(synth.next());
            if (!synth.silent())
                lastSound_ = lead0_ + position;
        }
        return stopping_;
    }

    // Starts the device after the first write; afterwards notes whether the server ran dry: it
    // played out all it had, or its playing fell out of step with the clock.
    int keepRunning(bool& started, PaceWatch& pace) {
        if (started) {
            snd_pcm_sframes_t queued = 0;
            if (snd_pcm_delay(pcm_, &queued) == 0 &&
                (queued <= 0 || pace.broken(written_, queued, Clock::now(), lastSound_)))
                ranDry_ = true;
            return 0;
        }
        if (int err = snd_pcm_start(pcm_); err < 0 && snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING)
            return err;
        started = true;
        report_.succeeded();
        return 0;
    }

    bool pendingChanges() {
        std::lock_guard lock(mutex_);
        return !changes_.empty();
    }

    // A stream ended: whether the server ran dry in it is weighed when the next one begins, once
    // the server has answered again (one that went away looks dry too).
    bool ended() {
        lastRanDry_ = ranDry_;
        return true;
    }

    void learnFromLastStream() {
        if (const std::string grew = lead_.learn(lastRanDry_, "ALSA PCM '" + device_ + "'");
            !grew.empty())
            say(grew);
    }

    // Lets the end of the signal play out, for a while at most, then stops the stream.
    void playOut(std::vector<std::int16_t>& queue) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        snd_pcm_sframes_t queued = 0;
        while (Clock::now() < deadline && write(queue) == 0 &&
               (!queue.empty() || (snd_pcm_delay(pcm_, &queued) == 0 && queued > 0)))
            std::this_thread::sleep_for(Tick);
        snd_pcm_drop(pcm_);
    }

    // Hands the device what it takes now and keeps the rest for the next tick: a sound server
    // grants room in steps, and a sample dropped would shorten a tone. An underrun is recovered,
    // at the cost of a gap. A device that takes nothing for long (stalled) loses the oldest
    // samples, so the queue stays bounded and the thread is never held.
    int write(std::vector<std::int16_t>& queue) {
        std::size_t done = 0;
        while (done < queue.size()) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, queue.data() + done, queue.size() - done);
            if (n == -EAGAIN)
                break;
            if (n < 0) {
                n = snd_pcm_recover(pcm_, int(n), 1);
                if (n < 0)
                    return int(n);
                report_.failed("underrun: the sound card ran dry");
                ranDry_ = true;
                continue;
            }
            done += std::size_t(n);
            written_ += n;
        }
        constexpr std::size_t MaxQueued = Rate / 4;
        if (queue.size() - done > MaxQueued)
            done = queue.size() - MaxQueued;
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(done));
        return 0;
    }

    std::string device_;
    snd_pcm_t* pcm_;
    std::shared_ptr<RealtimeTiming> timing_;
    ReportOnce report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Change> changes_;
    bool stopping_ = false;
    bool finished_ = false;
    // the rendering thread's alone:
    AdaptiveLead lead_{Rate};
    // in the stream's samples, from its start:
    std::int64_t written_ = 0;    // taken by the device
    std::int64_t lead0_ = 0;      // the silence it began with
    std::int64_t lastSound_ = -1; // the last that sounds
    bool ranDry_ = false;
    std::optional<bool> lastRanDry_;
};

class PcmOutput : public ToneOutput {
public:
    PcmOutput(snd_pcm_t* pcm, std::string device, std::shared_ptr<RealtimeTiming> timing)
        : renderer_(std::make_shared<Renderer>(pcm, std::move(device), std::move(timing))),
          thread_([renderer = renderer_] { renderer->runThread(); }) {}

    // A sound server that stopped answering may hold the thread inside ALSA for good; the
    // driver's exit does not wait for it beyond a moment.
    ~PcmOutput() override {
        renderer_->stop();
        if (renderer_->waitFinished(std::chrono::milliseconds(1500)))
            thread_.join();
        else
            thread_.detach();
    }

    void setTone(bool on, std::uint32_t divisor) override { renderer_->setTone(on, divisor); }

private:
    std::shared_ptr<Renderer> renderer_;
    std::thread thread_;
};

} // namespace

Opened<ToneOutput> openPcmOutput(const std::string& device, std::shared_ptr<RealtimeTiming> timing,
                                 std::string& via) {
    std::string passed;
    if (device == "default" || device == "pipewire") {
        auto native = openPipeWireOutput(timing);
        via = "PipeWire";
        if (native || device == "pipewire")
            return native;
        passed = "; PipeWire: " + native.result.reason;
    }
    via = "ALSA '" + device + "'";
    snd_pcm_t* pcm = nullptr;
    if (Result opened = openDevice(device, pcm); !opened)
        return Result::failure(opened.reason + passed);
    return std::unique_ptr<ToneOutput>(std::make_unique<PcmOutput>(pcm, device, std::move(timing)));
}

void nameStreams(const std::string& application, const std::string& icon) {
    // PulseAudio's plug-in names its client itself: only an override replaces that name.
    if (!std::getenv("PULSE_PROP_application.name"))
        ::setenv("PULSE_PROP_OVERRIDE_application.name", application.c_str(), 0);
    ::setenv("PULSE_PROP_application.icon_name", icon.c_str(), 0);
    ::setenv("PULSE_PROP_media.role", "event", 0);
    const std::string props = "{ application.name = \"" + application +
                              "\" application.icon-name = \"" + icon +
                              "\" media.role = \"Notification\" }"; // PipeWire's name for it
    ::setenv("PIPEWIRE_PROPS", props.c_str(), 0);
}

} // namespace platform
