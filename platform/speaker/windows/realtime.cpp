// Tone timing on Windows: while a signal plays, the thread that times it runs at the highest
// priority of its class and the system timer ticks every millisecond.
#include "platform/speaker/realtime.h"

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

// Sleeps to a millisecond short of the deadline, then gives the processor away until it has
// passed (never returns early: the last part of a millisecond counts too).
void sleepUntil(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        ::Sleep(DWORD(ms > 1 ? ms - 1 : 0));
    }
}

} // namespace platform
