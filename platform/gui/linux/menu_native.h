/*
 * Defines the menu's Qt side, for sources that need the QMenu.
 */
#pragma once

#include "platform/gui/menu.h"

#include <QMenu>

namespace platform {

struct TPopupMenu::Native {
    QMenu menu;
};

} // namespace platform
