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
    // The checks kept never leave the queue, so the thread takes them in
    // their order and never finds them gone. Only the main thread adds
    // checks: the queue holds no more than now, and the list takes every
    // number without allocating under the queue's lock.
    std::vector<std::uint64_t> dropped;
    dropped.reserve(static_cast<std::size_t>(Requests.GetCount()));
    Requests.RemoveIf([&dropped](const TRequest& request) noexcept {
        const bool gone = request.Awaited && !request.Awaited->load();
        if (gone)
            dropped.push_back(request.Id);
        return gone;
    });
    for (const std::uint64_t id : dropped)
        Answers.erase(id);
    return static_cast<int>(dropped.size());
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
            // Taken out by the main thread's drop since the test.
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
