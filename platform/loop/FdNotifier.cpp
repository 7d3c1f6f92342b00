/*
 * Wraps a QSocketNotifier whose activation calls OnActivated through RunGuarded; a shared flag,
 * reset by the destructor, keeps an activation that comes after destruction from touching the
 * object.
 */
#include "platform/loop/FdNotifier.h"

#include "platform/loop/MessageLoop.h"

#include <QSocketNotifier>

#include <memory>

namespace platform {

struct TFdNotifier::Impl
{
    // Released with deleteLater, because the notifier may be destroyed from
    // inside its own activation.
    QSocketNotifier* notifier = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

TFdNotifier::TFdNotifier(int fd, Kind kind) : d_(std::make_unique<Impl>()), fd_(fd)
{
    d_->notifier = new QSocketNotifier(fd, kind == Kind::Read ? QSocketNotifier::Read
                                                              : QSocketNotifier::Write);
    std::weak_ptr<bool> alive = d_->alive;
    QObject::connect(d_->notifier, &QSocketNotifier::activated, [this, alive] {
        if (alive.expired())
            return;
        // A copy, so the handler stays alive when it destroys the notifier or replaces OnActivated
        // while running.
        auto handler = OnActivated;
        if (handler)
            RunGuarded(handler);
    });
}

TFdNotifier::~TFdNotifier()
{
    d_->alive.reset();
    // Disabled first, since deleteLater leaves it alive until the loop deletes it.
    d_->notifier->setEnabled(false);
    d_->notifier->deleteLater();
}

void TFdNotifier::SetEnabled(bool enabled)
{
    d_->notifier->setEnabled(enabled);
}

bool TFdNotifier::Enabled() const
{
    return d_->notifier->isEnabled();
}

} // namespace platform
