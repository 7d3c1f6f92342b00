#pragma once

#include "platform/ui/MessageBox.h"

#include <string>
#include <vector>

namespace platform {

// The parts of MessageBox shared by its back ends. Text and caption are
// Windows-1252 bytes; the caption is already filled in.
struct MessageBoxRequest
{
    std::string text;
    std::string caption;
    MsgIcon icon;
    MsgButtons buttons;
    int defaultButton; // index into ButtonsOf(buttons), already checked
    bool stayOnTop = false;
};

std::vector<MsgResult> ButtonsOf(MsgButtons buttons);
const char* NameOf(MsgIcon icon);
const char* NameOf(MsgButtons buttons);
const char* NameOf(MsgResult result);

// MSGBOX_LOG or MSGBOX_ANSWERS is set.
bool ScriptedBoxesSelected();
// Takes the next answer of MSGBOX_ANSWERS and logs the box to MSGBOX_LOG.
MsgResult ShowScriptedBox(const MessageBoxRequest& box);
// One box as a JSON line (with its line end), in UTF-8.
std::string ScriptedBoxLogLine(const MessageBoxRequest& box, MsgResult answer);

// Neither DISPLAY nor WAYLAND_DISPLAY is set.
bool Headless();
MsgResult ShowHeadlessBox(const MessageBoxRequest& box);
MsgResult ShowQtBox(const MessageBoxRequest& box);

} // namespace platform
