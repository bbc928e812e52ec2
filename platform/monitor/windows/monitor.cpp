// No recording of the sound card on Windows yet: the check says so.
#include "platform/monitor/monitor.h"

namespace platform::monitor {

Opened<Recording> recordDefaultSink(std::chrono::milliseconds) {
    return Result::failure("the sound card", "listening to it is not built for Windows");
}

} // namespace platform::monitor
