#pragma once

#include <string>

namespace platform {

enum class MsgIcon
{
    None,
    Error,
    Warning,
    Information,
    Question
};
enum class MsgButtons
{
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel
};
enum class MsgResult
{
    Ok,
    Cancel,
    Yes,
    No
};

// Shows one message box and returns the button pressed. Text and caption are
// Windows-1252 bytes. defaultButton is the 0-based index of the default
// button. From a worker thread the box is shown through the synchronised
// call. Back ends: the Qt dialog; headless (no display: written to standard
// error, answered with the default button); scripted, when MSGBOX_LOG or
// MSGBOX_ANSWERS is set (logged as one JSON line each, answered in order,
// never blocking). A worker's box waits until the main thread serves
// synchronised calls (its event loop, or a wait such as TThread::WaitFor).
// stayOnTop keeps the box above every other window (the scripted log then
// says "top":"yes").
MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                     MsgButtons buttons = MsgButtons::Ok, int defaultButton = 0,
                     bool stayOnTop = false);

} // namespace platform
