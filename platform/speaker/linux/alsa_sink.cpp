// The sound card through an ALSA PCM, for the stream thread (sample_stream.h). The device buffer
// bounds how far ahead the stream may run and sets a sound server's own latency; it is never
// filled. Writes never block: a stalled device must never hold up the driver's exit.
#include "platform/speaker/linux/pcm_sinks.h"

#include "platform/speaker/adaptive_lead.h"
#include "platform/speaker/pace_watch.h"
#include "platform/speaker/tone_synth.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace platform {
namespace {

constexpr unsigned BufferUs = 10000;
constexpr auto Tick = std::chrono::milliseconds(1);

void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

class AlsaSink : public SampleSink {
public:
    explicit AlsaSink(std::string device) : device_(std::move(device)) {}
    ~AlsaSink() override { closeNow(); }

    std::string name() const override { return "ALSA PCM '" + device_ + "'"; }
    std::chrono::milliseconds minLead() const override { return AdaptiveLead::MinLead; }
    double paceToleranceMs() const override { return PaceWatch::ToleranceMs; }
    bool isOpen() const override { return pcm_ != nullptr; }

    std::string open() override {
        snd_lib_error_set_handler(quietAlsaErrors);
        int err = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err >= 0)
            err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                     synth::Rate, 1, BufferUs);
        if (err >= 0)
            return {};
        closeNow();
        return snd_strerror(err);
    }

    void close(bool playOut) override {
        if (playOut && pcm_)
            this->playOut();
        closeNow();
    }

    void begin() override {
        failed_ = snd_pcm_prepare(pcm_);
        written_ = 0;
        started_ = starved_ = false;
        tail_.clear();
    }

    std::optional<std::string> submit(std::vector<std::int16_t>& pending) override {
        int err = failed_;
        if (err >= 0)
            err = write(pending);
        if (err >= 0 && !started_) {
            err = snd_pcm_start(pcm_);
            if (err < 0 && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING)
                err = 0;
            started_ = err >= 0;
        }
        if (err >= 0)
            return std::nullopt;
        closeNow();
        return std::string(snd_strerror(err));
    }

    // What the device does not take now plays out when the output stops (close), or is only
    // silence and goes with the stream (end).
    void flush(std::vector<std::int16_t>& pending) override {
        if (write(pending) >= 0)
            tail_ = std::move(pending);
        pending.clear();
    }

    void end() override {
        snd_pcm_drop(pcm_);
        tail_.clear();
    }

    std::int64_t written() const override { return written_; }

    // A device holding nothing has run dry.
    std::optional<std::int64_t> queued() override {
        snd_pcm_sframes_t n = 0;
        if (!started_ || snd_pcm_delay(pcm_, &n) < 0)
            return std::nullopt;
        if (n <= 0)
            starved_ = true;
        return n;
    }

    bool starved() override { return std::exchange(starved_, false); }

private:
    void closeNow() {
        if (pcm_)
            snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    // Lets the end of the signal play out, for a while at most, then stops the stream.
    void playOut() {
        const auto deadline = synth::Clock::now() + std::chrono::milliseconds(500);
        snd_pcm_sframes_t queued = 0;
        while (synth::Clock::now() < deadline && write(tail_) >= 0 &&
               (!tail_.empty() || (snd_pcm_delay(pcm_, &queued) == 0 && queued > 0)))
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
                starved_ = true;
                continue;
            }
            done += std::size_t(n);
            written_ += n;
        }
        constexpr std::size_t MaxQueued = synth::Rate / 4;
        if (queue.size() - done > MaxQueued)
            done = queue.size() - MaxQueued;
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(done));
        return 0;
    }

    std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    int failed_ = 0; // the stream's preparation, where it failed
    std::int64_t written_ = 0;
    bool started_ = false;
    bool starved_ = false;
    std::vector<std::int16_t> tail_;
};

} // namespace

std::unique_ptr<SampleSink> alsaSink(const std::string& device) {
    return std::make_unique<AlsaSink>(device);
}

} // namespace platform
