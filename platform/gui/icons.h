#pragma once

#include <QIcon>
#include <QString>

namespace platform {

// An icon drawn from an SVG at the sizes trays, panels and taskbars ask for, so it stays crisp.
QIcon iconFromSvg(const QString& path);

// The built-in generic icon used where a component has none of its own.
QIcon genericApplicationIcon();

} // namespace platform
