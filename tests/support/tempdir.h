/*
 * Gives a test files and settings of its own: a fresh directory, whole-file reading and writing,
 * and a profile directory variable that is put back afterwards. A TempDir must outlive whatever
 * uses paths inside it, because its destructor removes the tree.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// A private directory, removed with everything in it when the test ends.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tillora-test-XXXXXX");
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away write permission here, and without it the entries could not
        // be removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Points the profile directory at `dir` for the life of the object.
class ProfileDirOverride {
public:
    explicit ProfileDirOverride(const std::filesystem::path& dir) {
        if (const char* old = std::getenv("TILLORA_PROFILE_DIR"))
            old_ = old, hadOld_ = true;
        ::setenv("TILLORA_PROFILE_DIR", dir.c_str(), 1);
    }
    ~ProfileDirOverride() {
        // A variable that was set but empty is restored as empty, not unset.
        if (hadOld_)
            ::setenv("TILLORA_PROFILE_DIR", old_.c_str(), 1);
        else
            ::unsetenv("TILLORA_PROFILE_DIR");
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

} // namespace testsupport
