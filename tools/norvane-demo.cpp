// norvane-demo: one port thread on a given serial device, standing in for
// Tarvolo's main job until the program itself exists. It maps the device as
// COM1 in a settings store of its own, queues "*I", answers the register's
// polls and prints the port lamp's changes, until SIGINT/SIGTERM or the
// given number of seconds.
#include "platform/registry/Registry.h"
#include "platform/sync/Wait.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/TerminationSignals.h"
#include "tarvolo/MainWindowLink.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

const char* const kUsage = "usage: norvane-demo DEVICE [--seconds N]\n"
                           "Runs one port thread on DEVICE (as COM1) and prints its lamp.\n";

// Stands in for the main window. Each call prints one line to standard output, and std::endl
// flushes it, so a reader on a pipe sees every lamp change as it happens.
class TPrintingWindow : public TMainWindowLink
{
  public:
    void SetComLed(int port, bool on) override
    {
        std::cout << "lamp COM" << port << (on ? " on" : " off") << std::endl;
    }
    void PostPaperEnd() override { std::cout << "paper end" << std::endl; }
};

} // namespace

int main(int argc, char** argv)
{
    std::string device;
    // Zero means no time limit: the run then ends only when the event loop is told to quit.
    long seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // A "--seconds" with nothing after it fails this test. It then falls to the branches
        // below, and since it starts with '-' it ends in the usage text and status 2.
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtol(argv[++i], &end, 10);
            // Any character after the digits is refused, e.g. "5s". The upper bound of 86400 keeps
            // seconds * 1000 = 86,400,000 within the int that QTimer::singleShot takes.
            if (*end != 0 || seconds < 0 || seconds > 86400) {
                std::cerr << kUsage;
                return 2;
            }
        } else if (device.empty() && !arg.empty() && arg[0] != '-') {
            // Only the first argument that does not start with '-' is the device. A second one
            // fails in the else branch.
            device = arg;
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (device.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    // Without an X11 or Wayland display, Qt is moved to the offscreen platform so QApplication can
    // still start. The overwrite flag of 0 keeps a QT_QPA_PLATFORM the user set.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // No window is ever shown, so the event loop must end only through quit(), not because the
    // last window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::SetApplicationTitle("Tarvolo");

    // A settings store of its own, so the user's settings stay untouched.
    char pattern[] = "/tmp/norvane-demo-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the folder it
    // made.
    if (!mkdtemp(pattern)) {
        std::perror("norvane-demo: mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    // The variable is set with overwrite before any TRegistry is created below.
    setenv("REGISTRY_HOME", folder.c_str(), 1);
    int status = 0;
    {
        // The registry object lives only in this block, so it is destroyed before the port is
        // created.
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        if (!registry.OpenKey("Hardware\\DeviceMap\\SerialComm", true)) {
            std::cerr << "norvane-demo: cannot write the settings store\n";
            return 1;
        }
        // Maps the name COM1 to the device path given, e.g. COM1 to /dev/ttyUSB0.
        registry.WriteString("COM1", device);
    }

    TPrintingWindow window;
    // A pointer to a local object. The port's block ends before it is cleared again, so the port
    // is destroyed while the window still exists.
    ProgramState.MainWindow = &window;
    {
        TNorvanePort port(true, "COM1", false);
        // Waits with no time limit until the port thread's status leaves Created. Any status other
        // than Running then counts as the device not opening.
        platform::WaitServingSynchronize(
            [&] { return port.ThreadStatus() != TNorvanePort::Created; }, platform::kInfinite);
        if (port.ThreadStatus() != TNorvanePort::Running) {
            std::cerr << "norvane-demo: " << device << " cannot be opened\n";
            status = 1;
        } else {
            std::cout << "port COM1 open on " << device << std::endl;
            port.QueueCommand("*I");
            platform::TTerminationSignals termination;
            if (seconds > 0)
                QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QCoreApplication::quit);
            app.exec();
            // The thread is stopped only after the event loop has returned, and before the port is
            // destroyed at the end of the block.
            port.StopAndWait();
            std::cout << "port COM1 stopped" << std::endl;
        }
    }
    ProgramState.MainWindow = nullptr;
    std::error_code ignored;
    // The error_code overload is used so that a failed removal does not throw.
    std::filesystem::remove_all(folder, ignored);
    return status;
}
