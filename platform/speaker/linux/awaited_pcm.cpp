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

class AwaitedPcmOutput : public ToneOutput {
public:
    AwaitedPcmOutput(std::string device, std::shared_ptr<RealtimeTiming> timing)
        : device_(std::move(device)), timing_(std::move(timing)), searcher_([this] { search(); }) {}
    ~AwaitedPcmOutput() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        searcher_.join();
    }

    void setTone(bool on, std::uint32_t divisor) override {
        std::lock_guard lock(mutex_);
        if (out_)
            out_->setTone(on, divisor);
    }

private:
    void search() {
        std::unique_lock lock(mutex_);
        while (!woken_.wait_for(lock, LookAgainEvery, [this] { return stopping_; })) {
            lock.unlock();
            std::string via;
            auto out = openPcmOutput(device_, timing_, via); // each try bounded by the outputs
            lock.lock();
            if (out && !stopping_) {
                out_ = std::move(out.value);
                say("speaker: a sound server answers now: signals play through " + via);
                return;
            }
        }
    }

    const std::string device_;
    const std::shared_ptr<RealtimeTiming> timing_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
    std::unique_ptr<ToneOutput> out_;
    std::thread searcher_; // last: it starts once the rest is there
};

} // namespace

std::unique_ptr<ToneOutput> awaitPcmOutput(const std::string& device,
                                           std::shared_ptr<RealtimeTiming> timing) {
    return std::make_unique<AwaitedPcmOutput>(device, std::move(timing));
}

} // namespace platform
