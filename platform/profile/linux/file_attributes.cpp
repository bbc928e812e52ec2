// Carrying a profile file's ownership, rights and security attributes over to its replacement.
#include "file_attributes.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform::profile::fs {
namespace {

// The extended attributes that say who may do what with the file: the POSIX ACL and the
// security modules' labels. Not the file capabilities, which make an executable privileged.
bool isSecurityAttribute(std::string_view name) {
    return name == "system.posix_acl_access" ||
           (name.starts_with("security.") && name != "security.capability");
}

// The names of the file's extended attributes; empty where it has none or the file system keeps
// none (which is then no failure: there is nothing to carry).
bool listAttributes(int fd, std::vector<std::string>& names) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::flistxattr(fd, buffer.data(), buffer.size());
        if (n >= 0) {
            for (std::size_t at = 0; at < std::size_t(n);) {
                const std::string name(buffer.data() + at);
                at += name.size() + 1;
                if (!name.empty())
                    names.push_back(name);
            }
            return true;
        }
        if (errno == ENOTSUP)
            return true;
        if (errno != ERANGE || buffer.size() >= 65536)
            return false;
        buffer.resize(buffer.size() * 4);
    }
}

bool copyAttribute(int from, int to, const std::string& name) {
    std::vector<char> value(256);
    for (;;) {
        const ssize_t n = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (n >= 0)
            return ::fsetxattr(to, name.c_str(), value.data(), std::size_t(n), 0) == 0;
        if (errno == ENODATA)
            return true; // gone meanwhile: nothing to carry
        if (errno != ERANGE || value.size() >= 65536)
            return false;
        value.resize(value.size() * 4);
    }
}

} // namespace

Carried carryOver(int from, const struct stat& old, int to) {
    Carried carried;
    // The owner only where the writer may give it (root, or the owner itself); the group then
    // too, else on its own (a member of it may).
    if (::fchown(to, old.st_uid, old.st_gid) == 0)
        carried.owner = carried.group = true;
    else
        carried.group = ::fchown(to, uid_t(-1), old.st_gid) == 0;
    struct stat now {};
    carried.group = carried.group && ::fstat(to, &now) == 0 && now.st_gid == old.st_gid;
    std::vector<std::string> names;
    carried.attributes = listAttributes(from, names);
    for (const std::string& name : names)
        if (carried.attributes && isSecurityAttribute(name))
            carried.attributes = copyAttribute(from, to, name);
    return carried;
}

} // namespace platform::profile::fs
