#pragma once

#include "platform/gui/icons.h"

#include <QIcon>

namespace platform {

struct TIcon::Data {
    QIcon icon;
};

// The QIcon behind an icon; a null QIcon for an empty one.
inline QIcon qIcon(const TIcon& icon) {
    return icon.Empty() ? QIcon() : icon.data()->icon;
}

inline TIcon makeIcon(QIcon icon) {
    return TIcon(std::make_shared<const TIcon::Data>(TIcon::Data{std::move(icon)}));
}

} // namespace platform
