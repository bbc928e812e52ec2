// The 32-bit Windows programs run: on an emulated PC whose kernel runs 32-bit code, in a Debian
// root of its own with 32-bit Wine (tests/rigs/win32-vm.sh), as a shop's 32-bit terminal would.
// One boot serves every case (tests/rigs/win32-guest.sh); the tests read what each step left.
#include "tests/support/emulated_pc.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

using testsupport::readAll;
using testsupport::shellOutput;

namespace {

const std::string build = TILLORA_BUILD_DIR;
const std::string rigDir = build + "/rigs/win32";

struct GuestRun {
    std::string skipped, failure;
    double seconds = 0;
    std::string share; // what the guest left, kept after the run for a look
    std::string file(const char* name) const { return readAll(share + "/" + name); }
};

GuestRun runGuest() {
    GuestRun run;
    const std::string vm = TILLORA_SOURCE_DIR "/tests/rigs/win32-vm.sh";
    const auto started = std::chrono::steady_clock::now();
    const testsupport::EmulatedPc pc = testsupport::prepareEmulatedPc(vm, rigDir);
    run.skipped = pc.skipped;
    run.failure = pc.failure;
    if (!pc.ready())
        return run;
    run.share = pc.share;
    const auto copy = [&](const std::string& from, const char* to) {
        std::filesystem::copy_file(from, run.share + "/" + to);
    };
    copy(TILLORA_SOURCE_DIR "/tests/rigs/win32-guest.sh", "guest.sh");
    copy(build + "/windows-i686/tillora-ctl.exe", "tillora-ctl.exe");
    copy(build + "/windows-i686/tillora-sound.exe", "tillora-sound.exe");
    const auto ran = shellOutput(vm + " run " + rigDir + " " + run.share);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (ran.status != 0 || run.file("steps").find("ended") == std::string::npos)
        run.failure = "the emulated PC did not run its cases: " + ran.output + run.file("steps") +
                      run.file("guest.log") + run.file("serial.log");
    return run;
}

const GuestRun* run = nullptr;

class WindowsI686 : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!run)
            run = new GuestRun(runGuest());
        std::printf("the i686 programs on an emulated PC: %.0f s in all; seconds since its boot "
                    "at each step:\n%s",
                    run->seconds, run->file("steps").c_str());
    }
    void SetUp() override {
        if (!run->skipped.empty())
            GTEST_SKIP() << run->skipped;
        ASSERT_EQ(run->failure, "");
    }
};

// (Its lines end as Windows' text output's do; the shell's status lines are the guest's.)
TEST_F(WindowsI686, TheControlToolSaysItsVersionAndRoundTripsASetting) {
    EXPECT_EQ(run->file("version.out"), "tillora-ctl " TILLORA_VERSION "\r\nstatus 0\n");
    EXPECT_EQ(run->file("roundtrip.out"), "status 0\n1234\r\nstatus 0\n");
}

// A request written from the Linux side, as a point-of-sale program sharing the file would: the
// driver plays it (the log output's port writes: the timer's divisor for each tone), clears it,
// and ends with 0 on Endprogram=1.
TEST_F(WindowsI686, TheDriverServesARequestAndEndsOnRequest) {
    const std::string log = run->file("driver.log");
    EXPECT_NE(log.find("played Sale: 1500 2500 3000 Hz (log)"), std::string::npos) << log;
    // the divisor for 1500 Hz, 1200000 / 1500 = 800 = 0x320: low byte, then high byte
    EXPECT_NE(log.find("out 0x42 0x20\nspeaker: "), std::string::npos) << log;
    EXPECT_NE(log.find("out 0x42 0x03\nspeaker: "), std::string::npos) << log;
    EXPECT_NE(run->file("request.out").find("DoSale=0"), std::string::npos)
        << run->file("request.out");
    EXPECT_EQ(run->file("ended"), "0\n") << log;
}

} // namespace
