/*
 * Lets worker threads have calls carried out on the GUI thread. A worker queues a pointer to its
 * call, posts an event and blocks; the GUI thread runs queued calls in order and wakes the worker,
 * where an exception from the call is rethrown. Calls queued before enableSynchronizeCalls wait
 * for it. One mutex guards the queue, the thread registry and both flags. Shutdown first releases
 * blocked workers, then terminates the registered threads and waits for them.
 */
#include "thread.h"

#include "application.h"

#include <QCoreApplication>
#include <QEvent>

#include <deque>
#include <set>

namespace platform {
namespace {

struct Call {
    const std::function<void()>* method;
    std::exception_ptr error;
    bool done = false;
};

// Lives on the GUI thread and runs the calls the workers queue.
class Dispatcher : public QObject {
public:
    static Dispatcher& instance() {
        static Dispatcher* d = new Dispatcher; // GUI thread: created before any worker starts
        return *d;
    }

    // Worker side: false when shut down.
    bool call(Call& c) {
        std::unique_lock lock(mutex_);
        if (shutdown_)
            return false;
        pending_.push_back(&c);
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        done_.wait(lock, [&] { return c.done || shutdown_; });
        if (!c.done) { // shut down before the GUI thread took it
            std::erase(pending_, &c);
            return false;
        }
        return true;
    }

    void enable() {
        {
            std::lock_guard lock(mutex_);
            enabled_ = true;
        }
        // Events that arrived before enabling left their calls in the queue and are not posted
        // again, so those calls are run here. The lock is released first because runPending takes
        // the same non-recursive mutex.
        runPending();
    }

    void shutdown() {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        done_.notify_all();
    }

    void registerThread(TThread* t) {
        std::lock_guard lock(mutex_);
        threads_.insert(t);
    }
    void unregisterThread(TThread* t) {
        std::lock_guard lock(mutex_);
        threads_.erase(t);
    }
    std::set<TThread*> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        runPending();
        return true;
    }

private:
    // Drains the queue, so one event may run several calls and a later event may find none. The
    // mutex is free while a method runs, which lets other workers queue meanwhile.
    void runPending() {
        while (true) {
            Call* c;
            {
                std::lock_guard lock(mutex_);
                if (!enabled_ || shutdown_ || pending_.empty())
                    return;
                c = pending_.front();
                pending_.pop_front();
            }
            try {
                (*c->method)();
            } catch (...) {
                c->error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            // Once done is set and the lock released, the worker may return and its Call, a local
            // of runOnGuiThread, is gone. The error therefore has to be stored before this.
            c->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Call*> pending_;
    std::set<TThread*> threads_;
    bool enabled_ = false;
    bool shutdown_ = false;
};

} // namespace

void enableSynchronizeCalls() {
    Dispatcher::instance().enable();
}

TThread::TThread() {
    Dispatcher::instance().registerThread(this);
    connect(this, &QThread::finished, this, [this] {
        if (FreeOnTerminate)
            deleteLater();
    });
}

TThread::~TThread() {
    Dispatcher::instance().unregisterThread(this);
}

void TThread::Terminate() {
    // The flag is set before the lock is taken, so a sleeper either sees it in its check or is
    // already waiting when the notification comes.
    terminated_ = true;
    std::lock_guard lock(sleepMutex_);
    sleepWake_.notify_all();
}

void TThread::ShutdownAll() {
    Dispatcher& d = Dispatcher::instance();
    // Has to come first: a worker blocked in Synchronize could not finish while this thread sits
    // in wait(). The loops below use copies of the set, which leaves mutex_ free for the workers
    // that wake.
    d.shutdown();
    for (TThread* t : d.threads())
        t->Terminate();
    for (TThread* t : d.threads())
        t->wait();
    QCoreApplication::sendPostedEvents(); // the finished threads ask to be deleted
    // deleteLater only posts a DeferredDelete event, which the general pass may leave queued, so
    // that type is asked for explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool runOnGuiThread(const std::function<void()>& method, std::exception_ptr& error) {
    Call c{&method, nullptr};
    const bool ran = Dispatcher::instance().call(c);
    error = c.error;
    return ran;
}

bool TThread::Synchronize(const std::function<void()>& method) {
    std::exception_ptr error;
    if (!runOnGuiThread(method, error)) {
        terminated_ = true;
        return false;
    }
    if (error)
        std::rethrow_exception(error);
    return true;
}

void TThread::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(sleepMutex_);
    sleepWake_.wait_for(lock, duration, [this] { return terminated_.load(); });
}

void TThread::run() {
    try {
        Execute();
    } catch (...) {
        Application().HandleThreadException(std::current_exception());
    }
}

} // namespace platform
