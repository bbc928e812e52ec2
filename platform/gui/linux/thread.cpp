// The worker thread on Qt: a QThread per worker, calls posted to the GUI thread as events, and
// an eventfd that wakes a sleeping worker.
#include "platform/gui/thread.h"

#include "platform/gui/application.h"
#include "platform/gui/call_queue.h"
#include "qt_handoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

struct Call {
    const std::function<void()>* method;
    std::exception_ptr error;
    bool done = false;
};

// Lives on the GUI thread and runs the calls the workers queue.
class QtDispatcher : public QObject, public Dispatcher {
public:
    bool call(const std::function<void()>& method, std::exception_ptr& error) override {
        Call c{&method, nullptr};
        const bool ran = queue(c);
        error = c.error;
        return ran;
    }

    void enable() override {
        {
            std::lock_guard lock(mutex_);
            enabled_ = true;
        }
        runPending();
    }

    void endThreads() override {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
            done_.notify_all();
        }
        const auto all = threads();
        if (all.empty())
            return;
        for (TThread* t : all)
            t->Terminate();
        for (TThread* t : all)
            t->WaitFor();
        QCoreApplication::sendPostedEvents(); // the finished threads ask to be deleted
    }

    void add(TThread* t) override {
        std::lock_guard lock(mutex_);
        threads_.insert(t);
    }
    void remove(TThread* t) override {
        std::lock_guard lock(mutex_);
        threads_.erase(t);
    }

protected:
    bool event(QEvent* e) override {
        qt_handoff::received();
        if (e->type() != QEvent::User)
            return QObject::event(e);
        runPending();
        return true;
    }

private:
    std::set<TThread*> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    // Worker side: false when shut down.
    bool queue(Call& c) {
        std::unique_lock lock(mutex_);
        if (shutdown_)
            return false;
        pending_.push_back(&c);
        auto* wake = new QEvent(QEvent::User);
        qt_handoff::posting();
        QCoreApplication::postEvent(this, wake);
        done_.wait(lock, [&] { return c.done || shutdown_; });
        if (!c.done) { // shut down before the GUI thread took it
            std::erase(pending_, &c);
            return false;
        }
        return true;
    }

    void runPending() {
        runQueuedCalls<std::lock_guard<std::mutex>>(mutex_, pending_, enabled_, shutdown_,
                                                    [this](Call& c) {
                                                        {
                                                            std::lock_guard lock(mutex_);
                                                            c.done = true;
                                                        }
                                                        // Outside the lock, so that the woken
                                                        // worker does not at once block on it
                                                        // again.
                                                        done_.notify_all();
                                                    });
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Call*> pending_;
    std::set<TThread*> threads_;
    bool enabled_ = false;
    bool shutdown_ = false;
};

} // namespace

struct TThread::Native {
    class Worker : public QThread {
    public:
        explicit Worker(TThread& owner) : owner_(owner) {}

        // Waits until Run has returned. Qt's own wait orders the thread's end before what
        // follows, through locks the thread checker cannot see; the flag says it in ours.
        void join() {
            wait();
            [[maybe_unused]] const bool ended = ended_.load(std::memory_order_acquire);
        }

    protected:
        void run() override {
            owner_.Run();
            ended_.store(true, std::memory_order_release);
        }

    private:
        TThread& owner_;
        std::atomic<bool> ended_{false};
    };
    explicit Native(TThread& owner)
        : worker(owner), wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Native() {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    Worker worker;
    int wakeFd; // made readable by Terminate
};

std::unique_ptr<Dispatcher> newDispatcher() {
    return std::make_unique<QtDispatcher>();
}

TThread::TThread(TApplication& application)
    : application_(application), native_(std::make_unique<Native>(*this)) {
    application_.Calls().add(this);
    QObject::connect(
        &native_->worker, &QThread::finished, qApp,
        [this] {
            if (FreeOnTerminate) {
                native_->worker.join(); // finished comes just before the thread ends
                delete this;
            }
        },
        Qt::QueuedConnection);
}

TThread::~TThread() {
    application_.Calls().remove(this);
}

void TThread::Start() {
    native_->worker.start();
}

void TThread::WaitFor() {
    native_->worker.join();
}

void TThread::Terminate() {
    terminated_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(native_->wakeFd, &one, sizeof one);
}

bool TThread::Wait(std::chrono::nanoseconds left, Waitable waitable) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{time_t(seconds.count()), long((left - seconds).count())};
    const int fd = int(waitable);
    pollfd fds[2] = {{native_->wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    return ::ppoll(fds, fd >= 0 ? 2 : 1, &timeout, nullptr) > 0 && (fds[1].revents & POLLIN);
}

void TThread::Ended() {} // QThread::finished deletes a thread that frees itself

} // namespace platform
