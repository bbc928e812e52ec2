#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <functional>

// Qt passes a posted event from thread to thread under a lock of its own, which the thread
// checker cannot see (Qt is not built with it). A thread that posts to the GUI thread says so
// once the event is made, and the GUI thread says it received something as the first thing it
// does with one: what the poster did before happens before what follows, as Qt's lock makes it.
// Both are no-ops outside a ThreadSanitizer build.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace platform::qt_handoff {

inline char* queue() {
    static char q;
    return &q;
}

inline void posting() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(queue());
#endif
}

inline void received() {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(queue());
#endif
}

// Runs calls posted from any thread on the thread it was made on (the GUI thread's).
class CallReceiver : public QObject {
public:
    void post(std::function<void()> call) {
        auto* e = new CallEvent(std::move(call));
        posting();
        QCoreApplication::postEvent(this, e);
    }

protected:
    bool event(QEvent* e) override {
        received();
        if (e->type() != QEvent::User)
            return QObject::event(e);
        static_cast<CallEvent*>(e)->call();
        return true;
    }

private:
    struct CallEvent : QEvent {
        explicit CallEvent(std::function<void()> c) : QEvent(QEvent::User), call(std::move(c)) {}
        std::function<void()> call;
    };
};

} // namespace platform::qt_handoff
