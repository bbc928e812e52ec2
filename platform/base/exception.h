#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Base of the program's error classes: a message plus the class name and the code address that
// the unhandled-error report shows. `detail` says why, for the log: the boxes show the message as
// it stands, standard error adds the detail.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, std::string detail = {})
        : std::runtime_error(message), detail_(std::move(detail)),
          address_(__builtin_return_address(0)) {}

    virtual const char* className() const noexcept { return "Exception"; }
    const std::string& detail() const noexcept { return detail_; }
    const void* address() const noexcept { return address_; }

private:
    std::string detail_;
    const void* address_;
};

} // namespace platform
