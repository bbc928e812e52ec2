// The Windows build of the control tool under Wine, in a fresh prefix: its requests and settings
// reach the Windows directory's Sonquel.Ini, the file the Linux side reads with its own profile
// reader, and what Linux writes there it reads back.
#include "platform/profile/profile.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using testsupport::shell;
using testsupport::shellOutput;

namespace {

const std::string build = TILLORA_BUILD_DIR;

// One fresh prefix for the suite (booting one takes seconds); each test starts without the file.
class WindowsControlTool : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        env_ = "HOME=" + dir_->path().string() + " WINEPREFIX=" + dir_->file("prefix") +
               " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
        ini_ = dir_->file("prefix") + "/drive_c/windows/Sonquel.Ini";
        // a new prefix settles before its first program, or that program stalls
        if (shell("command -v wine >/dev/null") == 0)
            booted_ = shell(env_ + "wineboot -i >/dev/null 2>&1 && " + env_ + "wineserver -w") == 0;
    }
    static void TearDownTestSuite() {
        shell(env_ + "wineserver -k 2>/dev/null");
        delete dir_;
    }
    void SetUp() override {
        if (shell("command -v wine >/dev/null") != 0)
            GTEST_SKIP() << "needs wine";
        ASSERT_TRUE(booted_) << "wineboot failed";
        ASSERT_TRUE(std::filesystem::exists(exe_)) << "windows_build made no " << exe_;
        std::filesystem::remove(ini_);
    }

    testsupport::ShellOutput ctl(const std::string& args) {
        return shellOutput(env_ + "timeout 60 wine " + exe_ + " " + args);
    }
    std::string linuxRead(const char* section, const char* key) {
        return profile_.getString(section, key, "(none)", ini_, 256);
    }

    platform::profile::Service profile_;
    static inline testsupport::TempDir* dir_ = nullptr;
    static inline std::string env_, ini_;
    static inline bool booted_ = false;
    const std::string exe_ = build + "/windows-x86_64/tillora-ctl.exe";
};

TEST_F(WindowsControlTool, RequestsAndSettingsMeetTheLinuxSideInTheWindowsDirectory) {
    EXPECT_NE(ctl("--version").output.find("tillora-ctl 1.0.0.10"), std::string::npos);

    const auto set = ctl("set Call One 1000");
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_EQ(linuxRead("Call", "One"), "1000");

    ASSERT_TRUE(profile_.writeString("Sale", "Two", "2500", ini_));
    const auto get = ctl("get Sale Two");
    EXPECT_EQ(get.status, 0) << get.output;
    EXPECT_EQ(get.output, "2500\r\n"); // a Windows program's text output

    const auto sale = ctl("sale");
    EXPECT_EQ(sale.status, 0) << sale.output;
    EXPECT_EQ(linuxRead("Main", "DoSale"), "1");
    EXPECT_EQ(linuxRead("Call", "One"), "1000") << "the request kept the settings";
}

TEST_F(WindowsControlTool, WrongUsageAndAMissingDriverAreSaidWithTheirExitStatus) {
    const auto notANumber = ctl("set Call One abc");
    EXPECT_EQ(notANumber.status, 2);
    EXPECT_NE(notANumber.output.find("whole number"), std::string::npos) << notANumber.output;
    EXPECT_EQ(linuxRead("Call", "One"), "(none)") << "nothing written";

    const auto status = ctl("status");
    EXPECT_EQ(status.status, 3);
    EXPECT_NE(status.output.find("no driver serves C:\\windows"), std::string::npos)
        << status.output;
}

// A cashier's account may not write the file, as Windows' own directory lets its users only read:
// here an account of this machine (nobody) and a file of root's, since Wine keeps the Unix rights
// and has no ACLs. The refusal names the account, the file and the mend; a file marked read-only
// is a mend of its own.
TEST(WindowsControlToolAsACashier, ARefusedWriteNamesTheAccountAndTheMend) {
    if (::geteuid() != 0 || shell("command -v wine >/dev/null") != 0)
        GTEST_SKIP() << "needs root (to run as another account) and wine";
    testsupport::TempDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    const std::string as =
        "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" + dir.path().string() +
        " WINEPREFIX=" + dir.file("prefix") + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    ASSERT_EQ(shell(as + "wineboot -i >/dev/null 2>&1 && " + as + "wineserver -w"), 0);
    const std::string ini = dir.file("prefix") + "/drive_c/windows/Sonquel.Ini";
    const std::string exe = testsupport::program("windows-x86_64/tillora-ctl.exe");
    const std::string file = "C:\\windows\\Sonquel.Ini";

    testsupport::writeAll(ini, "[Main]\r\nEndprogram=0\r\n"); // root's, 0644
    auto refused = shellOutput(as + "timeout 60 wine " + exe + " set Call One 1234");
    EXPECT_EQ(refused.status, 1) << refused.output;
    for (const std::string& part :
         {std::string("The account "), "nobody may not write " + file + "; run the installer again",
          "icacls \"" + file + "\" /grant *S-1-5-32-545:M"})
        EXPECT_NE(refused.output.find(part), std::string::npos) << part << " in\n"
                                                                << refused.output;

    ASSERT_EQ(::chown(ini.c_str(), 65534, 65534), 0);
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
    refused = shellOutput(as + "timeout 60 wine " + exe + " set Call One 1234");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find(file + " is marked read-only; clear the mark: attrib -r"),
              std::string::npos)
        << refused.output;
    shell(as + "wineserver -k 2>/dev/null");
}

// What Windows and an administrator read off the built programs, before any of them runs: the
// manifest (run as the invoker, never virtualized; the themed common controls; aware of the
// screen's DPI; the systems from 7 to 11), the version resource with the project's version, and
// the mark that keeps a terminal server from giving each user a Windows directory of their own.
TEST(WindowsPrograms, CarryTheirManifestVersionAndTerminalServerMark) {
    for (const std::string arch : {"x86_64", "i686"})
        for (const std::string program : {"tillora-sound", "tillora-ctl"}) {
            const std::string exe = build + "/windows-" + arch + "/" + program + ".exe";
            SCOPED_TRACE(exe);
            ASSERT_TRUE(std::filesystem::exists(exe)) << "windows_build made none";
            const std::string manifest = shellOutput("wrestool --raw -x -t 24 -n 1 " + exe).output;
            for (const char* part :
                 {"requestedExecutionLevel level=\"asInvoker\"",
                  "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"",
                  "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"", "<dpiAware",
                  "true/pm</dpiAware>", "PerMonitorV2, PerMonitor</dpiAwareness>",
                  "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                  "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
                EXPECT_NE(manifest.find(part), std::string::npos) << part << " in\n" << manifest;
            // The version resource's texts are UTF-16: read as strings of 16-bit characters.
            const std::string version =
                shellOutput("wrestool --raw -x -t 16 -n 1 " + exe + " | strings -el").output;
            for (const char* part : {"FileVersion\n1.0.0.10", "ProductVersion\n1.0.0.10",
                                     "ProductName\nTillora Sound Driver"})
                EXPECT_NE(version.find(part), std::string::npos) << part << " in\n" << version;
            EXPECT_NE(version.find("OriginalFilename\n" + program + ".exe"), std::string::npos);
            const std::string headers =
                shellOutput(arch + "-w64-mingw32-objdump -p " + exe + " | grep DllCharacteristics")
                    .output;
            unsigned flags = 0;
            ASSERT_EQ(std::sscanf(headers.c_str(), "DllCharacteristics %x", &flags), 1) << headers;
            EXPECT_TRUE(flags & 0x8000) << "not marked terminal-server aware: " << headers;
            // The driver's icons at the small and large sizes of 100 % to 200 % screens.
            if (program == "tillora-sound")
                for (const char* icon : {"COGWHEEL", "TRAFFIC-CONE"}) {
                    const std::string sizes =
                        shellOutput("wrestool -x -t 14 -n " + std::string(icon) + " " + exe +
                                    " | icotool -l - | sed -n 's/.*--width=\\([0-9]*\\).*/\\1/p' | "
                                    "tr '\\n' ' '")
                            .output;
                    EXPECT_EQ(sizes, "16 20 24 32 40 48 64 ") << icon;
                }
        }
}

} // namespace
