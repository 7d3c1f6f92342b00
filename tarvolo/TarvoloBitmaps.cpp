#include "tarvolo/TarvoloBitmaps.h"

#include "platform/ui/Bitmaps.h"

#include <QFont>
#include <QImage>
#include <QPainter>

namespace {

const QColor kOrvelBlue(0, 60, 140);

// The maker's logo: a ring and the maker's name on white.
QPixmap Logo(const QString& name)
{
    QImage image(160, 49, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kOrvelBlue, 8));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(8, 9, 31, 31));
    painter.setPen(kOrvelBlue);
    painter.setFont(QFont("Sans Serif", 13, QFont::Bold));
    painter.drawText(QRect(48, 0, 110, 49), Qt::AlignLeft | Qt::AlignVCenter, name);
    painter.end();
    return QPixmap::fromImage(image);
}

// The tray icon and its animation while the article table loads: the letter
// on a background that steps from blue to green.
QPixmap TrayPicture(int frame)
{
    static const QColor backgrounds[] = {kOrvelBlue, QColor(0, 90, 120), QColor(0, 120, 90),
                                         QColor(0, 150, 60), QColor(0, 120, 90)};
    return platform::LetterPixmap("T", backgrounds[frame], Qt::white, 32);
}

} // namespace

QPixmap TarvoloBitmap(const std::string& name)
{
    if (name == "LEDGREEN")
        return platform::LampPixmap(QColor(0, 190, 0), 16);
    if (name == "LEDRED")
        return platform::LampPixmap(QColor(210, 0, 0), 16);
    if (name == "LEDGRAY")
        return platform::LampPixmap(QColor(140, 140, 140), 16);
    if (name == "LOGOORVEL")
        return Logo("ORVEL");
    if (name == "LOGOORVELBRANA")
        return Logo("ORVEL BRANA");
    if (name == "TRAYICON")
        return TrayPicture(0);
    if (name.size() == 9 && name.compare(0, 8, "TRAYICON") == 0 && name[8] >= '1' && name[8] <= '4')
        return TrayPicture(name[8] - '0');
    return QPixmap();
}
