/*
 * Watches the main window through an event filter and, when a state change turns it from not
 * minimised to minimised, posts the OnMinimize handler so that it runs later from the event loop.
 */
#include "platform/ui/AppEvents.h"

#include <QEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace platform {

TAppEvents::TAppEvents(QWidget& mainWindow) : window_(&mainWindow)
{
    mainWindow.installEventFilter(this);
}

TAppEvents::~TAppEvents()
{
    // The QPointer is null once the window is gone, and then there is no filter left to remove.
    if (window_)
        window_->removeEventFilter(this);
}

bool TAppEvents::eventFilter(QObject* watched, QEvent* event)
{
    if (window_ && watched == window_ && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
        if (!wasMinimized && window_->isMinimized()) {
            // Queued, so the handler runs after the state change has been fully handled and may
            // hide the window.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (onMinimize_)
                        onMinimize_();
                },
                Qt::QueuedConnection);
        }
    }
    // The event is passed on and never swallowed.
    return QObject::eventFilter(watched, event);
}

} // namespace platform
