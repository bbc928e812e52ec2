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

// A session bus that takes connections and never answers (a wedged daemon, a stale address): a
// socket in `dir` that a listener holds open; its address in DBUS_SESSION_BUS_ADDRESS's form.
class SilentBus {
public:
    explicit SilentBus(const TempDir& dir)
        : path_(dir.file("silent-bus")), pidFile_(dir.file("silent-bus.pid")) {
        shell("python3 -c 'import socket, time; s = socket.socket(socket.AF_UNIX); s.bind(\"" +
              path_ +
              "\"); s.listen(64); time.sleep(3600)' </dev/null >/dev/null 2>&1 & echo $! >" +
              pidFile_);
        for (int i = 0; i < 600 && !std::filesystem::exists(path_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        address = "unix:path=" + path_;
    }
    ~SilentBus() { shell("kill $(cat " + pidFile_ + ") 2>/dev/null"); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    std::string address;

private:
    std::string path_, pidFile_;
};

} // namespace testsupport
