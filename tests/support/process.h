#pragma once

#include <functional>
#include <map>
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

// How a test starts a program, the one way they all do: what it runs, its environment, its
// standard streams, and what the child does last before it runs it (becomes another account,
// lowers a limit).
struct Launch {
    std::vector<std::string> argv = {}; // the program (a path, or a name on the PATH) first
    std::map<std::string, std::string> env = {}; // added to this process's; an empty value unsets
    bool clearEnv = false;                       // start from an empty environment instead
    int in = -1, out = -1, err = -1;             // standard streams; -1: this process's own
    std::vector<int> closed = {};                // closed in the child, after the streams are set
    int umask = -1;                              // where >= 0
    std::function<bool()> prepare = {};          // in the child, last; false ends it with status 98
};

// Starts the program; its process id (waitChild waits for it). Throws where it cannot fork; a
// program that cannot be run ends with status 97.
pid_t start(const Launch& launch);

// Starts a program with this environment; its process id.
pid_t spawn(const std::vector<std::string>& argv);

// Runs `body` in a forked child; its exit status.
int runChild(const std::function<int()>& body);

// Waits for a child; its exit status.
int waitChild(pid_t pid);

} // namespace testsupport
