#pragma once

#include "platform/base/result.h"
#include "platform/instance/status.h"
#include "status_directory.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// How the drivers and the control tool find each other, with access control on both ends.
//
// Single instance: one driver per user and profile directory. It holds a lock on a file in the
// user's private runtime directory ($XDG_RUNTIME_DIR, else /run/user/UID, else a 0700
// /tmp/tillora-sound-UID checked to be ours) and listens on a socket beside it, through which a
// later start asks it to show its dialog. Nobody but the user can reach either, so no other
// account can take the name first or flood it.
//
// Status: each driver also listens on a socket in the profile directory's status directory
// (status_directory.h), which only the accounts that may use the profile directory can enter.
// Both ends check the other's credentials all the same: a driver answers only accounts that may
// use the profile directory (its owner, its group, root, the driver's own user), and the control
// tool believes only such a driver.
//
// Every connection is non-blocking and every wait bounded: a peer that does not answer costs a
// bounded moment, never a hang.
namespace platform::instance {

// The other end of a connected local socket.
struct Peer {
    pid_t pid = -1;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    std::vector<gid_t> groups; // supplementary groups, where the kernel tells them
};
std::optional<Peer> peerOf(int fd);

// Who may use a profile directory: its owner, members of its group where the group may write
// it, anyone where anyone may, root, and this process's own user.
class DirectoryAccess {
public:
    explicit DirectoryAccess(const std::string& directory);
    bool allows(const Peer& peer) const;

private:
    bool known_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    bool groupMayWrite_ = false;
    bool anyoneMayWrite_ = false;
};

// The key of a profile directory: its canonical path ("/dir", "/dir/" and a linked path are one
// directory), hashed.
std::string directoryKey(const std::string& directory);

// The user's private runtime directory, created where needed; a failure says why it is unsafe.
Result runtimeDirectory(std::string& path);

// Connects to a socket by path, or by abstract name with a leading '@', without blocking: -1
// when nobody listens or the listener's queue is full.
int connectTo(const std::string& address);

// The first line of what a peer has sent so far (`received`), without its line end or a CR
// before it. Both ends of a channel frame what they read with it: a question to a driver holds
// fewer than MaxQuestion bytes, an answer fewer than MaxAnswer.
inline constexpr std::size_t MaxQuestion = 256;
inline constexpr std::size_t MaxAnswer = 4096;
struct FirstLine {
    enum State { Partial, Whole, TooLong } state; // TooLong: `limit` bytes came without a line end
    std::string text;                             // where Whole
};
FirstLine firstLine(std::string_view received, std::size_t limit);

// Writes a question (one line) and reads one line of answer within `timeout`.
std::optional<std::string> askLine(int fd, std::string_view question,
                                   std::chrono::milliseconds timeout);

// Listens on a path or an abstract name ('@'), non-blocking: the socket in `fd`.
Result listenOn(const std::string& address, int& fd);

} // namespace platform::instance
