/*
 * Wraps Qt's event dispatch so that an exception thrown by any handler goes to the exception box
 * and the event counts as unhandled.
 */
#include "platform/ui/GuardedApplication.h"

#include "platform/ui/ExceptionBox.h"

namespace platform {

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

} // namespace platform
