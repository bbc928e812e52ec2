#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The outcome of a step of the platform layer: success, or failure with its reason for people.
// The layers above turn a failure into their own error (an exception, an exit status).
struct Result {
    bool ok = true;
    std::string reason; // "<what>: <what went wrong>"; empty on success
    // The failure may pass by itself (out of descriptors, a peer's link or FIFO in the way, a
    // directory not mounted yet): worth trying again later.
    bool transient = false;
    // The system's error number behind the failure (errno), where one is; 0 otherwise. Callers
    // that act on the kind of failure (a missing file, a refused rename) look here.
    int error = 0;
    explicit operator bool() const { return ok; }
    static Result failure(std::string_view what, std::string_view why, int error = 0) {
        return Result{false, std::string(what) + ": " + std::string(why), false, error};
    }
    // A failure whose reason says it all (the caller names what it concerns).
    static Result failure(std::string_view why) { return Result{false, std::string(why)}; }
    // A failure with a system error number, and its text as the reason.
    static Result fromError(std::string_view what, int error);
    // A failure of the system call just made: errno.
    static Result fromErrno(std::string_view what);
};

// Something opened, or the reason it could not be.
template <class T> struct Opened {
    std::unique_ptr<T> value;
    Result result; // a failure where value is null
    template <class U> Opened(std::unique_ptr<U> opened) : value(std::move(opened)) {}
    Opened(Result failed) : result(std::move(failed)) {}
    explicit operator bool() const { return value != nullptr; }
    T* operator->() const { return value.get(); }
    T& operator*() const { return *value; }
};

} // namespace platform
