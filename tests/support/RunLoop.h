#pragma once

#include <functional>

// Runs the event loop until done() holds or timeoutMs has passed, and returns
// done(). The limit only keeps a broken build from hanging a test.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000);
