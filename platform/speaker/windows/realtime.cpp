// Tone timing on Windows: while a signal plays, the thread that times it runs at the highest
// priority of its class and the system timer ticks every millisecond.
#include "platform/speaker/realtime.h"

#include <windows.h>

#include <mmsystem.h> // after windows.h, which it needs

namespace platform {

RealtimeSection::RealtimeSection() {
    ::timeBeginPeriod(1);
    raised_ = ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

RealtimeSection::~RealtimeSection() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    ::timeEndPeriod(1);
}

void prepareRealtime() {}

// Sleeps to a millisecond short of the deadline, then gives the processor away until it passes.
void sleepUntil(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        ::Sleep(DWORD(left.count() > 1 ? left.count() - 1 : 0));
    }
}

} // namespace platform
