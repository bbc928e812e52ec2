#pragma once

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <sstream>
#include <string>

namespace testsupport {

// A D-Bus session bus of the test's own (in `dir`), stopped with it.
class PrivateBus {
public:
    explicit PrivateBus(const TempDir& dir) : pidFile_(dir.file("bus.pid")) {
        const std::string addressFile = dir.file("bus");
        shell("dbus-daemon --session --fork --print-address=3 --print-pid=4 3>" + addressFile +
              " 4>" + pidFile_);
        std::istringstream first(readAll(addressFile));
        std::getline(first, address);
    }
    ~PrivateBus() { shell("kill $(cat " + pidFile_ + ") 2>/dev/null"); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address; // empty where the bus did not start
private:
    std::string pidFile_;
};

} // namespace testsupport
