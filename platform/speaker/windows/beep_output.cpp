// The `beep` output on Windows: each tone through the system's Beep. Beep takes a frequency and a
// length, not a start and a stop, and keeps its caller until the tone has ended; so a thread of
// its own plays each tone the timer settles on for the driver's tone length, 66 ms, while the
// GUI thread goes on. A step's burst of port writes settles within a millisecond. Windows 7 and
// later play Beep on the sound card; under Wine it returns success and plays nothing.
#include "beep_output.h"

#include <windows.h>

#include <cmath>

namespace platform {
namespace {

constexpr DWORD ToneMs = 66;
constexpr DWORD SettleMs = 1;

class BeepOutput : public ToneOutput {
public:
    BeepOutput() {
        ::InitializeCriticalSection(&lock_);
        wake_ = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
        thread_ = ::CreateThread(nullptr, 0, &BeepOutput::threadMain, this, 0, nullptr);
    }
    ~BeepOutput() override {
        setState(false, 0, true);
        ::WaitForSingleObject(thread_, 2000); // a tone plays out first
        ::CloseHandle(thread_);
        ::CloseHandle(wake_);
        ::DeleteCriticalSection(&lock_);
    }

    void setTone(bool on, std::uint32_t divisor) override { setState(on, divisor, false); }

private:
    void setState(bool on, std::uint32_t divisor, bool stopping) {
        ::EnterCriticalSection(&lock_);
        on_ = on;
        divisor_ = divisor;
        changed_ = true;
        stopping_ = stopping_ || stopping;
        ::LeaveCriticalSection(&lock_);
        ::SetEvent(wake_);
    }

    static DWORD WINAPI threadMain(LPVOID self) {
        static_cast<BeepOutput*>(self)->run();
        return 0;
    }

    // Waits for a change, lets its burst settle, and plays the tone it settled on.
    void run() {
        while (true) {
            ::WaitForSingleObject(wake_, INFINITE);
            bool on, stopping;
            std::uint32_t divisor;
            do {
                ::Sleep(SettleMs);
                ::EnterCriticalSection(&lock_);
                on = on_;
                divisor = divisor_;
                stopping = stopping_;
                const bool again = changed_;
                changed_ = false;
                ::LeaveCriticalSection(&lock_);
                if (!again)
                    break;
            } while (true);
            if (stopping)
                return;
            const double hz = divisorHz(divisor);
            // Beep takes 37 to 32,767 Hz.
            if (on && hz >= 37 && hz <= 32767)
                ::Beep(DWORD(std::lround(hz)), ToneMs);
        }
    }

    CRITICAL_SECTION lock_;
    HANDLE wake_;
    HANDLE thread_;
    bool on_ = false, changed_ = false, stopping_ = false;
    std::uint32_t divisor_ = 0;
};

} // namespace

std::unique_ptr<ToneOutput> openBeepOutput() {
    return std::make_unique<BeepOutput>();
}

} // namespace platform
