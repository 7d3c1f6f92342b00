#pragma once

// Controls placed as a form description places them: a name, a position and
// a size in pixels, captions in Windows-1252.

#include "platform/text/Ansi.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace platform {

template <typename Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
    return control;
}

inline QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top,
                         int width, QWidget* buddy = nullptr)
{
    auto* label = Place(new QLabel(AnsiToQString(caption), parent), name, left, top, width, 17);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// A push button that is not made the default one by taking the focus.
inline QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left,
                               int top, int width, int height = 25)
{
    auto* button =
        Place(new QPushButton(AnsiToQString(caption), parent), name, left, top, width, height);
    button->setAutoDefault(false);
    return button;
}

// A sunken static text.
inline QLabel* MakeStaticText(QWidget* parent, const char* name, int left, int top, int width,
                              int height)
{
    auto* text = Place(new QLabel(parent), name, left, top, width, height);
    text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return text;
}

// The text of a static text whose fixed size may cut it: the whole text is
// its tooltip as well, so it can still be read.
inline void SetStaticText(QLabel& staticText, const QString& text)
{
    staticText.setText(text);
    staticText.setToolTip(text);
}

} // namespace platform
