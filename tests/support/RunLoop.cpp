/*
 * Runs the platform message loop in slices of at most 100 ms until a condition holds or its
 * deadline passes.
 */
#include "tests/support/RunLoop.h"

#include "platform/loop/MessageLoop.h"

#include <algorithm>
#include <chrono>

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        // A last check lets a state reached in the final slice still count.
        if (left <= 0)
            return done();
        platform::ProcessMessagesWait(static_cast<int>(std::min<long long>(left, 100)));
    }
    return true;
}
