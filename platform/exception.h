#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Base of the program's error classes: a message plus the class name and the code address that
// the unhandled-error report shows.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message), address_(__builtin_return_address(0)) {}

    virtual const char* className() const noexcept { return "Exception"; }
    const void* address() const noexcept { return address_; }

private:
    const void* address_;
};

} // namespace platform
