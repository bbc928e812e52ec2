#pragma once

#include "process.h"

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// Real accounts for tests that need other users: a group and its members, created with groupadd
// and useradd where the test runs as root, and removed again when the test is done.
namespace testsupport {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;             // primary group
    std::vector<gid_t> groups; // supplementary groups
    std::string home;
};

// The account nobody: in no group of ours.
Account outsider();

// Drops this (forked) process to `who`: its groups, its group, then its user. False on failure.
bool becomeUser(const Account& who);

// Runs `body` in a child process as `who`; its exit status (-1 when it died by a signal).
int runAs(const Account& who, const std::function<int()>& body);

// Starts a program as `who`, with this environment; its process id (waitChild waits for it).
pid_t spawnAs(const Account& who, const std::vector<std::string>& argv);

// A process of `who` that takes something (a lock, a name) with `take` and holds it until this
// object goes; taken() says whether `take` succeeded.
class Holder {
public:
    Holder(const Account& who, const std::function<bool()>& take);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool taken() const { return taken_; }

private:
    pid_t pid_ = -1;
    bool taken_ = false;
};

class SharedGroup {
public:
    // Whether accounts can be made here (root, with useradd).
    static bool available();

    // Creates `group` and, for each name, a user with a home under `homes` (mode 0700). With
    // `primary` a user's primary group is `group`, else the group is a supplementary one.
    SharedGroup(std::string group, const std::vector<std::string>& users, const std::string& homes,
                bool primary);
    ~SharedGroup();
    SharedGroup(const SharedGroup&) = delete;
    SharedGroup& operator=(const SharedGroup&) = delete;

    gid_t gid() const { return gid_; }
    const Account& operator[](const std::string& user) const { return accounts_.at(user); }

private:
    std::string group_;
    gid_t gid_ = 0;
    std::map<std::string, Account> accounts_;
};

} // namespace testsupport
