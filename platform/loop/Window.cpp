/*
 * Emulates hidden message windows on Qt: AllocateHWnd maps a new numeric handle to a HiddenWindow
 * that wraps a message handler. PostMessage queues a custom event for the window, which its event
 * override turns into a TMessage and runs through RunGuarded; SendMessage calls the handler
 * directly and returns its Result. The handle table is guarded by a mutex because workers post,
 * while DeallocateHWnd removes the handle and then releases the window, deferring deletion when
 * its handler is running.
 */
#include "platform/loop/Window.h"

#include "platform/loop/MessageLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform {

namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent : public QEvent
{
  public:
    MessageEvent(UINT msg, WPARAM wParam, LPARAM lParam)
        : QEvent(kMessageEvent), msg_(msg), wParam_(wParam), lParam_(lParam)
    {
    }
    UINT msg_;
    WPARAM wParam_;
    LPARAM lParam_;
};

class HiddenWindow : public QObject
{
  public:
    explicit HiddenWindow(TWndMethod handler) : handler_(std::move(handler)) {}

    bool event(QEvent* e) override
    {
        if (e->type() != kMessageEvent)
            return QObject::event(e);
        // Messages that arrive after Release, while the window awaits deleteLater, are dropped.
        if (!alive_)
            return true;
        auto* m = static_cast<MessageEvent*>(e);
        TMessage message;
        message.Msg = m->msg_;
        message.WParam = m->wParam_;
        message.LParam = m->lParam_;
        // depth_ counts the handler calls under way, so Release knows whether to defer deletion.
        ++depth_;
        RunGuarded([&] { handler_(message); });
        --depth_;
        return true;
    }

    void Release()
    {
        alive_ = false;
        QCoreApplication::removePostedEvents(this, kMessageEvent);
        // Inside its own handler the window must outlive the call.
        if (depth_ > 0)
            deleteLater();
        else
            delete this;
    }

    LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        TMessage message;
        message.Msg = msg;
        message.WParam = wParam;
        message.LParam = lParam;
        ++depth_;
        struct Leave
        {
            int& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        // An exception here passes to the caller, unlike for posted messages; Leave still lowers
        // depth_.
        handler_(message);
        return message.Result;
    }

    bool Alive() const { return alive_; }

  private:
    TWndMethod handler_;
    bool alive_ = true;
    int depth_ = 0;
};

// Workers post through this table, so it is guarded; windows themselves are
// made and released on the main thread only.
struct WindowTable
{
    std::mutex mutex;
    std::unordered_map<HWND, HiddenWindow*> windows;
    // Handles count up from 1 and are not reused, so 0 never names a window and a stale handle
    // finds nothing.
    HWND next = 1;
};

WindowTable& Table()
{
    // Never destroyed: a worker may still post while statics go away.
    static WindowTable* table = new WindowTable;
    return *table;
}

HiddenWindow* Find(HWND window)
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.windows.find(window);
    return it == table.windows.end() ? nullptr : it->second;
}

} // namespace

HWND AllocateHWnd(TWndMethod handler)
{
    auto* window = new HiddenWindow(std::move(handler));
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    HWND handle = table.next++;
    table.windows.emplace(handle, window);
    return handle;
}

void DeallocateHWnd(HWND window)
{
    HiddenWindow* found = nullptr;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        auto it = table.windows.find(window);
        if (it == table.windows.end())
            return;
        found = it->second;
        // Erased under the lock, released outside it; an unknown or already freed handle is
        // ignored.
        table.windows.erase(it);
    }
    found->Release();
}

bool IsWindow(HWND window)
{
    return Find(window) != nullptr;
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto& table = Table();
    // The lock is held while posting, so the window cannot be released
    // between the look-up and the post.
    std::lock_guard lock(table.mutex);
    auto it = table.windows.find(window);
    if (it == table.windows.end() || !QCoreApplication::instance())
        return false;
    // Qt takes ownership of the event and delivers it on the thread the window object lives in.
    QCoreApplication::postEvent(it->second, new MessageEvent(msg, wParam, lParam));
    return true;
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HiddenWindow* found = Find(window);
    // An unknown handle yields 0 without calling anything.
    if (!found)
        return 0;
    return found->Send(msg, wParam, lParam);
}

} // namespace platform
