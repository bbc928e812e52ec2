#pragma once

#include <string>
#include <string_view>

// What the system-independent part of the profile service asks of each system's backend
// (profile_file.cpp on Linux, windows/profile_windows.cpp on Windows). Each backend also defines
// the Service's state, and so its constructor and destructor.
namespace platform::profile::os {

// The directory of bare names when none is configured or set in the environment.
std::string builtInDirectory();
// The directory of bare names: the configured one, else TILLORA_PROFILE_DIR, else the built-in
// one (profile_directory.cpp).
std::string chosenDirectory(std::string configured);

#ifdef _WIN32
inline constexpr std::string_view PathSeparators = "/\\";
inline constexpr char Separator = '\\';
#else
inline constexpr std::string_view PathSeparators = "/";
inline constexpr char Separator = '/';
#endif

} // namespace platform::profile::os
