// The real driver keeps hearing requests at its profile path whatever happens to what the path
// names: the directory renamed, made again or mounted over, a link in its path repointed, the
// file bind-mounted, written through a second name or a memory map, locked for ever by a peer.
// Each case ends with a request written at the path, which must be played and cleared.
//
// Mounts are made in a private mount namespace of this test process (as root; skipped
// otherwise), so nothing outside its temporary directories changes.
#include "tests/support/driver_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::DriverProcess;
using testsupport::eventually;
using testsupport::readAll;
using testsupport::replaceFile;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string idle = "[Main]\nEndprogram=0\nDoSale=0\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";
const std::string request =
    "[Main]\nEndprogram=0\nDoSale=1\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";

bool privateMounts = false; // set up by main, before any thread runs

class NeverDeaf : public testing::Test {
protected:
    TempDir root;
    std::string profile = root.file("profile"); // the path the driver is given

    // The driver on `path`, once it trusts what it has read. `fresh`: put an idle file there.
    std::unique_ptr<DriverProcess> startOn(const std::string& path, bool fresh = true) {
        if (fresh) {
            fs::create_directories(path);
            replaceFile(path + "/Sonquel.Ini", idle);
        }
        auto d = std::make_unique<DriverProcess>(DriverProcess::Options{path, "log", {}, false});
        EXPECT_TRUE(d->waitUntilServing()) << d->stderrText();
        // idle polls, until the driver trusts what it has read (file times are coarse)
        std::this_thread::sleep_for(1500ms);
        return d;
    }
    // A directory holding a file with a request, made aside and ready to be put in place whole.
    std::string preparedDirectory(const std::string& name) {
        const std::string dir = root.file(name);
        fs::create_directories(dir);
        replaceFile(dir + "/Sonquel.Ini", request);
        return dir;
    }
    // The request at `file` is played and cleared.
    static void expectServed(DriverProcess& d, const std::string& file) {
        const std::size_t before = d.stderrLines().size();
        EXPECT_TRUE(d.waitForLine(std::regex("played Sale"), testsupport::Patience, before))
            << d.stderrText();
        EXPECT_TRUE(eventually([&] { return readAll(file).find("DoSale=0") != std::string::npos; },
                               testsupport::Patience))
            << readAll(file);
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(testsupport::Patience), 0) << d.stderrText();
    }
};

TEST_F(NeverDeaf, TheDirectoryRenamedAndAnotherPutInItsPlace) {
    auto d = startOn(profile);
    fs::rename(profile, root.file("profile.old"));
    fs::rename(preparedDirectory("next"), profile);
    expectServed(*d, profile + "/Sonquel.Ini");
}

TEST_F(NeverDeaf, TheDirectoryRemovedAndMadeAgain) {
    auto d = startOn(profile);
    fs::remove_all(profile);
    std::this_thread::sleep_for(300ms); // polls while it is missing
    EXPECT_FALSE(d->waitExit(0ms)) << "a missing directory does not end the driver";
    fs::rename(preparedDirectory("next"), profile);
    expectServed(*d, profile + "/Sonquel.Ini");
}

TEST_F(NeverDeaf, AParentDirectoryRenamed) {
    const std::string path = root.file("shop/profile");
    auto d = startOn(path);
    fs::rename(root.file("shop"), root.file("shop.old"));
    fs::create_directories(root.file("shop"));
    fs::rename(preparedDirectory("next"), path);
    expectServed(*d, path + "/Sonquel.Ini");
}

TEST_F(NeverDeaf, ALinkInThePathRepointed) {
    fs::create_directories(root.file("a/profile"));
    fs::create_directory_symlink(root.file("a"), root.file("current"));
    auto d = startOn(root.file("current/profile"));
    fs::create_directories(root.file("b"));
    fs::rename(preparedDirectory("next"), root.file("b/profile"));
    fs::create_directory_symlink(root.file("b"), root.file("current.new"));
    fs::rename(root.file("current.new"), root.file("current"));
    expectServed(*d, root.file("b/profile/Sonquel.Ini"));
}

TEST_F(NeverDeaf, AFileSystemMountedOverTheDirectory) {
    if (!privateMounts)
        GTEST_SKIP() << "needs root, for a private mount namespace";
    auto d = startOn(profile);
    const std::string share = preparedDirectory("share");
    ASSERT_EQ(::mount(share.c_str(), profile.c_str(), nullptr, MS_BIND, nullptr), 0);
    expectServed(*d, profile + "/Sonquel.Ini");
    ::umount2(profile.c_str(), MNT_DETACH);
}

TEST_F(NeverDeaf, AFileBindMountedOnItsOwn) {
    if (!privateMounts)
        GTEST_SKIP() << "needs root, for a private mount namespace";
    const std::string source = root.file("elsewhere.ini");
    replaceFile(source, idle);
    fs::create_directories(profile);
    replaceFile(profile + "/Sonquel.Ini", idle);
    ASSERT_EQ(
        ::mount(source.c_str(), (profile + "/Sonquel.Ini").c_str(), nullptr, MS_BIND, nullptr), 0);
    auto d = startOn(profile, false);
    testsupport::writeAll(source, request); // in place, through the other mount
    expectServed(*d, source);
    ::umount2((profile + "/Sonquel.Ini").c_str(), MNT_DETACH);
}

// A writer that opened the file by a second name, and whose second name is then removed, writes
// in place and keeps the file open.
TEST_F(NeverDeaf, AWriterThroughAHardLinkWhoseNameIsGone) {
    auto d = startOn(profile);
    const std::string other = root.file("other-name.ini");
    fs::create_hard_link(profile + "/Sonquel.Ini", other);
    const int fd = ::open(other.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    fs::remove(other);
    ASSERT_EQ(::pwrite(fd, request.data(), request.size(), 0), ssize_t(request.size()));
    expectServed(*d, profile + "/Sonquel.Ini");
    ::close(fd);
}

// A writer that maps the file and changes it in memory, and neither unmaps nor closes it.
TEST_F(NeverDeaf, AWriterThroughAMemoryMap) {
    auto d = startOn(profile);
    const std::string file = profile + "/Sonquel.Ini";
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, idle.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* text = static_cast<char*>(map);
    text[std::string_view(text, idle.size()).find("DoSale=0") + 7] = '1';
    expectServed(*d, file);
    ::munmap(map, idle.size());
    ::close(fd);
}

// With a peer holding the file's lock for ever, writers go ahead without it: every value whose
// write returned success is in the file, and the driver goes on serving.
TEST_F(NeverDeaf, ConcurrentWritersBesideALockHogLoseNothing) {
    auto d = startOn(profile);
    const std::string file = profile + "/Sonquel.Ini";
    const pid_t hog = ::fork();
    if (hog == 0) { // locks whatever file the path names, again as soon as it is replaced
        while (true) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                ::close(fd);
            ::usleep(500);
        }
    }
    const auto hogHoldsIt = [&] {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    EXPECT_TRUE(eventually(hogHoldsIt)) << "the hog took no lock";
    constexpr int Writers = 8, Each = 10;
    std::string script;
    for (int w = 0; w < Writers; ++w)
        script += "(for j in $(seq " + std::to_string(Each) +
                  "); do TILLORA_PROFILE_DIR=" + profile +
                  " " TILLORA_BUILD_DIR "/tillora-ctl set Writes w" + std::to_string(w) +
                  "_$j v$j 2>/dev/null || echo failed; done) & ";
    script += "wait";
    const std::string failures = testsupport::shellOutput(script).output;
    for (int w = 0; w < Writers; ++w)
        for (int j = 1; j <= Each; ++j) {
            const std::string entry =
                "w" + std::to_string(w) + "_" + std::to_string(j) + "=v" + std::to_string(j) + "\n";
            EXPECT_NE(readAll(file).find(entry), std::string::npos) << entry << "is lost";
        }
    EXPECT_EQ(failures, "") << "every write went through";
    replaceFile(file, request + readAll(file).substr(idle.size()));
    expectServed(*d, file);
    ::kill(hog, SIGKILL);
    ::waitpid(hog, nullptr, 0);
}

// Where the kernel lets users link only files they may write, a second name of the profile file
// is no threat: the file is read and written as any other, and stays one file.
TEST_F(NeverDeaf, AHardLinkedFileIsServedWhereTheKernelProtectsLinks) {
    if (readAll("/proc/sys/fs/protected_hardlinks") != "1\n")
        GTEST_SKIP() << "fs.protected_hardlinks is off here: such a file is refused";
    fs::create_directories(profile);
    replaceFile(profile + "/Sonquel.Ini", idle);
    const std::string other = root.file("other-name.ini");
    fs::create_hard_link(profile + "/Sonquel.Ini", other);
    auto d = startOn(profile, false);
    testsupport::writeAll(other, request); // through the other name, in place
    expectServed(*d, other);
    EXPECT_EQ(fs::hard_link_count(other), 2u) << "the clearing write kept the link";
}

} // namespace

int main(int argc, char** argv) {
    // Mounts made by the tests stay in this process's own namespace.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        privateMounts = true;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
