#pragma once

#include "tests/support/driver_process.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace testsupport {

// The common preamble of the end-to-end tests: a private profile directory and the real driver
// started on it, headless with the log output, returned once it serves (its main loop answers
// tillora-ctl status, so its first poll has been taken).
class DriverTest : public testing::Test {
protected:
    TempDir dir;
    std::string ini() const { return dir.file("Sonquel.Ini"); }

    std::unique_ptr<DriverProcess> startDriver(std::map<std::string, std::string> env = {},
                                               const std::string& speaker = "log") {
        auto d = std::make_unique<DriverProcess>(
            DriverProcess::Options{dir.path().string(), speaker, std::move(env), false});
        EXPECT_TRUE(d->waitUntilServing()) << d->stderrText();
        return d;
    }
    // tillora-ctl on this directory; its exit status.
    int ctl(const std::string& args) const {
        return shell("TILLORA_PROFILE_DIR=" + dir.path().string() + " " + program("tillora-ctl") +
                     " " + args + " >/dev/null");
    }
};

} // namespace testsupport
