#pragma once

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace platform {

// A socket notifier may be released from inside its own activation (a
// conversation that ends while it reads), so it is switched off and
// disconnected at once and deleted by the loop later.
struct DdeNotifierRelease
{
    void operator()(QSocketNotifier* notifier) const;
};
using DdeNotifierPtr = std::unique_ptr<QSocketNotifier, DdeNotifierRelease>;

DdeNotifierPtr MakeDdeNotifier(int fd, QSocketNotifier::Type type, std::function<void()> handler);

} // namespace platform
