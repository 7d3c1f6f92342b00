#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace platform {

// The application's events that the programs bind: OnMinimize runs when the
// main window is minimised (title-bar box, or the program minimising it),
// from the loop right after the change, so that the handler may hide the
// window.
class TAppEvents : public QObject
{
    Q_OBJECT

  public:
    explicit TAppEvents(QWidget& mainWindow);
    ~TAppEvents() override;

    void SetOnMinimize(std::function<void()> handler) { onMinimize_ = std::move(handler); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> window_;
    std::function<void()> onMinimize_;
};

} // namespace platform
