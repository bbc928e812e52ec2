// What every backend's worker thread shares: the synchronous call and the thread's body.
#include "thread.h"

#include "application.h"

namespace platform {

bool TThread::Synchronize(const std::function<void()>& method) {
    std::exception_ptr error;
    // An error that leaves the call holds back an exit the call asked for before the GUI thread
    // takes its next event: the report of the error decides how the program ends.
    const std::function<void()> guarded = [this, &method] {
        try {
            method();
        } catch (...) {
            application_.HoldExitForReport();
            throw;
        }
    };
    if (!application_.Calls().call(guarded, error)) {
        terminated_ = true;
        return false;
    }
    if (error)
        std::rethrow_exception(error);
    return true;
}

bool TThread::Sleep(std::chrono::milliseconds duration, Waitable waitable,
                    const std::function<bool()>& woken) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    if (woken && woken())
        return true; // it happened while we were busy
    while (!terminated_) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        if (Wait(left, waitable) && woken && woken())
            return true;
    }
    return false;
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        application_.HandleThreadException(std::current_exception());
    }
    Ended();
}

} // namespace platform
