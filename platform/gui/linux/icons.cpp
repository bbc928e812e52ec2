// Icons on Qt: drawn from the program's SVGs (its Qt resources, ":/icons/NAME.svg").
#include "icon_data.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace platform {

namespace {

// Draws the SVG anew at seven sizes, so that small icons stay sharp instead of being scaled down
// from a large one. A missing or malformed SVG gives a null QIcon, which LoadAppIcon turns into an
// empty TIcon.
QIcon iconFromSvg(const QString& path) {
    QSvgRenderer renderer(path);
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // Painting has to end before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

TIcon LoadAppIcon(const std::string& name) {
    QIcon icon = iconFromSvg(QString::fromStdString(":/icons/" + name + ".svg"));
    return icon.isNull() ? TIcon() : makeIcon(std::move(icon));
}

// Drawn in code, so it needs no resource file.
TIcon genericApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Pen and corners grow with the size: at 16 the pen is 1 wide and the corner radius 2, at
        // 32 they are 2 and 4.
        p.setPen(QPen(QColor(40, 40, 40), size / 16.0));
        p.setBrush(QColor(70, 110, 190));
        p.drawRoundedRect(QRectF(1, 2, size - 2, size - 4), size / 8.0, size / 8.0);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(size / 4.0, size / 3.0, size / 2.0, size / 3.0));
        p.end();
        icon.addPixmap(pixmap);
    }
    return makeIcon(std::move(icon));
}

} // namespace platform
