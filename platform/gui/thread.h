#pragma once

#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>

namespace platform {

// A worker thread whose Synchronize runs a function on the GUI thread, waits for it and raises
// again on the worker whatever the function raised. Calls are taken by the GUI thread whenever
// it takes events, also in modal loops (an open menu or message box), from the moment the
// application's main loop starts. At shutdown a waiting call returns at once and the thread ends,
// so no call ever reaches a form that is being destroyed.
class TThread : public QThread {
    Q_OBJECT
public:
    TThread();
    ~TThread() override;

    // Delete the object when its thread has ended.
    bool FreeOnTerminate = false;

    // Ask the thread to end: Terminated() turns true and Sleep returns early.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // Ends every TThread and waits for them; the application calls it after its loop has ended.
    static void ShutdownAll();

protected:
    virtual void Execute() = 0;
    // Runs `method` on the GUI thread and waits; throws what it threw. Returns false, without
    // running it, once the application is shutting down.
    bool Synchronize(const std::function<void()>& method);
    // Sleeps, or returns early when the thread is asked to end or, given a descriptor, as soon as
    // `woken` (asked first, and whenever the descriptor turns readable) says so.
    void Sleep(std::chrono::milliseconds duration, int fd = -1,
               const std::function<bool()>& woken = {});

private:
    void run() override;

    std::atomic<bool> terminated_{false};
    int wakeFd_ = -1; // an eventfd that Terminate makes readable
};

// Lets queued synchronous calls run; the application calls it as its main loop starts.
void enableSynchronizeCalls();

// Runs `method` on the GUI thread and waits for it, from any other thread; false, without
// running it, once the application is shutting down. What `method` throws comes back in `error`.
bool runOnGuiThread(const std::function<void()>& method, std::exception_ptr& error);

} // namespace platform
