#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// The bound on a wait for what must happen: far beyond what a slow or busy machine takes, so only
// a fault reaches it. What a test judges is what the program did or said, never how soon.
inline constexpr std::chrono::seconds Patience{60};

// Asks `probe` again until it answers truthy or the time is up; its last answer.
template <class Probe> auto eventually(Probe probe, std::chrono::milliseconds timeout = Patience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto result = probe();
    while (!result && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = probe();
    }
    return result;
}

} // namespace testsupport
