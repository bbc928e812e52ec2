#include "programs.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// Whether an account that is neither the owner nor in the group may run `file`: every folder
// above it searchable by others, the file readable and runnable by them.
bool othersReach(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH))
        return false;
    for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (::stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (dir == dir.root_path())
            break;
    }
    return true;
}

// The copies of this process, removed when it ends.
class Copies {
public:
    ~Copies() {
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    std::string place(const std::string& relative) {
        std::lock_guard lock(mutex_);
        if (dir_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "tillora-programs-XXXXXX").string();
            if (!::mkdtemp(pattern.data()))
                throw std::runtime_error("no folder for the programs' copies");
            dir_ = pattern;
            fs::permissions(dir_, fs::perms(0755));
        }
        const fs::path target = dir_ / relative;
        if (!fs::exists(target)) {
            for (fs::path d = target.parent_path(); d != dir_; d = d.parent_path())
                fs::create_directories(d), fs::permissions(d, fs::perms(0755));
            fs::copy_file(fs::path(TILLORA_BUILD_DIR) / relative, target);
            fs::permissions(target, fs::perms(0755));
        }
        return target.string();
    }

private:
    std::mutex mutex_;
    fs::path dir_;
};

} // namespace

std::string program(const std::string& relative) {
    const fs::path built = fs::path(TILLORA_BUILD_DIR) / relative;
    if (othersReach(built))
        return built.string();
    static Copies copies;
    // the launcher runs the driver proper beside it
    if (relative == "tillora-sound")
        copies.place("libexec/tillora-sound");
    return copies.place(relative);
}

} // namespace testsupport
