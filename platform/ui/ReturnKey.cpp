#include "platform/ui/ReturnKey.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace platform {

namespace {

bool IsReturn(const QKeyEvent& event)
{
    if (event.key() == Qt::Key_Return)
        return event.modifiers() == Qt::NoModifier;
    if (event.key() == Qt::Key_Enter)
        return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    return false;
}

bool Pressable(const QAbstractButton* button, const QWidget& window)
{
    return button && button->isEnabled() && button->isVisibleTo(&window);
}

} // namespace

bool PressButtonForReturn(const QWidget& window, QKeyEvent& event, QAbstractButton* defaultButton)
{
    if (event.type() != QEvent::KeyPress || !IsReturn(event))
        return false;
    // A push button that has the focus is pressed by Return itself, not the
    // window's default one; check boxes and the rest pass the key on.
    QWidget* focus = window.focusWidget();
    QAbstractButton* focused = qobject_cast<QPushButton*>(focus);
    if (!focused)
        focused = qobject_cast<QToolButton*>(focus);
    QAbstractButton* pressed = Pressable(focused, window) ? focused : defaultButton;
    if (!Pressable(pressed, window))
        return false;
    event.accept();
    pressed->click();
    return true;
}

} // namespace platform
