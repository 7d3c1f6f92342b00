// API stable
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Hidden windows: a handle that receives posted messages on the main thread,
// in the order they were posted, from the Qt event loop (also inside nested
// loops such as a modal box or a blocking FTP call).
using HWND = std::uintptr_t; // 0 is no window
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_USER = 0x0400;

struct TMessage
{
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// The window procedure: called with every message of its window.
using TWndMethod = std::function<void(TMessage& message)>;

// Creates a hidden window whose messages go to handler (main thread only).
// Handles are never reused within a process.
HWND AllocateHWnd(TWndMethod handler);
// Releases the window; messages still queued for it are dropped. Safe to call
// from inside the window's own handler; 0 or an unknown handle is ignored.
void DeallocateHWnd(HWND window);
// True while the window exists.
bool IsWindow(HWND window);

// Queues a message for the window and returns at once; the handler runs
// later from the event loop, never inside this call. Messages of all windows
// arrive first in, first out. Thread safe: workers may post too. Returns false
// (and queues nothing) when the window does not exist.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window's handler at once (main thread only) and returns its
// Result; 0 when the window does not exist.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// What a window procedure does with a message it does not know: nothing.
inline LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

} // namespace platform
