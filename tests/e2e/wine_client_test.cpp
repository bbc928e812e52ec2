// A real Windows client under Wine against the real driver: Wine's profile functions rewrite the
// file in place (truncate, then write), thousands of times while the client asks for signals.
// The driver must never act on a file caught in between: it must not end, must play every request,
// and the file must keep its frequencies.
#include "platform/profile/profile.h"
#include "tests/support/driver_process.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <regex>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::readAll;
using testsupport::shell;

namespace {

const std::string source = TILLORA_SOURCE_DIR "/tests/e2e/wine/pos_client.c";
const std::string frequencies = "[Call]\nOne=1000\nTwo=2000\nThree=500\n"
                                "[Sale]\nOne=1500\nTwo=2500\nThree=3000\n"
                                "[Error]\nOne=300\nTwo=200\nThree=100\n";
constexpr int Signals = 90; // over 5,000 Wine writes, also on a busy machine

TEST(WineClient, EveryRequestIsServedOnceWhileWineRewritesTheFile) {
    if (shell("command -v wine >/dev/null && command -v x86_64-w64-mingw32-gcc >/dev/null") != 0)
        GTEST_SKIP() << "needs wine and gcc-mingw-w64-x86-64";
    testsupport::TempDir dir;
    const std::string exe = dir.file("pos_client.exe");
    ASSERT_EQ(shell("x86_64-w64-mingw32-gcc -O1 -o " + exe + " " + source), 0);
    const std::string ini = dir.file("Sonquel.Ini");
    testsupport::writeAll(ini, "[Main]\nEndprogram=0\n" + frequencies);

    DriverProcess driver({dir.path().string(), "log", {}, false});
    ASSERT_TRUE(driver.waitForLine(std::regex("speaker output"))) << driver.stderrText();

    // A private prefix; the profile directory is reached through Wine's Z: drive.
    const std::string prefix = dir.file("wineprefix"), out = dir.file("client.out");
    const std::string env = "HOME=" + dir.path().string() + " WINEPREFIX=" + prefix +
                            " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    std::string windowsPath = "Z:" + ini;
    for (char& c : windowsPath)
        if (c == '/')
            c = '\\';
    const int client = shell(env + "timeout 600 wine " + exe + " '" + windowsPath + "' " +
                             std::to_string(Signals) + " >" + out + " 2>&1");
    shell(env + "wineserver -k");
    const std::string report = readAll(out);
    std::cout << "wine client: " << report;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m,
                                  std::regex(R"(requests (\d+) served (\d+) timeouts (\d+) )"
                                             R"(writes (\d+))")))
        << report;
    EXPECT_EQ(client, 0) << report;
    EXPECT_FALSE(driver.waitExit(0ms)) << "the driver ended by itself: " << driver.stderrText();
    const auto tones = testsupport::toneLines(driver.stderrLines());
    const auto played = std::count_if(tones.begin(), tones.end(), [](auto t) { return !t.hz; });
    // Wine's profile functions take no lock: a client write that read the file before the
    // driver's clearing write and wrote it back after brings the flag back, and the request
    // plays again. A request is never lost that way; how often it happens is a figure.
    EXPECT_GE(played, Signals) << "every request played";
    const std::string content = readAll(ini);
    for (const char* section : {"Call", "Sale", "Error"})
        for (const char* key : {"One", "Two", "Three"})
            EXPECT_TRUE(platform::profile::lookup(content, section, key))
                << section << " " << key << " lost:\n"
                << content;
    std::cout << "wine client: " << m[4] << " Wine writes, " << Signals << " requests, " << played
              << " signals played (" << played - Signals
              << " replayed after a client write brought a cleared flag back), driver exits: "
              << (driver.waitExit(0ms) ? 1 : 0) << ", frequencies kept\n";
    driver.signal(SIGTERM);
    EXPECT_EQ(driver.waitExit(), 0);
}

} // namespace
