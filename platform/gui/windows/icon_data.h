#pragma once

#include "win32.h"

#include "platform/gui/icons.h"

namespace platform {

struct TIcon::Data {
    HICON icon; // shared (LoadIcon): never destroyed
};

} // namespace platform
