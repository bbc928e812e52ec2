/*
 * Runs a program as a child process, collects its standard error in a temporary file, and lets a
 * test wait for a line in that file, for the process to end or for a status command to answer. The
 * constructor fills a Launch and passes it to start(); with stampLines the child writes into a
 * pipe instead, and a reader thread copies the bytes to the same file while noting when they came.
 * The waits poll every 10 ms against a steady-clock deadline. Once exited_ is set the child has
 * been reaped, and its pid is not signalled or waited for again.
 */
#include "driver_process.h"
#include "process.h"
#include "programs.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

DriverProcess::DriverProcess(const Options& options, const std::vector<std::string>& args)
    : profileDir_(options.profileDir) {
    char name[] = "/tmp/tillora-driver-stderr-XXXXXX";
    // mkstemp fills in the X's of the array in place and creates the file with mode 0600; the
    // fchmod opens it to other accounts as well.
    int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    ::fchmod(fd, 0666);
    errFile_ = name;
    int fds[2] = {-1, -1};
    // Close-on-exec leaves the child only the copy that dup2 makes as its standard error, so no
    // stray write end outlives it there.
    if (options.stampLines && ::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    started_ = std::chrono::steady_clock::now();
    Launch launch;
    launch.argv = {options.program.empty() ? program("tillora-sound") : options.program};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.clearEnv = options.onlyEnv;
    // An empty value makes start() unset the variable, which keeps the tester's own display out of
    // the child.
    launch.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    if (!options.profileDir.empty())
        launch.env["TILLORA_PROFILE_DIR"] = options.profileDir;
    if (!options.speaker.empty())
        launch.env["TILLORA_SPEAKER"] = options.speaker;
    if (options.user)
        launch.env["HOME"] = options.user->home;
    // Applied after the settings above, so a test's entry replaces them, and an empty one removes
    // the variable.
    for (const auto& [key, value] : options.env)
        launch.env[key] = value;
    // The value is device:inode of the error file, so device 5 and inode 131 give "5:131".
    if (struct stat st{}; options.journal && ::fstat(fd, &st) == 0)
        launch.env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    launch.in = launch.out = devnull;
    launch.err = options.stampLines ? fds[1] : fd;
    launch.umask = options.umask;
    // Runs in the forked child just before the exec; returning false ends that child instead of
    // running the program under the wrong account.
    launch.prepare = [&options] {
        if (options.unprivileged && ::geteuid() == 0 && !becomeUser(outsider()))
            return false;
        return !options.user || becomeUser(*options.user);
    };
    pid_ = start(launch);
    ::close(devnull);
    // The parent's write end has to be closed, or read() would never report the end of the pipe
    // and the destructor's join would hang.
    if (options.stampLines) {
        ::close(fds[1]);
        // Set before the thread starts, because the reader uses it without the lock; the thread
        // gets its own dup of the file since the constructor closes fd.
        pipe_ = fds[0];
        // Copies each line into the file, noting when it came.
        reader_ = std::thread([this, out = ::dup(fd)] {
            std::string pending;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(pipe_, buffer, sizeof buffer)) > 0) {
                // One time per read: all lines completed by the same chunk share it.
                const auto now = std::chrono::steady_clock::now();
                [[maybe_unused]] auto written = ::write(out, buffer, std::size_t(n));
                // Holds an unfinished line over to the next read: "ab\ncd" then "ef\n" yields "ab"
                // with the first time and "cdef" with the second.
                pending.append(buffer, std::size_t(n));
                std::lock_guard lock(mutex_);
                for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
                    stamped_.push_back({now, pending.substr(0, at)});
                    pending.erase(0, at + 1);
                }
            }
            ::close(out);
        });
    }
    ::close(fd);
}

DriverProcess::~DriverProcess() {
    // The kill comes before the join, since the reader only stops when the pipe ends.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable())
        reader_.join(); // the pipe ends with the process
    if (pipe_ >= 0)
        ::close(pipe_);
    ::unlink(errFile_.c_str());
}

std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>>
DriverProcess::stampedLines() const {
    // Returns a copy made under the lock, as the reader may still be appending.
    std::lock_guard lock(mutex_);
    return stamped_;
}

std::string DriverProcess::stderrText() const {
    std::ifstream in(errFile_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A last line without its newline is returned too, so it may be one still being written.
std::vector<std::string> DriverProcess::stderrLines() const {
    std::vector<std::string> lines;
    std::istringstream in(stderrText());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::optional<std::string> DriverProcess::waitForLine(const std::regex& pattern,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t fromLine) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checks at least once, even with a timeout of zero; each round rereads the whole file.
    do {
        const auto lines = stderrLines();
        for (std::size_t i = fromLine; i < lines.size(); ++i)
            if (std::regex_search(lines[i], pattern))
                return lines[i];
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<int> DriverProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. The result is kept, so later calls answer
        // without waiting: exit 3 gives 3 each time, a signal death gives nullopt.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status_ < 0)
        return std::nullopt;
    return status_;
}

bool DriverProcess::waitUntilServing(std::chrono::milliseconds timeout) {
    const std::string status = (profileDir_.empty() ? "" : "TILLORA_PROFILE_DIR=" + profileDir_) +
                               " " + program("tillora-ctl") + " status >/dev/null 2>&1";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // 0: serves and would be heard; 4: serves, not heard
    for (int answer = shell(status); answer != 0 && answer != 4; answer = shell(status)) {
        // The optional is true for any exit status, 0 included, so a driver that has exited ends
        // the wait early.
        if (std::chrono::steady_clock::now() >= deadline || waitExit(std::chrono::milliseconds(0)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void DriverProcess::signal(int sig) {
    if (!exited_)
        ::kill(pid_, sig);
}

std::vector<ToneLine> toneLines(const std::vector<std::string>& lines) {
    static const std::regex tone(R"(^speaker: (\d+\.\d{3}) tone (off|\d+\.\d)$)");
    std::vector<ToneLine> out;
    for (const auto& line : lines) {
        std::smatch m;
        if (!std::regex_match(line, m, tone))
            continue;
        // The gap is measured from the last kept entry: changes at 10.0, 10.2 and 10.8 ms leave
        // those at 10.2 and 10.8.
        const ToneLine t{std::stod(m[1]), m[2] == "off" ? 0.0 : std::stod(m[2])};
        // Switching the gate back on briefly restarts the previous divisor until the setter
        // loads the new one: a change overtaken within half a millisecond was never heard.
        if (!out.empty() && t.ms - out.back().ms < 0.5)
            out.back() = t;
        else
            out.push_back(t);
    }
    return out;
}

void replaceFile(const std::string& path, const std::string& content) {
    const std::string temp = path + ".new";
    // The temporary stream is flushed and closed at the end of this statement, before the rename
    // puts the full content in place.
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << content;
    std::rename(temp.c_str(), path.c_str());
}

} // namespace testsupport
