// Writers killed at the worst moment leave a file that every reader takes as it is (a tillora-ctl
// killed right where an in-place rewrite cuts the file's length), and what they leave behind goes
// without any write listing the directory.
#include "tests/support/driver_process.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using testsupport::readAll;
using testsupport::shellOutput;

namespace {

// Every line is blank, a comment, a section header or an entry: nothing left of an old tail.
std::string junkLines(const std::string& content) {
    std::istringstream in(content);
    std::string junk;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == ';' || line[first] == '[' ||
            line.find('=') != std::string::npos)
            continue;
        junk += line + "\n";
    }
    return junk;
}

// A file with a second name is rewritten in place, so both names stay one file; the new value is
// shorter than the old, so the length is cut after the rewrite.
TEST(CrashSafety, AWriterKilledBeforeItCutsAnInPlaceRewriteLeavesAValidFile) {
    testsupport::TempDir dir;
    const std::string ini = dir.file("Sonquel.Ini");
    const std::string old = "[Main]\nNote=" + std::string(300, 'x') + "\nDoSale=0\n" +
                            "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";
    for (const char* lineBreak : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineBreak[0] == '\r' ? "CRLF" : "LF");
        std::string content = old;
        if (lineBreak[0] == '\r')
            for (std::size_t at = 0; (at = content.find('\n', at)) != std::string::npos; at += 2)
                content.insert(at, "\r");
        std::filesystem::remove(dir.file("second-name"));
        testsupport::writeAll(ini, content);
        std::filesystem::create_hard_link(ini, dir.file("second-name"));
        const auto killed =
            shellOutput("LD_PRELOAD=" TILLORA_BUILD_DIR "/tests/libtillora_kill_at_truncate.so "
                        "TILLORA_PROFILE_DIR=" +
                        dir.path().string() +
                        " " TILLORA_BUILD_DIR "/tillora-ctl set Main Note short; echo \" $?\"");
        ASSERT_NE(killed.output.find(" 137"), std::string::npos)
            << "killed where it cut the length: " << killed.output;
        const std::string after = readAll(ini);
        EXPECT_EQ(junkLines(after), "") << after;
        EXPECT_EQ(platform::profile::lookup(after, "Main", "Note"), "short");
        EXPECT_EQ(platform::profile::lookup(after, "Main", "DoSale"), "0");
        EXPECT_EQ(platform::profile::lookup(after, "Sale", "Three"), "3000");
        EXPECT_EQ(after.size(), content.size()) << "the cut never came";
    }
}

// A writer that holds our lock takes the one temporary name kept for it, so none lists the
// directory (a peer may fill it with any number of files): a killed writer's temporary there is
// replaced by the next write, and the driver lists the directory once, at start, for the rest.
TEST(CrashSafety, WritesListNoDirectoryAndTheNextOneTakesAKilledWritersTemporary) {
    testsupport::TempDir dir;
    const std::string ini = dir.file("Sonquel.Ini");
    testsupport::writeAll(ini, "[Main]\nEndprogram=0\n");
    testsupport::writeAll(dir.file(".Sonquel.Ini.tmpLOCKED"), "[Main]\nhalf a write");
    for (int i = 0; i < 1000; ++i)
        testsupport::writeAll(dir.file("peer-" + std::to_string(i)), "");
    const std::string trace = dir.file("trace");
    const auto set = shellOutput("TILLORA_PROFILE_DIR=" + dir.path().string() +
                                 " strace -f -qq -e trace=getdents64,getdents -o " + trace +
                                 " " TILLORA_BUILD_DIR "/tillora-ctl set Main DoSale 1");
    ASSERT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(readAll(trace), "") << "the write listed a directory";
    EXPECT_EQ(platform::profile::lookup(readAll(ini), "Main", "DoSale"), "1");
    EXPECT_FALSE(std::filesystem::exists(dir.file(".Sonquel.Ini.tmpLOCKED")));

    // Killed writers that went on without the lock leave random names: the driver's start.
    testsupport::writeAll(dir.file(".Sonquel.Ini.tmpAbC123"), "[Main]\nhalf a write");
    const std::string env = "TILLORA_PROFILE_DIR=" + dir.path().string() + " ";
    const std::string ctl = env + TILLORA_BUILD_DIR "/tillora-ctl";
    const auto driver =
        shellOutput(env +
                    "TILLORA_SPEAKER=none timeout 10 env -u DISPLAY " TILLORA_BUILD_DIR
                    "/tillora-sound 2>/dev/null & for i in $(seq 100); do " +
                    ctl + " status >/dev/null && break; sleep 0.1; done; " + ctl + " exit; wait");
    EXPECT_FALSE(std::filesystem::exists(dir.file(".Sonquel.Ini.tmpAbC123"))) << driver.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("peer-999"))) << "a peer's file is left alone";
}

// Writers killed at random moments, thousands of times: tillora-ctl writing values of its own,
// and the driver clearing the requests among them (itself killed now and then and started
// again). Afterwards the file parses, every value a writer acknowledged (exit 0) is there, and
// once the next write and the driver's start have cleaned up no temporary is left.
TEST(CrashSafety, WritersKilledAtRandomLoseNoAcknowledgedValue) {
    testsupport::TempDir dir;
    const std::string ini = dir.file("Sonquel.Ini");
    testsupport::writeAll(ini, "[Main]\nEndprogram=0\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n");
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto spawnCtl = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{TILLORA_BUILD_DIR "/tillora-ctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::spawn(argv);
    };
    ::setenv("TILLORA_PROFILE_DIR", dir.path().c_str(), 1);
    auto driver = std::make_unique<testsupport::DriverProcess>(
        testsupport::DriverProcess::Options{dir.path().string(), "none", {}, false});
    ASSERT_TRUE(driver->waitUntilServing()) << driver->stderrText();
    std::map<std::string, std::string> acknowledged;
    int writers = 0, killed = 0, driverKills = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int i = 0; std::chrono::steady_clock::now() < end && writers < 3000; ++i) {
        if (i % 10 == 0) // a request for the driver to clear, never killed
            testsupport::waitChild(spawnCtl({"sale"}));
        if (i % 400 == 399) { // the driver too, at a random moment of whatever it does
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            driver->signal(SIGKILL);
            driver->waitExit();
            ++driverKills;
            driver = std::make_unique<testsupport::DriverProcess>(
                testsupport::DriverProcess::Options{dir.path().string(), "none", {}, false});
            ASSERT_TRUE(driver->waitUntilServing(testsupport::Patience)) << driver->stderrText();
        }
        const std::string key = "k" + std::to_string(i), value = "v" + std::to_string(i);
        const pid_t pid = spawnCtl({"set", "Torture", key, value});
        ++writers;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(pid, SIGKILL);
        const int status = testsupport::waitChild(pid);
        if (status == 0)
            acknowledged[key] = value;
        else
            ++killed;
    }
    driver->signal(SIGTERM);
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
    std::cout << writers << " writers, " << killed << " killed, " << acknowledged.size()
              << " acknowledged; the driver killed " << driverKills << " times\n";
    EXPECT_GT(killed, 0);
    EXPECT_GT(acknowledged.size(), 0u);

    const std::string after = readAll(ini);
    EXPECT_EQ(junkLines(after), "");
    std::size_t lost = 0;
    for (const auto& [key, value] : acknowledged)
        lost += platform::profile::lookup(after, "Torture", key) != value;
    EXPECT_EQ(lost, 0u) << "of " << acknowledged.size() << " acknowledged values";

    // What killed writers left: the next locked write takes its name's, the driver's start the
    // rest.
    EXPECT_EQ(testsupport::waitChild(spawnCtl({"set", "Torture", "last", "1"})), 0);
    testsupport::DriverProcess last({dir.path().string(), "none", {}, false});
    EXPECT_TRUE(last.waitUntilServing()) << last.stderrText();
    last.signal(SIGTERM);
    EXPECT_EQ(last.waitExit(), 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with(".Sonquel.Ini.tmp"))
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " temporaries, the first " << left.front();
}

} // namespace
