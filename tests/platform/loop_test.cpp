/*
 * Tests for the message loop: hidden windows that receive posted and sent messages, timers,
 * descriptor notifiers and watches, and the hook that takes exceptions thrown by their callbacks.
 * Each test registers callbacks, drives the loop with WaitFor or Drain, and checks the order,
 * count and reported readiness of what was delivered. The rules under test hold across all of
 * these objects: nothing is delivered inside the call that queues it, an object may be destroyed
 * inside its own callback, a throwing callback reaches the hook while the loop goes on, and nested
 * loops run inside callbacks keep dispatching.
 */
#include "platform/loop/FdNotifier.h"
#include "platform/loop/FdWatch.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/Timer.h"
#include "platform/loop/Window.h"
#include "tests/support/RunLoop.h"

#include <QEventLoop>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// Runs five loop passes, so that anything still queued behind the awaited event gets its chance;
// tests call this before asserting that something did not happen.
void Drain()
{
    for (int i = 0; i < 5; ++i)
        ProcessMessages();
}

// One delivered message, together with the window whose handler received it.
struct Received
{
    HWND window;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// Restores the default exception handler when a test ends.
struct ExceptionCapture
{
    std::vector<std::string> messages;
    // The installed hook rethrows the captured exception to read its what() text, recording "?"
    // for anything that is not a std::exception.
    ExceptionCapture()
    {
        SetLoopExceptionHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                messages.push_back(e.what());
            } catch (...) {
                messages.push_back("?");
            }
        });
    }
    ~ExceptionCapture() { SetLoopExceptionHandler(nullptr); }
};

} // namespace

TEST(HiddenWindow, MessagesOfAllWindowsArriveInPostOrderAndNeverInsideThePost)
{
    std::vector<Received> got;
    // Both handles start at 0 and are assigned after AllocateHWnd returns; the lambdas capture
    // them by reference, so they read the final handles because delivery happens only later, in
    // the loop.
    HWND a = 0;
    HWND b = 0;
    a = AllocateHWnd([&](TMessage& m) { got.push_back({a, m.Msg, m.WParam, m.LParam}); });
    b = AllocateHWnd([&](TMessage& m) { got.push_back({b, m.Msg, m.WParam, m.LParam}); });
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(a, b);

    for (int i = 0; i < 50; ++i) {
        // Even i goes to a and odd i to b, and the message number cycles through three values; for
        // example, i = 5 goes to b as WM_USER + 3 with wParam 5 and lParam -5.
        ASSERT_TRUE(PostMessage(i % 2 ? b : a, WM_USER + 1 + (i % 3), i, -i));
        // This is checked after every post: delivery must wait for the loop, never happen inside
        // PostMessage.
        EXPECT_TRUE(got.empty()) << "delivered inside PostMessage";
    }
    // Both windows share one queue, so all 50 messages must come out in post order across the two
    // windows.
    ASSERT_TRUE(WaitFor([&] { return got.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(got[i].window, i % 2 ? b : a);
        EXPECT_EQ(got[i].msg, WM_USER + 1 + (i % 3));
        EXPECT_EQ(got[i].wParam, static_cast<WPARAM>(i));
        EXPECT_EQ(got[i].lParam, -i);
    }
    DeallocateHWnd(a);
    DeallocateHWnd(b);
}

TEST(HiddenWindow, MessagePostedFromAHandlerComesAfterThoseAlreadyQueued)
{
    std::vector<UINT> got;
    HWND w = 0;
    w = AllocateHWnd([&](TMessage& m) {
        got.push_back(m.Msg);
        if (m.Msg == 1)
            PostMessage(w, 3, 0, 0);
    });
    PostMessage(w, 1, 0, 0);
    PostMessage(w, 2, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<UINT>{1, 2, 3}));
    DeallocateHWnd(w);
}

TEST(HiddenWindow, QueuedMessagesAreDroppedWhenTheWindowIsReleased)
{
    int delivered = 0;
    int other = 0;
    HWND w = AllocateHWnd([&](TMessage&) { ++delivered; });
    HWND marker = AllocateHWnd([&](TMessage&) { ++other; });
    PostMessage(w, WM_USER, 0, 0);
    PostMessage(w, WM_USER, 0, 0);
    // Releasing w discards its two queued messages; afterwards IsWindow is false and posting to
    // the stale handle fails.
    DeallocateHWnd(w);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    // The marker message is queued after the dropped ones; once it has arrived, anything queued
    // earlier has had its turn, so delivered == 0 shows the messages were dropped rather than
    // delayed.
    PostMessage(marker, WM_USER, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return other == 1; }));
    Drain();
    EXPECT_EQ(delivered, 0);
    DeallocateHWnd(marker);
    DeallocateHWnd(0);      // ignored
    DeallocateHWnd(marker); // twice: ignored
}

TEST(HiddenWindow, WindowReleasedInsideItsOwnHandlerGetsNothingMore)
{
    std::vector<UINT> got;
    HWND w = 0;
    w = AllocateHWnd([&](TMessage& m) {
        got.push_back(m.Msg);
        if (m.Msg == 1)
            DeallocateHWnd(w);
    });
    int markerSeen = 0;
    HWND marker = AllocateHWnd([&](TMessage&) { ++markerSeen; });
    PostMessage(w, 1, 0, 0);
    PostMessage(w, 2, 0, 0);
    PostMessage(marker, 0, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return markerSeen == 1; }));
    Drain();
    EXPECT_EQ(got, (std::vector<UINT>{1}));
    DeallocateHWnd(marker);
}

TEST(HiddenWindow, SendMessageCallsTheHandlerAtOnceAndReturnsItsResult)
{
    // SendMessage runs the handler at once and returns the Result it set: wParam 21 gives 42.
    // After release, the same call returns 0.
    HWND w = AllocateHWnd([](TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam * 2); });
    EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 42);
    DeallocateHWnd(w);
    EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 0);
}

TEST(HiddenWindow, WorkersMayPostAndEachWorkersOrderIsKept)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<LPARAM>> perThread(kThreads);
    int total = 0;
    HWND w = AllocateHWnd([&](TMessage& m) {
        // wParam carries the worker index and lParam its sequence number; the handler runs on the
        // loop thread, so perThread and total are only touched there.
        perThread[m.WParam].push_back(m.LParam);
        ++total;
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([w, t] {
            for (int i = 0; i < kEach; ++i)
                PostMessage(w, WM_USER, t, i);
        });
    for (auto& worker : workers)
        worker.join();
    // Posts of different workers may interleave in any way, so only each worker's own order is
    // checked.
    ASSERT_TRUE(WaitFor([&] { return total == kThreads * kEach; }));
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(perThread[t].size(), static_cast<size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(perThread[t][i], i);
    }
    DeallocateHWnd(w);
}

TEST(HiddenWindow, MessagesAreDispatchedInsideANestedLoop)
{
    std::vector<UINT> got;
    HWND w = 0;
    w = AllocateHWnd([&](TMessage& m) {
        got.push_back(m.Msg);
        if (m.Msg == 1) {
            // As a modal box or a blocking call would: wait for message 2
            // inside this handler.
            PostMessage(w, 2, 0, 0);
            // This WaitFor runs a nested loop inside the handler, and message 2 must be dispatched
            // there; the expected order is therefore 1, 2, 100.
            WaitFor([&] { return got.size() == 2; });
            got.push_back(100);
        }
    });
    PostMessage(w, 1, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<UINT>{1, 2, 100}));
    DeallocateHWnd(w);
}

TEST(HiddenWindow, AnExceptionOfAHandlerGoesToTheHookAndTheLoopGoesOn)
{
    ExceptionCapture capture;
    std::vector<UINT> got;
    HWND w = AllocateHWnd([&](TMessage& m) {
        got.push_back(m.Msg);
        // The exception from message 1 goes to the hook once, and message 2 is still delivered
        // afterwards.
        if (m.Msg == 1)
            throw std::runtime_error("handler failed");
    });
    PostMessage(w, 1, 0, 0);
    PostMessage(w, 2, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return got.size() == 2; }));
    EXPECT_EQ(capture.messages, (std::vector<std::string>{"handler failed"}));
    DeallocateHWnd(w);
}

TEST(LoopExceptionHook, AThrowingHookDoesNotEscapeAndEmptyRestoresTheDefault)
{
    // A hook that itself throws must not let the exception out: RunGuarded still returns false.
    // After nullptr, the default handler takes over, and RunGuarded returns true only when the
    // callable does not throw.
    SetLoopExceptionHandler([](std::exception_ptr) { throw std::runtime_error("hook failed"); });
    EXPECT_FALSE(RunGuarded([] { throw 42; }));
    SetLoopExceptionHandler(nullptr);
    EXPECT_FALSE(RunGuarded([] { throw std::logic_error("to stderr"); }));
    EXPECT_TRUE(RunGuarded([] {}));
}

TEST(Timer, FiresRepeatedlyWhileEnabledAndStopsWhenDisabled)
{
    TTimer timer;
    int ticks = 0;
    // No SetEnabled(true) call is made, so a new timer runs as soon as it has an interval.
    timer.SetInterval(5);
    timer.OnTimer = [&] {
        // The timer disables itself on its third tick, from inside its own handler.
        if (++ticks == 3)
            timer.SetEnabled(false);
    };
    ASSERT_TRUE(WaitFor([&] { return ticks == 3; }));
    EXPECT_FALSE(timer.Enabled());

    // A later timer shows the loop ran on: the disabled one stayed quiet.
    TTimer later;
    bool laterFired = false;
    // The 30-unit wait is long enough that a disabled timer with interval 5 would have ticked
    // again had it still been running.
    later.SetInterval(30);
    later.OnTimer = [&] { laterFired = true; };
    ASSERT_TRUE(WaitFor([&] { return laterFired; }));
    EXPECT_EQ(ticks, 3);
}

TEST(Timer, CreatedDisabledOrWithIntervalZeroNeverFires)
{
    TTimer disabled;
    // Disabled before it is given an interval, so it never starts.
    disabled.SetEnabled(false);
    disabled.SetInterval(1);
    int disabledTicks = 0;
    disabled.OnTimer = [&] { ++disabledTicks; };
    TTimer zero;
    // An interval of 0 keeps the timer from firing even though it is enabled.
    zero.SetInterval(0);
    int zeroTicks = 0;
    zero.OnTimer = [&] { ++zeroTicks; };

    TTimer probe;
    probe.SetInterval(30);
    int probeTicks = 0;
    probe.OnTimer = [&] { ++probeTicks; };
    // Two probe ticks show the loop ran long enough for the other two timers to have fired if they
    // could.
    ASSERT_TRUE(WaitFor([&] { return probeTicks >= 2; }));
    EXPECT_EQ(disabledTicks, 0);
    EXPECT_EQ(zeroTicks, 0);

    // Enabling the disabled timer later starts it with the interval it was given.
    disabled.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return disabledTicks >= 1; }));
}

TEST(Timer, MayBeDestroyedInsideItsHandlerAndItsExceptionsGoToTheHook)
{
    ExceptionCapture capture;
    auto timer = std::make_unique<TTimer>();
    timer->SetInterval(1);
    int ticks = 0;
    timer->OnTimer = [&] {
        ++ticks;
        // Resetting the pointer destroys the timer while its OnTimer runs; the exception thrown
        // afterwards still reaches the hook, and ticks stays at 1 after Drain.
        timer.reset();
        throw std::runtime_error("tick failed");
    };
    ASSERT_TRUE(WaitFor([&] { return ticks == 1; }));
    Drain();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(capture.messages, (std::vector<std::string>{"tick failed"}));
}

TEST(FdNotifier, ReportsReadableAndMayBeDestroyedInItsCallback)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The notifier watches the read end; nothing is written yet, so the first Drain must bring no
    // call.
    auto notifier = std::make_unique<TFdNotifier>(fds[0], TFdNotifier::Kind::Read);
    int calls = 0;
    notifier->OnActivated = [&] {
        ++calls;
        // The byte is never read, so a notifier that survived its reset would fire again; calls
        // staying at 1 shows that it is gone.
        notifier.reset();
    };
    Drain();
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    Drain();
    EXPECT_EQ(calls, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(FdNotifier, DisabledNotifierStaysQuietUntilEnabled)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The byte is written before the notifier exists, so the read end is readable from the start;
    // a disabled notifier must ignore that for 50 passes.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    TFdNotifier notifier(fds[0], TFdNotifier::Kind::Read);
    notifier.SetEnabled(false);
    EXPECT_FALSE(notifier.Enabled());
    int calls = 0;
    notifier.OnActivated = [&] {
        ++calls;
        // The byte stays unread, so the notifier turns itself off to keep the pipe from reporting
        // it again and again.
        notifier.SetEnabled(false);
    };
    for (int i = 0; i < 50; ++i)
        ProcessMessages();
    EXPECT_EQ(calls, 0);
    notifier.SetEnabled(true);
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    close(fds[0]);
    close(fds[1]);
}

// ---- descriptor watches ----

namespace {

// Owns a pipe for the watch tests. Take reads up to 256 bytes, which empties the pipe for the
// short texts the tests write.
struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int ReadEnd() const { return fds[0]; }
    int WriteEnd() const { return fds[1]; }
    void Put(const char* text) { EXPECT_GT(::write(fds[1], text, strlen(text)), 0); }
    void Take()
    {
        char buf[256];
        EXPECT_GT(::read(fds[0], buf, sizeof buf), 0);
    }
};

} // namespace

TEST(FdWatch, ReportsReadableOnlyWhileReadingIsOnAndMayBeDestroyedInItsCallback)
{
    Pipe p;
    // A new TFdWatch has both reading and writing off; SetHandlers takes the readable callback
    // first and the writable callback second.
    auto watch = std::make_unique<TFdWatch>(p.ReadEnd());
    int calls = 0;
    watch->SetHandlers(
        [&] {
            ++calls;
            // Emptying the pipe ends the readiness, so this callback is not repeated for the same
            // data.
            p.Take();
        },
        [] { ADD_FAILURE() << "writable without writing on"; });
    p.Put("a");
    Drain();
    EXPECT_EQ(calls, 0) << "starts off";
    watch->SetRead(true);
    EXPECT_TRUE(watch->Reading());
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    // With reading off, the unread "b" must not bring a call.
    watch->SetRead(false);
    p.Put("b");
    Drain();
    EXPECT_EQ(calls, 1);
    // Destroyed from inside: nothing more, no use of freed memory.
    watch->SetHandlers(
        [&] {
            ++calls;
            // The watch is destroyed inside its own callback while "b" is still unread, so a watch
            // that survived would be called again.
            watch.reset();
        },
        nullptr);
    watch->SetRead(true);
    ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
    EXPECT_EQ(watch, nullptr);
    Drain();
    EXPECT_EQ(calls, 2);
}

TEST(FdWatch, WritableSoonComesFromTheLoopAfterTheCurrentCallbacks)
{
    Pipe input, output;
    TFdWatch reader(input.ReadEnd());
    TFdWatch writer(output.WriteEnd());
    std::vector<std::string> events;
    writer.SetHandlers(nullptr, [&] {
        events.push_back("writable");
        // Turning writing off in the callback limits each WritableSoon to one report.
        writer.SetWrite(false);
    });
    // Outside any callback: switched on, reported by the loop.
    writer.WritableSoon();
    EXPECT_TRUE(events.empty()) << "never inside the call";
    ASSERT_TRUE(WaitFor([&] { return events.size() == 1; }));
    Drain();
    EXPECT_EQ(events.size(), 1u);
    // From another watch's callback: after that callback, once.
    reader.SetHandlers(
        [&] {
            input.Take();
            // Called inside the reader's callback: the writable report must come after "read done"
            // is recorded, giving the order writable, read done, writable.
            writer.WritableSoon();
            events.push_back("read done");
        },
        nullptr);
    reader.SetRead(true);
    input.Put("x");
    ASSERT_TRUE(WaitFor([&] { return events.size() == 3; }));
    Drain();
    EXPECT_EQ(events, (std::vector<std::string>{"writable", "read done", "writable"}));
}

TEST(FdWatch, ReadinessUsedUpBeforeANestedLoopIsNotReportedAgain)
{
    // Both pipes are ready in the same pass; whichever handler runs first
    // empties both and runs a nested loop (which serves a third watch). The
    // other one must not be called afterwards for data that is gone.
    Pipe a, b, c;
    // wa and wb share the callback first, while wc stands for the third watch served inside the
    // nested loop.
    TFdWatch wa(a.ReadEnd()), wb(b.ReadEnd()), wc(c.ReadEnd());
    int calls = 0;
    int nested = 0;
    auto first = [&] {
        ++calls;
        a.Take();
        b.Take();
        c.Put("3");
        // This WaitFor runs a nested loop inside the callback, in which wc is called for the byte
        // just put into c.
        ASSERT_TRUE(WaitFor([&] { return nested == 1; }));
    };
    wa.SetHandlers(first, nullptr);
    wb.SetHandlers(first, nullptr);
    wc.SetHandlers(
        [&] {
            ++nested;
            c.Take();
        },
        nullptr);
    wc.SetRead(true);
    a.Put("1");
    b.Put("2");
    wa.SetRead(true);
    wb.SetRead(true);
    ASSERT_TRUE(WaitFor([&] { return calls >= 1; }));
    Drain();
    // Exactly one call means that the other of wa and wb, though ready in the same pass, was
    // skipped because its data was already taken.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(nested, 1);
}

// ---- what the kernel reported ----

namespace {

// Two connected stream ends: a socket pair, or both ends of a loopback TCP
// connection. The watched end does not block.
struct StreamPair
{
    int watched = -1;
    int peer = -1;
    // For TCP, the listener binds to loopback with port 0 from value-initialisation, so the kernel
    // picks a free port. getsockname reads that port back before connect, and the connection
    // completes in the backlog before accept takes it.
    explicit StreamPair(bool tcp)
    {
        int fds[2] = {-1, -1};
        if (!tcp) {
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        } else {
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof in;
            EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
            EXPECT_EQ(::listen(listener, 1), 0);
            EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&in), &len), 0);
            fds[1] = ::socket(AF_INET, SOCK_STREAM, 0);
            EXPECT_EQ(::connect(fds[1], reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
            fds[0] = ::accept(listener, nullptr, nullptr);
            ::close(listener);
        }
        watched = fds[0];
        peer = fds[1];
        EXPECT_GE(watched, 0);
        EXPECT_GE(peer, 0);
        ::fcntl(watched, F_SETFL, ::fcntl(watched, F_GETFL, 0) | O_NONBLOCK);
    }
    ~StreamPair()
    {
        ::close(watched);
        // peer is -1 once Close or Abort has closed it.
        if (peer >= 0)
            ::close(peer);
    }
    void Send(const std::string& data) const
    {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE.
        EXPECT_EQ(::send(peer, data.data(), data.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(data.size()));
    }
    // A reset instead of the orderly end.
    void Abort()
    {
        // Lingering on with a zero timeout makes close send a reset.
        linger abortive{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(peer);
        peer = -1;
    }
};

// The three ways the peer ends its side of the stream in the cases below.
enum class PeerEnd
{
    ShutWrite,
    Close,
    Reset
};

} // namespace

TEST(FdWatch, ReadinessTellsDataApartFromTheEndOfIt)
{
    struct Case
    {
        const char* name;
        bool tcp;
        PeerEnd end;
    };
    const Case cases[] = {{"pair, shutdown", false, PeerEnd::ShutWrite},
                          {"tcp, shutdown", true, PeerEnd::ShutWrite},
                          {"pair, close", false, PeerEnd::Close},
                          {"tcp, close", true, PeerEnd::Close},
                          {"tcp, reset", true, PeerEnd::Reset}};
    for (const auto& c : cases) {
        StreamPair s(c.tcp);
        TFdWatch watch(s.watched);
        std::string got;
        std::vector<unsigned> seen; // one per readable call
        bool ended = false;
        unsigned atEnd = 0;
        unsigned atWritable = 0;
        watch.SetHandlers(
            [&] {
                // Readiness inside a callback gives the flags reported for this call; outside any
                // callback it is 0.
                seen.push_back(watch.Readiness());
                char buf[256];
                const ssize_t n = ::recv(s.watched, buf, sizeof buf, 0);
                if (n > 0) {
                    got.append(buf, static_cast<size_t>(n));
                    return;
                }
                // A report whose data is already gone: ignored, so it does not count as the end.
                if (n < 0 && errno == EAGAIN)
                    return;
                // recv returned 0 (an orderly end) or failed with something other than EAGAIN,
                // such as after a reset; either way, reading is switched off.
                ended = true;
                atEnd = watch.Readiness();
                watch.SetRead(false);
            },
            [&] {
                atWritable = watch.Readiness();
                watch.SetWrite(false);
            });
        EXPECT_EQ(watch.Readiness(), 0u) << c.name;

        // Writing is checked first, while the stream is intact, so the report must have fdOutput
        // and neither fdInputEnded nor fdFailed.
        watch.SetWrite(true);
        ASSERT_TRUE(WaitFor([&] { return atWritable != 0; })) << c.name;
        EXPECT_TRUE(atWritable & fdOutput) << c.name;
        EXPECT_FALSE(atWritable & (fdInputEnded | fdFailed)) << c.name;

        watch.SetRead(true);
        s.Send("abc");
        ASSERT_TRUE(WaitFor([&] { return got == "abc"; })) << c.name;
        ASSERT_FALSE(seen.empty());
        // The first readable call for plain data reports exactly fdInput and no other flag.
        EXPECT_EQ(seen.front(), unsigned(fdInput)) << c.name << ": plain data";
        EXPECT_EQ(watch.Readiness(), 0u) << c.name << ": outside the callback";

        seen.clear();
        if (c.end == PeerEnd::ShutWrite)
            ::shutdown(s.peer, SHUT_WR);
        else if (c.end == PeerEnd::Close) {
            ::close(s.peer);
            s.peer = -1;
        } else
            s.Abort();
        ASSERT_TRUE(WaitFor([&] { return ended; })) << c.name;
        // Every kind of end reports fdInputEnded. A reset adds fdFailed, while an orderly end or
        // close also sets fdInput, because recv can read it as 0 bytes.
        EXPECT_TRUE(atEnd & fdInputEnded) << c.name;
        if (c.end == PeerEnd::Reset) {
            EXPECT_TRUE(atEnd & fdFailed) << c.name;
        } else {
            EXPECT_TRUE(atEnd & fdInput) << c.name << ": the end is read like data";
        }
        if (c.end == PeerEnd::ShutWrite) {
            // A write shutdown closes only the peer's sending side, so no failure is reported.
            EXPECT_FALSE(atEnd & fdFailed) << c.name << ": the other way still works";
        }
        EXPECT_EQ(got, "abc") << c.name;
        EXPECT_EQ(watch.Readiness(), 0u) << c.name;
    }
}

TEST(FdWatch, DataThatCameWithTheEndIsAllReadBeforeTheEnd)
{
    // The peer has sent everything and finished before the loop looks: each
    // call already says the end is there, and the calls go on while data is
    // left, in small reads, until the end itself is read.
    for (bool tcp : {false, true}) {
        StreamPair s(tcp);
        // The 32 KiB payload gets varied byte values from a formula, so that lost or misordered
        // data shows in the comparison.
        std::string payload(32 * 1024, '\0');
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(i * 7 + i / 251);
        s.Send(payload);
        ::shutdown(s.peer, SHUT_WR);
        TFdWatch watch(s.watched);
        std::string got;
        int calls = 0;
        int withoutEnd = 0;
        int ends = 0;
        size_t atEnd = 0;
        watch.SetHandlers(
            [&] {
                ++calls;
                const unsigned r = watch.Readiness();
                // Each call must carry both fdInput and fdInputEnded; withoutEnd counts the calls
                // that lack either flag.
                if ((r & (fdInput | fdInputEnded)) != (fdInput | fdInputEnded))
                    ++withoutEnd;
                // Reads of 1000 bytes split 32768 bytes into 33 data calls plus one call for the
                // end, so calls must exceed 32768 / 1000 = 32.
                char buf[1000];
                const ssize_t n = ::recv(s.watched, buf, sizeof buf, 0);
                if (n > 0) {
                    got.append(buf, static_cast<size_t>(n));
                    return;
                }
                ++ends;
                // The end must be seen only after every payload byte was read, so atEnd must equal
                // the payload size.
                atEnd = got.size();
                watch.SetRead(false);
            },
            nullptr);
        watch.SetRead(true);
        ASSERT_TRUE(WaitFor([&] { return ends == 1; })) << tcp;
        Drain();
        EXPECT_EQ(ends, 1) << tcp;
        EXPECT_EQ(withoutEnd, 0) << tcp;
        EXPECT_EQ(atEnd, payload.size()) << tcp;
        EXPECT_TRUE(got == payload) << tcp;
        EXPECT_GT(calls, static_cast<int>(payload.size() / 1000)) << tcp;
    }
}

TEST(FdWatch, ReadinessOfACallbackOutlastsANestedLoopInsideIt)
{
    // The first call runs a nested loop in which the same watch is called
    // again; back in the first call, its own readiness is still told.
    StreamPair s(false);
    TFdWatch watch(s.watched);
    int depth = 0;
    int inner = 0;
    unsigned before = 0, after = 0;
    watch.SetHandlers(
        [&] {
            // A nonzero depth marks the call made from inside the nested loop; that call consumes
            // the byte and returns at once.
            if (depth > 0) {
                ++inner;
                char buf[16];
                EXPECT_GT(::recv(s.watched, buf, sizeof buf, 0), 0);
                return;
            }
            ++depth;
            before = watch.Readiness();
            // A nested loop inside the outer callback, during which the same watch is called
            // again.
            EXPECT_TRUE(WaitFor([&] { return inner > 0; }));
            after = watch.Readiness();
            --depth;
            // Reading goes off once the outer call is done, so no further calls follow.
            watch.SetRead(false);
        },
        nullptr);
    s.Send("x");
    watch.SetRead(true);
    // Waits until the outer call has finished, either by recording after or by being back at depth
    // 0 after the inner call.
    ASSERT_TRUE(WaitFor([&] { return after != 0 || (inner > 0 && depth == 0); }));
    EXPECT_EQ(before, unsigned(fdInput));
    // The outer callback still sees its own readiness after the nested call, which does not
    // overwrite it.
    EXPECT_EQ(after, before);
}

TEST(FdWatch, ExceptionOfACallbackGoesToTheHook)
{
    ExceptionCapture capture;
    Pipe p;
    TFdWatch watch(p.ReadEnd());
    watch.SetHandlers(
        [&] {
            p.Take();
            // The throw comes after Take, so the pipe is empty and no second report follows.
            throw std::runtime_error("read failed");
        },
        nullptr);
    watch.SetRead(true);
    p.Put("z");
    ASSERT_TRUE(WaitFor([&] { return !capture.messages.empty(); }));
    EXPECT_EQ(capture.messages, (std::vector<std::string>{"read failed"}));
}

TEST(ProcessMessagesWait, ReturnsWhenNothingArrives)
{
    // Both a wait of 1 and a wait of 0 must return when nothing is queued.
    ProcessMessagesWait(1);
    ProcessMessagesWait(0);
    SUCCEED();
}
