// API stable
#pragma once

#include <exception>
#include <functional>

namespace platform {

// Runs the events that are pending now (posted messages, socket and timer
// notifications) once and returns; it does not wait.
void ProcessMessages();
// Waits until at least one event arrives or timeoutMs has passed, then runs
// what is pending. For loops that wait for a condition without spinning.
void ProcessMessagesWait(int timeoutMs);

// Where the dispatchers of this layer (windows, timers, sockets, notifiers)
// send an exception that a handler let out, so that none crosses the event
// loop. The default writes the message to standard error; the application
// sets one that shows the standard exception box. An empty handler restores
// the default. Main thread only.
using TLoopExceptionHandler = std::function<void(std::exception_ptr)>;
void SetLoopExceptionHandler(TLoopExceptionHandler handler);
// Hands an exception to the handler in force; an exception out of the
// handler itself is written to standard error and dropped.
void HandleLoopException(std::exception_ptr error);
// Runs fn, handing anything it throws to HandleLoopException. Returns false
// when fn threw.
bool RunGuarded(const std::function<void()>& fn);

} // namespace platform
