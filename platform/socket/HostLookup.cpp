#include "platform/socket/HostLookup.h"

#include "platform/loop/Window.h"
#include "platform/socket/SocketName.h"

#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr UINT kLookupDone = WM_USER + 1;

} // namespace

// What a helper thread hands back: guarded, since the thread may finish
// after the lookup has moved on.
struct THostLookup::Shared
{
    std::mutex mutex;
    std::uint64_t serial = 0;
    int error = 0;
    std::uint32_t address = 0;
};

THostLookup::THostLookup() : shared_(std::make_shared<Shared>())
{
    window_ = AllocateHWnd([this](TMessage& message) {
        if (message.Msg != kLookupDone || !active_ ||
            static_cast<std::uint64_t>(message.WParam) != serial_)
            return;
        int error = 0;
        std::uint32_t address = 0;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->serial != serial_)
                return;
            error = shared_->error;
            address = shared_->address;
        }
        active_ = false;
        TDone done = std::move(done_);
        done_ = nullptr;
        if (done)
            done(error, address);
    });
}

THostLookup::~THostLookup()
{
    Cancel();
    DeallocateHWnd(window_);
}

void THostLookup::Cancel()
{
    active_ = false;
    done_ = nullptr;
    ++serial_;
}

void THostLookup::Start(const std::string& name, TDone done)
{
    Cancel();
    active_ = true;
    done_ = std::move(done);
    // Each lookup its own: a thread of a cancelled one writes only there.
    shared_ = std::make_shared<Shared>();
    const std::uint64_t serial = serial_;
    const std::string host = TrimBlanks(name);
    std::uint32_t address = 0;
    if (host.empty() || ParseDottedAddress(host, address) ||
        host.find_first_not_of("0123456789.") == std::string::npos) {
        // Answered at once, but reported from the loop like any other.
        const int error = host.empty() ? 11001 : ResolveHost(host, address);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->serial = serial;
            shared_->error = error;
            shared_->address = address;
        }
        PostMessage(window_, kLookupDone, static_cast<WPARAM>(serial), 0);
        return;
    }
    std::shared_ptr<Shared> shared = shared_;
    const HWND window = window_;
    try {
        std::thread([shared, window, serial, host] {
            std::uint32_t found = 0;
            const int error = ResolveHost(host, found);
            {
                std::lock_guard lock(shared->mutex);
                shared->serial = serial;
                shared->error = error;
                shared->address = found;
            }
            // Refused once the lookup is gone: nobody waits for it then.
            PostMessage(window, kLookupDone, static_cast<WPARAM>(serial), 0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the lookup is done here, blocking.
        const int error = ResolveHost(host, address);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->serial = serial;
            shared_->error = error;
            shared_->address = address;
        }
        PostMessage(window_, kLookupDone, static_cast<WPARAM>(serial), 0);
    }
}

} // namespace platform
