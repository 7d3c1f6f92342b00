/*
 * Builds the program's Qt application after choosing a platform from the display variables, routes
 * exceptions that escape the event loop to the exception box, and owns the termination-signal
 * watcher. The destructor tears these down in the reverse of the order the constructor set them
 * up.
 */
#include "platform/ui/AppShell.h"

#include "platform/loop/MessageLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/GuardedApplication.h"
#include "platform/ui/TerminationSignals.h"

#include <cstdlib>
#include <stdexcept>

namespace platform {

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool NoDisplay()
{
    // A variable that is set but empty counts as unset, so DISPLAY="" with no WAYLAND_DISPLAY
    // means no display.
    return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
}

void SelectPlatformForDisplay()
{
    if (NoDisplay() && !IsSet("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TAppShell::TAppShell(int& argc, char** argv)
{
    // Only one application object may exist in a process.
    if (QCoreApplication::instance())
        throw std::logic_error("the application object exists already");
    SelectPlatformForDisplay();
    app_ = std::make_unique<TGuardedApplication>(argc, argv);
    // With this off, closing the last window does not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    SetLoopExceptionHandler([](std::exception_ptr error) { ShowException(error); });
    signals_ = std::make_unique<TTerminationSignals>();
}

TAppShell::~TAppShell()
{
    // The signals' notifier and the loop's handler need the application:
    // they go first.
    signals_.reset();
    SetLoopExceptionHandler({});
    app_.reset();
}

QApplication& TAppShell::Application()
{
    return *app_;
}

void TAppShell::SetTitle(const std::string& title)
{
    SetApplicationTitle(title);
}

void TAppShell::SetTerminateHandler(std::function<void()> handler)
{
    // The signal number is dropped, since the handler takes no arguments.
    if (handler)
        signals_->SetHandler([handler = std::move(handler)](int) { handler(); });
    else
        signals_->SetHandler({});
}

int TAppShell::Run()
{
    const int code = QApplication::exec();
    // Set after exec returns, so signals that arrive during the shutdown are swallowed.
    signals_->SetShuttingDown();
    return code;
}

} // namespace platform
