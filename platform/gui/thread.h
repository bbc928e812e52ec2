#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace platform {

class TApplication;

// A waitable thing a worker's Sleep may also wake on: a descriptor on Linux, a handle on
// Windows; NoWaitable for none.
using Waitable = std::intptr_t;
inline constexpr Waitable NoWaitable = -1;

// A worker thread of an application, whose Synchronize runs a function on the GUI thread, waits
// for it and raises again on the worker whatever the function raised. Calls are taken by the GUI
// thread whenever it takes events, also in modal loops (an open menu or message box), from the
// moment the application's main loop starts. When the loop has ended a waiting call returns at
// once and the thread ends, so no call ever reaches a form that is being destroyed. An error the
// thread lets escape goes to the application's report.
class TThread {
public:
    explicit TThread(TApplication& application);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Delete the object when its thread has ended (on the GUI thread).
    bool FreeOnTerminate = false;

    // Starts Execute on a thread of its own.
    void Start();
    // Ask the thread to end: Terminated() turns true and Sleep returns early.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Waits until the thread has ended.
    void WaitFor();

protected:
    virtual void Execute() = 0;
    // Runs `method` on the GUI thread and waits; throws what it threw. Returns false, without
    // running it, once the application is shutting down.
    bool Synchronize(const std::function<void()>& method);
    // Sleeps, or returns early when the thread is asked to end or, given a waitable, as soon as
    // `woken` (asked first, and whenever the waitable is signalled) says so; true then.
    bool Sleep(std::chrono::milliseconds duration, Waitable waitable = NoWaitable,
               const std::function<bool()>& woken = {});

private:
    struct Native; // the system's thread and its wake-up
    // Runs Execute on the thread; an error it raises goes to the application's report.
    void Run();
    // After Run, on the thread: the backend frees a thread that frees itself.
    void Ended();
    // Waits at most `left` for Terminate or the waitable; true when the waitable was signalled.
    bool Wait(std::chrono::nanoseconds left, Waitable waitable);

    TApplication& application_;
    std::unique_ptr<Native> native_;
    std::atomic<bool> terminated_{false};
};

// An application's synchronous calls from its workers to its GUI thread, and the workers that
// make them. Each backend has its own (in its thread.cpp); the application owns one.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // Lets queued calls run; the application calls it as its main loop starts.
    virtual void enable() = 0;
    // Refuses calls from now on, ends every worker and waits for them (those that free
    // themselves are gone when it returns). The application calls it after its loop has ended.
    virtual void endThreads() = 0;
    // Runs `method` on the GUI thread and waits for it, from any other thread; false, without
    // running it, once the threads are ended. What `method` throws comes back in `error`.
    virtual bool call(const std::function<void()>& method, std::exception_ptr& error) = 0;
    // A worker made, or gone.
    virtual void add(TThread* thread) = 0;
    virtual void remove(TThread* thread) = 0;
};

// The backend's dispatcher, made on the GUI thread.
std::unique_ptr<Dispatcher> newDispatcher();

} // namespace platform
