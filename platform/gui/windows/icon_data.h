#pragma once

#include "win32.h"

#include "platform/gui/icons.h"

namespace platform {

struct TIcon::Data {
    HICON icon;  // the large size (SM_CXICON): window lists, Alt+Tab
    HICON small; // the size the system asks for in captions and the tray (SM_CXSMICON)
    // Both shared (loaded from the program's resources once): never destroyed.
};

} // namespace platform
