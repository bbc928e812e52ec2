/*
 * Runs test code under other user ids and manages real system accounts for it through the useradd
 * family of commands. The change of user is made by becomeUser, meant for a child process, so that
 * the test itself stays root and can still kill processes and delete accounts. A SharedGroup owns
 * its accounts: the references it hands out end with it.
 */
#include "accounts.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

int run(const std::string& command) {
    return shell(command + " >/dev/null 2>&1");
}

} // namespace

Account outsider() {
    return Account{"nobody", 65534, 65534, {}, "/nonexistent"};
}

// The user id goes last, because setting the groups needs the root rights that setuid gives up.
// After a false result the process may be half changed and must not carry on.
bool becomeUser(const Account& who) {
    return ::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setgid(who.gid) == 0 &&
           ::setuid(who.uid) == 0;
}

int runAs(const Account& who, const std::function<int()>& body) {
    // 99 marks a failed change of user, apart from the body's own results.
    return runChild([&] { return becomeUser(who) ? body() : 99; });
}

pid_t spawnAs(const Account& who, const std::vector<std::string>& argv) {
    Launch launch{argv};
    launch.prepare = [&who] { return becomeUser(who); };
    return start(launch);
}

Holder::Holder(const Account& who, const std::function<bool()>& take) {
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // take runs after the change of user, so what it takes is held as that user. The byte is
        // sent only afterwards, which keeps the constructor waiting until the outcome is known.
        const char ok = becomeUser(who) && take() ? 1 : 0;
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    taken_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    ::close(ready[1]);
}

Holder::~Holder() {
    // pid_ is -1 when no child was made, and kill with -1 would signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitChild(pid_);
    }
}

bool SharedGroup::available() {
    return ::geteuid() == 0 && ::access("/usr/sbin/useradd", X_OK) == 0;
}

SharedGroup::SharedGroup(std::string group, const std::vector<std::string>& users,
                         const std::string& homes, bool primary)
    : group_(std::move(group)) {
    // Users go before the group, since groupdel refuses a group that is still some user's primary
    // one.
    for (const auto& user : users)
        run("userdel " + user); // left by an earlier run that was killed
    run("groupdel " + group_);
    if (run("groupadd " + group_) != 0)
        throw std::runtime_error("groupadd " + group_ + " failed");
    gid_ = ::getgrnam(group_.c_str())->gr_gid;
    for (const auto& user : users) {
        const std::string home = homes + "/" + user;
        const std::string groupOption = primary ? " -g " + group_ : " -G " + group_;
        if (run("useradd -M -N -s /bin/sh -d " + home + groupOption + " " + user) != 0)
            throw std::runtime_error("useradd " + user + " failed");
        const passwd* pw = ::getpwnam(user.c_str());
        Account a{user, pw->pw_uid, pw->pw_gid, {}, home};
        // becomeUser sets exactly the groups listed here, so the membership must be recorded as
        // well as created.
        if (!primary)
            a.groups.push_back(gid_);
        std::filesystem::create_directories(home);
        [[maybe_unused]] int rc = ::chown(home.c_str(), a.uid, a.gid);
        ::chmod(home.c_str(), 0700);
        accounts_[user] = a;
    }
}

SharedGroup::~SharedGroup() {
    for (const auto& [user, account] : accounts_) {
        // userdel refuses a user who still has running processes.
        run("pkill -KILL -u " + user);
        run("userdel " + user);
    }
    run("groupdel " + group_);
}

} // namespace testsupport
