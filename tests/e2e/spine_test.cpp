// The real driver, headless, with the log output and a private profile directory.
#include "tests/support/driver_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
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
            [&] { return readAll(ini()).find(text) != std::string::npos; }, 2s);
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
    ASSERT_TRUE(d->waitForLine(std::regex("^played Sale"), 2s)) << d->stderrText();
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
    ASSERT_TRUE(d->waitForLine(toneOff(), 2s)) << d->stderrText();
    // 1 Hz: divisor 1,200,000 mod 65,536 = 20,352 = 0x4f80
    EXPECT_TRUE(d->waitForLine(std::regex("out 0x42 0x80$"), 0ms));
    EXPECT_TRUE(d->waitForLine(std::regex("out 0x42 0x4f$"), 0ms));
    EXPECT_EQ(pitches(toneLines(d->stderrLines())), (std::vector<double>{58.6, 0}));
}

TEST_F(Spine, ThreeFlagsInOnePollPlayCallSaleErrorInOrder) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    // Each flag is a read of its own: a poll under way as the replacement lands would see the
    // first flag from the old file and the rest from the new one. Without the periodic polls, the
    // one that sees the request is the one the replacement wakes.
    auto d = startDriver({{"TILLORA_POLL_INTERVAL_MS", "60000"}});
    request("DoError=1\nDoSale=1\nDoCall=1\n");
    ASSERT_TRUE(d->waitForLine(std::regex("^played Error"), 3s)) << d->stderrText();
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
    ASSERT_TRUE(d->waitForLine(std::regex("^played Sale"), 2s));
    EXPECT_FALSE(d->waitForLine(std::regex("^played Call"), 0ms)) << "yes is not a number";
    EXPECT_NE(readAll(ini()).find("DoCall=yes"), std::string::npos);
}

TEST_F(Spine, ExitRequestEndsWithStatus0AndClearsEverything) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    auto d = start();
    request("DoCall=0\nDoSale=1\nDoError=0\nEndprogram=1\n"); // a request and the exit together
    ASSERT_EQ(d->waitExit(3s), 0) << d->stderrText();
    EXPECT_EQ(toneLines(d->stderrLines()).size(), 4u) << "the Sale signal played in full first";
    const std::string after = readAll(ini());
    for (const char* key : {"DoCall=0", "DoSale=0", "DoError=0"})
        EXPECT_NE(after.find(key), std::string::npos) << after;
    EXPECT_EQ(after.find("program=1"), std::string::npos) << after;
}

TEST_F(Spine, DeletingTheFileEndsTheDriverAndRecreatesTheExitEntry) {
    auto d = start();
    std::filesystem::remove(ini());
    ASSERT_EQ(d->waitExit(2s), 0) << d->stderrText();
    EXPECT_EQ(readAll(ini()), "[Main]\nEndProgram=0\n");
}

TEST_F(Spine, SigtermDuringASignalEndsWithTheSpeakerOff) {
    testsupport::writeAll(ini(), "[Main]\nEndprogram=0\n" + frequencies);
    auto d = start();
    request("DoError=1\n");
    ASSERT_TRUE(d->waitForLine(std::regex("tone 298.3$"), 2s));
    d->signal(SIGTERM);
    ASSERT_EQ(d->waitExit(3s), 0) << d->stderrText();
    const auto lines = d->stderrLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(toneLines(lines).back().hz, 0);
    EXPECT_NE(lines.back().find("out 0x61 0x00"), std::string::npos) << lines.back();
}

TEST_F(Spine, SigintAndSighupEndItToo) {
    for (int sig : {SIGINT, SIGHUP}) {
        auto d = start();
        d->signal(sig);
        EXPECT_EQ(d->waitExit(3s), 0) << sig;
    }
}

// A profile directory that is not there yet (a share mounted late): start-up shows the refused
// write and goes on; the driver waits for the directory, says so once, and serves it once there.
TEST_F(Spine, AProfileDirectoryThatComesLateIsServed) {
    std::filesystem::remove_all(dir.path());
    DriverProcess d({dir.path().string(), "log", {}, false});
    EXPECT_TRUE(d.waitForLine(std::regex("not served until this is mended"), 3s)) << d.stderrText();
    EXPECT_NE(d.stderrText().find("tillora-sound: Unable to write to Sonquel.Ini.\n"),
              std::string::npos)
        << "start-up shows the error and goes on: " << d.stderrText();
    EXPECT_FALSE(d.waitExit(300ms)) << d.stderrText();
    std::filesystem::create_directory(dir.path());
    replaceFile(ini(), "[Main]\nEndprogram=0\nDoSale=1\n" + frequencies);
    EXPECT_TRUE(d.waitForLine(std::regex("played Sale"), 3s)) << d.stderrText();
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(3s), 0) << d.stderrText();
}

TEST_F(Spine, RefusedWriteInAPollEndsWithStatus1) {
    // Start-up's write changes nothing in this file, so only the poll's clearing write is refused.
    const std::string content = "[Main]\nEndprogram=0\nDoSale=1\n" + frequencies;
    testsupport::writeAll(ini(), content);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    std::filesystem::permissions(ini(), std::filesystem::perms(0444));
    DriverProcess d({dir.path().string(), "log", {}, true});
    ASSERT_EQ(d.waitExit(3s), 1) << d.stderrText();
    EXPECT_EQ(readAll(ini()), content);
    EXPECT_EQ(toneLines(d.stderrLines()).size(), 4u) << "the signal played before the write";
    EXPECT_NE(d.stderrText().find("Exception EIniFileException in module tillora-sound"),
              std::string::npos);
}

} // namespace
