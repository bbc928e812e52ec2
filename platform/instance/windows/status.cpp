// The status channel on Windows. The Windows driver does not answer one yet, so no driver is
// ever reported as serving a directory: `tillora-ctl status` says so, and `--wait` reports a
// signal that was not played rather than guess.
#include "platform/instance/status.h"

namespace platform::instance {

std::vector<Running> query(const std::string&, std::vector<std::string>*) {
    return {};
}

} // namespace platform::instance
