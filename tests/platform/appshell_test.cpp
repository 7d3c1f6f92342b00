/*
 * Tests the application shell, the termination-signal watcher and the text of the exception box.
 * The shell must make its own application, so its scenarios run in a child copy of this program,
 * picked by APPSHELL_CHILD in a static initialiser before main; the parent reads the child's
 * standard output and the JSON lines its message boxes write to MSGBOX_LOG. The signal tests run
 * under the test main's application, with a fixture that installs a marker handler for SIGTERM,
 * SIGINT and SIGHUP and checks after each test that the watcher put it back.
 */
#include "platform/loop/MessageLoop.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The shell owns the application object, and the test main has made one
// already, so the shell runs in a child process: this test program started
// again with APPSHELL_CHILD naming a scenario. The scenario runs before main,
// from a static initialiser, and never returns to it.

class Thrower : public QObject
{
  public:
    // Throws from inside event dispatch: a standard exception with a non-ASCII byte for a User
    // event and a bare int for User + 1; any other event goes to the base class.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Errore di prova \xE8");
        if (e->type() == QEvent::User + 1)
            throw 42;
        return QObject::event(e);
    }
};

int ExceptionScenario(platform::TAppShell& shell)
{
    shell.SetTitle("Prova \xE8");
    Thrower thrower;
    // Both events are posted before Run, so they are delivered, and throw, once the shell's loop
    // is running; the parent expects their boxes first and in this order.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
    // A dispatcher of the loop layer hands on what its handler let out.
    QTimer::singleShot(0,
                       [] { platform::RunGuarded([] { throw std::logic_error("dal ciclo"); }); });
    // Still running after all three: the loop went on.
    QTimer::singleShot(0, [] {
        std::printf("loop went on\n");
        // Exit code 7 reaches the parent only if the loop survived all three throws and this timer
        // still ran.
        QCoreApplication::exit(7);
    });
    const int code = shell.Run();
    // Printed after Run so the parent can check that the shell, started with no display variables,
    // chose the offscreen platform and does not quit when the last window closes.
    std::printf("platform %s quitOnLastWindowClosed %d\n",
                QApplication::platformName().toUtf8().constData(),
                QApplication::quitOnLastWindowClosed() ? 1 : 0);
    return code;
}

int SignalScenario(platform::TAppShell& shell)
{
    int calls = 0;
    bool onMainThread = false;
    shell.SetTerminateHandler([&] {
        ++calls;
        // Reported to the parent, which expects the handler to run on the thread that owns the
        // application and not inside the signal handler.
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        QCoreApplication::exit(3);
    });
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        // The parent waits for this line before sending SIGTERM, and standard output into a pipe
        // is buffered, hence the flush.
        std::fflush(stdout);
    });
    const int code = shell.Run();
    // The shutdown that follows the loop is not cut short by another signal.
    raise(SIGTERM);
    QCoreApplication::processEvents();
    // The parent expects 1 here, so the SIGTERM raised after the loop must neither call the
    // handler again nor end the process.
    std::printf("handled %d main %d\n", calls, onMainThread ? 1 : 0);
    return code;
}

int RunChildScenario(const char* scenario)
{
    static int argc = 1;
    static char name[] = "appshell_child";
    static char* argv[] = {name, nullptr};
    // 100 stays when the scenario name matches neither, so the parent sees an unexpected exit
    // code.
    int code = 100;
    {
        platform::TAppShell shell(argc, argv);
        if (std::strcmp(scenario, "exceptions") == 0)
            code = ExceptionScenario(shell);
        else if (std::strcmp(scenario, "signal") == 0)
            code = SignalScenario(shell);
    }
    // _Exit in the caller runs no destructors and flushes no streams, so the shell is ended by the
    // block above and the output is flushed here.
    std::fflush(stdout);
    return code;
}

// Runs during static initialisation: in a child it never returns and leaves through _Exit with the
// scenario's code, so the test main and its application are never made; in the parent it does
// nothing.
[[maybe_unused]] const bool childGate = [] {
    if (const char* scenario = std::getenv("APPSHELL_CHILD"))
        std::_Exit(RunChildScenario(scenario));
    return false;
}();

// ---------------------------------------------------------------------------

template <typename Done> bool RunLoopUntil(Done done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

class ChildProcess
{
  public:
    ChildProcess(const char* scenario, const QString& boxLog)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The shell has to find out on its own that there is no display.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        // With no preset answers in the environment, each box the child shows is read back
        // afterwards from the MSGBOX_LOG file.
        env.remove("MSGBOX_ANSWERS");
        env.insert("APPSHELL_CHILD", scenario);
        env.insert("MSGBOX_LOG", boxLog);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        // The child is this same executable started without arguments; the environment alone picks
        // its scenario.
        process_.start(QCoreApplication::applicationFilePath(), {});
    }
    ~ChildProcess()
    {
        // A child still running when the test ends, for instance after a failed assertion, is
        // killed and reaped so it does not outlive the test.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }

    QProcess& Process() { return process_; }
    // Waits for a line that holds text; true when it came.
    bool WaitForLine(const QByteArray& text)
    {
        QDeadlineTimer deadline(60000);
        while (!out_.contains(text) && !deadline.hasExpired()) {
            // Stops early only when no data came within a second and the child has exited; the
            // deadline bounds the whole wait to a minute.
            if (!process_.waitForReadyRead(1000) && process_.state() == QProcess::NotRunning)
                break;
            out_ += process_.readAllStandardOutput();
        }
        return out_.contains(text);
    }
    // Waits for the end; the whole standard output.
    QByteArray Finish()
    {
        // Output already collected by WaitForLine stays in out_, so the result is everything the
        // child printed.
        process_.waitForFinished(60000);
        out_ += process_.readAllStandardOutput();
        return out_;
    }

  private:
    QProcess process_;
    QByteArray out_;
};

std::vector<QJsonObject> ReadBoxes(const QString& path)
{
    std::vector<QJsonObject> boxes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    // One JSON object per non-blank line; a line that is not a JSON object gives an empty object,
    // whose fields then fail the comparisons.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            boxes.push_back(QJsonDocument::fromJson(line).object());
    }
    return boxes;
}

TEST(AppShellTest, ExceptionsFromHandlersShowTheBoxAndTheLoopGoesOn)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("boxes.jsonl");
    ChildProcess child("exceptions", log);
    const QByteArray out = child.Finish();
    ASSERT_EQ(child.Process().exitStatus(), QProcess::NormalExit)
        << child.Process().readAllStandardError().constData();
    EXPECT_EQ(child.Process().exitCode(), 7) << child.Process().readAllStandardError().constData();
    EXPECT_TRUE(out.contains("loop went on")) << out.constData();
    EXPECT_TRUE(out.contains("platform offscreen quitOnLastWindowClosed 0")) << out.constData();

    const std::vector<QJsonObject> boxes = ReadBoxes(log);
    // One box per throw: the two posted events and the guarded call from the timer.
    ASSERT_EQ(boxes.size(), 3u);
    // The child threw byte 0xE8 and the log holds UTF-8, so the first text checks the page
    // conversion; the int carries no message and gives the fixed text.
    const char* texts[] = {"Errore di prova \xC3\xA8", "Unknown exception", "dal ciclo"};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(boxes[i]["text"].toString(), QString::fromUtf8(texts[i]));
        EXPECT_EQ(boxes[i]["caption"].toString(), QString::fromUtf8("Prova \xC3\xA8"));
        EXPECT_EQ(boxes[i]["icon"].toString(), "error");
        EXPECT_EQ(boxes[i]["buttons"].toString(), "ok");
    }
}

TEST(AppShellTest, TerminationSignalEndsTheProgramThroughItsHandler)
{
    QTemporaryDir dir;
    ChildProcess child("signal", dir.filePath("boxes.jsonl"));
    ASSERT_TRUE(child.WaitForLine("ready"));
    // Sent only after "ready", when the shell's loop runs and its watcher is in place.
    kill(static_cast<pid_t>(child.Process().processId()), SIGTERM);
    const QByteArray out = child.Finish();
    ASSERT_EQ(child.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.Process().exitCode(), 3);
    EXPECT_TRUE(out.contains("handled 1 main 1")) << out.constData();
}

TEST(AppShellTest, ShellNeedsToCreateTheApplication)
{
    int argc = 1;
    char name[] = "second";
    char* argv[] = {name, nullptr};
    // The test main's application already exists, so a second shell must refuse to start.
    EXPECT_THROW(platform::TAppShell(argc, argv), std::logic_error);
}

// ---------------------------------------------------------------------------
// The signals alone run under the test main's application.

int gMarkerCalls = 0;
void MarkerHandler(int)
{
    ++gMarkerCalls;
}

// Puts a known disposition in place for the signals, and checks at the end
// that it is back.
class SignalDispositionTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        struct sigaction marker
        {
        };
        marker.sa_handler = MarkerHandler;
        sigemptyset(&marker.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &marker, &saved_[i]);
    }
    void TearDown() override
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction now
            {
            };
            sigaction(kSignals[i], &saved_[i], &now);
            // sigaction hands back the action in force just before restoring, which must be the
            // marker again, so the watcher under test put back what it found.
            EXPECT_EQ(now.sa_handler, &MarkerHandler) << kSignals[i];
        }
    }

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction saved_[3]{};
};

TEST_F(SignalDispositionTest, FirstSignalRunsTheHandlerOnceOnTheMainThread)
{
    for (int first : kSignals) {
        SCOPED_TRACE(first);
        std::vector<int> calls;
        bool onMainThread = false;
        {
            platform::TTerminationSignals watcher;
            watcher.SetHandler([&](int signo) {
                calls.push_back(signo);
                onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            });
            // Both signals are raised before the loop runs, and the handler is called only from
            // the loop, so it sees just the first; every later signal, of any kind, is counted
            // without a call.
            raise(first);
            raise(SIGTERM);
            EXPECT_TRUE(calls.empty()); // not from inside the signal handler
            ASSERT_TRUE(RunLoopUntil([&] { return watcher.SignalsReceived() == 2; }));
            raise(SIGHUP);
            raise(SIGINT);
            ASSERT_TRUE(RunLoopUntil([&] { return watcher.SignalsReceived() == 4; }));
            EXPECT_TRUE(watcher.ShuttingDown());
        }
        EXPECT_EQ(calls, std::vector<int>{first});
        EXPECT_TRUE(onMainThread);
        const int markersBefore = gMarkerCalls;
        raise(first);
        EXPECT_EQ(gMarkerCalls, markersBefore + 1); // the old disposition is back
    }
}

TEST_F(SignalDispositionTest, SignalsDuringShutdownAreSwallowed)
{
    int calls = 0;
    const int markersBefore = gMarkerCalls;
    platform::TTerminationSignals watcher;
    watcher.SetHandler([&](int) { ++calls; });
    // Already shutting down: both signals are counted, yet neither calls the handler nor reaches
    // the marker handler.
    watcher.SetShuttingDown();
    raise(SIGTERM);
    raise(SIGINT);
    ASSERT_TRUE(RunLoopUntil([&] { return watcher.SignalsReceived() == 2; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(gMarkerCalls, markersBefore);
}

TEST_F(SignalDispositionTest, WithoutHandlerTheLoopEnds)
{
    // No handler is set, so the watcher ends the loop by itself, with code 0.
    platform::TTerminationSignals watcher;
    QTimer::singleShot(0, [] { raise(SIGHUP); });
    // Should the signal be lost, the loop would still end, with another code.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(watcher.SignalsReceived(), 1);
}

TEST_F(SignalDispositionTest, AWritePastTheFileSizeLimitFailsInsteadOfKilling)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("big").toStdString();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction before
    {
    };
    sigaction(SIGXFSZ, nullptr, &before);
    {
        // While a watcher exists, SIGXFSZ must not end the process: a write past the limit returns
        // a short count, then -1 with EFBIG.
        platform::TTerminationSignals watcher;
        rlimit small = saved;
        // With a 1024-byte limit the first 4096-byte write stops at 1024 bytes and the second,
        // starting at the limit, fails outright.
        small.rlim_cur = 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string bytes(4096, 'x');
        const ssize_t first = write(fd, bytes.data(), bytes.size());
        errno = 0;
        const ssize_t second = write(fd, bytes.data(), bytes.size());
        const int error = errno;
        close(fd);
        // The limit is put back before the results are checked, so a failed expectation leaves the
        // rest of the run unrestricted.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(first, 1024);
        EXPECT_EQ(second, -1);
        EXPECT_EQ(error, EFBIG);
    }
    struct sigaction after
    {
    };
    sigaction(SIGXFSZ, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler); // the old disposition is back
}

TEST_F(SignalDispositionTest, OneWatcherAtATime)
{
    platform::TTerminationSignals watcher;
    EXPECT_THROW(platform::TTerminationSignals second, std::logic_error);
}

TEST(ExceptionMessageTest, TextOfTheBox)
{
    EXPECT_EQ(platform::ExceptionMessage(std::make_exception_ptr(std::runtime_error("a \xE8"))),
              "a \xE8");
    // An int and a null exception pointer both give the fixed text.
    EXPECT_EQ(platform::ExceptionMessage(std::make_exception_ptr(17)), "Unknown exception");
    EXPECT_EQ(platform::ExceptionMessage(nullptr), "Unknown exception");
}

} // namespace
