#pragma once

// Where a driver keeps its single-instance lock and socket: the user's private runtime directory
// ($XDG_RUNTIME_DIR, else /run/user/UID, else ~/.cache/tillora-sound, each checked to be ours and
// closed to others), and the key that names a profile directory there.
#include "platform/base/result.h"

#include <string>

namespace platform::instance {

// The user's private runtime directory, created where needed; a failure says why it is unsafe.
Opened<std::string> runtimeDirectory();

// The key of a profile directory: its canonical path ("/dir", "/dir/" and a linked path are one
// directory), hashed.
std::string directoryKey(const std::string& directory);

} // namespace platform::instance
