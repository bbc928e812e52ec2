// The Windows driver (tillora-sound.exe, x86_64) under Wine, on the x11 rig's display with its
// tray, playing through the pulse rig: requests written from Linux and by a Win32 client are
// played once and cleared, and heard as three tones of the right frequencies (or through Beep,
// which Wine leaves silent; the ports are refused); the tray icon, its menu and the setup dialog
// work with real input, and a second start shows the first one's dialog; Endprogram=1 and Exit
// end it with 0; a file that another program keeps others from writing shows the error boxes and
// ends it with 1.
#include "platform/profile/profile.h"
#include "tests/support/audio.h"
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/system_texts.h"
#include "tests/support/tempdir.h"
#include "tests/support/x11.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace x11 = testsupport::x11;
using testsupport::DriverProcess;
using testsupport::eventually;
using testsupport::readAll;
using testsupport::shell;

namespace {

const std::string build = TILLORA_BUILD_DIR "/windows-x86_64";
const std::string rig = TILLORA_X11_RIG;
const std::string& caption = testsupport::DialogCaption;
const std::string frequencies = "[Call]\r\nOne=1000\r\nTwo=2000\r\nThree=500\r\n"
                                "[Sale]\r\nOne=1500\r\nTwo=2500\r\nThree=3000\r\n"
                                "[Error]\r\nOne=300\r\nTwo=200\r\nThree=100\r\n";
// Wine starts a program within seconds, but under the whole suite's load it once took over a
// minute: the bound is for a driver that never starts.
constexpr auto WineStart = 180s;

// Wine's icon docks in the rig's tray as a window of its explorer.exe.
std::optional<std::string> trayIcon() {
    std::smatch m;
    const std::string tree = x11::run("xwininfo -root -tree");
    static const std::regex docked(R"((0x[0-9a-f]+) \(has no name\): \("explorer.exe")");
    for (auto it = tree.cbegin(); std::regex_search(it, tree.cend(), m, docked);
         it = m.suffix().first)
        if (x11::viewable(m[1].str()))
            return m[1].str();
    return std::nullopt;
}
class WindowsDriver : public testing::Test {
protected:
    // One prefix for the suite: booting one takes most of a minute's budget.
    static inline testsupport::TempDir* home = nullptr;
    static inline std::string env; // Wine's environment, as a shell prefix

    static std::map<std::string, std::string> wineEnvironment() {
        return {{"HOME", home->path().string()}, {"WINEPREFIX", home->file("prefix")},
                {"WINEDEBUG", "-all"},           {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                {"PULSE_LATENCY_MSEC", "60"},    {"DISPLAY", x11::rigDisplay(rig)}};
    }

    static void SetUpTestSuite() {
        if (shell("command -v wine >/dev/null") != 0)
            return;
        home = new testsupport::TempDir;
        for (const auto& [key, value] : wineEnvironment())
            env += key + "='" + value + "' ";
        // A fresh prefix; the server must be idle before the first program, or it stalls. Without
        // a window manager Wine draws the frames itself; its sound goes to the pulse rig.
        const auto started = std::chrono::steady_clock::now();
        shell(env + "wineboot -i >/dev/null 2>&1; " + env + "wineserver -w; " + env +
              "wine reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f >/dev/null "
              "2>&1; " +
              env +
              "wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Audio /d pulse /f "
              ">/dev/null 2>&1; " +
              env + "wineserver -w");
        std::cout
            << "wine prefix ready in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s\n";
    }
    static void TearDownTestSuite() {
        if (home)
            shell(env + "wineserver -k 2>/dev/null");
        delete home;
        home = nullptr;
    }

    std::string ini() const { return home->file("prefix/drive_c/windows/Sonquel.Ini"); }
    std::optional<std::string> entry(const char* section, const char* key) const {
        return platform::profile::lookup(readAll(ini()), section, key);
    }

    void SetUp() override {
        if (!home)
            GTEST_SKIP() << "needs wine";
        ASSERT_FALSE(x11::rigDisplay(rig).empty()) << "the x11 rig is not running";
        ASSERT_TRUE(std::filesystem::exists(build + "/tillora-sound.exe"))
            << "windows_build made no tillora-sound.exe";
        ::setenv("DISPLAY", x11::rigDisplay(rig).c_str(), 1);
        testsupport::writeAll(ini(), "[Main]\r\nEndprogram=0\r\n" + frequencies);
    }
    void TearDown() override {
        if (home)
            shell(env + "wineserver -k 2>/dev/null");
    }

    std::unique_ptr<DriverProcess> start(const std::string& speaker,
                                         const std::map<std::string, std::string>& settings = {}) {
        auto environment = wineEnvironment();
        environment.insert(settings.begin(), settings.end());
        auto driver = std::make_unique<DriverProcess>(
            DriverProcess::Options{
                .profileDir = "", .speaker = speaker, .env = environment, .program = "wine"},
            std::vector<std::string>{build + "/tillora-sound.exe"});
        EXPECT_TRUE(driver->waitForLine(std::regex("speaker output"), WineStart))
            << driver->stderrText();
        return driver;
    }

    // Runs a program of the Windows build; what it printed.
    testsupport::ShellOutput wine(const std::string& program) {
        return testsupport::shellOutput(env + "timeout 60 wine " + build + "/" + program);
    }

    // Sets a request the way the Linux side of a shop would, and waits until it is cleared.
    bool requestFromLinux(const char* key) {
        std::string content = readAll(ini());
        content = std::regex_replace(content, std::regex(std::string(key) + "=0"),
                                     std::string(key) + "=1");
        if (content.find(std::string(key) + "=1") == std::string::npos)
            content.insert(content.find("[Main]\r\n") + 8, std::string(key) + "=1\r\n");
        testsupport::replaceFile(ini(), content);
        return cleared(key);
    }
    bool cleared(const char* key) {
        return eventually([&] { return entry("Main", key) == "0"; });
    }
    static long played(const DriverProcess& driver, const std::string& signal) {
        const auto lines = driver.stderrLines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("played " + signal + ":");
        });
    }

    static bool formShown() { return !x11::shown(caption).empty(); }

    // Another Windows program has the profile file open against writers until it is ended
    // (pkill -f tillora-hold-file): whether it has.
    bool holdTheFile() {
        const std::string held = home->file("holder.out");
        shell(env + "wine " + build +
              "/tests/windows/tillora-hold-file.exe 'C:\\windows\\Sonquel.Ini' >" + held +
              " 2>&1 &");
        const bool holding =
            eventually([&] { return readAll(held).find("holding") != std::string::npos; },
                       testsupport::Patience);
        EXPECT_TRUE(holding) << readAll(held);
        return holding;
    }

    // The driver's pop-up menu: a shown window of its own without a name.
    static std::optional<std::string> shownMenu() {
        const std::string tree = x11::run("xwininfo -root -tree");
        static const std::regex unnamed(
            R"((0x[0-9a-f]+) \(has no name\): \("tillora-sound.exe" "tillora-sound.exe"\)  (\d+)x(\d+))");
        for (std::sregex_iterator it(tree.begin(), tree.end(), unnamed), end; it != end; ++it)
            if (std::stoi((*it)[2]) > 10 && std::stoi((*it)[3]) > 10 && x11::viewable((*it)[1]))
                return (*it)[1].str();
        return std::nullopt;
    }
    // Under Wine the first click on a docked icon after the focus moved may only wake it: each
    // is tried again until it takes.
    static std::optional<std::string> openMenu(const std::string& icon) {
        return eventually([&] {
            x11::run("xdotool mousemove --window " + icon + " 10 10 sleep 0.2 click 3");
            return eventually([] { return shownMenu(); }, 1s);
        });
    }
    // Clicks an item of the open menu: Setup above the separator, Exit below it.
    static void choose(const std::string& menu, bool exit) {
        const auto geometry = x11::absolute(menu);
        x11::click(menu, 30, exit ? geometry.height * 3 / 4 : geometry.height / 4, 1);
    }
};

// Under Wine the driver's threads get no real-time priority, and Wine's sound path through
// PulseAudio has no word for a stream the machine stalled: a tone boundary late by some
// milliseconds, or a hole in a tone, where a busy machine causes one, is seen only in the
// recording. A hole is said and the recording made again once; the tones' lengths are printed,
// not judged (how long the speaker component holds each step is WindowsSpeaker's to judge, from
// the steps it timed); requests the driver did not play or clear are never excused.
TEST_F(WindowsDriver, PlaysRequestsFromLinuxAndFromAWin32ClientOnceEach) {
    constexpr int Rounds = 3;
    const std::vector<double> expected = {994.318, 1988.636, 497.159};
    std::unique_ptr<DriverProcess> driver;
    std::chrono::duration<double> served{};
    const auto serveRounds = [&](const std::string& wav) {
        testsupport::MonitorRecorder recorder("testsink.monitor", wav);
        if (!driver)
            driver = start("pcm");
        const auto started = std::chrono::steady_clock::now();
        for (int round = 0; round < Rounds; ++round) {
            EXPECT_TRUE(requestFromLinux("DoCall")) << "round " << round;
            std::this_thread::sleep_for(300ms); // the signals stay apart in the recording
            const auto client = wine("tillora-ctl.exe call");
            EXPECT_EQ(client.status, 0) << client.output;
            EXPECT_TRUE(cleared("DoCall")) << "round " << round;
            std::this_thread::sleep_for(300ms);
        }
        served = std::chrono::steady_clock::now() - started;
        recorder.stop();
        return testsupport::findSignals(testsupport::readWav(wav), expected);
    };
    const std::string artifacts = TILLORA_BUILD_DIR "/artifacts";
    std::filesystem::create_directories(artifacts);
    auto signals = serveRounds(artifacts + "/windows-driver-signals.wav");
    int recordings = 1;
    const bool hole = signals.size() != std::size_t(2 * Rounds) ||
                      std::any_of(signals.begin(), signals.end(),
                                  [](const auto& signal) { return signal.gapInside; });
    if (hole) {
        std::cout << "a hole in the recording (" << signals.size() << " sounds for " << 2 * Rounds
                  << " signals); recording again\n";
        signals = serveRounds(artifacts + "/windows-driver-signals-again.wav");
        ++recordings;
    }
    EXPECT_EQ(played(*driver, "Call"), 2 * Rounds * recordings) << driver->stderrText();
    EXPECT_NE(driver->stderrText().find("played Call: 1000 2000 500 Hz (pcm)"), std::string::npos);
    ASSERT_EQ(signals.size(), std::size_t(2 * Rounds));
    std::cout << 2 * Rounds << " requests served in " << served.count() << " s; tones:\n";
    for (std::size_t s = 0; s < signals.size(); ++s) {
        EXPECT_FALSE(signals[s].gapInside) << "signal " << s;
        ASSERT_EQ(signals[s].tones.size(), 3u) << "signal " << s;
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& tone = signals[s].tones[i];
            EXPECT_NEAR(tone.hz, expected[i], 0.5) << "signal " << s << " tone " << i;
            std::cout << tone.hz << " Hz " << tone.lengthMs() << " ms; ";
        }
        std::cout << "\n";
    }
    testsupport::replaceFile(ini(), "[Main]\r\nEndprogram=1\r\n" + frequencies);
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << "Endprogram=1 ends it\n"
                                                          << driver->stderrText();
    EXPECT_EQ(entry("Main", "Endprogram"), "0");
}

TEST_F(WindowsDriver, TheSpeakerSettingChoosesBeepAndRefusesThePorts) {
    auto driver = start("beep");
    const auto status = wine("tillora-ctl.exe status");
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_NE(status.output.find("serves C:\\windows: speaker output: beep"), std::string::npos)
        << status.output;
    const auto waited = wine("tillora-ctl.exe sale --wait=60");
    EXPECT_EQ(waited.status, 0) << waited.output;
    EXPECT_EQ(played(*driver, "Sale"), 1);
    EXPECT_NE(driver->stderrText().find("played Sale: 1500 2500 3000 Hz (beep)"), std::string::npos)
        << driver->stderrText();
    testsupport::replaceFile(ini(), "[Main]\r\nEndprogram=1\r\n" + frequencies);
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();

    auto refused = std::make_unique<DriverProcess>(
        DriverProcess::Options{
            .profileDir = "", .speaker = "ports", .env = wineEnvironment(), .program = "wine"},
        std::vector<std::string>{build + "/tillora-sound.exe"});
    EXPECT_EQ(refused->waitExit(testsupport::Patience), 2) << refused->stderrText();
    EXPECT_NE(refused->stderrText().find("Windows lets no program reach the PC's timer ports"),
              std::string::npos)
        << refused->stderrText();
}

// A start-up that raises (here: Wine without a display, where the icon's owner window cannot be
// made) is said and ends the driver with 1, never with an abort.
TEST_F(WindowsDriver, AStartUpThatRaisesEndsWithItsMessageAndStatusOne) {
    auto environment = wineEnvironment();
    environment.erase("DISPLAY");
    DriverProcess driver(
        DriverProcess::Options{
            .profileDir = "", .speaker = "log", .env = environment, .program = "wine"},
        std::vector<std::string>{build + "/tillora-sound.exe"});
    EXPECT_EQ(driver.waitExit(60s), 1) << driver.stderrText();
    EXPECT_NE(driver.stderrText().find("tillora-sound: Failed to subclass owner's WndProc"),
              std::string::npos)
        << driver.stderrText();
    EXPECT_EQ(driver.stderrText().find("terminate called"), std::string::npos);
}

// How often `file` is opened while `work` runs (inotify, from the Linux side).
int opensDuring(const std::string& file, const std::function<void()>& work) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || ::inotify_add_watch(fd, file.c_str(), IN_OPEN) < 0)
        return -1;
    work();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n; ++opens)
            at +=
                ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len);
    ::close(fd);
    return opens;
}

// With the poll's timer stopped (an interval of ten minutes), only the change notification wakes
// the driver: requests from Linux (a file renamed into place) and from a Win32 client (the
// profile functions' rewrite in place) are served all the same. Writes to other files of the
// Windows directory, hundreds of them, make it open the profile file not once.
TEST_F(WindowsDriver, TheChangeNotificationServesRequestsAndPassesOverOtherFiles) {
    auto driver = start("log", {{"TILLORA_POLL_INTERVAL_MS", "600000"}});
    constexpr int Rounds = 3;
    for (int round = 0; round < Rounds; ++round) {
        EXPECT_TRUE(requestFromLinux("DoSale")) << "round " << round;
        const auto client = wine("tillora-ctl.exe error");
        EXPECT_EQ(client.status, 0) << client.output;
        EXPECT_TRUE(cleared("DoError")) << "round " << round;
    }
    EXPECT_EQ(played(*driver, "Sale"), Rounds) << driver->stderrText();
    EXPECT_EQ(played(*driver, "Error"), Rounds) << driver->stderrText();
    // (The first request may come before the first poll, which runs at the start.)
    const auto lines = driver->stderrLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("played ") &&
                                       (line.ends_with("; seen at the file's change") ||
                                        line.ends_with("; seen at the start"));
                            }),
              2 * Rounds)
        << "each woken by the change notification, none by the timer\n"
        << driver->stderrText();
    std::this_thread::sleep_for(1s); // the polls that its own writes woke
    const std::string windows = std::filesystem::path(ini()).parent_path();
    const int opens = opensDuring(ini(), [&] {
        for (int i = 0; i < 300; ++i) {
            testsupport::writeAll(windows + "/storm-" + std::to_string(i % 10) + ".log",
                                  std::to_string(i));
            std::this_thread::sleep_for(3ms);
        }
        std::this_thread::sleep_for(500ms);
    });
    EXPECT_EQ(opens, 0) << "the profile file was read for changes to other files";
    EXPECT_TRUE(requestFromLinux("Endprogram"));
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
}

TEST_F(WindowsDriver, TheTrayIconItsMenuAndTheDialogWork) {
    auto driver = start("log");
    const auto icon = eventually([] { return trayIcon(); });
    ASSERT_TRUE(icon) << "no icon in the tray\n" << x11::run("xwininfo -root -tree");

    const auto shown = eventually([&] {
        x11::run("xdotool mousemove --window " + *icon +
                 " 10 10 sleep 0.2 click --repeat 2 --delay 80 1");
        return eventually([] { return formShown(); }, 1s);
    });
    ASSERT_TRUE(shown) << "a double click shows the dialog";
    x11::screenshot(TILLORA_BUILD_DIR "/artifacts/windows-setup-dialog.png");
    // The Cancel button, below the frequencies, shows its picture (nothing else there is red).
    EXPECT_TRUE(eventually([] {
        auto below = x11::shown(caption).front();
        below.y += below.height * 3 / 4;
        below.height /= 4;
        return x11::redPixels(below) > 20;
    })) << "no picture on Cancel";

    // The first edit has the focus with its text selected: typing replaces it.
    x11::key("1 5 0 0");
    EXPECT_TRUE(eventually([&] { return entry("Call", "One") == "1500"; })) << readAll(ini());
    x11::key("Up"); // the up-down steps the position
    EXPECT_TRUE(eventually([&] { return entry("Call", "One") == "1501"; })) << readAll(ini());
    x11::key("Tab Tab Tab space"); // the row's Test
    EXPECT_TRUE(eventually([&] { return played(*driver, "Call") == 1; }, testsupport::Patience))
        << driver->stderrText();
    EXPECT_NE(driver->stderrText().find("played Call: 1000 2000 500 Hz"), std::string::npos)
        << "the frequencies loaded at start";
    x11::key("Escape");
    EXPECT_TRUE(eventually([] { return !formShown(); })) << "Escape hides the dialog";

    auto menu = openMenu(*icon);
    ASSERT_TRUE(menu) << "a right click opens the menu";
    x11::screenshot(TILLORA_BUILD_DIR "/artifacts/windows-tray-menu.png", "200x72+0+0");
    choose(*menu, false);
    EXPECT_TRUE(eventually([] { return formShown(); })) << "Setup shows the dialog";
    x11::key("Escape");
    EXPECT_TRUE(eventually([] { return !formShown(); }));

    // A second start shows the first one's dialog and ends.
    const auto second = wine("tillora-sound.exe");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("already running for C:\\windows; showing its setup dialog"),
              std::string::npos)
        << second.output;
    EXPECT_TRUE(eventually([] { return formShown(); })) << "the first driver's dialog";
    x11::key("Escape");
    EXPECT_TRUE(eventually([] { return !formShown(); }));

    menu = openMenu(*icon);
    ASSERT_TRUE(menu) << "a right click opens the menu";
    choose(*menu, true);
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << "Exit ends it\n"
                                                          << driver->stderrText();
}

// Started from a shortcut or at logon, a Windows program has no standard streams: what the driver
// would say there on --version or --help, or when it refuses to start (a bad settings file), is
// shown in a box naming Windows' outputs only, and the exit status is the same.
TEST_F(WindowsDriver, WithoutStandardStreamsItsAnswersAndRefusalsAreBoxes) {
    const std::string settings = home->file("prefix/drive_c/ProgramData/Tillora/tillora.conf");
    struct Case {
        std::string argument, settingsFile, says;
        int status;
    } cases[] = {
        {"--version", "", "tillora-sound " TILLORA_VERSION, 0},
        {"--help", "", "beep, log or none", 0},
        {"", "speaker = loud\r\n", "beep, log or none", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument + c.settingsFile);
        std::filesystem::remove(settings);
        if (!c.settingsFile.empty()) {
            std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
            testsupport::writeAll(settings, c.settingsFile);
        }
        const std::string status = home->file("status");
        std::filesystem::remove(status);
        shell("(" + env + "wine " + build + "/tests/windows/tillora-explorer.exe start " + build +
              "/tillora-sound.exe " + c.argument + " >/dev/null 2>&1; echo $? >" + status + ") &");
        const auto box = eventually(
            [] {
                const auto boxes = x11::shown(testsupport::TrayTooltip);
                return boxes.empty() ? std::nullopt : std::optional(boxes.front());
            },
            30s);
        ASSERT_TRUE(box) << "no box";
        std::string text; // read again until the box is drawn
        EXPECT_TRUE(eventually(
            [&] {
                text = x11::readText(*box);
                return text.find(c.says) != std::string::npos;
            },
            testsupport::Patience))
            << text;
        EXPECT_EQ(text.find("evdev"), std::string::npos) << "Windows' outputs only\n" << text;
        EXPECT_FALSE(std::filesystem::exists(status)) << "it waits for the box";
        x11::key("Return");
        ASSERT_TRUE(
            eventually([&] { return std::filesystem::exists(status); }, testsupport::Patience));
        EXPECT_EQ(readAll(status), std::to_string(c.status) + "\n");
    }
    std::filesystem::remove(settings);
    // What stopped it is in the log an administrator finds beside the account's other programs'.
    std::string log;
    for (const auto& user : std::filesystem::directory_iterator(home->file("prefix/drive_c/users")))
        if (user.path().filename() != "Public")
            log = readAll(user.path() / "AppData/Local/Tillora/tillora-sound.log");
    EXPECT_NE(log.find("tillora-sound: C:\\ProgramData\\Tillora\\tillora.conf:1: 'loud' is not "
                       "one of auto, pcm"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("--- started "), std::string::npos) << log;
}

// A 32-bit point-of-sale program without a manifest, refused a write to the Windows directory,
// was sent to a copy in this account's VirtualStore and reads that from then on. The driver says
// so at its start (once), and so does tillora-ctl status, with the mend; and again each time a
// copy appears.
TEST_F(WindowsDriver, AVirtualizedCopyOfTheFileIsReportedEachTimeItAppears) {
    std::string local;
    for (const auto& user : std::filesystem::directory_iterator(home->file("prefix/drive_c/users")))
        if (user.path().filename() != "Public")
            local = user.path() / "AppData/Local";
    ASSERT_FALSE(local.empty());
    const std::string copy = local + "/VirtualStore/windows/Sonquel.Ini";
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    testsupport::writeAll(copy, "[Main]\r\nDoSale=1\r\n");
    const std::string notice = "\\AppData\\Local\\VirtualStore\\windows\\Sonquel.Ini, not "
                               "C:\\windows\\Sonquel.Ini";
    auto driver = start("log");
    EXPECT_TRUE(driver->waitForLine(
        std::regex("^tillora-sound: 32-bit programs of this account read C:\\\\users\\\\")))
        << driver->stderrText();
    const std::string said = driver->stderrText();
    EXPECT_NE(said.find(notice), std::string::npos) << said;
    EXPECT_EQ(said.find(notice), said.rfind(notice)) << "once";
    const auto status = wine("tillora-ctl.exe status");
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_NE(status.output.find(notice + ": Windows keeps that copy"), std::string::npos)
        << status.output;
    // Mended, then made again by a 32-bit program's refused write: the driver looks on its own
    // clock, as no change of the shared file shows either.
    std::filesystem::remove_all(local + "/VirtualStore");
    EXPECT_TRUE(
        driver->waitForLine(std::regex("copy of the profile file is gone"), testsupport::Patience))
        << driver->stderrText();
    std::filesystem::create_directories(std::filesystem::path(copy).parent_path());
    testsupport::writeAll(copy, "[Main]\r\nDoCall=1\r\n");
    EXPECT_TRUE(eventually(
        [&] {
            const std::string now = driver->stderrText();
            return now.find(notice) != now.rfind(notice);
        },
        testsupport::Patience))
        << "said again\n"
        << driver->stderrText();
    std::filesystem::remove_all(local + "/VirtualStore");
    EXPECT_TRUE(requestFromLinux("Endprogram"));
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
}

// No sound card at logon (here: Wine without its sound driver): auto chooses silence, says so on
// standard error and, where a cashier sees it, in a balloon from the tray icon.
TEST_F(WindowsDriver, ASilentChoiceOfAutoIsSaidInABalloon) {
    const auto audio = [](const std::string& driver) {
        shell(env + "wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Audio /d '" + driver +
              "' /f >/dev/null 2>&1; " + env + "wineserver -w");
    };
    audio("");
    auto driver = start("auto");
    EXPECT_NE(driver->stderrText().find("auto chose none: signals will be silent"),
              std::string::npos)
        << driver->stderrText();
    std::string text;
    EXPECT_TRUE(eventually(
        [&] {
            text = x11::readText({"", "", 1024, 768, 0, 0});
            return text.find("will be silent") != std::string::npos;
        },
        testsupport::Patience))
        << "no balloon; the screen reads:\n"
        << text;
    x11::screenshot(TILLORA_BUILD_DIR "/artifacts/windows-silent-balloon.png");
    EXPECT_TRUE(requestFromLinux("Endprogram"));
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
    audio("pulse");
}

// The visual cue on Windows: each played signal named in a balloon from the tray icon, the next
// replacing it.
TEST_F(WindowsDriver, TheVisualCueNamesEachSignalInABalloon) {
    auto driver = start("log", {{"TILLORA_VISUAL_CUE", "notification"}});
    ASSERT_TRUE(eventually([] { return trayIcon(); }, testsupport::Patience))
        << "no icon in the tray";
    // A "TaskbarCreated" while the shell still holds the icon (a shell that kept it) leaves the
    // balloons shown.
    const auto created = wine("tests/windows/tillora-explorer.exe taskbar-created");
    ASSERT_EQ(created.status, 0) << created.output;
    const x11::Window screen{"", "", 1024, 768, 0, 0};
    std::string text;
    for (const auto& [request, name] : {std::pair{"DoSale", "Sale OK"}, {"DoError", "Error"}}) {
        EXPECT_TRUE(requestFromLinux(request));
        EXPECT_TRUE(eventually(
            [&] {
                text = x11::readText(screen);
                return text.find(name) != std::string::npos;
            },
            testsupport::Patience))
            << name << " not shown; the screen reads:\n"
            << text;
    }
    x11::screenshot(TILLORA_BUILD_DIR "/artifacts/windows-visual-cue.png");
    EXPECT_EQ(text.find("Sale OK"), std::string::npos) << "replaced, not stacked:\n" << text;
    EXPECT_TRUE(requestFromLinux("Endprogram"));
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
}

// A screen of 150 % and 200 % (Wine's LogPixels): the dialog is laid out from its 96-dpi layout
// scaled to the screen, nothing clipped, with the themed common controls the manifest asks for.
TEST_F(WindowsDriver, TheDialogScalesWithTheScreensDpi) {
    const auto logPixels = [](int dpi) {
        shell(env + "wine reg add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d " +
              std::to_string(dpi) + " /f >/dev/null 2>&1; " + env + "wineserver -k; " + env +
              "wineserver -w");
    };
    std::map<int, std::pair<int, int>> sizes;
    for (const int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        logPixels(dpi);
        auto driver = start("log");
        // The version 6 controls the manifest asks for run its buttons (Wine 8's one comctl32
        // answers 5.81 to the version question, so the module is what tells).
        EXPECT_NE(driver->stderrText().find(", buttons run by comctl32.dll (version 6, themed)"),
                  std::string::npos)
            << driver->stderrText();
        const auto second = wine("tillora-sound.exe");
        EXPECT_EQ(second.status, 0) << second.output;
        ASSERT_TRUE(eventually([] { return formShown(); }));
        std::this_thread::sleep_for(500ms); // drawn
        const auto dialog = x11::absolute(x11::shown(caption).front().id);
        sizes[dpi] = {dialog.width, dialog.height};
        x11::screenshot(TILLORA_BUILD_DIR "/artifacts/windows-setup-dialog-" + std::to_string(dpi) +
                        "dpi.png");
        // Read whole where it is scaled: the group's caption, the rows' names, the widest
        // numbers in their narrow edits. (At 96 dpi OCR misreads the small type.)
        const std::string text = dpi > 96 ? x11::readText(dialog) : "";
        for (const char* word : {"Sound Setup", "Sale", "Error", "2,500", "3,000"})
            EXPECT_TRUE(dpi == 96 || text.find(word) != std::string::npos) << word << " in:\n"
                                                                           << text;
        EXPECT_TRUE(requestFromLinux("Endprogram"));
        EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
    }
    logPixels(96);
    for (const int dpi : {144, 192}) {
        std::cout << "the dialog at " << dpi << " dpi: " << sizes[dpi].first << " x "
                  << sizes[dpi].second << " (at 96: " << sizes[96].first << " x "
                  << sizes[96].second << ")\n";
        // the client area scales with the DPI; the frame Wine draws around it does not quite
        EXPECT_NEAR(sizes[dpi].first, sizes[96].first * dpi / 96, sizes[96].first / 10) << dpi;
        EXPECT_NEAR(sizes[dpi].second, sizes[96].second * dpi / 96, sizes[96].second / 5) << dpi;
    }
}

// Explorer restarted: the new taskbar holds no icons and says so to every top-level window. The
// driver adds its icon again, and the icon works.
TEST_F(WindowsDriver, TheIconComesBackWhenTheTaskbarIsMadeAgain) {
    auto driver = start("log");
    ASSERT_TRUE(eventually([] { return trayIcon(); }, testsupport::Patience))
        << "no icon in the tray";
    const std::string client = "tests/windows/tillora-explorer.exe ";
    const auto dropped = wine(client + "drop '" + caption + "'");
    ASSERT_EQ(dropped.status, 0) << dropped.output;
    ASSERT_TRUE(eventually([] { return !trayIcon(); })) << "the shell forgot the icon";
    const auto created = wine(client + "taskbar-created");
    ASSERT_EQ(created.status, 0) << created.output;
    const auto icon = eventually([] { return trayIcon(); });
    ASSERT_TRUE(icon) << "the icon is back\n" << driver->stderrText();
    const auto menu = openMenu(*icon);
    ASSERT_TRUE(menu) << "and its menu opens";
    choose(*menu, true);
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << "Exit ends it\n"
                                                          << driver->stderrText();
}

// Another program holds the file open against writers at logon (an antivirus, a backup, the
// point-of-sale program saving its settings): start-up's write is refused, and so is the clearing
// write of the request it plays meanwhile. Both pass by themselves: the driver shows the refusal,
// its icon and the file's frequencies, keeps the flag (and the exit request left from before the
// start) until the file is released, then finishes start-up and serves on.
TEST_F(WindowsDriver, AFileHeldAtStartIsServedOnceReleased) {
    testsupport::writeAll(ini(), "[Main]\r\nEndprogram=1\r\nDoSale=1\r\n" + frequencies);
    ASSERT_TRUE(holdTheFile());
    auto driver = start("log");
    EXPECT_TRUE(
        eventually([] { return !x11::shown("tillora-sound").empty(); }, testsupport::Patience))
        << "no standard error box\n"
        << driver->stderrText();
    EXPECT_TRUE(driver->waitForLine(std::regex("^tillora-sound: Unable to write to Sonquel.Ini.")))
        << driver->stderrText();
    EXPECT_TRUE(eventually([] { return trayIcon(); }, testsupport::Patience))
        << "the icon is shown all the same";
    EXPECT_TRUE(
        driver->waitForLine(std::regex("^played Sale: 1500 2500 3000 Hz"), testsupport::Patience))
        << "the file's frequencies\n"
        << driver->stderrText();
    EXPECT_FALSE(driver->waitExit(1s)) << "the exit request is start-up's to clear\n"
                                       << driver->stderrText();
    EXPECT_EQ(entry("Main", "DoSale"), "1") << "kept while the file is held";

    shell("pkill -f tillora-hold-file");
    EXPECT_TRUE(driver->waitForLine(std::regex("start-up finished"), testsupport::Patience))
        << driver->stderrText();
    EXPECT_TRUE(cleared("DoSale"));
    EXPECT_EQ(entry("Main", "Endprogram"), "0");
    EXPECT_EQ(played(*driver, "Sale"), 1) << "cleared, not played again";
    const auto waited = wine("tillora-ctl.exe sale --wait=60");
    EXPECT_EQ(waited.status, 0) << waited.output;
    EXPECT_EQ(played(*driver, "Sale"), 2) << driver->stderrText();

    x11::key("Return"); // the start-up box
    EXPECT_TRUE(eventually([] { return x11::shown("tillora-sound").empty(); }));
    EXPECT_TRUE(requestFromLinux("Endprogram"));
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
}

// The session ends (a logoff, a shutdown: WM_QUERYENDSESSION and WM_ENDSESSION, as wineboot
// sends them) while a box waits for someone at the till: the box is closed and the driver ends
// at once, as it does on SIGTERM on Linux, rather than hold up the logoff until it is killed.
TEST_F(WindowsDriver, TheSessionEndingWithABoxOpenEndsTheDriver) {
    ASSERT_TRUE(holdTheFile());
    auto driver = start("log");
    ASSERT_TRUE(
        eventually([] { return !x11::shown("tillora-sound").empty(); }, testsupport::Patience))
        << "no standard error box\n"
        << driver->stderrText();
    EXPECT_FALSE(driver->waitExit(1s)) << "the box waits for OK\n" << driver->stderrText();
    shell(env + "timeout 60 wine wineboot --end-session >/dev/null 2>&1");
    EXPECT_EQ(driver->waitExit(testsupport::Patience), 0) << driver->stderrText();
    EXPECT_TRUE(driver->waitForLine(std::regex("the session is ending"), 0ms))
        << driver->stderrText();
    EXPECT_TRUE(x11::shown("tillora-sound").empty()) << "the box is gone";
    shell("pkill -f tillora-hold-file");
}

// Last, so that no other case finds the installed programs in the prefix. Wine's icacls changes
// nothing: a recorder stands in for it, and the grant the installer asks for is read from it.
TEST_F(WindowsDriver, TheInstallerSetsUpStartupAndNeverTouchesAnExistingProfileFile) {
    const std::string setup = "tillora-sound-" TILLORA_VERSION "-windows-x86_64-setup.exe";
    ASSERT_TRUE(std::filesystem::exists(build + "/" + setup)) << "windows_build made no " << setup;
    const std::string programs = home->file("prefix/drive_c/Program Files/Tillora Sound Driver");
    const std::string startup = home->file("prefix/drive_c/ProgramData/Microsoft/Windows/"
                                           "Start Menu/Programs/StartUp/Tillora Sound Driver.lnk");
    const std::string system = home->file("prefix/drive_c/windows/system32");
    std::filesystem::copy_file(build + "/tests/windows/tillora-icacls-recorder.exe",
                               system + "/icacls.exe",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string installer = env + "WINEDLLOVERRIDES='mscoree,mshtml=;icacls.exe=n' ";
    const auto install = [&](const std::string& options) {
        // Its output to a file, and no wineserver -w: the driver an upgrade starts again keeps
        // both open.
        const std::string log = home->file("install.log");
        const int status = shell(installer + "timeout 90 wine " + build + "/" + setup + " " +
                                 options + " </dev/null >" + log + " 2>&1");
        EXPECT_EQ(status, 0) << readAll(log);
    };
    const auto grants = [&] { return readAll(system + "/icacls-calls.txt"); };

    const std::string shops = "[Main]\r\nEndprogram=0\r\n[Call]\r\nOne=1234\r\n";
    testsupport::writeAll(ini(), shops);
    install("/S");
    for (const char* file : {"tillora-sound.exe", "tillora-ctl.exe", "README.txt", "uninstall.exe"})
        EXPECT_TRUE(std::filesystem::exists(programs + "/" + file)) << file;
    EXPECT_TRUE(std::filesystem::exists(startup)) << "the driver starts at every logon";
    EXPECT_EQ(readAll(ini()), shops) << "a shop's file is never touched";
    EXPECT_NE(grants().find("\"C:\\windows\\Sonquel.Ini\" /grant \"*S-1-5-32-545:M\""),
              std::string::npos)
        << "the Users group may modify the file, whoever made it\n"
        << grants();
    const std::string uninstallEntry =
        testsupport::shellOutput(env +
                                 "wine reg query "
                                 "'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                 "TilloraSoundDriver' 2>/dev/null")
            .output;
    for (const char* value : {"DisplayVersion    REG_SZ    " TILLORA_VERSION, "DisplayIcon",
                              "tillora-sound.exe,0", "Publisher", "EstimatedSize    REG_DWORD"})
        EXPECT_NE(uninstallEntry.find(value), std::string::npos) << value << " in\n"
                                                                 << uninstallEntry;

    // An upgrade over this session's driver and over one that does not end (it serves another
    // directory, so the exit request never reaches it). The installed driver carries a byte of
    // its own at its end, which the loader ignores, to tell it from the new one.
    const std::string installedDriver = programs + "/tillora-sound.exe";
    { std::ofstream(installedDriver, std::ios::app | std::ios::binary) << '\0'; }
    const auto startInstalled = [&](const std::map<std::string, std::string>& settings) {
        auto environment = wineEnvironment();
        environment.insert(settings.begin(), settings.end());
        auto driver = std::make_unique<DriverProcess>(
            DriverProcess::Options{
                .profileDir = "", .speaker = "log", .env = environment, .program = "wine"},
            std::vector<std::string>{installedDriver});
        EXPECT_TRUE(driver->waitForLine(std::regex("speaker output"), WineStart))
            << driver->stderrText();
        return driver;
    };
    auto serving = startInstalled({});

    auto stubborn = startInstalled({{"TILLORA_PROFILE_DIR", "C:\\users"}});
    install("/S /GROUP=Cashiers");
    EXPECT_EQ(serving->waitExit(testsupport::Patience), 0) << "asked to end\n"
                                                           << serving->stderrText();
    EXPECT_TRUE(stubborn->waitExit(testsupport::Patience)) << "stopped";
    EXPECT_EQ(readAll(installedDriver), readAll(build + "/stage/tillora-sound-" TILLORA_VERSION
                                                        "-windows-x86_64/tillora-sound.exe"))
        << "the program was replaced";
    EXPECT_EQ(entry("Main", "Endprogram"), "0") << "the flags as the driver left them";
    EXPECT_NE(grants().find("/grant \"Cashiers:M\""), std::string::npos) << grants();
    const std::string ctl = "'" + programs + "/tillora-ctl.exe'";
    EXPECT_TRUE(eventually(
        [&] {
            return testsupport::shellOutput(env + "timeout 20 wine " + ctl + " status").status == 0;
        },
        testsupport::Patience))
        << "the driver runs again after the upgrade";

    // A terminal without the file (and so without a driver: a vanished file ends it).
    EXPECT_EQ(testsupport::shellOutput(env + "timeout 20 wine " + ctl + " exit").status, 0);
    EXPECT_TRUE(eventually(
        [&] {
            return testsupport::shellOutput(env + "timeout 20 wine " + ctl + " status").status == 3;
        },
        testsupport::Patience));
    std::filesystem::remove(ini());
    install("/S");
    EXPECT_EQ(entry("Sale", "One"), "1500") << "a new file has the example frequencies\n"
                                            << readAll(ini());
    EXPECT_NE(readAll(ini()).find("[Main]\r\n"), std::string::npos) << "with Windows line ends";

    const auto removed =
        testsupport::shellOutput(env + "timeout 60 wine '" + programs + "/uninstall.exe' /S");
    shell(env + "wineserver -w");
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(std::filesystem::exists(programs));
    EXPECT_FALSE(std::filesystem::exists(startup));
    EXPECT_EQ(entry("Sale", "One"), "1500") << "the profile file stays";
}

// A cashier's account may not write the file, as Windows' own directory lets its users only read:
// here the Linux account nobody and a file of root's, since Wine keeps the Unix rights (it has no
// ACLs). The driver starts all the same: its standard error box, and its outputs, say which
// account may not write which file and the mend; its icon is shown.
TEST(WindowsDriverAsACashier, ARefusedStartUpNamesTheAccountAndTheMend) {
    if (::geteuid() != 0 || shell("command -v wine >/dev/null") != 0)
        GTEST_SKIP() << "needs root (to run as another account) and wine";
    const std::string display = x11::rigDisplay(rig);
    ASSERT_FALSE(display.empty()) << "the x11 rig is not running";
    ::setenv("DISPLAY", display.c_str(), 1); // for the screen's helpers
    testsupport::TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    const std::map<std::string, std::string> environment = {{"HOME", dir.path().string()},
                                                            {"WINEPREFIX", dir.file("prefix")},
                                                            {"WINEDEBUG", "-all"},
                                                            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                                            {"DISPLAY", display}};
    std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups env ";
    for (const auto& [key, value] : environment)
        as += key + "='" + value + "' ";
    // As the suite's prefix: Wine draws the frames itself, so the boxes are top-level windows.
    ASSERT_EQ(shell(as + "wineboot -i >/dev/null 2>&1 && " + as + "wineserver -w && " + as +
                    "wine reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f "
                    ">/dev/null 2>&1 && " +
                    as + "wineserver -w"),
              0);
    const std::string ini = dir.file("prefix") + "/drive_c/windows/Sonquel.Ini";
    testsupport::writeAll(ini, "[Main]\r\nEndprogram=0\r\n" + frequencies); // root's, 0644
    const std::string exe = dir.file("tillora-sound.exe"); // where the account may read it
    std::filesystem::copy_file(build + "/tillora-sound.exe", exe);

    DriverProcess driver({.profileDir = "",
                          .speaker = "log",
                          .env = environment,
                          .unprivileged = true,
                          .program = "wine"},
                         {exe});
    EXPECT_TRUE(
        driver.waitForLine(std::regex("^tillora-sound: Unable to write to Sonquel.Ini."), 120s))
        << driver.stderrText();
    const auto box = eventually(
        [] {
            const auto boxes = x11::shown("tillora-sound");
            return boxes.empty() ? std::nullopt : std::optional(x11::absolute(boxes.front().id));
        },
        testsupport::Patience);
    ASSERT_TRUE(box) << "no standard error box\n" << driver.stderrText();
    std::string text; // read again until the box is drawn
    EXPECT_TRUE(eventually(
        [&] {
            text = x11::readText(*box, TILLORA_BUILD_DIR "/artifacts/windows-cashier-box.png");
            return text.find("nobody may not write") != std::string::npos &&
                   text.find("icacls") != std::string::npos;
        },
        testsupport::Patience))
        << "the box names the account and the mend:\n"
        << text;
    const std::string file = "C:\\windows\\Sonquel.Ini";
    for (const std::string& part : {std::string("Access denied. The account "),
                                    "nobody may not write " + file + "; run the installer again",
                                    "icacls \"" + file + "\" /grant *S-1-5-32-545:M"})
        EXPECT_NE(driver.stderrText().find(part), std::string::npos) << part << " in\n"
                                                                     << driver.stderrText();
    EXPECT_TRUE(eventually([] { return trayIcon(); }, testsupport::Patience))
        << "the icon is shown all the same";
    EXPECT_EQ(readAll(ini), "[Main]\r\nEndprogram=0\r\n" + frequencies) << "nothing written";
    shell(as + "wineserver -k 2>/dev/null");
    EXPECT_NE(driver.waitExit(testsupport::Patience), std::nullopt);
}

} // namespace
