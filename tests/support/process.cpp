/*
 * Starts child processes and reduces their wait statuses to plain exit codes. start() forks,
 * adjusts the child step by step and executes the program, and spawn() goes through it. Whoever
 * receives a pid has to reap it, for instance with waitChild().
 */
#include "process.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

int exitStatus(int status) {
    // The -1 that system() and pclose() return on failure is tested first, as it is not a wait
    // status to decode.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int shell(const std::string& command) {
    return exitStatus(std::system(command.c_str()));
}

ShellOutput shellOutput(const std::string& command, bool withErrors) {
    std::string output;
    // The redirection is appended to the text, so in "a; b" it applies to b only.
    FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe)
        return {-1, {}};
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    return {exitStatus(::pclose(pipe)), output};
}

pid_t start(const Launch& launch) {
    // Points into launch's own strings, and execvp needs the closing null.
    std::vector<char*> argv;
    for (const auto& a : launch.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + launch.argv.at(0));
    if (pid > 0)
        return pid;
    // Has to precede the loop below, or it would wipe the variables just set.
    if (launch.clearEnv)
        ::clearenv();
    for (const auto& [name, value] : launch.env)
        if (value.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    int stream = 0;
    for (int fd : {launch.in, launch.out, launch.err}) {
        if (fd >= 0)
            ::dup2(fd, stream);
        ++stream;
    }
    for (int fd : launch.closed)
        ::close(fd);
    if (launch.umask >= 0)
        ::umask(mode_t(launch.umask));
    if (launch.prepare && !launch.prepare())
        ::_exit(98);
    ::execvp(argv[0], argv.data());
    ::_exit(97);
}

pid_t spawn(const std::vector<std::string>& argv) {
    return start({argv});
}

// _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
// buffers.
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
