#include "session_bus.h"

#include "platform/base/diagnostics.h"
#include "platform/instance/linux/local_socket.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// One entry's local socket in the form connectTo takes (a path, or "@" and an abstract name);
// empty where the entry is of another kind.
std::string socketOf(std::string_view entry) {
    if (!entry.starts_with("unix:"))
        return {};
    for (auto [key, prefix] : {std::pair{"path=", ""}, std::pair{"abstract=", "@"}}) {
        const auto at = entry.find(key);
        if (at == std::string_view::npos)
            continue;
        const auto from = at + std::string_view(key).size();
        return prefix + std::string(entry.substr(from, entry.find(',', from) - from));
    }
    return {};
}

// A D-Bus message's 32-bit number at `at`, in the message's byte order.
std::uint32_t number(std::string_view m, std::size_t at) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(m[at + std::size_t(m[0] == 'B' ? i : 3 - i)]);
        n = n << 8 | byte;
    }
    return n;
}

constexpr std::size_t aligned8(std::size_t n) {
    return (n + 7) & ~std::size_t(7);
}

// The whole replies (method returns and errors) at the start of `received`, signals passed over:
// where each begins.
std::vector<std::size_t> replies(std::string_view received) {
    std::vector<std::size_t> found;
    for (std::size_t at = 0; received.size() - at >= 16;) {
        const std::string_view m = received.substr(at);
        const std::size_t length = aligned8(16 + number(m, 12)) + number(m, 4);
        if (m.size() < length)
            break;
        if (m[1] == 2 || m[1] == 3)
            found.push_back(at);
        at += length;
    }
    return found;
}

// A method call without arguments, little-endian: four header fields of one string each.
std::string methodCall(char serial, const char* destination, const char* path,
                       const char* interface, const char* member) {
    std::string fields;
    for (auto [code, type, value] : {std::tuple{1, 'o', path}, std::tuple{6, 's', destination},
                                     std::tuple{2, 's', interface}, std::tuple{3, 's', member}}) {
        fields.resize(aligned8(fields.size()), '\0');
        const std::string_view text = value;
        fields += {char(code), 1, type, 0};
        for (int i = 0; i < 4; ++i)
            fields += char(text.size() >> (8 * i) & 0xff);
        fields += text;
        fields += '\0';
    }
    std::string call = {'l', 1, 0, 1, 0, 0, 0, 0, serial, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        call += char(fields.size() >> (8 * i) & 0xff);
    call += fields;
    call.resize(aligned8(call.size()), '\0');
    return call;
}

// The bus's Hello call, the first a client makes once it is let in.
std::string helloCall() {
    return methodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "Hello");
}

// Lets us in on `fd` and sends Hello, then `more` (calls of serials 2 on): what came back once
// Hello and each of `more` were answered, within `bound`; nullopt where the bus did not let us in
// (a bus that refuses us gives an empty answer: it answers all the same, and Qt learns that at
// once).
std::optional<std::string> handshake(int fd, std::chrono::milliseconds bound,
                                     const std::vector<std::string>& more = {}) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The handshake's first step: a zero byte, then AUTH EXTERNAL with our uid's digits in hex.
    std::string hex;
    for (unsigned char c : std::to_string(::getuid())) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const auto auth =
        instance::askLine(fd, std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n", bound);
    if (!auth)
        return std::nullopt;
    if (!auth->starts_with("OK "))
        return std::string();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::string calls = "BEGIN\r\n" + helloCall();
    for (const std::string& call : more)
        calls += call;
    const auto all = [n = more.size() + 1](std::string_view received) {
        return replies(received).size() >= n;
    };
    auto answer = instance::ask(fd, calls, left, all, 1 << 16);
    if (!answer)
        return std::nullopt;
    return std::move(*answer.value);
}

// The string a method return carries first, where it does.
std::string firstString(std::string_view m) {
    if (m.size() < 16 || m[1] != 2)
        return {};
    const std::size_t body = aligned8(16 + number(m, 12));
    if (m.size() < body + 4)
        return {};
    const std::uint32_t n = number(m, body); // the text's length, then the text and a zero
    if (m.size() < body + 4 + n)
        return {};
    return std::string(m.substr(body + 4, n));
}

} // namespace

bool sessionBusAnswers(const std::string& address, std::chrono::milliseconds bound) {
    std::string_view rest = address;
    bool wedged = false;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        if (const std::string socket = socketOf(rest.substr(0, end)); !socket.empty()) {
            auto connected = instance::connectTo(socket);
            // a full queue holds a blocking connect as long as a silent bus holds the answer
            if (!connected && connected.result.error == EAGAIN)
                wedged = true;
            else if (connected) {
                if (handshake(connected->get(), bound))
                    return true;
                wedged = true; // no answer in time (or none at all): no bus to use
            }
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return !wedged; // a bus that is not there at all Qt finds out about at once
}

std::string accessibilityBusAddress(const std::string& sessionBus,
                                    std::chrono::milliseconds bound) {
    const std::string socket = socketOf(sessionBus.substr(0, sessionBus.find(';')));
    if (socket.empty())
        return {};
    auto connected = instance::connectTo(socket);
    if (!connected)
        return {};
    const auto answer =
        handshake(connected->get(), bound,
                  {methodCall(2, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress")});
    if (!answer)
        return {};
    const auto found = replies(*answer);
    return found.size() < 2 ? std::string()
                            : firstString(std::string_view(*answer).substr(found[1]));
}

namespace {

constexpr auto LookEvery = std::chrono::seconds(5);
constexpr auto LookBound = std::chrono::milliseconds(500); // an exit waits at most this

struct Search {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread thread; // last: stopped and joined before the rest goes
};

Search& search() {
    static Search s;
    return s;
}

} // namespace

void lookAgainForSessionBus(const std::string& address) {
    Search& s = search();
    s.thread = std::jthread([address, &s](std::stop_token stop) {
        std::unique_lock lock(s.mutex);
        while (true) {
            s.wake.wait_for(lock, stop, LookEvery, [] { return false; });
            if (stop.stop_requested())
                return;
            lock.unlock();
            const bool answers = sessionBusAnswers(address, LookBound);
            lock.lock();
            if (answers && !stop.stop_requested()) {
                // Qt's bus users chose at start, and connecting now would wait on the bus from
                // the thread that serves: the driver goes on without it until it starts again.
                say("the session bus (" + address +
                        ") answers again: start the driver again to use it (the tray by "
                        "StatusNotifierItem, the screen reader bridge, notifications)",
                    Priority::Warning);
                return;
            }
        }
    });
}

} // namespace platform
