#pragma once

// A waitable timer that wakes the thread at a moment of the steady clock: a high-resolution one
// where Windows has them (10, version 1803 and later: sub-millisecond, whatever the system timer's
// rate), else one that fires with the system timer's tick (a millisecond while timeBeginPeriod(1)
// holds). A thread that times tones waits on this rather than with a timeout or Sleep: under
// Wine on a busy machine a 1 ms Sleep, or a wait that ends by its timeout, took a whole scheduler
// tick (4 ms, measured), where a wait on the timer took 1.1 ms.
#include <windows.h>

#include <algorithm>
#include <chrono>

namespace platform {

class PreciseTimer {
public:
    PreciseTimer() {
        using CreateEx = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
        constexpr DWORD HighResolution = 0x2; // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
        constexpr DWORD AllAccess = 0x1F0003; // TIMER_ALL_ACCESS
        // Windows Vista and later; the flag is refused before 10 1803.
        static const auto createEx = reinterpret_cast<CreateEx>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "CreateWaitableTimerExW")));
        if (createEx)
            timer_ = createEx(nullptr, nullptr, HighResolution, AllAccess);
        if (!timer_)
            timer_ = ::CreateWaitableTimerA(nullptr, FALSE, nullptr);
    }
    ~PreciseTimer() {
        if (timer_)
            ::CloseHandle(timer_);
    }
    PreciseTimer(const PreciseTimer&) = delete;
    PreciseTimer& operator=(const PreciseTimer&) = delete;

    // Waits until `at` (at once where it has passed), or until `wake` is set where one is given:
    // true when `wake` ended the wait. Without a timer (the system out of handles) it waits with
    // a timeout, rounded up to the millisecond.
    bool waitUntil(std::chrono::steady_clock::time_point at, HANDLE wake = nullptr) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              at - std::chrono::steady_clock::now())
                              .count();
        LARGE_INTEGER due{};
        due.QuadPart = -std::max<LONGLONG>(1, left / 100); // relative, in 100 ns units
        if (!timer_ || !::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
            const DWORD ms = DWORD(std::max<LONGLONG>(0, (left + 999'999) / 1'000'000));
            if (wake)
                return ::WaitForSingleObject(wake, ms) == WAIT_OBJECT_0;
            ::Sleep(ms);
            return false;
        }
        const HANDLE handles[2] = {timer_, wake};
        return ::WaitForMultipleObjects(wake ? 2 : 1, handles, FALSE, INFINITE) ==
               WAIT_OBJECT_0 + 1;
    }

private:
    HANDLE timer_ = nullptr;
};

} // namespace platform
