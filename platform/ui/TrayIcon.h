#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace platform {

// The icon of a program in the system tray: a picture, a hint, a pop-up
// menu, a double-click handler, and an animation that cycles a list of
// pictures while Animated is on.
class TRxTrayIcon : public QObject
{
    Q_OBJECT

  public:
    explicit TRxTrayIcon(QObject* parent = nullptr);
    ~TRxTrayIcon() override;

    void SetIcon(const QIcon& icon);
    const QIcon& Icon() const { return icon_; }
    // The hint (tooltip), Windows-1252 bytes.
    void SetHint(const std::string& hint);
    const std::string& Hint() const { return hint_; }

    // Appends an item to the pop-up menu. The caption is Windows-1252 and
    // may mark its access key with '&'; the default item is shown in bold,
    // as the one a double click would choose.
    void AddMenuItem(const std::string& caption, std::function<void()> onClick,
                     bool isDefault = false);
    void AddMenuSeparator();
    QMenu& PopupMenu() { return *menu_; }

    void SetOnDblClick(std::function<void()> handler) { onDblClick_ = std::move(handler); }

    // The animation pictures and the time each one shows, in milliseconds.
    void SetAnimationIcons(std::vector<QIcon> icons);
    void SetInterval(int milliseconds);
    int Interval() const { return timer_.interval(); }
    // Animated on cycles the pictures from the first; off shows the ordinary
    // icon again. Without pictures there is nothing to cycle.
    void SetAnimated(bool animated);
    bool Animated() const { return animated_; }
    // The picture on show: the ordinary icon, or the current frame.
    const QIcon& ShownIcon() const;
    // The frame on show while animated, -1 otherwise.
    int CurrentFrame() const { return animated_ ? frame_ : -1; }

    void Show();
    void Hide();
    bool Visible() const { return visible_; }

    // The tray icon of the desktop, for what this class does not wrap.
    QSystemTrayIcon& Native() { return *tray_; }

  signals:
    // After each animation step.
    void FrameShown(int frame);

  private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void OnTick();
    void ShowPicture();

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QTimer timer_;
    QIcon icon_;
    std::string hint_;
    std::vector<QIcon> frames_;
    std::function<void()> onDblClick_;
    bool animated_ = false;
    bool visible_ = false;
    int frame_ = 0;
};

// Whether the desktop has a system tray (never on the offscreen platform).
bool TrayAvailable();
// The main window at start: hidden, so that only the tray icon shows; where
// there is no tray, minimised instead, so the program stays reachable.
void ShowMainWindowAtStart(QWidget& window);
// Minimising the program: the window goes into the tray (hidden), or, with
// no tray, stays minimised on the task bar.
void MinimizeToTray(QWidget& window);
// The way back from the tray: the window is shown, restored and brought to
// the front.
void RestoreFromTray(QWidget& window);

} // namespace platform
