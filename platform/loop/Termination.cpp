/*
 * Keeps the terminated flag in an atomic so any thread may set it; setting it wakes the main
 * thread's dispatcher so a waiting loop sees it.
 */
#include "platform/loop/Termination.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> terminated{false};

} // namespace

void SetApplicationTerminated(bool value)
{
    terminated = value;
    if (!value)
        return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (QAbstractEventDispatcher* dispatcher = app->thread()->eventDispatcher())
            dispatcher->wakeUp();
    }
}

bool ApplicationTerminated()
{
    // Also true while Qt is closing down, even if the flag was never set.
    return terminated || QCoreApplication::closingDown();
}

} // namespace platform
