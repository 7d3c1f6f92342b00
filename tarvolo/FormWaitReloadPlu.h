#pragma once

#include <QWidget>

class QLabel;

// The small window shown while the article table loads: it tells the user
// that sales cannot be served until the archive is in memory. It has no
// behaviour of its own; the main window shows, repaints and hides it.
class TWaitReloadPluForm : public QWidget
{
    Q_OBJECT

  public:
    explicit TWaitReloadPluForm(QWidget* owner = nullptr);

    QLabel* StaticText1 = nullptr;
};

// The loading window, while it exists; created by the program at start.
extern TWaitReloadPluForm* WaitReloadPluForm;
