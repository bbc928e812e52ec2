#pragma once

#include <cstdlib>

// A property a fuzz target holds its input to: where it fails, the target aborts, and libFuzzer
// keeps the input that broke it.
namespace fuzzing {

inline void check(bool holds) {
    if (!holds)
        std::abort();
}

} // namespace fuzzing
