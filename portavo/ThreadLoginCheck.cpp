#include "portavo/ThreadLoginCheck.h"

#include "platform/sync/Wait.h"

#include <utility>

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

void TThreadLoginCheck::Check(const std::string& userName, const std::string& password,
                              TAnswer answer)
{
    const std::uint64_t id = NextId++;
    Answers.emplace(id, std::move(answer));
    if (Requests.Push(TRequest{id, userName, password})) {
        NewCheckEvent.Set();
        return;
    }
    // Too many at once: refused without a hash, still from the loop.
    platform::PostMessage(Window, WM_LOGIN_CHECKED, static_cast<platform::WPARAM>(id), 0);
}

void TThreadLoginCheck::Execute()
{
    for (;;) {
        const int which =
            platform::WaitForMultiple({&StopEvent, &NewCheckEvent}, platform::kInfinite);
        if (which != 1)
            return;
        while (!StopEvent.IsSet() && !Requests.IsEmpty()) {
            const TRequest request = Requests.Pop();
            const bool accepted =
                RelayRules::LoginAccepted(Login, request.UserName, request.Password);
            platform::PostMessage(Window, WM_LOGIN_CHECKED,
                                  static_cast<platform::WPARAM>(request.Id), accepted ? 1 : 0);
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
    answer(message.LParam == 1);
}
