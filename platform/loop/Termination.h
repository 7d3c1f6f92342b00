#pragma once

namespace platform {

// The application is ending: waits that run the loop (a blocking FTP call)
// give up at once instead of holding the shutdown. Set by the program when
// its window closes or a termination signal arrives; setting it wakes the
// main thread's loop. Thread safe.
void SetApplicationTerminated(bool terminated);
bool ApplicationTerminated();

} // namespace platform
