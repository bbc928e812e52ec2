#pragma once

// Who is at the other end of a local socket, and whether that account may use a profile
// directory: both ends of the status channel check the other with it.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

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

} // namespace platform::instance
