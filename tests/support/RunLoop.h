#pragma once

#include <functional>

// A bound of a wait for a state that comes of itself: far above what a
// machine busy on every core takes to start and run several programs under
// the sanitizers. Only a broken build reaches it.
inline constexpr int kLoadedMachineWaitMs = 120000;

// Runs the event loop until done() holds or timeoutMs has passed, and returns
// done(). The limit only keeps a broken build from hanging a test.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000);
