// The worker thread on Windows: a system thread per worker, calls posted to a message-only window
// of the GUI thread, an event that wakes a sleeping worker. (No std::thread or std::mutex: the
// compiler's Windows threads model has neither.)
#include "win32.h"

#include "platform/gui/application.h"
#include "platform/gui/call_queue.h"
#include "platform/gui/thread.h"

#include <deque>
#include <process.h>
#include <set>

namespace platform {
namespace {

// Private messages of the dispatcher's window: one says that calls are queued, the other carries
// in lParam a thread to delete.
constexpr ::UINT WM_RUN_CALLS = WM_APP + 1;
constexpr ::UINT WM_FREE_THREAD = WM_APP + 2;

// Holds the critical section for a scope. runPending() also passes it as the lock type to
// runQueuedCalls.
class Lock {
public:
    explicit Lock(CRITICAL_SECTION& section) : section_(section) {
        ::EnterCriticalSection(&section_);
    }
    ~Lock() { ::LeaveCriticalSection(&section_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

// One queued call. It lives on the stack of the worker inside call(), and pending_ holds only its
// address, so it must be out of the queue before that worker returns.
struct Call {
    const std::function<void()>* method;
    std::exception_ptr error;
    ::HANDLE done; // a manual-reset event
};

// Lives on the GUI thread and runs the calls the workers queue.
class WinDispatcher : public Dispatcher {
public:
    WinDispatcher() {
        ::InitializeCriticalSection(&section_);
        // Manual-reset, so once set it stays set and wakes every waiting worker, not just one.
        shutdownEvent_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = &WinDispatcher::procedure;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = "TilloraDispatcher";
        ::RegisterClassA(&wc); // a second application finds the class there
        window_ = ::CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, LONG_PTR(this));
    }
    ~WinDispatcher() override {
        ::DestroyWindow(window_);
        ::CloseHandle(shutdownEvent_);
        ::DeleteCriticalSection(&section_);
    }

    // Blocks the calling worker until the method has run or the dispatcher shuts down. The result
    // tells whether it ran, and `error` takes over whatever exception the call recorded.
    bool call(const std::function<void()>& method, std::exception_ptr& error) override {
        Call c{&method, nullptr, ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        const bool ran = queue(c);
        ::CloseHandle(c.done);
        error = c.error;
        return ran;
    }

    void endThreads() override {
        {
            // Flag and event change under the lock that queue() takes to test the flag. A worker
            // either sees the shutdown and queues nothing, or has queued already and is woken by
            // the event.
            Lock lock(section_);
            shutdown_ = true;
            ::SetEvent(shutdownEvent_);
        }
        // Works on a copy, so the lock is free while waiting and ending workers can still take it.
        // All are told to stop before the first wait, so they wind down side by side. Threads that
        // free themselves stay valid through both loops, because their delete messages are
        // dispatched only in drain().
        const auto all = threads();
        for (TThread* t : all)
            t->Terminate();
        for (TThread* t : all)
            t->WaitFor();
        drain(); // the finished threads ask to be deleted
    }

    // Worker side: false when shut down.
    bool queue(Call& c) {
        {
            Lock lock(section_);
            if (shutdown_)
                return false;
            pending_.push_back(&c);
        }
        ::PostMessageA(window_, WM_RUN_CALLS, 0, 0);
        // With both events set, the lower index is reported, so a finished call counts as run even
        // during shutdown.
        const ::HANDLE events[2] = {c.done, shutdownEvent_};
        const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0)
            return true;
        // The shutdown woke this worker, but the call may have finished in the meantime, so its
        // event is tested once more under the lock. If the call is still queued it is taken out,
        // as its address dies with the caller's stack frame.
        Lock lock(section_);
        if (::WaitForSingleObject(c.done, 0) == WAIT_OBJECT_0)
            return true;
        // shut down before the GUI thread took it
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (*it == &c) {
                pending_.erase(it);
                break;
            }
        return false;
    }

    void enable() override {
        {
            Lock lock(section_);
            enabled_ = true;
        }
        // Messages for calls queued before this point may have been dispatched already, so the
        // queue is run here directly, after the lock is released.
        runPending();
    }

    void add(TThread* t) override {
        Lock lock(section_);
        threads_.insert(t);
    }
    void remove(TThread* t) override {
        Lock lock(section_);
        threads_.erase(t);
    }
    std::set<TThread*> threads() {
        Lock lock(section_);
        return threads_;
    }

    // A finished thread that frees itself is deleted on the GUI thread.
    void freeLater(TThread* t) { ::PostMessageA(window_, WM_FREE_THREAD, 0, LPARAM(t)); }

    // Takes the messages waiting for the dispatcher (at shutdown, the finished threads).
    void drain() {
        MSG msg;
        while (::PeekMessageA(&msg, window_, 0, 0, PM_REMOVE))
            ::DispatchMessageA(&msg);
    }

private:
    static LRESULT CALLBACK procedure(::HWND window, ::UINT message, ::WPARAM wParam,
                                      ::LPARAM lParam) {
        if (message == WM_RUN_CALLS) {
            reinterpret_cast<WinDispatcher*>(::GetWindowLongPtrA(window, GWLP_USERDATA))
                ->runPending();
            return 0;
        }
        if (message == WM_FREE_THREAD) {
            // The destructor takes the thread off threads_ through remove() and closes its
            // handles.
            delete reinterpret_cast<TThread*>(lParam);
            return 0;
        }
        return ::DefWindowProcA(window, message, wParam, lParam);
    }

    void runPending() {
        runQueuedCalls<Lock>(section_, pending_, enabled_, shutdown_,
                             [](Call& c) { ::SetEvent(c.done); });
    }

    CRITICAL_SECTION section_;
    ::HANDLE shutdownEvent_;
    ::HWND window_;
    std::deque<Call*> pending_;
    std::set<TThread*> threads_;
    bool enabled_ = false;
    bool shutdown_ = false;
};

} // namespace

struct TThread::Native {
    ::HANDLE thread = nullptr;
    ::HANDLE wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); // set by Terminate
    // `thread` is null if Start() was never called or failed.
    ~Native() {
        if (thread)
            ::CloseHandle(thread);
        ::CloseHandle(wake);
    }
    static unsigned __stdcall start(void* self) {
        static_cast<TThread*>(self)->Run();
        return 0;
    }
};

std::unique_ptr<Dispatcher> newDispatcher() {
    return std::make_unique<WinDispatcher>();
}

TThread::TThread(TApplication& application)
    : application_(application), native_(std::make_unique<Native>()) {
    // Registered from construction on, so endThreads() reaches a thread that was never started;
    // WaitFor() returns at once for it.
    application_.Calls().add(this);
}

TThread::~TThread() {
    application_.Calls().remove(this);
}

void TThread::Start() {
    // The handle from _beginthreadex is ours to close, which ~Native does. On failure it is 0 and
    // WaitFor() has nothing to wait for.
    native_->thread =
        reinterpret_cast<::HANDLE>(::_beginthreadex(nullptr, 0, &Native::start, this, 0, nullptr));
}

void TThread::WaitFor() {
    if (native_->thread)
        ::WaitForSingleObject(native_->thread, INFINITE);
}

void TThread::Terminate() {
    // Only a request. The flag is set before the event, so a worker woken by the event finds it
    // set. The event is never reset, so later calls of Wait() return at once too.
    terminated_ = true;
    ::SetEvent(native_->wake);
}

bool TThread::Wait(std::chrono::nanoseconds left, Waitable waitable) {
    // Rounds up so a short wait does not become a busy loop: 2.5 ms becomes 3, and 0 becomes 1.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    const ::HANDLE handles[2] = {native_->wake, reinterpret_cast<::HANDLE>(waitable)};
    // Without a waitable only the wake event is passed, since the second handle would not be
    // valid.
    const DWORD count = waitable == NoWaitable ? 1 : 2;
    // True only when the waitable is signalled. A timeout gives false, and so does Terminate(),
    // which wins when both are set because its event comes first.
    return ::WaitForMultipleObjects(count, handles, FALSE, DWORD(ms)) == WAIT_OBJECT_0 + 1;
}

void TThread::Ended() {
    // Posted and not deleted here, because this call is still using the object. The cast holds
    // since newDispatcher() makes no other kind of dispatcher.
    if (FreeOnTerminate)
        static_cast<WinDispatcher&>(application_.Calls()).freeLater(this);
}

} // namespace platform
