// Write refusals that pass by themselves: a disk filled through a world-writable directory on the
// same file system, a read-only remount, a file a peer made larger than a profile may be. The
// driver plays what is asked, keeps the flag, says why once and serves on; once the refusal has
// passed, the flag is cleared without a second play, and new requests play. (It mounts: it runs
// in a disposable root.)
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::eventually;
using testsupport::readAll;
using testsupport::shell;

namespace {

const std::string sale = "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";

class PassingFailures : public testing::Test {
protected:
    testsupport::TempDir dir;
    std::string mnt = dir.file("mnt");

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root";
        std::filesystem::create_directory(mnt);
        ASSERT_EQ(shell("mount -t tmpfs -o size=128k tmpfs " + mnt), 0);
    }
    void TearDown() override {
        if (::geteuid() == 0)
            shell("umount " + mnt + " 2>/dev/null");
    }
    std::string ini() const { return mnt + "/Sonquel.Ini"; }
    bool fileHas(const std::string& text) {
        return eventually([&] { return readAll(ini()).find(text) != std::string::npos; });
    }
    int ctl(const std::string& args) {
        return shell("TILLORA_PROFILE_DIR=" + mnt + " " TILLORA_BUILD_DIR "/tillora-ctl " + args +
                     " >/dev/null 2>&1");
    }
    static long played(const DriverProcess& d) {
        const auto lines = d.stderrLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("played Sale: 1500 2500 3000 Hz");
        });
    }
    // The refusal has passed: the next request is played too, and the driver ends on request.
    void expectServesOn(DriverProcess& d) {
        EXPECT_EQ(ctl("sale --wait=60"), 0) << d.stderrText();
        EXPECT_EQ(played(d), 2) << d.stderrText();
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(testsupport::Patience), 0) << d.stderrText();
    }
};

// Start-up must add the exit entry, which needs room; the request's flag is cleared in place,
// which needs none. Until there is room the missing exit entry is start-up's to write, not an
// exit request.
TEST_F(PassingFailures, AFullDiskIsWaitedOut) {
    testsupport::writeAll(ini(), "[Main]\nDoSale=1\n" + sale);
    shell("dd if=/dev/zero of=" + mnt + "/filler bs=4k 2>/dev/null");
    DriverProcess d({mnt, "log", {}, false});
    EXPECT_TRUE(d.waitForLine(std::regex("^played Sale: 1500 2500 3000 Hz"), testsupport::Patience))
        << d.stderrText();
    EXPECT_TRUE(fileHas("DoSale=0")) << "cleared in place, where no room is needed";
    EXPECT_TRUE(d.waitForLine(std::regex("No space left on device"))) << d.stderrText();
    EXPECT_FALSE(d.waitExit(500ms)) << d.stderrText();

    std::filesystem::remove(mnt + "/filler");
    EXPECT_TRUE(d.waitForLine(std::regex("start-up finished"), testsupport::Patience))
        << d.stderrText();
    EXPECT_TRUE(fileHas("Endprogram=0"));
    expectServesOn(d);
}

TEST_F(PassingFailures, AReadOnlyRemountIsWaitedOut) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\nDoSale=1\n" + sale);
    ASSERT_EQ(shell("mount -o remount,ro " + mnt), 0);
    DriverProcess d({mnt, "log", {}, false});
    EXPECT_TRUE(d.waitForLine(std::regex("^played Sale"), testsupport::Patience)) << d.stderrText();
    EXPECT_TRUE(d.waitForLine(std::regex("Read-only file system.*trying again at each poll"),
                              testsupport::Patience))
        << d.stderrText();
    EXPECT_FALSE(d.waitExit(500ms)) << d.stderrText();
    EXPECT_TRUE(fileHas("DoSale=1")) << "kept";

    ASSERT_EQ(shell("mount -o remount,rw " + mnt), 0);
    EXPECT_TRUE(fileHas("DoSale=0")) << d.stderrText();
    EXPECT_EQ(played(d), 1) << "cleared, not played again";
    expectServesOn(d);
}

// A member grows the file past what a profile may be: nothing in it is read, and no write is
// made; once it is a profile again, it is served.
TEST_F(PassingFailures, AFileGrownPastTheLimitIsWaitedOut) {
    ASSERT_EQ(shell("mount -o remount,size=40m " + mnt), 0);
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + sale);
    DriverProcess d({mnt, "log", {}, false});
    ASSERT_TRUE(d.waitUntilServing()) << d.stderrText();
    {
        std::ofstream grow(ini(), std::ios::app);
        grow << std::string(17 * 1024 * 1024, '\n');
    }
    EXPECT_TRUE(
        d.waitForLine(std::regex("too large.*trying again at each poll"), testsupport::Patience))
        << d.stderrText();
    EXPECT_FALSE(d.waitExit(500ms)) << d.stderrText();
    testsupport::replaceFile(ini(), "[Main]\nEndprogram=0\nDoSale=1\n" + sale);
    EXPECT_TRUE(fileHas("DoSale=0")) << d.stderrText();
    EXPECT_EQ(played(d), 1);
    expectServesOn(d);
}

} // namespace
