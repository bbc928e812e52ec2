#pragma once

#include <deque>
#include <exception>

// What both backends' dispatchers share: running the calls their workers queued. Each backend
// keeps the queue under its own lock (std::mutex on Linux, a critical section on Windows, where
// the compiler's threads model has no std::mutex) and wakes a waiting worker its own way.
namespace platform {

// Runs the queued calls in order on the GUI thread while `enabled` and not `shutdown`, each
// taken from `pending` under a `Guard` of `mutex`; what a call raises goes to its `error`.
// `finished(call)` runs after each, outside the lock, and tells its worker.
template <class Guard, class Mutex, class Call, class Finished>
void runQueuedCalls(Mutex& mutex, std::deque<Call*>& pending, const bool& enabled,
                    const bool& shutdown, Finished finished) {
    while (true) {
        Call* c;
        {
            Guard lock(mutex);
            if (!enabled || shutdown || pending.empty())
                return;
            c = pending.front();
            pending.pop_front();
        }
        try {
            (*c->method)();
        } catch (...) {
            c->error = std::current_exception();
        }
        finished(*c);
    }
}

} // namespace platform
