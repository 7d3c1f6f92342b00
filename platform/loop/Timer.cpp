/*
 * Drives OnTimer from a coarse QTimer; every change of interval or enabled state goes through
 * Restart, which stops the timer and starts it again only when enabled with a non-zero interval.
 */
#include "platform/loop/Timer.h"

#include "platform/loop/MessageLoop.h"

#include <QTimer>

namespace platform {

struct TTimer::Impl
{
    QTimer timer;
};

TTimer::TTimer() : d_(std::make_unique<Impl>())
{
    d_->timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&d_->timer, &QTimer::timeout, [this] {
        // A copy, so that a handler may replace itself or destroy the timer.
        auto handler = OnTimer;
        if (handler)
            RunGuarded(handler);
    });
    // Starts at once with the defaults: enabled, 1000 ms.
    Restart();
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(unsigned ms)
{
    // Setting the same value does not restart the count.
    if (ms == interval_)
        return;
    interval_ = ms;
    Restart();
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Restart();
}

void TTimer::Restart()
{
    d_->timer.stop();
    if (enabled_ && interval_ > 0)
        d_->timer.start(static_cast<int>(interval_));
}

} // namespace platform
