#include "session_bus.h"

#include "platform/base/diagnostics.h"
#include "platform/instance/linux/local_socket.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <tuple>
#include <unistd.h>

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

// Whether `received` holds a whole reply (a method return or an error) after any signals.
bool holdsReply(std::string_view received) {
    while (received.size() >= 16) {
        const std::size_t length = aligned8(16 + number(received, 12)) + number(received, 4);
        if (received.size() < length)
            return false;
        if (received[1] == 2 || received[1] == 3)
            return true;
        received.remove_prefix(length);
    }
    return false;
}

// The bus's Hello call, the first a client makes once it is let in: method call, serial 1, no
// body, little-endian; four header fields of one string each.
std::string helloCall() {
    std::string fields;
    for (auto [code, type, value] :
         {std::tuple{1, 'o', "/org/freedesktop/DBus"}, std::tuple{6, 's', "org.freedesktop.DBus"},
          std::tuple{2, 's', "org.freedesktop.DBus"}, std::tuple{3, 's', "Hello"}}) {
        fields.resize(aligned8(fields.size()), '\0');
        const std::string_view text = value;
        fields += {char(code), 1, type, 0};
        for (int i = 0; i < 4; ++i)
            fields += char(text.size() >> (8 * i) & 0xff);
        fields += text;
        fields += '\0';
    }
    std::string call = {'l', 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        call += char(fields.size() >> (8 * i) & 0xff);
    call += fields;
    call.resize(aligned8(call.size()), '\0');
    return call;
}

// Whether the bus on `fd` lets us in and answers Hello within `bound`. A bus that refuses us
// answers all the same: Qt learns that at once.
bool answersHandshake(int fd, std::chrono::milliseconds bound) {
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
        return false;
    if (!auth->starts_with("OK "))
        return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return bool(instance::ask(fd, "BEGIN\r\n" + helloCall(), left, holdsReply, 1 << 16));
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
                if (answersHandshake(connected->get(), bound))
                    return true;
                wedged = true; // no answer in time (or none at all): no bus to use
            }
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return !wedged; // a bus that is not there at all Qt finds out about at once
}

namespace {

constexpr auto LookEvery = std::chrono::seconds(5);
constexpr auto LookBound = std::chrono::milliseconds(500); // an exit waits at most this

struct Search {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::string found;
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
                s.found = address;
                say("the session bus (" + address +
                        ") answers again: desktop notifications use it; the tray and the screen "
                        "reader bridge keep what they took at start until the driver starts again",
                    Priority::Notice);
                return;
            }
        }
    });
}

std::string busFoundAgain() {
    Search& s = search();
    std::lock_guard lock(s.mutex);
    return s.found;
}

} // namespace platform
