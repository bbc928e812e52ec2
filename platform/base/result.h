#pragma once

#include <string>
#include <string_view>

namespace platform {

// The outcome of a step of the platform layer: success, or failure with its reason for people.
// The layers above turn a failure into their own error (an exception, an exit status).
struct Result {
    bool ok = true;
    std::string reason; // "<what>: <what went wrong>"; empty on success
    explicit operator bool() const { return ok; }
    static Result failure(std::string_view what, std::string_view why) {
        return Result{false, std::string(what) + ": " + std::string(why)};
    }
};

} // namespace platform
