// The program's icons at the device pixel ratios of denser screens: each size is drawn from the
// SVG in device pixels, exactly as the SVG renders at that size, not a bitmap of another size
// scaled to it.
#include "platform/gui/linux/icon_data.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <gtest/gtest.h>

namespace {

QImage rendered(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(QStringLiteral(":/icons/traffic-cone.svg")).render(&painter);
    return image;
}

QImage normalised(QImage image) {
    image.setDevicePixelRatio(1);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(AppIcon, IsDrawnFromTheSvgAtEverySizeAndPixelRatio) {
    const QIcon icon = platform::qIcon(platform::LoadAppIcon("traffic-cone"));
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 22, 24, 32})
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::to_string(size) + " px at " + std::to_string(ratio));
            const int pixels = qRound(size * ratio);
            // What a window list or the D-Bus tray asks for.
            const QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
            EXPECT_EQ(pixmap.size(), QSize(pixels, pixels));
            EXPECT_TRUE(normalised(pixmap.toImage()) == rendered(pixels));
            // How the X tray's icon window paints itself.
            QImage painted(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            painted.setDevicePixelRatio(ratio);
            painted.fill(Qt::transparent);
            QPainter painter(&painted);
            icon.paint(&painter, QRect(0, 0, size, size));
            painter.end();
            EXPECT_TRUE(normalised(painted) == rendered(pixels));
        }
}

TEST(AppIcon, AnUnknownNameHasNoIcon) {
    EXPECT_TRUE(platform::LoadAppIcon("no-such-icon").Empty());
}

} // namespace
