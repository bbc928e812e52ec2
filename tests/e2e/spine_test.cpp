// The real driver, headless, with the log output and a private profile directory.
#include "tests/support/driver_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/session_bus.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::readAll;
using testsupport::replaceFile;
using testsupport::toneLines;

namespace {

const std::string frequencies = "[Call]\nOne=1000\nTwo=2000\nThree=500\n"
                                "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n"
                                "[Error]\nOne=300\nTwo=200\nThree=100\n";

class Spine : public testsupport::DriverTest {
protected:
    // running: the exit entry has been cleared and the first poll taken
    std::unique_ptr<DriverProcess> start() { return startDriver(); }
    bool fileHas(const std::string& text) {
        return testsupport::eventually(
            [&] { return readAll(ini()).find(text) != std::string::npos; });
    }
    // Sets [Main] entries in one replacement, so one poll sees them all.
    void request(const std::string& mainEntries) {
        std::string content = readAll(ini());
        const auto at = content.find("[Main]\n");
        content.insert(at + 7, mainEntries);
        replaceFile(ini(), content);
    }
    static std::vector<double> pitches(const std::vector<testsupport::ToneLine>& tones) {
        std::vector<double> hz;
        for (auto t : tones)
            hz.push_back(t.hz);
        return hz;
    }
    static std::regex toneOff() { return std::regex("tone off$"); }
};

TEST_F(Spine, ASaleRequestPlaysItsThreeTonesThenClearsTheFlag) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    auto d = start();
    request("DoSale=1\n");
    ASSERT_TRUE(d->waitForLine(std::regex("^played Sale"), testsupport::Patience))
        << d->stderrText();
    const auto tones = toneLines(d->stderrLines());
    ASSERT_EQ(pitches(tones), (std::vector<double>{1491.5, 2485.8, 2983, 0})) << d->stderrText();
    for (std::size_t i = 0; i + 1 < tones.size(); ++i)
        EXPECT_NEAR(tones[i + 1].ms - tones[i].ms, 66, 6) << "tone " << i;
    EXPECT_TRUE(fileHas("DoSale=0"));
}

TEST_F(Spine, MissingFileIsCreatedAndDefaultsSoundAsTheLow16BitsOfTheDivisor) {
    auto d = start();
    EXPECT_EQ(readAll(ini()), "[Main]\nEndprogram=0\n") << "frequencies are not written";
    request("DoCall=1\n");
    ASSERT_TRUE(d->waitForLine(toneOff(), testsupport::Patience)) << d->stderrText();
    // 1 Hz: divisor 1,200,000 mod 65,536 = 20,352 = 0x4f80
    EXPECT_TRUE(d->waitForLine(std::regex("out 0x42 0x80$"), 0ms));
    EXPECT_TRUE(d->waitForLine(std::regex("out 0x42 0x4f$"), 0ms));
    EXPECT_EQ(pitches(toneLines(d->stderrLines())), (std::vector<double>{58.6, 0}));
}

TEST_F(Spine, ThreeFlagsInOnePollPlayCallSaleErrorInOrder) {
    // Each flag is a read of its own: a poll under way as a new file lands would see the first
    // flag from the old file and the rest from the new one, whenever the machine ran it. Set
    // before the start, the three are in the file that the first poll reads.
    testsupport::writeAll(ini(),
                          "[Main]\nEndprogram=0\nDoError=1\nDoSale=1\nDoCall=1\n" + frequencies);
    auto d = startDriver();
    ASSERT_TRUE(d->waitForLine(std::regex("^played Error")));
    for (const char* signal : {"Call", "Sale", "Error"})
        EXPECT_TRUE(d->waitForLine(
            std::regex("^played " + std::string(signal) + ".*; seen at the start$"), 0ms))
            << signal << " seen by the first poll\n"
            << d->stderrText();
    EXPECT_EQ(pitches(toneLines(d->stderrLines())),
              (std::vector<double>{994.3, 1988.6, 497.2, 0, 1491.5, 2485.8, 2983, 0, 298.3, 198.9,
                                   99.4, 0}));
    for (const char* key : {"DoCall=0", "DoSale=0", "DoError=0"})
        EXPECT_TRUE(fileHas(key)) << key;
}

TEST_F(Spine, AnyIntegerButZeroIsARequest) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    auto d = start();
    request("DoCall=yes\n");
    request("DoSale=2\n");
    ASSERT_TRUE(d->waitForLine(std::regex("^played Sale"), testsupport::Patience));
    EXPECT_FALSE(d->waitForLine(std::regex("^played Call"), 0ms)) << "yes is not a number";
    EXPECT_NE(readAll(ini()).find("DoCall=yes"), std::string::npos);
}

TEST_F(Spine, ExitRequestEndsWithStatus0AndClearsEverything) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    auto d = start();
    request("DoCall=0\nDoSale=1\nDoError=0\nEndprogram=1\n"); // a request and the exit together
    ASSERT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
    EXPECT_EQ(toneLines(d->stderrLines()).size(), 4u) << "the Sale signal played in full first";
    const std::string after = readAll(ini());
    for (const char* key : {"DoCall=0", "DoSale=0", "DoError=0"})
        EXPECT_NE(after.find(key), std::string::npos) << after;
    EXPECT_EQ(after.find("program=1"), std::string::npos) << after;
}

TEST_F(Spine, DeletingTheFileEndsTheDriverAndRecreatesTheExitEntry) {
    auto d = start();
    std::filesystem::remove(ini());
    ASSERT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
    EXPECT_EQ(readAll(ini()), "[Main]\nEndProgram=0\n");
}

TEST_F(Spine, SigtermDuringASignalEndsWithTheSpeakerOff) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    auto d = start();
    request("DoError=1\n");
    ASSERT_TRUE(d->waitForLine(std::regex("tone 298.3$"), testsupport::Patience));
    d->signal(SIGTERM);
    ASSERT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
    const auto lines = d->stderrLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(toneLines(lines).back().hz, 0);
    EXPECT_NE(lines.back().find("out 0x61 0x00"), std::string::npos) << lines.back();
}

// Headless with the visual cue, whose notifications go over the session bus: one that never
// answers the handshake, or lets the driver in and then never answers a call, is passed over,
// and the signals play without holding up.
TEST_F(Spine, ASessionBusThatNeverAnswersIsPassedOverHeadlessToo) {
    for (const auto stall : {testsupport::SilentBus::Silent, testsupport::SilentBus::AfterHello}) {
        SCOPED_TRACE(stall == testsupport::SilentBus::Silent ? "silent"
                                                             : "stalls after the handshake");
        const testsupport::SilentBus bus{dir, stall};
        auto d = startDriver(
            {{"DBUS_SESSION_BUS_ADDRESS", bus.address}, {"TILLORA_VISUAL_CUE", "notification"}});
        EXPECT_TRUE(d->waitForLine(std::regex("the session bus .* does not answer"), 0ms))
            << d->stderrText();
        EXPECT_EQ(ctl("sale --wait=60"), 0) << d->stderrText();
        d->signal(SIGTERM);
        EXPECT_EQ(d->waitExit(), 0) << d->stderrText();
    }
}

// A bus passed over is looked for again: once one answers at its address, that is said with the
// mend, and the driver serves on meanwhile.
TEST_F(Spine, ASessionBusPassedOverIsLookedForAgain) {
    std::string address;
    std::unique_ptr<DriverProcess> d;
    {
        const testsupport::SilentBus silent{dir};
        address = silent.address;
        d = startDriver(
            {{"DBUS_SESSION_BUS_ADDRESS", address}, {"TILLORA_VISUAL_CUE", "notification"}});
        ASSERT_TRUE(d->waitForLine(std::regex("the session bus .* does not answer"), 0ms))
            << d->stderrText();
    }
    const std::string pid = dir.file("bus.pid");
    ASSERT_EQ(testsupport::shell("dbus-daemon --session --fork --address=" + address +
                                 " --print-pid=3 3>" + pid),
              0);
    EXPECT_TRUE(d->waitForLine(std::regex("the session bus .* answers again: start the driver "
                                          "again to use it")))
        << d->stderrText();
    EXPECT_EQ(ctl("sale --wait=60"), 0) << d->stderrText();
    testsupport::shell("kill $(cat " + pid + ")");
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(), 0) << d->stderrText();
}

TEST_F(Spine, SigintAndSighupEndItToo) {
    for (int sig : {SIGINT, SIGHUP}) {
        auto d = start();
        d->signal(sig);
        EXPECT_EQ(d->waitExit(testsupport::Patience), 0) << sig;
    }
}

// Start-up with a file the driver cannot write yet (a share mounted late, a directory or FIFO a
// peer put in its place, a directory made again without the file), made usable afterwards:
// start-up is finished then, with the file's frequencies, and a request waited for is one heard.
TEST_F(Spine, AFileThatBecomesUsableLateIsServedWithItsFrequencies) {
    namespace fs = std::filesystem;
    const std::string content = "[Main]\nEndprogram=0\n" + frequencies;
    const std::vector<double> configured{1491.5, 2485.8, 2983, 0}, defaults{58.6, 0};
    struct Case {
        const char* what;
        std::function<void()> spoil, mend;
        std::vector<double> sale;
    };
    const fs::path prepared = dir.path().string() + ".prepared";
    const Case cases[] = {
        {"a directory mounted late", [&] { fs::remove_all(dir.path()); },
         [&] {
             fs::create_directory(prepared);
             testsupport::writeAll((prepared / "Sonquel.Ini").string(), content);
             fs::rename(prepared, dir.path());
         },
         configured},
        {"a directory in place of the file", [&] { fs::create_directory(ini()); },
         [&] {
             fs::remove(ini());
             replaceFile(ini(), content);
         },
         configured},
        {"a FIFO in place of the file", [&] { ASSERT_EQ(::mkfifo(ini().c_str(), 0600), 0); },
         [&] {
             fs::remove(ini());
             replaceFile(ini(), content);
         },
         configured},
        {"a directory made again without the file", [&] { fs::remove_all(dir.path()); },
         [&] { fs::create_directory(dir.path()); }, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        c.spoil();
        DriverProcess d({dir.path().string(), "log", {}, false});
        ASSERT_TRUE(d.waitForLine(std::regex("cannot be written yet"), testsupport::Patience))
            << d.stderrText();
        EXPECT_TRUE(d.waitForLine(std::regex("^tillora-sound: Unable to write to Sonquel.Ini.$"),
                                  testsupport::Patience))
            << "start-up shows its error: " << d.stderrText();
        EXPECT_FALSE(d.waitExit(300ms))
            << "a file it never had is no exit request: " << d.stderrText();
        c.mend();
        EXPECT_TRUE(d.waitForLine(std::regex("start-up finished"), testsupport::Patience))
            << d.stderrText();
        EXPECT_NE(readAll(ini()).find("Endprogram=0"), std::string::npos);
        EXPECT_EQ(ctl("sale --wait=60"), 0) << d.stderrText();
        EXPECT_EQ(pitches(toneLines(d.stderrLines())), c.sale) << d.stderrText();
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(testsupport::Patience), 0) << d.stderrText();
    }
}

// A refused write in a poll ends the driver with 1, also where the same poll obeyed an exit
// request first: the failure's status is not undone by the exit's 0.
TEST_F(Spine, RefusedWriteInAPollEndsWithStatus1) {
    struct Case {
        const char* what;
        std::string main;
        std::size_t tones;
    };
    for (const Case& c : {Case{"a request's clearing write", "Endprogram=0\nDoSale=1\n", 4},
                          Case{"after an obeyed exit request", "Endprogram=1\n", 0}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::filesystem::remove(ini());
        const std::string content = "[Main]\n" + c.main + frequencies;
        testsupport::writeAll(ini(), content);
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
        std::filesystem::permissions(ini(), std::filesystem::perms(0444));
        DriverProcess d({dir.path().string(), "log", {}, true});
        ASSERT_EQ(d.waitExit(testsupport::Patience), 1) << d.stderrText();
        EXPECT_EQ(readAll(ini()), content);
        EXPECT_EQ(toneLines(d.stderrLines()).size(), c.tones) << "played before the write";
        EXPECT_NE(d.stderrText().find("Exception EIniFileException in module tillora-sound"),
                  std::string::npos);
    }
}

// Old start-up entries pass arguments: they are said once and ignored, also by the GUI library
// (which would otherwise take "-platform xcb" and fail without a display).
TEST_F(Spine, UnknownArgumentsAreIgnoredWithOneWarning) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    DriverProcess d({dir.path().string(), "log", {}, false}, {"/min", "-platform", "xcb"});
    ASSERT_TRUE(d.waitUntilServing()) << d.stderrText();
    EXPECT_EQ(ctl("sale --wait=60"), 0) << d.stderrText();
    const std::string text = d.stderrText();
    const std::string warning = "ignoring the command line '/min' '-platform' 'xcb'";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "said once";
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(testsupport::Patience), 0) << d.stderrText();
}

} // namespace
