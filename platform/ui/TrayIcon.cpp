/*
 * TRxTrayIcon drives a system tray icon with its context menu, a static icon and an optional list
 * of animation frames that a timer steps through. Each change of icon, frames, animation or
 * visibility goes through ShowPicture. ShowPicture picks the current frame or the static icon and
 * shows the tray icon once it is meant to be visible and has a picture. The free functions hide,
 * minimize or restore a main window according to whether the desktop has a tray.
 */
#include "platform/ui/TrayIcon.h"

#include "platform/text/Ansi.h"

#include <QMenu>
#include <QWidget>

namespace platform {

TRxTrayIcon::TRxTrayIcon(QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>())
{
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, &TRxTrayIcon::OnActivated);
    connect(&timer_, &QTimer::timeout, this, &TRxTrayIcon::OnTick);
}

TRxTrayIcon::~TRxTrayIcon()
{
    timer_.stop();
    tray_->hide();
    // Detaches the menu so that the tray icon holds no pointer to it while the members are
    // destroyed.
    tray_->setContextMenu(nullptr);
}

void TRxTrayIcon::SetIcon(const QIcon& icon)
{
    icon_ = icon;
    ShowPicture();
}

void TRxTrayIcon::SetHint(const std::string& hint)
{
    hint_ = hint;
    tray_->setToolTip(AnsiToQString(hint));
}

void TRxTrayIcon::AddMenuItem(const std::string& caption, std::function<void()> onClick,
                              bool isDefault)
{
    QAction* action = menu_->addAction(AnsiToQString(caption));
    connect(action, &QAction::triggered, this, [handler = std::move(onClick)] {
        if (handler)
            handler();
    });
    if (isDefault)
        menu_->setDefaultAction(action);
}

void TRxTrayIcon::AddMenuSeparator()
{
    menu_->addSeparator();
}

void TRxTrayIcon::SetAnimationIcons(std::vector<QIcon> icons)
{
    frames_ = std::move(icons);
    // Restarting at frame 0 keeps frame_ inside a shorter new list; an empty list also ends the
    // animation, so the static icon comes back.
    frame_ = 0;
    if (animated_ && frames_.empty())
        SetAnimated(false);
    ShowPicture();
}

void TRxTrayIcon::SetInterval(int milliseconds)
{
    timer_.setInterval(milliseconds);
}

void TRxTrayIcon::SetAnimated(bool animated)
{
    if (animated && frames_.empty())
        animated = false;
    if (animated == animated_)
        return;
    animated_ = animated;
    frame_ = 0;
    if (animated_)
        timer_.start();
    else
        timer_.stop();
    ShowPicture();
}

const QIcon& TRxTrayIcon::ShownIcon() const
{
    // Any frame_ outside the list falls back to the static icon.
    if (animated_ && frame_ < static_cast<int>(frames_.size()))
        return frames_[frame_];
    return icon_;
}

void TRxTrayIcon::Show()
{
    visible_ = true;
    ShowPicture();
    // The desktop refuses an icon without a picture, and there is nothing to
    // show where it has no tray.
    if (TrayAvailable() && !tray_->icon().isNull())
        tray_->show();
}

void TRxTrayIcon::Hide()
{
    visible_ = false;
    tray_->hide();
}

void TRxTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick && onDblClick_)
        onDblClick_();
}

void TRxTrayIcon::OnTick()
{
    if (!animated_ || frames_.empty())
        return;
    // Cycles modulo the frame count: with 3 frames the index goes 1, 2, 0, 1 and so on.
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    ShowPicture();
    emit FrameShown(frame_);
}

void TRxTrayIcon::ShowPicture()
{
    const QIcon& picture = ShownIcon();
    // Comparing cache keys skips setIcon when the picture is unchanged, such as on every tick of a
    // one-frame animation.
    if (picture.cacheKey() != tray_->icon().cacheKey())
        tray_->setIcon(picture);
    // Also shows an icon that Show left hidden because it had no picture yet.
    if (visible_ && TrayAvailable() && !picture.isNull() && !tray_->isVisible())
        tray_->show();
}

bool TrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void ShowMainWindowAtStart(QWidget& window)
{
    if (TrayAvailable())
        window.hide();
    else
        window.showMinimized();
}

void MinimizeToTray(QWidget& window)
{
    if (TrayAvailable()) {
        window.hide();
    } else if (!window.isMinimized() || !window.isVisible()) {
        window.showMinimized();
    }
}

void RestoreFromTray(QWidget& window)
{
    // Clears only the minimized bit, so a maximized state survives, before the window is shown,
    // raised and activated.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace platform
