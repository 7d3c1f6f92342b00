#pragma once

#include <QApplication>

#include <functional>
#include <memory>
#include <string>

namespace platform {

class TGuardedApplication;
class TTerminationSignals;

// What every program's main is built on: the application object, its title,
// the event loop, and the termination signals. Declare the shell before the
// main window, so that the window's destructor (the shutdown) still runs
// under the shell's signal guard and exception box.
//
//     platform::TAppShell shell(argc, argv);
//     platform::TNamedMutex instance(appName);
//     if (!instance.Owned()) { /* the box of the second instance */ return 0; }
//     shell.SetTitle(appName);
//     TMainForm form;
//     platform::ShowMainWindowAtStart(form);
//     shell.SetTerminateHandler([&] { form.close(); });
//     return shell.Run();
class TAppShell
{
  public:
    // Selects Qt's offscreen platform when there is no display, creates the
    // application (which must not exist yet) and starts watching SIGTERM,
    // SIGINT and SIGHUP. The application lives in the tray: closing its last
    // window does not end it.
    TAppShell(int& argc, char** argv);
    ~TAppShell();
    TAppShell(const TAppShell&) = delete;
    TAppShell& operator=(const TAppShell&) = delete;

    QApplication& Application();
    // The application title, Windows-1252 bytes.
    void SetTitle(const std::string& title);
    // Runs on the main thread for the first termination signal; the program
    // closes its main window the normal way there. Without a handler the
    // signal ends the loop.
    void SetTerminateHandler(std::function<void()> handler);
    // Runs the event loop until the program quits and returns its exit code.
    // Signals that come later (during the shutdown that follows) are
    // swallowed.
    int Run();

  private:
    std::unique_ptr<TGuardedApplication> app_;
    std::unique_ptr<TTerminationSignals> signals_;
};

// True when there is neither an X nor a Wayland display to talk to.
bool NoDisplay();
// Before the application exists: with no display, select the offscreen
// platform (an explicit QT_QPA_PLATFORM is left as it is).
void SelectPlatformForDisplay();

} // namespace platform
