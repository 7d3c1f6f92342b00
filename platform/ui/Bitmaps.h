#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace platform {

// Simple pictures drawn in code, for lamps and logos that need no image file.

// A round lamp of the given colour, lit from the top left, on a transparent
// square of size pixels.
QPixmap LampPixmap(const QColor& colour, int size);
// A rounded square in the background colour with up to a few letters centred
// on it, sized to fit; for tray icons and small logos.
QPixmap LetterPixmap(const QString& letters, const QColor& background, const QColor& foreground,
                     int size);

} // namespace platform
