#include "platform/speaker/linux/awaited_pcm.h"

#include "platform/base/diagnostics.h"
#include "platform/speaker/pcm_output.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

constexpr auto LookAgainEvery = std::chrono::seconds(5);

// What the output and its search share. The search holds it too: an output that goes while a
// try is under way (each bounded by the outputs, up to seconds for a wedged server) does not
// wait for it, so that an exit is never held up; the try's end finds it stopped and lets go.
struct SearchState {
    SearchState(std::string name, std::shared_ptr<RealtimeTiming> realtime)
        : device(std::move(name)), timing(std::move(realtime)) {}
    const std::string device;
    const std::shared_ptr<RealtimeTiming> timing;
    std::mutex mutex;
    std::condition_variable woken;
    bool stopping = false;
    bool trying = false;
    std::unique_ptr<ToneOutput> out;
};

void search(const std::shared_ptr<SearchState>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->woken.wait_for(lock, LookAgainEvery, [&] { return state->stopping; })) {
        state->trying = true;
        lock.unlock();
        std::string via;
        auto out = openPcmOutput(state->device, state->timing, via);
        lock.lock();
        state->trying = false;
        if (state->stopping) {
            // The program may be ending around us: its output is left to the system, as the
            // process's end closes it.
            static_cast<void>(out.value.release());
            return;
        }
        if (out) {
            state->out = std::move(out.value);
            say("speaker: a sound server answers now: signals play through " + via);
            return;
        }
    }
}

class AwaitedPcmOutput : public ToneOutput {
public:
    AwaitedPcmOutput(std::string device, std::shared_ptr<RealtimeTiming> timing)
        : state_(std::make_shared<SearchState>(std::move(device), std::move(timing))),
          searcher_([state = state_] { search(state); }) {}
    ~AwaitedPcmOutput() override {
        bool trying = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            trying = state_->trying;
        }
        state_->woken.notify_all();
        if (trying)
            searcher_.detach();
        else
            searcher_.join();
    }

    void setTone(bool on, std::uint32_t divisor) override {
        std::lock_guard lock(state_->mutex);
        if (state_->out)
            state_->out->setTone(on, divisor);
    }
    Hearing hearing() override {
        std::lock_guard lock(state_->mutex);
        if (state_->out)
            return state_->out->hearing();
        return {false, "no sound server answers yet"};
    }

private:
    const std::shared_ptr<SearchState> state_;
    std::thread searcher_; // last: it starts once the rest is there
};

} // namespace

std::unique_ptr<ToneOutput> awaitPcmOutput(const std::string& device,
                                           std::shared_ptr<RealtimeTiming> timing) {
    return std::make_unique<AwaitedPcmOutput>(device, std::move(timing));
}

} // namespace platform
