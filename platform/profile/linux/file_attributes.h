#pragma once

#include "platform/profile/profile.h"

#include <sys/stat.h>

// What a profile file's replacement takes over from the file it replaces (used by
// profile_file.cpp only): the owner where the writer may set it, the group, the read and write
// bits, and the access control list with the other security attributes. Set-ID and execute bits
// and file capabilities are never carried over: a peer may have planted them.
namespace platform::profile::fs {

struct Carried {
    bool owner = false; // the old owner kept (else the writer owns the new file)
    bool group = false;
    bool attributes = false; // every ACL and security attribute the old file had
};

// Gives `to` (a new file of ours) what the file `from` (open, with status `old`) has. What could
// not be carried is false in the answer; the caller decides what a missing one costs. The mode
// is set after this (an ACL's mask then follows the group bits).
Carried carryOver(int from, const struct stat& old, int to);

} // namespace platform::profile::fs
