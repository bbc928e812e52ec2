#include "result.h"

#include <cerrno>
#include <cstring>

namespace platform {

Result Result::fromErrno(std::string_view what) {
    const int error = errno;
    return failure(what, std::strerror(error), error);
}

} // namespace platform
