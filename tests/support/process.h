#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Other processes, for the tests: command lines run by the shell, programs started with this
// process's environment, forked bodies, and their exit statuses (-1 where one did not exit).
namespace testsupport {

// A command line's exit status.
int shell(const std::string& command);

struct ShellOutput {
    int status;
    std::string output; // standard output, and standard error where asked for
};

// A command line's exit status and what it printed (`withErrors`: standard error too).
ShellOutput shellOutput(const std::string& command, bool withErrors = true);

// Starts a program (a path) with this environment; its process id. Throws where it cannot.
pid_t spawn(const std::vector<std::string>& argv);

// Runs `body` in a forked child; its exit status.
int runChild(const std::function<int()>& body);

// Waits for a child; its exit status.
int waitChild(pid_t pid);

} // namespace testsupport
