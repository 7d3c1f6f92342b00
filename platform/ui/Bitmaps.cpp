/*
 * Paints small icons into transparent square pixmaps with antialiasing: a shaded round lamp, or a
 * rounded tile with centred bold letters whose font shrinks until the text fits.
 */
#include "platform/ui/Bitmaps.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace platform {

namespace {

QPixmap TransparentSquare(int size)
{
    // Zero or negative sizes give a 1×1 pixmap, so the painting below always has a surface to draw
    // on.
    QPixmap pixmap(std::max(size, 1), std::max(size, 1));
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap LampPixmap(const QColor& colour, int size)
{
    QPixmap pixmap = TransparentSquare(size);
    const qreal side = pixmap.width();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 8% on each side: with size 32 the bulb starts at 2.56 and is 26.88 across.
    const QRectF bulb(side * 0.08, side * 0.08, side * 0.84, side * 0.84);
    // The highlight centre is moved up and left by 15% of the side, and the gradient reaches 55%
    // of it, which gives the top-left light.
    QRadialGradient light(bulb.center() - QPointF(side * 0.15, side * 0.15), side * 0.55);
    light.setColorAt(0.0, colour.lighter(170));
    light.setColorAt(0.45, colour);
    light.setColorAt(1.0, colour.darker(160));
    // The pen scales with the side but is at least 1: a side of 32 gives 2.
    painter.setPen(QPen(colour.darker(220), std::max<qreal>(1.0, side / 16)));
    painter.setBrush(light);
    painter.drawEllipse(bulb);
    return pixmap;
}

QPixmap LetterPixmap(const QString& letters, const QColor& background, const QColor& foreground,
                     int size)
{
    QPixmap pixmap = TransparentSquare(size);
    const qreal side = pixmap.width();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    const QRectF face(0, 0, side, side);
    painter.drawRoundedRect(face, side * 0.18, side * 0.18);
    if (!letters.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        // Starts at 70% of the side: a side of 32 gives 22 pixels.
        font.setPixelSize(std::max(1, static_cast<int>(side * 0.7)));
        // Shrink until the text fits the face with a small margin.
        const qreal room = side * 0.86;
        // At most 20 rounds, each cutting the size to 90% with integer division (22, 19, 17, 15…),
        // and never below 1.
        for (int i = 0; i < 20; ++i) {
            const QFontMetricsF metrics(font);
            if (metrics.horizontalAdvance(letters) <= room || font.pixelSize() <= 1)
                break;
            font.setPixelSize(std::max(1, font.pixelSize() * 9 / 10));
        }
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(face, Qt::AlignCenter, letters);
    }
    return pixmap;
}

} // namespace platform
