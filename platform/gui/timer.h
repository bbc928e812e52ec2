#pragma once

#include <functional>
#include <memory>

namespace platform {

// A timer on the GUI thread: once started, OnTimer runs every Interval milliseconds until it is
// stopped.
class TTimer {
public:
    TTimer();
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    void SetInterval(unsigned milliseconds);
    void Start();
    void Stop();
    bool Active() const;

    std::function<void()> OnTimer;

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

struct TPoint {
    int x = 0, y = 0;
};

// Where the mouse pointer is, in screen pixels.
TPoint GetCursorPos();

// The longest time between the clicks of a double click, in milliseconds.
unsigned GetDoubleClickTime();

} // namespace platform
