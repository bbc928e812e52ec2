#pragma once

#include <string>
#include <string_view>

// What the system-independent part of the profile service asks of each system's backend
// (linux/profile_file.cpp, windows/profile_windows.cpp). Each backend also defines
// the Service's state, and so its constructor and destructor.
namespace platform::profile::os {

// The directory of bare names when none is configured or set in the environment.
std::string builtInDirectory();
// The directory of bare names: the configured one, else TILLORA_PROFILE_DIR, else the built-in
// one (profile_directory.cpp).
std::string chosenDirectory(std::string configured);

// The characters that end a directory's name in a path (a name with one is a path, not a bare
// name), and the one that joins a directory and a name.
std::string_view pathSeparators();
char separator();

} // namespace platform::profile::os
