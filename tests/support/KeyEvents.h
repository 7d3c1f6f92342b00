#pragma once

// Keys as the keyboard gives them to a control: a press and a release sent
// to the control, which passes on what it does not take to its parents.

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

inline void KeyClick(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = {},
                     const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &release);
}
