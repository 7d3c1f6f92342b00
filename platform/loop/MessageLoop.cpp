/*
 * Runs the Qt event loop on demand and routes escaping exceptions to one process-wide handler,
 * falling back to standard error when none is set or the handler itself throws.
 */
#include "platform/loop/MessageLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <utility>

namespace platform {

namespace {

TLoopExceptionHandler& Handler()
{
    // Built on first use, whatever the order of static initialisation.
    static TLoopExceptionHandler handler;
    return handler;
}

void PrintException(std::exception_ptr error)
{
    try {
        // Rethrown only to reach its message; a non-standard exception prints a fixed text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Exception: unknown exception\n");
    }
}

} // namespace

void ProcessMessages()
{
    // Without an application there is no loop, so the call returns at once.
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ProcessMessagesWait(int timeoutMs)
{
    if (!QCoreApplication::instance())
        return;
    // The timer only wakes the wait; it does nothing when it fires.
    QTimer wake;
    wake.setSingleShot(true);
    // A negative timeout is taken as 0, so the wait ends at the next pass; the timer stops when it
    // goes out of scope.
    wake.start(timeoutMs < 0 ? 0 : timeoutMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void SetLoopExceptionHandler(TLoopExceptionHandler handler)
{
    Handler() = std::move(handler);
}

void HandleLoopException(std::exception_ptr error)
{
    if (!error)
        return;
    // A copy: the handler may replace itself.
    TLoopExceptionHandler handler = Handler();
    if (!handler) {
        PrintException(error);
        return;
    }
    try {
        handler(error);
    } catch (...) {
        PrintException(std::current_exception());
    }
}

bool RunGuarded(const std::function<void()>& fn)
{
    try {
        // An empty fn counts as success.
        if (fn)
            fn();
        return true;
    } catch (...) {
        HandleLoopException(std::current_exception());
        return false;
    }
}

} // namespace platform
