// Tone timing on Windows: while a signal plays, the thread that times it runs at the highest
// priority of its class and the system timer ticks every millisecond.
#include "platform/speaker/realtime.h"
#include "platform/speaker/windows/precise_timer.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

namespace platform {

// Nothing to find: every thread may raise itself within its process's priority class.
struct RealtimeTiming::Way {};
RealtimeTiming::RealtimeTiming() : way_(std::make_unique<Way>()) {}
RealtimeTiming::~RealtimeTiming() = default;

RealtimeSection::RealtimeSection(RealtimeTiming&) {
    ::timeBeginPeriod(1);
    raised_ = ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

RealtimeSection::~RealtimeSection() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    ::timeEndPeriod(1);
}

void RealtimeTiming::prepare() {}

// Sleeps on a timer to a millisecond short of the deadline, then spins until it has passed: never
// returns early (the last part of a millisecond counts too), and the spin does not give the
// processor away, where a busy machine could keep it for a scheduler tick.
void sleepUntil(std::chrono::steady_clock::time_point deadline) {
    const auto wakeAt = deadline - std::chrono::milliseconds(1);
    if (std::chrono::steady_clock::now() < wakeAt) {
        PreciseTimer timer;
        while (std::chrono::steady_clock::now() < wakeAt)
            timer.waitUntil(wakeAt);
    }
    while (std::chrono::steady_clock::now() < deadline)
        YieldProcessor();
}

} // namespace platform
