#include "portavo/ThreadLoginCheck.h"

#include "platform/sync/Wait.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

void TThreadLoginCheck::TRequest::SetPassword(std::string_view password)
{
    WipePassword();
    PasswordSize = std::min(password.size(), Password.size());
    std::memcpy(Password.data(), password.data(), PasswordSize);
}

void TThreadLoginCheck::TRequest::WipePassword()
{
    // A wipe the compiler may not leave out as a dead store.
    OPENSSL_cleanse(Password.data(), Password.size());
    PasswordSize = 0;
}

TThreadLoginCheck::TThreadLoginCheck(RelayRules::TRelayLogin login)
    : TThread(true), Login(std::move(login))
{
    Window = platform::AllocateHWnd([this](platform::TMessage& message) { LoginChecked(message); });
    Resume();
}

TThreadLoginCheck::~TThreadLoginCheck()
{
    StopEvent.Set();
    WaitFor();
    // Results posted meanwhile go with the window, unanswered.
    platform::DeallocateHWnd(Window);
}

bool TThreadLoginCheck::Check(const std::string& userName, std::string_view password,
                              TAwaited awaited, TAnswer answer)
{
    TRequest request;
    request.Id = NextId++;
    request.Awaited = std::move(awaited);
    request.UserName = userName;
    request.SetPassword(password);
    // Too many at once: the caller answers, and no hash is spent.
    if (!Requests.Push(request))
        return false;
    Answers.emplace(request.Id, std::move(answer));
    NewCheckEvent.Set();
    return true;
}

int TThreadLoginCheck::DropUnawaited()
{
    // The queue is taken out whole and what is still awaited goes back in
    // its order; the thread may take the oldest meanwhile, or find the
    // queue empty for a moment.
    std::vector<TRequest> kept;
    int dropped = 0;
    while (!Requests.IsEmpty()) {
        TRequest request = Requests.Pop();
        if (request.Id == 0)
            continue;
        if (request.Awaited && !request.Awaited->load()) {
            Answers.erase(request.Id);
            ++dropped;
            continue;
        }
        kept.push_back(std::move(request));
    }
    for (const TRequest& request : kept)
        Requests.Push(request);
    if (!kept.empty())
        NewCheckEvent.Set();
    return dropped;
}

void TThreadLoginCheck::Execute()
{
    for (;;) {
        const int which =
            platform::WaitForMultiple({&StopEvent, &NewCheckEvent}, platform::kInfinite);
        if (which != 1)
            return;
        while (!StopEvent.IsSet() && !Requests.IsEmpty()) {
            TRequest request = Requests.Pop();
            // Emptied meanwhile by the main thread's drop.
            if (request.Id == 0)
                continue;
            platform::LPARAM result = kSkipped;
            if (!request.Awaited || request.Awaited->load()) {
                const bool accepted =
                    RelayRules::LoginAccepted(Login, request.UserName, request.PasswordText());
                result = accepted ? kAccepted : kRefused;
            }
            request.WipePassword();
            platform::PostMessage(Window, WM_LOGIN_CHECKED,
                                  static_cast<platform::WPARAM>(request.Id), result);
        }
    }
}

void TThreadLoginCheck::LoginChecked(platform::TMessage& message)
{
    if (message.Msg != WM_LOGIN_CHECKED)
        return;
    const auto found = Answers.find(static_cast<std::uint64_t>(message.WParam));
    if (found == Answers.end())
        return;
    TAnswer answer = std::move(found->second);
    Answers.erase(found);
    if (message.LParam != kSkipped)
        answer(message.LParam == kAccepted);
}
