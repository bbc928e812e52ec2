// The profile-file service on Windows is the system's own: GetPrivateProfileStringA and
// WritePrivateProfileStringA, which the point-of-sale program uses too, so both see one file and
// one set of rules. Unless a profile directory is configured, the file is the bare name's: in the
// Windows directory.
#include "platform/base/config.h"
#include "platform/base/os.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_os.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace platform::profile {
namespace {

// The account this program runs as, as an administrator names it ("SHOP\\cashier").
std::string accountName() {
    char user[257] = {};
    DWORD size = sizeof user;
    if (!::GetUserNameA(user, &size))
        return "of this program";
    const char* domain = std::getenv("USERDOMAIN");
    return domain && *domain ? std::string(domain) + "\\" + user : std::string(user);
}

// What to do about a write the system refused to this account: the file's read-only mark, or the
// account's rights (the Windows directory lets its users read only; the installer grants them
// Modify on the file, by the Users group's SID, which every language of Windows knows).
std::string deniedMend(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return path + " is marked read-only; clear the mark: attrib -r \"" + path + "\"";
    return "The account " + accountName() + " may not write " + path +
           "; run the installer again, or, as an administrator: icacls \"" + path +
           "\" /grant *S-1-5-32-545:M";
}

std::string windowsDirectory() {
    char path[MAX_PATH] = {};
    const UINT n = ::GetWindowsDirectoryA(path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string("C:\\WINDOWS");
}

std::string terminated(std::string_view s) {
    return std::string(s);
}

} // namespace

std::string os::builtInDirectory() {
    const std::string builtIn = config::defaultProfileDirectory();
    return builtIn.empty() ? windowsDirectory() : builtIn;
}

std::string_view os::pathSeparators() {
    return "/\\";
}

char os::separator() {
    return '\\';
}

// The system keeps whatever state its profile functions need.
struct Service::State {};

Service::Service(std::string directory)
    : directory_(os::chosenDirectory(std::move(directory))), state_(std::make_unique<State>()) {}

Service::~Service() = default;

std::string Service::getString(std::string_view section, std::string_view key,
                               std::string_view defaultValue, std::string_view fileName,
                               std::size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    std::vector<char> buffer(std::min(bufferSize, MaxValueLength + 1));
    const DWORD n = ::GetPrivateProfileStringA(terminated(section).c_str(), terminated(key).c_str(),
                                               terminated(defaultValue).c_str(), buffer.data(),
                                               DWORD(buffer.size()), resolve(fileName).c_str());
    return std::string(buffer.data(), n);
}

Result Service::writeString(std::string_view section, std::string_view key, std::string_view value,
                            std::string_view fileName) {
    const std::string path = resolve(fileName);
    if (Result checked = checkWritable(section, key, value); !checked)
        return Result::failure(path, checked.reason);
    if (::WritePrivateProfileStringA(terminated(section).c_str(), terminated(key).c_str(),
                                     terminated(value).c_str(), path.c_str()))
        return {};
    const DWORD error = ::GetLastError();
    Result refused = Result::failure(path, platform::os::lastErrorText(), int(error));
    // Another program holding the file (an antivirus, a backup, the point-of-sale program saving
    // its own settings) or a share not mapped yet lets go by itself; a read-only file or one the
    // account has no right to does not.
    refused.transient = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                        error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH;
    if (error == ERROR_ACCESS_DENIED)
        refused.reason += ". " + deniedMend(path);
    return refused;
}

Result Service::usable(std::string_view fileName) {
    const std::string path = resolve(fileName);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Result::failure(path, "not a regular file");
    return {};
}

std::string Service::shadowCopyNotice(std::string_view fileName) {
    const std::string path = resolve(fileName);
    const char* local = std::getenv("LOCALAPPDATA");
    // The copy's path is the file's without its drive, under the account's VirtualStore.
    if (!local || !*local || path.size() < 3 || path[1] != ':' || path[2] != '\\')
        return {};
    const std::string copy = std::string(local) + "\\VirtualStore\\" + path.substr(3);
    const DWORD attributes = ::GetFileAttributesA(copy.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return "32-bit programs of this account read " + copy + ", not " + path +
           ": Windows keeps that copy for them since a write of theirs there was refused. Compare "
           "the two, keep what matters in " +
           path + ", then delete the copy";
}

bool Service::exists(std::string_view fileName) {
    const DWORD attributes = ::GetFileAttributesA(resolve(fileName).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows has no per-process descriptor limit worth raising.
void Service::reserveDescriptors() {}
// The system's profile functions leave no temporaries of ours.
void Service::removeStaleTemporaries(std::string_view) {}
Result Service::raiseDescriptorLimit() {
    return {};
}

} // namespace platform::profile
