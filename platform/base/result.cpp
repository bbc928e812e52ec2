/*
 * Builds failures from system error numbers, keeping both the number and strerror's wording.
 */
#include "result.h"

#include <cerrno>
#include <cstring>

namespace platform {

Result Result::fromError(std::string_view what, int error) {
    return failure(what, std::strerror(error), error);
}

Result Result::fromErrno(std::string_view what) {
    return fromError(what, errno);
}

} // namespace platform
