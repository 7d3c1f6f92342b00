#pragma once

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace platform {

// Return and Enter as the platform's windows take them: the focused push
// button is pressed; otherwise the window's default button, when it has one
// that is enabled. A window calls this from its keyPressEvent, which gets
// the keys that its edits, lists and buttons pass on; true when the key
// pressed a button (the event is then accepted).
bool PressButtonForReturn(const QWidget& window, QKeyEvent& event,
                          QAbstractButton* defaultButton = nullptr);

} // namespace platform
