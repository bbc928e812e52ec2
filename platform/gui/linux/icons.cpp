// Icons on Qt: drawn from the program's SVGs (its Qt resources, ":/icons/NAME.svg") at whatever
// size and device pixel ratio they are shown.
#include "icon_data.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace platform {

namespace {

// The sizes a tray or a window list asks for by name; any other is drawn as well.
const QList<QSize> namedSizes{{16, 16}, {20, 20}, {22, 22}, {24, 24},  {32, 32},
                              {40, 40}, {48, 48}, {64, 64}, {128, 128}};

// Draws the SVG afresh at every size it is asked for, in device pixels: on a screen of 150 % or
// 200 % the tray and the window list get a sharp picture, never a bitmap scaled.
class SvgIconEngine : public QIconEngine {
public:
    SvgIconEngine(QByteArray svg, QString themeName)
        : svg_(std::move(svg)), themeName_(std::move(themeName)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QSvgRenderer(svg_).render(painter, rect);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return namedSizes; }
    QIconEngine* clone() const override { return new SvgIconEngine(svg_, themeName_); }
    QString key() const override { return QStringLiteral("tillora-svg"); }
    // The name the package installs the picture under in the icon theme: a StatusNotifierItem
    // host shows the theme's icon by it (a panel's symbolic or high-contrast one), and the
    // pixmap where the theme has none.
    QString iconName() override { return themeName_; }

private:
    QByteArray svg_;
    QString themeName_;
};

// The icons' names in the icon theme, as the package installs them (deploy/CMakeLists.txt).
QString themeNameOf(const std::string& name) {
    if (name == "cogwheel")
        return QStringLiteral("tillora-sound-tray");
    if (name == "cogwheel-silent")
        return QStringLiteral("tillora-sound-tray-silent");
    if (name == "traffic-cone")
        return QStringLiteral("tillora-sound");
    return {};
}

QIcon iconFromSvg(const QString& path, QString themeName) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    if (!QSvgRenderer(svg).isValid())
        return {};
    return QIcon(new SvgIconEngine(std::move(svg), std::move(themeName)));
}

} // namespace

TIcon LoadAppIcon(const std::string& name) {
    QIcon icon = iconFromSvg(QString::fromStdString(":/icons/" + name + ".svg"), themeNameOf(name));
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
