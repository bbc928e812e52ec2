// The real driver and tillora-ctl set up the way a terminal is: the settings files, the
// environment a display manager gives an autostart entry, and the questions a point-of-sale script
// asks (was my signal played? does a driver serve this directory?), with the log of what played.
#include "tests/support/driver_process.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::readAll;
using testsupport::ShellOutput;
using testsupport::shellOutput;
using testsupport::TempDir;
using testsupport::writeAll;
namespace fs = std::filesystem;

namespace {

// The paths are joined as adjacent string literals, so TILLORA_BUILD_DIR has to be defined as a
// quoted string.
const std::string ctl = TILLORA_BUILD_DIR "/tillora-ctl";
// Three different frequencies, so that a log line naming them also proves their order.
const std::string sale = "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";

// Each test gets a temporary tree with a home directory and a system settings path of its own, so
// the settings of the machine it runs on play no part. The exit codes checked throughout are 0 for
// a signal played, 2 for refused settings, 3 for no driver, 4 for a signal taken but not heard and
// 5 for one merged into another.
class Configuration : public testing::Test {
protected:
    // Declared first because the initializers of the paths below call it.
    TempDir root;
    std::string home = root.file("home"), system = root.file("etc/tillora.conf");
    std::string userConf = home + "/.config/tillora/tillora.conf";

    // Only the directories are made. Neither settings file exists until a test writes it, so a
    // test that writes none runs with no settings file at all.
    void SetUp() override {
        fs::create_directories(home + "/.config/tillora");
        fs::create_directories(root.file("etc"));
    }
    // A directory for the profile file, with the Sale frequencies in it.
    std::string profileDir(const std::string& name) {
        const std::string dir = root.file(name);
        fs::create_directories(dir);
        writeAll(dir + "/Sonquel.Ini", "[Main]\nEndprogram=0\n" + sale);
        return dir;
    }
    // tillora-ctl with only HOME and PATH, and the system file where the test put it.
    ShellOutput ctlWith(const std::string& args, const std::string& extraEnv = "") {
        // extraEnv stands between the assignments and the tool, so it can hold another NAME=value
        // or a command that runs the tool, such as "timeout 5". A shell reads the whole line,
        // which lets args end in a redirection.
        return shellOutput("env -i HOME=" + home + " PATH=/usr/bin:/bin TILLORA_SYSTEM_CONFIG=" +
                           system + " " + extraEnv + " " + ctl + " " + args);
    }
};

// Under the user unit standard error is the journal: there each line carries its priority, so
// that `journalctl -p warning` shows what went wrong; anywhere else no line has one.
TEST_F(Configuration, LinesCarryTheirPriorityOnlyWhereStandardErrorIsTheJournal) {
    const std::string dir = profileDir("pos");
    for (const bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "a file");
        DriverProcess::Options options{dir, "none", {}, false};
        options.journal = journal;
        {
            DriverProcess driver(options);
            ASSERT_TRUE(driver.waitUntilServing()) << driver.stderrText();
            EXPECT_EQ(ctlWith("sale --wait=60", "TILLORA_PROFILE_DIR=" + dir).status, 4);
            // The line has to be in the log before SIGTERM goes out, since the checks below look
            // for it in the text collected after the exit.
            ASSERT_TRUE(driver.waitForLine(std::regex("requested Sale")));
            driver.signal(SIGTERM);
            EXPECT_EQ(driver.waitExit(), 0);
            const auto lines = driver.stderrLines();
            // Gives the first line containing the text, or an empty string if there is none. An
            // empty string fails the starts_with checks, so a missing line shows up as a failed
            // expectation with the log attached.
            const auto line = [&](const std::string& part) {
                const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) {
                    return l.find(part) != std::string::npos;
                });
                return it == lines.end() ? std::string() : *it;
            };
            // The journal reads a leading <N> as the syslog priority: 4 is a warning, and 3,
            // expected further down, an error.
            const std::string warn = journal ? "<4>" : "";
            EXPECT_TRUE(line("speaker output: none").starts_with(warn + "tillora-sound: "))
                << "a silent output is a warning\n"
                << driver.stderrText();
            EXPECT_TRUE(line("requested Sale").starts_with(warn + "requested Sale"))
                << "a signal not heard is a warning\n"
                << driver.stderrText();
            // Checked in both directions: with the journal every line must have a prefix, and
            // without it a single prefixed line fails the test.
            for (const auto& l : lines)
                EXPECT_EQ(std::regex_search(l, std::regex("^<[0-7]>")), journal) << l;
        }
        options.speaker = "no-such-output";
        DriverProcess refused(options);
        EXPECT_EQ(refused.waitExit(), 2);
        // The process has already exited, so its output is complete and the search needs no
        // waiting time.
        EXPECT_TRUE(refused.waitForLine(std::regex(std::string(journal ? "^<3>" : "^") +
                                                   "tillora-sound: speaker output \\(from"),
                                        0ms))
            << "a start refused is an error\n"
            << refused.stderrText();
    }
}

// An autostart entry's environment: no TILLORA_ variable, only what the user's file says.
TEST_F(Configuration, TheDriverAndTheToolStartedAsAnAutostartEntryUseTheUsersFile) {
    // The home directory is root/home, so ~/../pos in the settings leads to this directory,
    // root/pos.
    const std::string dir = profileDir("pos");
    writeAll(userConf, "# the Wine prefix's Windows directory\nprofile-directory = ~/../pos\n"
                       "speaker = log\n");
    DriverProcess::Options options{"", "", {{"HOME", home}, {"PATH", "/usr/bin:/bin"}}};
    options.onlyEnv = true;
    DriverProcess driver(options);
    const auto line = driver.waitForLine(std::regex("speaker output"));
    ASSERT_TRUE(line) << driver.stderrText();
    EXPECT_NE(line->find("(from " + userConf + " line 3)"), std::string::npos) << *line;
    // The ~ is replaced by the home directory, but the ".." stays as written: the path is reported
    // unresolved.
    EXPECT_NE(line->find("profile directory: " + home + "/../pos (from " + userConf + " line 2)"),
              std::string::npos)
        << *line;
    // Spelled out instead of using ctlWith, which would add TILLORA_SYSTEM_CONFIG to an
    // environment that is meant to hold no such variable.
    const ShellOutput asked =
        shellOutput("env -i HOME=" + home + " PATH=/usr/bin:/bin " + ctl + " sale --wait=60");
    EXPECT_EQ(asked.status, 0) << asked.output;
    EXPECT_TRUE(driver.waitForLine(std::regex("^played Sale: 1500 2500 3000 Hz \\(log\\);.*$"),
                                   testsupport::Patience))
        << driver.stderrText();
    driver.signal(SIGTERM);
    EXPECT_EQ(driver.waitExit(), 0);
}

TEST_F(Configuration, TheUsersFileOverridesTheSystemsAndTheEnvironmentBoth) {
    const std::string fromSystem = profileDir("system"), fromUser = profileDir("user"),
                      fromEnv = profileDir("env");
    writeAll(system, "profile-directory = " + fromSystem + "\n");
    // Finds out which directory the tool works on by its effect: it sets a mark, looks for the
    // file that received it, then overwrites the mark with "gone". Without that last step the next
    // call could find the old mark and name the wrong directory.
    auto writesTo = [&](const std::string& env) {
        EXPECT_EQ(ctlWith("set Main Mark here", env).status, 0);
        for (const std::string& dir : {fromSystem, fromUser, fromEnv})
            if (readAll(dir + "/Sonquel.Ini").find("Mark=here") != std::string::npos) {
                ctlWith("set Main Mark gone", env);
                return dir;
            }
        return std::string("nowhere");
    };
    // The sources are added one at a time, weakest first: the system file alone, then the user's
    // file over it, then the environment variable over both. The earlier ones stay in place, so
    // each result shows precedence and not just the only choice left.
    EXPECT_EQ(writesTo(""), fromSystem);
    writeAll(userConf, "profile-directory=" + fromUser + "\n");
    EXPECT_EQ(writesTo(""), fromUser);
    EXPECT_EQ(writesTo("TILLORA_PROFILE_DIR=" + fromEnv), fromEnv);
}

TEST_F(Configuration, ABadLineIsReportedWithItsFileAndLine) {
    struct Case {
        std::string content, message;
    };
    for (const Case& c : {Case{"\n# ok\ncolour = red\n", system + ":3: unknown key 'colour'"},
                          Case{"speaker = beeper\n", system + ":1: 'beeper' is not one of"},
                          Case{"profile-directory = relative/dir\n",
                               system + ":1: profile-directory must be an absolute path"},
                          Case{"just words\n", system + ":1: expected 'key = value'"}}) {
        writeAll(system, c.content);
        const ShellOutput tool = ctlWith("sale");
        EXPECT_EQ(tool.status, 2) << c.content;
        EXPECT_NE(tool.output.find(c.message), std::string::npos) << tool.output;
        // This call returns only when the driver exits, which it does here because it refuses the
        // settings. It must give the same message as the tool.
        const ShellOutput driver = shellOutput(
            "env -i HOME=" + home + " PATH=/usr/bin:/bin TILLORA_SYSTEM_CONFIG=" + system + " " +
            TILLORA_BUILD_DIR + "/tillora-sound");
        EXPECT_EQ(driver.status, 2) << driver.output;
        EXPECT_NE(driver.output.find(c.message), std::string::npos) << driver.output;
    }
}

// A FIFO in place of the user's file would hang a reader that opened it plainly; a directory
// would be skipped without a word.
TEST_F(Configuration, AUsersFileThatIsNoFileIsRefusedAtOnce) {
    // The unary + turns each lambda into a plain function pointer. Two lambdas have two different
    // types, and the braced list needs one.
    for (const auto& make : {+[](const std::string& p) { return ::mkfifo(p.c_str(), 0600); },
                             +[](const std::string& p) { return ::mkdir(p.c_str(), 0700); }}) {
        // The second round finds the FIFO of the first at this path, and mkdir would fail on it.
        // In the first round there is nothing to remove, which is no error.
        fs::remove_all(userConf);
        ASSERT_EQ(make(userConf), 0);
        // A tool that hangs on the FIFO is ended by timeout with status 124, so the test fails on
        // the expected 2 instead of hanging too.
        const ShellOutput tool = ctlWith("sale", "timeout 5");
        EXPECT_EQ(tool.status, 2) << tool.output;
        EXPECT_NE(tool.output.find(userConf + ": not a regular file"), std::string::npos)
            << tool.output;
    }
}

TEST_F(Configuration, ScriptsLearnWhetherTheirSignalWasPlayed) {
    const std::string dir = profileDir("pos");
    const std::string env = "TILLORA_PROFILE_DIR=" + dir;
    ShellOutput none = ctlWith("status", env);
    EXPECT_EQ(none.status, 3) << none.output;
    EXPECT_NE(none.output.find("no driver serves " + dir), std::string::npos) << none.output;
    const auto before = std::chrono::steady_clock::now();
    // With no driver to take the request, the tool must wait out its 0.3 seconds, which the clock
    // check confirms, and then put the flag back to 0. A request left standing could be picked up
    // by the driver started below.
    ShellOutput unplayed = ctlWith("error --wait=0.3", env);
    EXPECT_EQ(unplayed.status, 3) << unplayed.output;
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    EXPECT_NE(unplayed.output.find("no driver serves"), std::string::npos) << unplayed.output;
    EXPECT_EQ(ctlWith("get Main DoError", env).output, "0\n") << "the request is withdrawn";

    DriverProcess driver({dir, "log", {}, false});
    ASSERT_TRUE(driver.waitForLine(std::regex("speaker output")));
    const ShellOutput running = ctlWith("status", env);
    EXPECT_EQ(running.status, 0) << running.output;
    EXPECT_NE(running.output.find("pid " + std::to_string(driver.pid())), std::string::npos)
        << running.output;
    EXPECT_NE(running.output.find("speaker output: log"), std::string::npos) << running.output;
    // The option comes before the command here and after it elsewhere: both orders have to work.
    const ShellOutput played = ctlWith("--wait=60 sale", env);
    EXPECT_EQ(played.status, 0) << played.output;
    // With no time to wait, the line must already be in the log when the tool returns. A tool that
    // returned as soon as its request was taken would fail here.
    EXPECT_TRUE(driver.waitForLine(std::regex("tone off$"), 0ms))
        << "the tones had played when --wait returned";
    driver.signal(SIGTERM);
    EXPECT_EQ(driver.waitExit(), 0);
}

TEST_F(Configuration, ARequestForASilentOutputIsLogged) {
    const std::string dir = profileDir("pos");
    DriverProcess driver({dir, "none", {}, false});
    ASSERT_TRUE(driver.waitForLine(std::regex("speaker output")));
    const ShellOutput waited = ctlWith("sale --wait=60", "TILLORA_PROFILE_DIR=" + dir);
    EXPECT_EQ(waited.status, 4) << "taken but not heard: " << waited.output;
    EXPECT_NE(waited.output.find("not heard"), std::string::npos) << waited.output;
    // What makes the driver notice the request depends on timing, so any of the three causes is
    // accepted. The dot in "file.s" stands for the apostrophe.
    EXPECT_TRUE(driver.waitForLine(std::regex("^requested Sale: 1500 2500 3000 Hz \\(none\\), not "
                                              "heard: the speaker output is none; seen at the "
                                              "(start|timed poll|file.s change)$"),
                                   testsupport::Patience))
        << driver.stderrText();
}

// `status --json` for a fleet's monitoring: the keys the manual page documents, for a driver that
// would be heard and one that would not; the built-in tones of a file without frequencies are a
// warning there.
TEST_F(Configuration, StatusAsJsonHoldsItsDocumentedKeys) {
    const std::string dir = root.file("no-frequencies");
    fs::create_directories(dir);
    // Only Sale One has a frequency. The other tones fall back to 1, which is why Sale is expected
    // as 1500, 1, 1 and Call as 1, 1, 1.
    writeAll(dir + "/Sonquel.Ini", "[Main]\nEndprogram=0\n[Sale]\nOne=1500\n");
    const std::string env = "TILLORA_PROFILE_DIR=" + dir;
    // Both rounds use the same directory. Each driver is waited for at the end of its round, so
    // the list of drivers holds exactly one entry in the second round as well.
    for (const char* output : {"log", "none"}) {
        SCOPED_TRACE(output);
        const bool heard = std::string(output) == "log";
        DriverProcess driver({dir, output, {}, false});
        ASSERT_TRUE(driver.waitUntilServing()) << driver.stderrText();
        EXPECT_TRUE(
            driver.waitForLine(std::regex("has no frequency for Call One, .*Sale Two"), 0ms))
            << "said at start: " << driver.stderrText();
        EXPECT_EQ(ctlWith("sale --wait=60", env).status, heard ? 0 : 4);
        // Standard error is dropped so that the captured text is the JSON document alone.
        const ShellOutput shown = ctlWith("status --json 2>/dev/null", env);
        EXPECT_EQ(shown.status, heard ? 0 : 4) << shown.output;
        // The last argument turns exceptions off: text that doesn't parse gives a value that is no
        // object, and the next check fails with the text shown.
        const auto doc = nlohmann::json::parse(shown.output, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << shown.output;
        EXPECT_EQ(doc["directory"], dir);
        ASSERT_TRUE(doc["drivers"].is_array() && doc["drivers"].size() == 1) << shown.output;
        const auto& d = doc["drivers"][0];
        EXPECT_EQ(d["pid"], driver.pid());
        EXPECT_TRUE(d["account"].is_string() && !d["account"].get<std::string>().empty());
        EXPECT_EQ(d["version"], "1.0.0.10");
        EXPECT_EQ(d["output"], output);
        EXPECT_EQ(d["serving"], true);
        EXPECT_EQ(d["heard"], heard);
        // The reason is there only when signals are not heard. A driver that is heard must leave
        // the key out, not merely empty.
        EXPECT_EQ(d.contains("reason"), !heard) << shown.output;
        EXPECT_EQ(d["tones"]["Sale"], nlohmann::json({1500, 1, 1}));
        EXPECT_EQ(d["tones"]["Call"], nlohmann::json({1, 1, 1}));
        EXPECT_TRUE(d["tones"]["Error"].is_array());
        // A signal counts as played even when the output is silent. The count belongs to the
        // running driver: the second round expects 1 again, not 2.
        EXPECT_EQ(d["signals"]["Sale"]["played"], 1);
        EXPECT_TRUE(std::regex_match(d["signals"]["Sale"]["last"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
            << shown.output;
        EXPECT_EQ(d["signals"]["Call"]["played"], 0);
        EXPECT_TRUE(d["signals"]["Call"]["last"].is_null());
        ASSERT_TRUE(d["warnings"].is_array() && d["warnings"].size() == 1) << shown.output;
        EXPECT_NE(d["warnings"][0].get<std::string>().find("built-in 1 Hz"), std::string::npos);
        driver.signal(SIGTERM);
        EXPECT_EQ(driver.waitExit(), 0);
    }
}

// A request for a signal that is playing already when it is made is cleared with it: one signal
// for two requests, which --wait says with 5. (The driver is held still in the signal's first
// tone until tillora-ctl has found the request there and written its own.)
TEST_F(Configuration, ARequestMergedIntoThePlayingSignalWaitsFor5) {
    const std::string dir = profileDir("pos");
    const std::string file = dir + "/Sonquel.Ini";
    DriverProcess driver({dir, "log", {}, false});
    ASSERT_TRUE(driver.waitUntilServing()) << driver.stderrText();
    writeAll(file, "[Main]\nEndprogram=0\nDoSale=1\n" + sale);
    // 1500 Hz gives the divisor 1200000 / 1500 = 800, and the timer's 1,193,182 Hz divided by 800
    // is about 1491.5. The log names this sounding pitch, not the setting.
    ASSERT_TRUE(driver.waitForLine(std::regex("tone 1491.5$")));
    driver.signal(SIGSTOP);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    // The watch starts after the driver is stopped, so the driver's own reads don't count, and
    // before the tool is started, so none of the tool's are missed. The event comes when a file
    // opened only for reading is closed.
    ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_CLOSE_NOWRITE), 0);
    // Started without waiting for it, because the tool can finish only after the driver is resumed
    // below. Its messages go to a file that is read once it has exited.
    const pid_t tool = testsupport::spawn(
        {"/bin/sh", "-c",
         "TILLORA_PROFILE_DIR=" + dir + " " + ctl + " sale --wait=60 2>" + dir + "/said"});
    // Its look at the flag and its write's reading of the file: nothing else opens it now.
    for (int reads = 0; reads < 2;) {
        // Aligned because the bytes are read in place as inotify_event structures.
        alignas(inotify_event) char buffer[4096];
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        // One read can return several events. Each takes its fixed header plus len bytes of name,
        // so the step is computed per event, and reads counts events rather than calls to read.
        for (ssize_t at = 0; at < n; ++reads)
            at +=
                ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len);
    }
    ::close(watch);
    // Resumed only now, when the tool has seen the flag still set. Resumed sooner, the driver
    // could clear the first request before the tool looked, and the second would become a signal
    // of its own with exit 0.
    driver.signal(SIGCONT);
    EXPECT_EQ(testsupport::waitChild(tool), 5) << readAll(dir + "/said");
    EXPECT_NE(readAll(dir + "/said").find("one signal for two requests"), std::string::npos)
        << readAll(dir + "/said");
    EXPECT_EQ(ctlWith("sale --wait=60", "TILLORA_PROFILE_DIR=" + dir).status, 0)
        << "a request made when none plays is its own signal";
    driver.signal(SIGTERM);
    EXPECT_EQ(driver.waitExit(), 0);
}

// The console takes tones on any machine; without a PC speaker nobody hears them, and neither
// --wait nor status says otherwise.
TEST_F(Configuration, TheConsoleWithoutAPcSpeakerIsNeverHeard) {
    // grep exits with 0 when an input device has exactly this name. Such a machine could sound the
    // tones, and the expected 4 would be wrong there.
    if (testsupport::shell("grep -qsx 'PC Speaker' /sys/class/input/*/name") == 0)
        GTEST_SKIP() << "this machine has a PC speaker";
    // The console output needs a console it can write to, so where this user can't write to it the
    // test is skipped, not failed.
    if (::access("/dev/tty0", W_OK) != 0)
        GTEST_SKIP() << "no console to open";
    const std::string dir = profileDir("pos");
    const std::string env = "TILLORA_PROFILE_DIR=" + dir;
    DriverProcess driver({dir, "console", {}, false});
    ASSERT_TRUE(driver.waitUntilServing()) << driver.stderrText();
    const ShellOutput waited = ctlWith("sale --wait=60", env);
    EXPECT_EQ(waited.status, 4) << waited.output;
    EXPECT_NE(waited.output.find("no PC speaker"), std::string::npos) << waited.output;
    const ShellOutput status = ctlWith("status", env);
    EXPECT_EQ(status.status, 4) << status.output;
    EXPECT_NE(status.output.find("signals are not heard: the machine has no PC speaker"),
              std::string::npos)
        << status.output;
    driver.signal(SIGTERM);
    EXPECT_EQ(driver.waitExit(), 0);
}

// Any other argument is ignored with a warning (Spine.UnknownArgumentsAreIgnoredWithOneWarning).
TEST(CommandLine, HelpAndVersion) {
    // Both options print and exit without serving a directory: shellOutput returns only once the
    // program has ended. No fixture or settings file is needed.
    const std::string driver = TILLORA_BUILD_DIR "/tillora-sound";
    const ShellOutput help = shellOutput(driver + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("profile-directory"), std::string::npos) << help.output;
    const ShellOutput version = shellOutput(driver + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "tillora-sound 1.0.0.10\n");
}

} // namespace
