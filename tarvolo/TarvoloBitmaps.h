#pragma once

#include <QPixmap>
#include <string>

// The program's bitmap resources by name: "LEDGREEN", "LEDRED", "LEDGRAY",
// "LOGOORVEL", "LOGOORVELBRANA", and the tray icon "TRAYICON" with its
// animation frames "TRAYICON1" to "TRAYICON4". An unknown name gives a null
// pixmap.
QPixmap TarvoloBitmap(const std::string& name);
