#pragma once

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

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

// A session bus that takes connections and says nothing (a wedged daemon, a stale address): a
// socket in `dir` that tests/support/stalling_bus.py holds; its address in
// DBUS_SESSION_BUS_ADDRESS's form. `Silent`: no answer to the handshake; `AfterHello`: clients
// are let in, and their first call is never answered.
class SilentBus {
public:
    enum Stall { Silent, AfterHello };
    explicit SilentBus(const TempDir& dir, Stall stall = Silent)
        : path_(dir.file("silent-bus")), pidFile_(dir.file("silent-bus.pid")) {
        shell(std::string("python3 " TILLORA_SOURCE_DIR "/tests/support/stalling_bus.py ") + path_ +
              (stall == Silent ? " silent" : " after-hello") +
              " </dev/null >/dev/null 2>&1 & echo $! >" + pidFile_);
        for (int i = 0; i < 600 && !std::filesystem::exists(path_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        address = "unix:path=" + path_;
    }
    ~SilentBus() {
        shell("kill $(cat " + pidFile_ + ") 2>/dev/null");
        std::filesystem::remove(path_);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string address;

private:
    std::string path_, pidFile_;
};

} // namespace testsupport
