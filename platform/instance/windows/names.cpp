/*
 * Turns a profile directory into a fixed-length window name, so that different spellings of one
 * path lead to the same driver.
 */
#include "names.h"

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace platform::instance::windows {

std::string instanceName(const std::string& directory) {
    std::string path = directory;
    if (path.empty()) {
        char system[MAX_PATH] = "";
        ::GetWindowsDirectoryA(system, MAX_PATH);
        path = system;
    }
    char full[MAX_PATH] = "";
    if (::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr) > 0)
        path = full;
    // Stops at three characters: "C:\" keeps its root, while "C:\POS\" hashes as "C:\POS".
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (char c : path) {
        // Folding slashes and case before hashing gives "c:/pos" and "C:\POS" one name.
        hash ^= std::uint8_t(std::toupper(static_cast<unsigned char>(c == '/' ? '\\' : c)));
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("TilloraSound-") + hex;
}

} // namespace platform::instance::windows
