#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

enum TFdReadiness : unsigned
{
    fdInput = 1u << 0,      // something to read (data, or the end of it)
    fdOutput = 1u << 1,     // room to write
    fdInputEnded = 1u << 2, // the peer has shut down its sending side
    fdFailed = 1u << 3      // an error is pending or the connection is gone
};

// Watches one descriptor for reading and writing from the event loop of the
// thread that creates it. All watches of a thread share one kernel readiness
// set (epoll) that the loop sees as a single descriptor, so that a thread
// with hundreds of connections neither hands the loop hundreds of
// descriptors to poll on every pass nor wakes it each time one of them is
// switched on or off.
//
// Level triggered, like TFdNotifier: switch a direction off while it cannot
// be served. Starts with both directions off. The descriptor is borrowed:
// switch the watch off (or destroy it) before closing the descriptor. The
// watch may be destroyed inside its own callbacks. An exception out of a
// callback goes to the loop's exception handler. A callback is only called
// while its direction is on. Readiness is taken once per pass of the loop: a
// callback may find its descriptor drained by an earlier callback of the
// same pass (as with any poll), but after a callback ran a nested event loop
// the readiness of the rest of the pass is asked for again.
class TFdWatch
{
  public:
    explicit TFdWatch(int fd);
    ~TFdWatch();
    TFdWatch(const TFdWatch&) = delete;
    TFdWatch& operator=(const TFdWatch&) = delete;

    void SetRead(bool on);
    void SetWrite(bool on);
    // Calls the writable handler soon from the loop, for a descriptor known
    // to take output now (everything queued was just handed over). Inside a
    // callback of any watch of the thread this comes after the callbacks of
    // the current pass, without asking the kernel; elsewhere, and for
    // requests made while such calls run, it switches writing on.
    void WritableSoon();
    bool Reading() const;
    bool Writing() const;
    int Fd() const;

    // What the kernel reported for the descriptor in the callback under way
    // (fdInput and so on, or'ed); 0 outside the callbacks and in the
    // writable calls that WritableSoon asked for. Taken when the pass
    // began, like the call itself: fdInput says data was there then, which
    // an earlier callback of the pass may have taken meanwhile; fdInputEnded
    // says the peer will send nothing more than what is already there.
    unsigned Readiness() const;

    // Readable also means: the peer closed, or an error is pending. The
    // handlers are kept alive while they run, even when the watch goes; they
    // are set before the watch is switched on, not from inside themselves.
    void SetHandlers(std::function<void()> onReadable, std::function<void()> onWritable);

    struct Entry;

  private:
    std::shared_ptr<Entry> e_;
};

} // namespace platform
