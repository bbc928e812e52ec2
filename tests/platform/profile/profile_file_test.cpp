// The profile service against real files: defaults, refusals, crash safety and concurrent writers.
#include "platform/profile/profile.h"
#include "tests/support/accounts.h"
#include "tests/support/programs.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace profile = platform::profile;
using testsupport::readAll;
using testsupport::spawn;
using testsupport::TempDir;
using testsupport::waitChild;
using testsupport::writeAll;

namespace {

// Takes the file, section, key and value as arguments; the shell loops below stop at its first
// nonzero exit status.
const std::string writerProgram = testsupport::program("tests/platform/profile/profile_writer");

// Runs `body` in a child process as an unprivileged user (root passes every permission check).
// The modes in the tables close a directory or file to its owner too, so the tests mean the same
// for a developer who runs them as an ordinary user.
int runUnprivileged(const std::function<int()>& body) {
    // Only root can change to another account, so otherwise the body runs in a child under the
    // developer's own.
    return ::geteuid() == 0 ? testsupport::runAs(testsupport::outsider(), body)
                            : testsupport::runChild(body);
}

// Tells a replaced file from one rewritten in place: a rename brings a new inode under the name, a
// rewrite keeps the old one. The result of stat is not checked, and a missing file gives 0 from
// the zeroed struct.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Each test has a profile service of its own: its read cache and lock memory start empty.
class ProfileFile : public testing::Test {
protected:
    profile::Service service;
};

TEST_F(ProfileFile, ReadsNeverFail) {
    TempDir dir;
    const std::string f = dir.file("p.ini");
    // The default is returned without its trailing blanks.
    EXPECT_EQ(service.getString("S", "K", "dflt  ", f, 2048), "dflt") << "missing file";
    writeAll(f, "[S]\nK=" + std::string(3000, 'x') + "\n");
    // The value is cut to one character less than the size passed in: 3000 characters with a size
    // of 2048 give 2047.
    EXPECT_EQ(service.getString("S", "K", "", f, 2048).size(), 2047u) << "buffer cut";
    EXPECT_EQ(service.getString("S", "K", "", dir.path().string(), 2048), "") << "a directory";
    // Growing the file keeps its start, so the entry for K is still there; getting the default
    // shows that the size alone, one byte over the limit, rules the file out.
    std::filesystem::resize_file(f, profile::MaxFileSize + 1);
    EXPECT_EQ(service.getString("S", "K", "d", f, 2048), "d") << "huge file";
    EXPECT_FALSE(service.writeString("S", "K", "v", f)) << "huge file is not rewritten";
    EXPECT_EQ(std::filesystem::file_size(f), profile::MaxFileSize + 1);
}

TEST_F(ProfileFile, BareNamesLiveInTheProfileDirectory) {
    TempDir dir, fromEnvironment;
    profile::Service configured(dir.path().string());
    ASSERT_TRUE(configured.writeString("Main", "DoSale", "1", "Sonquel.Ini"));
    EXPECT_EQ(readAll(dir.file("Sonquel.Ini")), "[Main]\nDoSale=1\n");
    EXPECT_EQ(configured.resolve("/x/y.ini"), "/x/y.ini");
    testsupport::ProfileDirOverride useDir(fromEnvironment.path());
    EXPECT_EQ(profile::Service().resolve("p.ini"), fromEnvironment.file("p.ini"))
        << "none configured: the environment's";
    // Both sources are set at this point, so this checks which one wins, not just that the
    // configured directory works.
    EXPECT_EQ(profile::Service(dir.path().string()).directory(), dir.path().string())
        << "the configured one comes first";
}

TEST_F(ProfileFile, ReplacesByRenameKeepingPermissionsAndLeavingNoTemporaries) {
    TempDir dir;
    const std::string f = dir.file("p.ini");
    writeAll(f, "; keep me\n[S]\nK=1\n");
    ::chmod(f.c_str(), 0640);
    const ino_t before = inodeOf(f);
    ASSERT_TRUE(service.writeString("S", "K", "2", f));
    EXPECT_EQ(readAll(f), "; keep me\n[S]\nK=2\n");
    // A new inode shows that another file took the name, which is why the mode 0640 has to be
    // carried over to it.
    EXPECT_NE(inodeOf(f), before);
    EXPECT_EQ(std::filesystem::status(f).permissions(), std::filesystem::perms(0640));
    // Counts the directory's entries: p.ini alone gives 1, and a temporary left behind would make
    // it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ProfileFile, WritesThroughASymbolicLink) {
    TempDir dir;
    writeAll(dir.file("real.ini"), "[S]\nK=1\n");
    // The link's target is relative to the link's own directory. A rename onto the link's path
    // would put a regular file in its place and leave real.ini as it was, so the write has to go
    // to the target.
    std::filesystem::create_symlink("real.ini", dir.file("link.ini"));
    ASSERT_TRUE(service.writeString("S", "K", "2", dir.file("link.ini")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(readAll(dir.file("real.ini")), "[S]\nK=2\n");
}

// One row of the table: the modes of the directory and the file, and whether the write must
// succeed. The file's mode is applied only where fileExists is set.
struct Permissions {
    const char* name;
    std::filesystem::perms dir;
    bool fileExists;
    std::filesystem::perms file;
    bool succeeds;
};

class ProfilePermissions : public testing::TestWithParam<Permissions> {
protected:
    profile::Service service;
};

TEST_P(ProfilePermissions, WriteOnlyWhereAllowedAndNeverDamage) {
    const Permissions& p = GetParam();
    TempDir dir;
    const std::string f = dir.file("p.ini");
    const std::string before = "[S]\r\nK=1\r\n";
    if (p.fileExists) {
        writeAll(f, before);
        std::filesystem::permissions(f, p.file);
    }
    // The directory's mode comes last, because an ordinary user could no longer create the file in
    // a closed directory.
    std::filesystem::permissions(dir.path(), p.dir);
    const ino_t inode = inodeOf(f);
    const int rc = runUnprivileged([&] { return service.writeString("S", "K", "2", f) ? 0 : 1; });
    EXPECT_EQ(rc, p.succeeds ? 0 : 1) << p.name;
    if (p.succeeds) {
        // An existing file keeps its CRLF line ends, while a new file is written with LF.
        EXPECT_EQ(readAll(f), p.fileExists ? "[S]\r\nK=2\r\n" : "[S]\nK=2\n") << p.name;
        // Others can replace a file by rename only with write permission on the directory (0002)
        // and no sticky bit (01000). So 0555 is refused for the first reason and 01777 for the
        // second, while 0777 allows it.
        const bool renameRefused = (unsigned(p.dir) & 0002) == 0 || (unsigned(p.dir) & 01000);
        if (p.fileExists && renameRefused) {
            EXPECT_EQ(inodeOf(f), inode) << p.name << ": rewritten in place";
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
                << p.name << ": no temporary left";
        }
    } else if (p.fileExists) {
        EXPECT_EQ(readAll(f), before) << p.name;
    }
}

using std::filesystem::perms;
// In the fourth row the directory would allow a rename over the read-only file, yet the write must
// fail: the file's own mode decides whether it may be changed.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ProfilePermissions,
    testing::Values(
        Permissions{"open directory, new file", perms(0777), false, perms::none, true},
        Permissions{"closed directory, writable file", perms(0555), true, perms(0666), true},
        Permissions{"closed directory, read-only file", perms(0555), true, perms(0444), false},
        Permissions{"open directory, read-only file", perms(0777), true, perms(0444), false},
        Permissions{"closed directory, no file", perms(0555), false, perms::none, false},
        // the file is the test's, the writer another user: the rename is refused, not the write
        Permissions{"sticky directory, another's writable file", perms(01777), true, perms(0666),
                    true}));

TEST_F(ProfileFile, MissingDirectoryIsAFailure) {
    const auto result = service.writeString("S", "K", "v", "/nonexistent-tillora/p.ini");
    EXPECT_FALSE(result);
    // The reason has to carry the system's own text for the error, not just report that the write
    // failed.
    EXPECT_NE(result.reason.find("No such file"), std::string::npos) << result.reason;
}

// A writer killed at any moment leaves the old file or the new one, whole.
TEST_F(ProfileFile, KilledWriterLeavesOldOrNewFileWhole) {
    TempDir dir;
    const std::string f = dir.file("p.ini");
    const std::size_t length = 120 * 1024; // a write takes a while; one argument holds 128 KiB
    writeAll(f, "[S]\nK=" + std::string(length, 'a') + "\n");
    // A fixed seed gives the same sequence of delays in each run, though where each kill lands
    // still depends on scheduling.
    std::mt19937 random(42);
    for (int i = 0; i < 150; ++i) {
        // Letters run from b to u and differ from one round to the next, so the old content can be
        // told from the new.
        const char letter = char('b' + i % 20);
        pid_t pid = spawn({writerProgram, f, "S", "K", std::string(length, letter)});
        // Waits 0 to 3999 microseconds, so that kills are spread over the writer's start, its
        // write and its end.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        ::kill(pid, SIGKILL);
        waitChild(pid);
        const std::string content = readAll(f);
        // The 7 bytes besides the value are "[S]" with its line break (4), "K=" (2) and the last
        // line break (1). Being an ASSERT, it also keeps content[6] below within range.
        ASSERT_EQ(content.size(), length + 7) << "iteration " << i;
        // Index 6 is the first letter of the value. The rest must repeat it, so a file mixing two
        // writes fails even at the right length.
        ASSERT_EQ(content, "[S]\nK=" + std::string(length, content[6]) + "\n") << "iteration " << i;
    }
    ASSERT_TRUE(service.writeString("S", "K", "done", f));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "temporaries of killed writers are cleaned up";
}

// Two writer processes hammering different keys of one file: nothing is lost or doubled.
TEST_F(ProfileFile, ConcurrentWritersLoseNothing) {
    TempDir dir;
    const std::string f = dir.file("p.ini");
    writeAll(f, "[Main]\nKeep=yes\n");
    auto writer = [&](const std::string& key) {
        // With sh -c, the arguments after the script become $0 and $1, here the writer program and
        // the file, so neither path has to be quoted into the script.
        const std::string script =
            "for i in $(seq 1 1000); do \"$0\" \"$1\" Main " + key + " $i || exit 1; done";
        return spawn({"/bin/sh", "-c", script, writerProgram, f});
    };
    pid_t a = writer("A"), b = writer("B");
    EXPECT_EQ(waitChild(a), 0);
    EXPECT_EQ(waitChild(b), 0);
    const std::string content = readAll(f);
    // Either key may be added first, so both orders are accepted. Comparing the whole text also
    // catches a doubled entry, which a lookup could miss.
    EXPECT_TRUE(content == "[Main]\nKeep=yes\nA=1000\nB=1000\n" ||
                content == "[Main]\nKeep=yes\nB=1000\nA=1000\n")
        << content;
}

} // namespace

namespace {

// A program started as an unprivileged user where we are root.
pid_t spawnUnprivileged(const std::vector<std::string>& args) {
    if (::geteuid() != 0)
        return spawn(args);
    return testsupport::spawnAs(testsupport::outsider(), args);
}

TEST_F(ProfileFile, ABindMountedFileIsRewrittenInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    const std::string f = dir.file("p.ini"), source = dir.file("source.ini");
    // A bind mount needs an existing file to cover, hence the empty p.ini.
    writeAll(f, "");
    writeAll(source, "[S]\nK=1\n");
    ASSERT_EQ(testsupport::shell("mount --bind " + source + " " + f), 0);
    const auto result = service.writeString("S", "K", "2", f); // a rename onto it: EBUSY
    // Unmounted before the result is checked, so that the mount is gone whatever the outcome; the
    // written text is then read from source.ini, the file that was behind it.
    EXPECT_EQ(testsupport::shell("umount " + f), 0);
    EXPECT_TRUE(result) << result.reason;
    EXPECT_EQ(readAll(source), "[S]\nK=2\n");
}

// Three writers in a directory they may write but not list: the lock must not depend on the
// directory, and the rename must not lose it.
TEST_F(ProfileFile, WritersTakeTurnsInADirectoryTheyCannotRead) {
    TempDir dir;
    const std::string f = dir.file("p.ini");
    writeAll(f, "[Main]\n");
    std::filesystem::permissions(f, perms(0666));
    // Mode 0333 allows creating, renaming and opening by name but not listing, so opening the
    // directory for reading fails for these writers.
    std::filesystem::permissions(dir.path(), perms(0333));
    std::vector<pid_t> writers;
    for (const char* name : {"A", "B", "C"}) {
        // Each round writes a key of its own, A1 to A200 for the first writer, so a lost update
        // leaves a gap that no later write covers up.
        const std::string script = "for i in $(seq 1 200); do \"$0\" \"$1\" Main " +
                                   std::string(name) + "$i $i || exit 1; done";
        writers.push_back(spawnUnprivileged({"/bin/sh", "-c", script, writerProgram, f}));
    }
    for (pid_t pid : writers)
        EXPECT_EQ(waitChild(pid), 0);
    const std::string content = readAll(f);
    int kept = 0;
    for (const char* name : {"A", "B", "C"})
        for (int i = 1; i <= 200; ++i)
            kept += profile::lookup(content, "Main", name + std::to_string(i)) == std::to_string(i);
    EXPECT_EQ(kept, 600);
}

// In place (the directory is closed), the file grows and shrinks under a reader that polls it.
TEST_F(ProfileFile, ReadersNeverSeeAnInPlaceRewriteEmptyOrWithoutItsEntries) {
    TempDir dir;
    const std::string f = dir.file("p.ini");
    // Endprogram stands after Pad, so each change of Pad between 1 and 200 characters moves it by
    // 199 bytes. A reader catching a half-done rewrite could miss it.
    writeAll(f, "[Main]\nPad=x\nEndprogram=0\n");
    std::filesystem::permissions(f, perms(0666));
    std::filesystem::permissions(dir.path(), perms(0555));
    // The child leaves through _exit on each path, so it never runs the destructor of its copy of
    // dir, which belongs to the parent.
    const pid_t writer = ::fork();
    if (writer == 0) {
        if (::geteuid() == 0 && !testsupport::becomeUser(testsupport::outsider()))
            ::_exit(99);
        for (int i = 0; i < 3000; ++i)
            if (!service.writeString("Main", "Pad", std::string(i % 2 ? 200 : 1, 'x'), f))
                ::_exit(1);
        ::_exit(0);
    }
    int reads = 0, empty = 0, missing = 0;
    // waitpid with WNOHANG returns 0 while the writer runs, so the polling lasts as long as the
    // rewriting, and the call that ends the loop also reaps the child.
    for (int status = 0; ::waitpid(writer, &status, WNOHANG) == 0; ++reads) {
        empty += readAll(f).empty();
        missing += service.getString("Main", "Endprogram", "missing", f, 2048) != "0";
    }
    // Guards the two counts below: with only a few reads, zero failures would prove little.
    EXPECT_GT(reads, 100);
    EXPECT_EQ(empty, 0) << "of " << reads << " reads";
    EXPECT_EQ(missing, 0) << "of " << reads << " reads";
    // The last round, i = 2999, is odd and so writes the 200-character value.
    EXPECT_EQ(readAll(f), "[Main]\nPad=" + std::string(200, 'x') + "\nEndprogram=0\n");
}

} // namespace

namespace {

// Reads of an unchanged file come from memory; every way of changing it must be seen at once.
TEST_F(ProfileFile, ReadsSeeEveryChangeAtOnce) {
    TempDir dir;
    const std::string f = dir.file("p.ini");
    auto read = [&] { return service.getString("S", "K", "none", f, 2048); };
    struct Change {
        const char* name;
        std::function<void()> apply;
        const char* value;
    };
    // The order matters, as each change starts from the file the one before it left. The first
    // overwrites byte 6, the value after "[S]", its line break and "K=", so neither the size nor
    // the inode gives the change away. Its temporary stream closes at the end of the statement,
    // before the next read.
    const std::vector<Change> changes = {
        {"in place, same length, same second",
         [&] { std::fstream(f, std::ios::in | std::ios::out | std::ios::binary).seekp(6) << '2'; },
         "2"},
        {"replaced by rename",
         [&] {
             testsupport::writeAll(f + ".new", "[S]\nK=3\n");
             std::filesystem::rename(f + ".new", f);
         },
         "3"},
        {"truncated and written", [&] { testsupport::writeAll(f, "[S]\nK=4\n"); }, "4"},
        {"removed", [&] { std::filesystem::remove(f); }, "none"},
        {"created again", [&] { testsupport::writeAll(f, "[S]\nK=5\n"); }, "5"},
        {"written by the service", [&] { service.writeString("S", "K", "6", f); }, "6"},
    };
    testsupport::writeAll(f, "[S]\nK=1\n");
    EXPECT_EQ(read(), "1");
    // The second read finds the file unchanged, so the changes below are tried against content
    // already held in memory.
    EXPECT_EQ(read(), "1");
    for (const auto& change : changes) {
        change.apply();
        EXPECT_EQ(read(), change.value) << change.name;
        // Reading again checks that what was remembered after the change is the new value too.
        EXPECT_EQ(read(), change.value) << change.name << ", read again";
    }
}

} // namespace
