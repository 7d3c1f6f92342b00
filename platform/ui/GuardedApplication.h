#pragma once

#include <QApplication>

namespace platform {

// The application object of every program: no exception that an event
// handler lets out crosses the event loop. It is shown in the standard
// exception box and the loop goes on, also inside nested loops.
class TGuardedApplication : public QApplication
{
    Q_OBJECT

  public:
    TGuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace platform
