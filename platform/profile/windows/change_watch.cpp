// The change watch on Windows: no events; every call says the file may have been touched, so the
// poll thread looks at the file at every interval. The system's profile functions read the file
// afresh at each call.
#include "platform/profile/change_watch.h"

namespace platform {

struct ChangeWatch::State {};

ChangeWatch::ChangeWatch(const std::string&, const std::string&) {}

ChangeWatch::~ChangeWatch() = default;

std::intptr_t ChangeWatch::waitable() const {
    return -1;
}

bool ChangeWatch::takeEvents() {
    return false;
}

bool ChangeWatch::takeTouched() {
    return true;
}

} // namespace platform
