// Our writers' two locks on a profile file, against a peer that holds the turn lock (flock) for
// ever: the commit lock stays ours to take, and only one writer holds it at a time.
#include "platform/profile/linux/lock_memory.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = platform::profile::fs;

fs::OpenFile opened(const std::string& path, int flags) {
    fs::Location where;
    fs::OpenFile file;
    EXPECT_TRUE(fs::locate(path, where));
    EXPECT_TRUE(fs::openRegular(where, flags, file));
    return file;
}

TEST(WriterLocks, APeerHoldingTheTurnLockLeavesTheCommitLockToOneWriterAtATime) {
    testsupport::TempDir dir;
    const std::string path = dir.file("Sonquel.Ini");
    testsupport::writeAll(path, "[Main]\n");
    const int hog = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(hog, LOCK_EX), 0);

    fs::LockMemory first, second; // two writers
    fs::OpenFile a = opened(path, O_RDWR), b = opened(path, O_RDWR);
    EXPECT_FALSE(first.lock(a, LOCK_EX, 20ms, path)) << "the peer holds the turn lock";
    EXPECT_TRUE(first.lockForCommit(a, 20ms, path)) << "but not the commit lock";
    EXPECT_FALSE(second.lockForCommit(b, 20ms, path)) << "one writer at a time";
    a.fd.reset(-1); // the first writer is done
    EXPECT_TRUE(second.lockForCommit(b, 20ms, path));
    ::close(hog);
}

} // namespace
