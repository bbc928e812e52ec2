/*
 * Runs other processes through system, popen, posix_spawn and fork, and turns each wait status
 * into an exit code with exitStatus. The shell helpers and runChild wait for their process; spawn
 * returns while it still runs, so its id should go to waitChild, which also reaps it.
 */
#include "process.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {
namespace {

// An exit with code 3 gives 3; death by a signal gives -1, as does the -1 that system and pclose
// return on failure.
int exitStatus(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int shell(const std::string& command) {
    return exitStatus(std::system(command.c_str()));
}

ShellOutput shellOutput(const std::string& command, bool withErrors) {
    std::string output;
    FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe)
        return {-1, {}};
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    return {exitStatus(::pclose(pipe)), output};
}

pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

int runChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    return waitChild(pid);
}

int waitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return exitStatus(status);
}

} // namespace testsupport
