#pragma once

#include <chrono>
#include <memory>

// Tone timing that holds on a busy terminal. While a signal plays, the thread that times its
// tones runs at a real-time priority, the way desktop audio gets one: directly where the process
// may (root, or an RLIMIT_RTPRIO the service grants), else through RealtimeKit on the system bus,
// else at normal priority, said once. RLIMIT_RTTIME bounds the real-time CPU time, so a fault can
// never hang the machine: the tone thread only sleeps to its deadlines and sets the speaker.
namespace platform {

// How this program reaches a real-time priority, found with the first section and kept for the
// rest: each thread that times tones (the GUI thread, the sound card's) raises itself through
// the same one.
class RealtimeTiming {
public:
    RealtimeTiming();
    ~RealtimeTiming();
    RealtimeTiming(const RealtimeTiming&) = delete;
    RealtimeTiming& operator=(const RealtimeTiming&) = delete;

    // Finds the way for the calling thread now, so that the first signal does not wait for
    // RealtimeKit's answer. The thread that will time the tones calls it at start-up.
    void prepare();

private:
    friend class RealtimeSection;
    struct Way; // each system's: the way found, and what guards it
    std::unique_ptr<Way> way_;
};

class RealtimeSection {
public:
    explicit RealtimeSection(RealtimeTiming& timing); // raises the calling thread
    ~RealtimeSection();                               // and lowers it to its normal policy again
    RealtimeSection(const RealtimeSection&) = delete;
    RealtimeSection& operator=(const RealtimeSection&) = delete;

    bool raised() const { return raised_; }

private:
    bool raised_ = false;
};

// Sleeps until an absolute point on the monotonic clock, so that late wake-ups do not add up.
void sleepUntil(std::chrono::steady_clock::time_point deadline);

} // namespace platform
