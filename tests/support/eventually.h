#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Asks `probe` again until it answers truthy or the time is up; its last answer.
template <class Probe>
auto eventually(Probe probe, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto result = probe();
    while (!result && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = probe();
    }
    return result;
}

} // namespace testsupport
