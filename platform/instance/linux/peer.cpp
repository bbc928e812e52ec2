/*
 * Reads a connected socket's peer credentials from the kernel and weighs them against the
 * ownership and mode of a directory. The directory is examined once, at construction, so later
 * changes to it do not alter the verdicts of an existing object.
 */
#include "peer.h"

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::instance {

std::optional<Peer> peerOf(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    Peer peer{cred.pid, cred.uid, cred.gid, {}};
    peer.groups.resize(64);
    socklen_t size = socklen_t(peer.groups.size() * sizeof(gid_t));
    // ERANGE means more than 64 groups, and the kernel has then put the needed byte count in
    // `size`: 100 groups give 400 bytes, so the list grows to 100 entries for the second try.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0 &&
        errno == ERANGE) {
        peer.groups.resize(size / sizeof(gid_t));
        size = socklen_t(peer.groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer.groups.data(), &size) != 0)
            size = 0;
    }
    peer.groups.resize(size / sizeof(gid_t));
    return peer;
}

DirectoryAccess::DirectoryAccess(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0)
        return;
    known_ = true;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    groupMayWrite_ = (st.st_mode & S_IWGRP) != 0;
    anyoneMayWrite_ = (st.st_mode & S_IWOTH) != 0;
}

bool DirectoryAccess::allows(const Peer& peer) const {
    if (peer.uid == 0 || peer.uid == ::geteuid())
        return true;
    // If the directory could not be examined, only root and this process's own user get in.
    if (!known_)
        return false;
    if (anyoneMayWrite_ || peer.uid == owner_)
        return true;
    return groupMayWrite_ &&
           (peer.gid == group_ || std::ranges::find(peer.groups, group_) != peer.groups.end());
}

} // namespace platform::instance
