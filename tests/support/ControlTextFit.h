#pragma once

// Whether the controls of a window show their whole texts: each text
// measured in the control's own font against the room its control leaves
// for it (a label's contents less its indent, a button's contents, a check
// box's room beside its box, a combo box's edit field for its longest row).

#include <string>
#include <vector>

class QWidget;

// One line for each control of the window (its pages and group boxes
// included, shown or not; not those of the dialogs it owns) whose text does
// not fit:
// «Name "text": needs 120 x 13 px, has 110 x 17».
std::vector<std::string> CutControlTexts(const QWidget& window);

// The text as a control shows it: «&Chiudi» as «Chiudi», «&&» as «&».
std::string WithoutMnemonic(const std::string& text);
