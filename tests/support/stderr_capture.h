#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

namespace testsupport {

// Captures what this process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) { ::dup2(::fileno(file_), 2); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture() {
        ::dup2(saved_, 2);
        ::close(saved_);
        std::fclose(file_);
    }
    // What was written so far; capturing goes on.
    std::string peek() {
        std::fflush(stderr);
        std::string s;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            s.append(buffer, std::size_t(n));
            at += n;
        }
        return s;
    }
    // What was written so far; capturing ends.
    std::string text() {
        ::dup2(saved_, 2);
        std::rewind(file_);
        std::string s;
        for (int ch; (ch = std::fgetc(file_)) != EOF;)
            s += char(ch);
        return s;
    }

private:
    std::FILE* file_;
    int saved_;
};

} // namespace testsupport
