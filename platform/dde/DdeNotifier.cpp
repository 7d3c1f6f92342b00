/*
 * Creates socket notifiers whose activation runs a handler, and releases them so that release can
 * happen inside that very handler.
 */
#include "platform/dde/DdeNotifier.h"

namespace platform {

void DdeNotifierRelease::operator()(QSocketNotifier* notifier) const
{
    notifier->setEnabled(false);
    // Disconnecting drops the handler lambda at once, so nothing fires between now and the
    // deferred delete.
    QObject::disconnect(notifier, nullptr, nullptr, nullptr);
    notifier->deleteLater();
}

DdeNotifierPtr MakeDdeNotifier(int fd, QSocketNotifier::Type type, std::function<void()> handler)
{
    DdeNotifierPtr notifier(new QSocketNotifier(fd, type));
    // The notifier is the connection's context, so the connection ends with it.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [handler = std::move(handler)] { handler(); });
    return notifier;
}

} // namespace platform
