#pragma once

// Local (Unix domain) sockets for the single instance and the status channel: by path, or by
// abstract name with a leading '@'. Every connection is non-blocking and every wait bounded: a
// peer that does not answer costs a bounded moment, never a hang.
#include "platform/base/linux/fd.h"
#include "platform/base/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::instance {

// A socket of ours, closed when it goes (unless released).
using Socket = Fd;

// Connects without blocking; a failure's error says why (ECONNREFUSED: nobody listens; EAGAIN:
// the listener's queue is full, which is as good as nobody).
Opened<Socket> connectTo(const std::string& address);

// Listens, non-blocking.
Opened<Socket> listenOn(const std::string& address);

// The first line of what a peer has sent so far (`received`), without its line end or a CR
// before it. Both ends of a channel frame what they read with it: a question to a driver holds
// fewer than MaxQuestion bytes, an answer fewer than MaxAnswer.
inline constexpr std::size_t MaxQuestion = 256;
inline constexpr std::size_t MaxAnswer = 4096;
struct FirstLine {
    enum State { Partial, Whole, TooLong } state; // TooLong: `limit` bytes came without a line end
    std::string text;                             // where Whole
};
FirstLine firstLine(std::string_view received, std::size_t limit);

// Writes a question and reads until `whole` takes what came so far for a whole answer, within
// `timeout` and at most `limit` bytes: what came, or why it is not whole.
Opened<std::string> ask(int fd, std::string_view question, std::chrono::milliseconds timeout,
                        const std::function<bool(std::string_view)>& whole, std::size_t limit);

// Writes a question (one line) and reads one line of answer within `timeout`: the line, or why
// there is none.
Opened<std::string> askLine(int fd, std::string_view question, std::chrono::milliseconds timeout);

} // namespace platform::instance
