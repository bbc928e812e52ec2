// The real driver in a profile directory shared with other accounts: a member of the group (and a
// user outside it) tries to make the driver write, copy or expose the driver's user's files, to
// plant set-id bits, to freeze it, or to shut the group out. Real accounts, made for the test.
#include "platform/instance/linux/channel.h"
#include "tests/support/accounts.h"
#include "tests/support/driver_process.h"
#include "tests/support/eventually.h"
#include "tests/support/process.h"
#include "tests/support/programs.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::Account;
using testsupport::DriverProcess;
using testsupport::eventually;
using testsupport::readAll;
using testsupport::SharedGroup;
using testsupport::writeAll;
namespace fs = std::filesystem;

namespace {

const std::string ctl = testsupport::program("tillora-ctl");
const std::string content = "[Main]\nEndprogram=0\n[Sale]\nOne=1500\nTwo=2500\nThree=3000\n";

class SharedDirectory : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!SharedGroup::available())
            return;
        root_ = new testsupport::TempDir;
        fs::permissions(root_->path(), fs::perms(0755));
        // The driver's user has the group as its primary group, as where set-id bits would bite.
        group_ =
            new SharedGroup("tillora-t", {"tillora-tv", "tillora-ta"}, root_->file("homes"), true);
    }
    static void TearDownTestSuite() {
        delete group_;
        delete root_;
        group_ = nullptr;
        root_ = nullptr;
    }

    void SetUp() override {
        if (!group_)
            GTEST_SKIP() << "needs root, to create the accounts";
        dir_ = root_->file("profile-" + std::to_string(++count_));
        fs::create_directory(dir_);
        setOwner(dir_, 0, group_->gid());
        fs::permissions(dir_, fs::perms(02770));
        ::setenv("TILLORA_PROFILE_DIR", dir_.c_str(), 1);
        for (const auto& [name, text] : secrets()) {
            fs::create_directories(fs::path(victimFile(name)).parent_path());
            writeAll(victimFile(name), text);
            setOwner(victimFile(name), victim().uid, victim().gid);
            fs::permissions(victimFile(name), fs::perms(0600));
        }
        setOwner(victim().home + "/.ssh", victim().uid, victim().gid);
        writeAll(ini(), content);
        setOwner(ini(), victim().uid, group_->gid());
        fs::permissions(ini(), fs::perms(0660));
    }

    void TearDown() override {
        if (!group_)
            return;
        for (const auto& [name, text] : secrets())
            EXPECT_EQ(readAll(victimFile(name)), text) << name << " of the driver's user changed";
        for (const auto& entry : fs::recursive_directory_iterator(root_->path())) {
            if (entry.symlink_status().type() != fs::file_type::regular ||
                entry.path().string().starts_with(victim().home))
                continue;
            EXPECT_EQ(readAll(entry.path()).find("SECRET"), std::string::npos)
                << entry.path() << " holds a copy of the driver's user's files";
            EXPECT_EQ(entry.symlink_status().permissions() & fs::perms(06000), fs::perms::none)
                << entry.path() << " has set-id bits";
        }
    }

    static const Account& victim() { return (*group_)["tillora-tv"]; }
    static const Account& member() { return (*group_)["tillora-ta"]; }
    static std::map<std::string, std::string> secrets() {
        return {{".profile", "# SECRET profile\n"},
                {".bashrc", "# SECRET bashrc\n"},
                {".ssh/id_ed25519", "SECRET KEY\n"}};
    }
    static std::string victimFile(const std::string& name) { return victim().home + "/" + name; }
    static void setOwner(const std::string& path, uid_t uid, gid_t gid) {
        ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    }
    std::string ini() const { return dir_ + "/Sonquel.Ini"; }

    // The driver as the victim, with a umask that would shut everyone else out; running once
    // it has played a signal a member asked for.
    std::unique_ptr<DriverProcess> startDriver() {
        DriverProcess::Options options{dir_, "log", {}, false};
        options.user = victim();
        options.umask = 077;
        auto d = std::make_unique<DriverProcess>(options);
        EXPECT_TRUE(d->waitUntilServing()) << d->stderrText();
        EXPECT_EQ(asMember({ctl, "sale"}), 0);
        EXPECT_TRUE(d->waitForLine(std::regex("tone off$"), testsupport::Patience))
            << d->stderrText();
        return d;
    }
    // A program run as the other member, bounded in time: 124 when it hung.
    static int asMember(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/timeout", "5"});
        return testsupport::waitChild(testsupport::spawnAs(member(), argv));
    }
    // The member replaces the profile file by what `plant` makes under a temporary name.
    void memberReplaces(const std::function<int(const std::string&)>& plant) {
        const std::string temp = dir_ + "/.planted";
        ASSERT_EQ(testsupport::runAs(member(),
                                     [&] {
                                         return plant(temp) == 0 &&
                                                        ::rename(temp.c_str(), ini().c_str()) == 0
                                                    ? 0
                                                    : 1;
                                     }),
                  0);
    }
    // The driver says why it cannot use the file, and goes on running: a member cannot stop it.
    static void expectRefusesSaying(DriverProcess& d, const std::string& reason) {
        EXPECT_TRUE(d.waitForLine(std::regex(reason), testsupport::Patience)) << d.stderrText();
        EXPECT_FALSE(d.waitExit(300ms)) << "still running: " << d.stderrText();
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(testsupport::Patience), 0) << d.stderrText();
    }

    static testsupport::TempDir* root_;
    static SharedGroup* group_;
    static int count_;
    std::string dir_;
};

testsupport::TempDir* SharedDirectory::root_ = nullptr;
SharedGroup* SharedDirectory::group_ = nullptr;
int SharedDirectory::count_ = 0;

TEST_F(SharedDirectory, APlantedLinkToTheDriversUserFileIsNotFollowed) {
    auto d = startDriver();
    memberReplaces([](const std::string& temp) {
        return ::symlink(victimFile(".profile").c_str(), temp.c_str());
    });
    expectRefusesSaying(*d, "refusing a symbolic link that belongs to another user");
}

// Where the directory belongs to the point-of-sale account (its Wine windows directory, shared
// with the group), that account's link to a file of the driver's user is refused all the same,
// by the driver and by root's tillora-ctl (which would write a root-only file).
TEST_F(SharedDirectory, ALinkOfTheDirectorysOwnerIsNotFollowed) {
    setOwner(dir_, member().uid, group_->gid());
    auto d = startDriver();
    const std::string rootOnly = root_->file("root-only-" + std::to_string(count_));
    writeAll(rootOnly, "SECRET root\n");
    fs::permissions(rootOnly, fs::perms(0600));
    memberReplaces([](const std::string& temp) {
        return ::symlink(victimFile(".profile").c_str(), temp.c_str());
    });
    EXPECT_NE(testsupport::shell(ctl + " sale 2>/dev/null"), 0) << "root's tillora-ctl refuses it";
    ASSERT_EQ(::unlink(ini().c_str()), 0);
    ASSERT_EQ(
        testsupport::runAs(member(), [&] { return ::symlink(rootOnly.c_str(), ini().c_str()); }),
        0);
    EXPECT_EQ(testsupport::shell(ctl + " sale 2>/dev/null"), 1);
    EXPECT_EQ(readAll(rootOnly), "SECRET root\n");
    fs::remove(rootOnly);
    expectRefusesSaying(*d, "refusing a symbolic link that belongs to another user");
}

// The member's link leads into a directory of its own, where the target flips between a file and
// a link to the driver's user's files as fast as it can, to hit any window between a check and
// its use.
TEST_F(SharedDirectory, ALinkIntoTheMembersDirectoryWithItsTargetSwappedIsNotFollowed) {
    const std::string trap = root_->file("trap-" + std::to_string(count_));
    fs::create_directory(trap);
    setOwner(trap, member().uid, member().gid);
    fs::permissions(trap, fs::perms(0777));
    auto d = startDriver();
    const pid_t flipper = ::fork();
    if (flipper == 0) {
        if (!testsupport::becomeUser(member()))
            ::_exit(99);
        const std::string target = trap + "/Sonquel.Ini", temp = trap + "/.t";
        const auto end = std::chrono::steady_clock::now() + 3s;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            ::unlink(temp.c_str());
            if (i % 2)
                writeAll(temp, content + "DoSale=1\n");
            else [[maybe_unused]]
                int rc = ::symlink(victimFile(i % 4 ? ".bashrc" : ".ssh/id_ed25519").c_str(),
                                   temp.c_str());
            ::rename(temp.c_str(), target.c_str());
        }
        ::_exit(0);
    }
    memberReplaces([&](const std::string& temp) {
        return ::symlink((trap + "/Sonquel.Ini").c_str(), temp.c_str());
    });
    expectRefusesSaying(*d, "refusing a symbolic link that belongs to another user");
    EXPECT_EQ(testsupport::waitChild(flipper), 0);
}

TEST_F(SharedDirectory, SetIdBitsOfAPlantedFileAreNotCarriedOver) {
    auto d = startDriver();
    memberReplaces([](const std::string& temp) {
        writeAll(temp, "[Main]\nDoError=1\n" + content.substr(7));
        return ::chmod(temp.c_str(), 06777);
    });
    ASSERT_TRUE(eventually([&] { return readAll(ini()).find("DoError=0") != std::string::npos; }))
        << d->stderrText();
    struct stat st {};
    ASSERT_EQ(::stat(ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u) << "read and write bits only";
    EXPECT_EQ(st.st_gid, group_->gid());
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(testsupport::Patience), 0);
}

// The file's lock, or the directory's under the old scheme, held for ever by a member or by a
// user outside the group (where the directory is world-readable).
TEST_F(SharedDirectory, LocksHeldByOthersDelayTheDriverBoundedly) {
    fs::permissions(dir_, fs::perms(02775));
    struct Holder {
        Account who;
        std::string path;
    };
    for (const Holder& h :
         {Holder{testsupport::outsider(), dir_}, Holder{member(), dir_}, Holder{member(), ini()}}) {
        SCOPED_TRACE(h.who.name + " locks " + h.path);
        const testsupport::Holder holder(h.who, [&] {
            const int fd = ::open(h.path.c_str(), O_RDONLY);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        });
        EXPECT_TRUE(holder.taken()) << "the lock was taken";
        auto d = startDriver();
        EXPECT_TRUE(eventually([&] { return readAll(ini()).find("DoSale=0") != std::string::npos; },
                               testsupport::Patience))
            << "the signal was served and cleared";
        EXPECT_EQ(asMember({ctl, "set", "Main", "Note", "x"}), 0) << "the member can write";
        d->signal(SIGTERM);
        EXPECT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
    }
}

TEST_F(SharedDirectory, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
    auto d = startDriver();
    memberReplaces([](const std::string& temp) { return ::mkfifo(temp.c_str(), 0666); });
    expectRefusesSaying(*d, "not a regular file");
    EXPECT_EQ(asMember({ctl, "sale"}), 1) << "tillora-ctl refuses it without hanging";
}

TEST_F(SharedDirectory, AFileTheDriverRecreatesStaysOpenToTheGroup) {
    auto d = startDriver();
    ASSERT_EQ(testsupport::runAs(member(), [&] { return ::unlink(ini().c_str()); }), 0);
    EXPECT_EQ(d->waitExit(testsupport::Patience), 0)
        << "a deleted file ends the driver: " << d->stderrText();
    struct stat st {};
    ASSERT_EQ(::stat(ini().c_str(), &st), 0) << "recreated";
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group_->gid());
    EXPECT_EQ(asMember({ctl, "sale"}), 0) << "the other member can still write";
}

// An administrator's ACL entry on the file survives the writers' replacements: the other
// member's (tillora-ctl, not the file's owner) and the driver's own.
TEST_F(SharedDirectory, AnAclEntryOfTheFileIsKeptAcrossWrites) {
    const std::string entry = "user:" + std::to_string(testsupport::outsider().uid) + ":rw-";
    ASSERT_EQ(testsupport::shell("setfacl -m " + entry + " " + ini()), 0);
    const auto acl = [&] {
        return testsupport::shellOutput("getfacl -n --omit-header " + ini(), false).output;
    };
    const auto inode = [&] {
        struct stat st {};
        return ::stat(ini().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto d = startDriver(); // the member asked for a signal, the driver cleared it
    ASSERT_TRUE(eventually([&] { return readAll(ini()).find("DoSale=0") != std::string::npos; }))
        << d->stderrText();
    EXPECT_NE(acl().find(entry), std::string::npos) << acl();
    const ino_t before = inode();
    EXPECT_EQ(asMember({ctl, "set", "Main", "Note", "x"}), 0);
    EXPECT_NE(acl().find(entry), std::string::npos) << acl();
    EXPECT_NE(acl().find("mask::rw-"), std::string::npos) << acl();
    EXPECT_NE(inode(), before) << "replaced by rename (a new file), not rewritten in place";
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
}

// A member keeps the status channel busy with idle connections, opening a new one as soon as the
// driver drops one: it takes at most two places, and every other account's question is answered.
TEST_F(SharedDirectory, AMembersIdleConnectionsLeaveRoomForOthersQuestions) {
    auto d = startDriver();
    std::string socket;
    for (const auto& entry : fs::directory_iterator(dir_ + "/.tillora-status"))
        if (entry.is_socket())
            socket = entry.path().string();
    ASSERT_FALSE(socket.empty());
    const testsupport::Holder hog(member(), [socket] {
        if (::fork() == 0) { // goes with the holder
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<int> open;
            for (;;) {
                for (int& fd : open) // dropped by the driver: take the place again
                    if (char c; ::recv(fd, &c, 1, MSG_DONTWAIT) == 0) {
                        ::close(fd);
                        fd = -1;
                    }
                std::erase(open, -1);
                while (open.size() < 16)
                    if (auto connected = platform::instance::connectTo(socket))
                        open.push_back(connected->release());
                    else
                        break;
                ::usleep(1000);
            }
        }
        return true;
    });
    ASSERT_TRUE(hog.taken());
    int answered = 0;
    for (int i = 0; i < 20; ++i)
        answered += testsupport::shell(ctl + " status >/dev/null") == 0;
    EXPECT_EQ(answered, 20);
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
}

// A profile directory every account may write (as a kiosk's /tmp-like one): the status directory
// the driver's account makes there takes that account's group, and is used all the same.
TEST_F(SharedDirectory, AStatusDirectoryInADirectoryEveryoneMayWriteIsUsed) {
    setOwner(dir_, 0, 0);
    fs::permissions(dir_, fs::perms(0777));
    auto d = startDriver();
    EXPECT_TRUE(eventually([&] { return testsupport::shell(ctl + " status >/dev/null") == 0; }))
        << d->stderrText();
    EXPECT_EQ(d->stderrText().find("status channel"), std::string::npos) << d->stderrText();
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
}

// An account left out of the group gets the reason and the likely cause, not a bare "Permission
// denied".
TEST_F(SharedDirectory, AnAccountOutsideTheGroupIsToldWhy) {
    const auto refused = testsupport::shellOutput(
        "setpriv --reuid=" + std::to_string(testsupport::outsider().uid) +
        " --regid=" + std::to_string(testsupport::outsider().gid) +
        " --clear-groups env TILLORA_PROFILE_DIR=" + dir_ + " " + ctl + " sale");
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("Permission denied (is this account in the group tillora-t "
                                  "that owns " +
                                  dir_ + "?)"),
              std::string::npos)
        << refused.output;
}

} // namespace

// A script gone wrong on a file share: 900 `tillora-ctl set`s at once, half from the driver's own
// account and half from another member, with signal requests among them. Our writers take turns:
// every set succeeds, every value is in the file afterwards, and the driver serves on.
TEST_F(SharedDirectory, NineHundredWritersOfTwoAccountsAllSucceed) {
    auto d = startDriver();
    const std::string errors = root_->file("errors-" + std::to_string(count_));
    fs::create_directory(errors);
    fs::permissions(errors, fs::perms(01777));
    constexpr int Writers = 900;
    std::vector<pid_t> sets;
    for (int i = 0; i < Writers; ++i) {
        const std::string n = std::to_string(i);
        const std::string command = ctl + " set Load K" + n + " " + n + " 2>" + errors + "/" + n;
        sets.push_back(
            testsupport::spawnAs(i % 2 ? member() : victim(), {"/bin/sh", "-c", command}));
        if (i % 30 == 0)
            sets.push_back(testsupport::spawnAs(member(), {ctl, "sale"}));
    }
    int refused = 0;
    for (const pid_t pid : sets)
        refused += testsupport::waitChild(pid) != 0;
    std::string said;
    for (int i = 0; i < Writers; ++i)
        said += readAll(errors + "/" + std::to_string(i));
    EXPECT_EQ(refused, 0) << said;
    const std::string file = readAll(ini());
    int missing = 0;
    for (int i = 0; i < Writers; ++i) {
        const std::string n = std::to_string(i);
        missing += file.find("\nK" + n + "=" + n + "\n") == std::string::npos;
    }
    EXPECT_EQ(missing, 0) << "values acknowledged but not in the file";
    EXPECT_FALSE(d->waitExit(300ms)) << "the driver ended: " << d->stderrText();
    const std::string wait = "--wait=" + std::to_string(testsupport::Patience.count());
    EXPECT_EQ(testsupport::waitChild(testsupport::spawnAs(member(), {ctl, "sale", wait})), 0)
        << d->stderrText();
    d->signal(SIGTERM);
    EXPECT_EQ(d->waitExit(testsupport::Patience), 0) << d->stderrText();
}
