#include "portavo/AnsweredUploads.h"

#include "platform/loop/Timer.h"

#include <algorithm>
#include <utility>

TAnsweredUploads::TAnsweredUploads() = default;
TAnsweredUploads::~TAnsweredUploads() = default;

TAnsweredUploads::TVerdict TAnsweredUploads::AtEnd(std::uint16_t error, std::size_t unacknowledged)
{
    // A reset: the client closed with the reply unread, or was gone when it
    // came. An orderly end with the reply unacknowledged: it closed (or was
    // killed) before the reply reached it.
    return error == 0 && unacknowledged == 0 ? TVerdict::Deliver : TVerdict::Remove;
}

TAnsweredUploads::TVerdict TAnsweredUploads::AtCheck(bool ended, std::size_t unacknowledged,
                                                     Clock::duration sinceReply)
{
    const bool limit = sinceReply >= std::chrono::milliseconds(kLimitMs);
    // An end seen here is decided by the end itself, once the connection
    // has been taken down; one that is not taken (its input is not watched
    // while the client reads nothing) does not hold the uploads behind for
    // longer than the limit.
    if (ended)
        return limit ? TVerdict::Remove : TVerdict::Waiting;
    if (unacknowledged == 0)
        return sinceReply >= std::chrono::milliseconds(kSilenceMs) ? TVerdict::Deliver
                                                                   : TVerdict::Waiting;
    return limit ? TVerdict::Remove : TVerdict::Waiting;
}

void TAnsweredUploads::UploadAnswered(TClient client, std::string path)
{
    Add(client, std::move(path), Clock::now());
    ArmTimer();
}

void TAnsweredUploads::ClientCommand(TClient client, std::size_t unacknowledged)
{
    // A command after the "226" (QUIT, or the next one): the client was
    // there to read the reply. One sent after reading it comes with the
    // reply acknowledged; one sent before (a client that did not wait for
    // the reply, and may never read it) proves nothing.
    if (unacknowledged == 0)
        DecideAndHandOver(client, TVerdict::Deliver);
}

void TAnsweredUploads::ClientEnded(TClient client, std::uint16_t error, std::size_t unacknowledged)
{
    DecideAndHandOver(client, AtEnd(error, unacknowledged));
}

void TAnsweredUploads::DecideAndHandOver(TClient client, TVerdict verdict)
{
    if (!Waits(client))
        return;
    Decide(client, verdict);
    HandOverDecided();
    ArmTimer();
}

void TAnsweredUploads::CheckDue()
{
    const auto now = Clock::now();
    std::vector<TClient> gone;
    for (TClient due : Due(now)) {
        // Every client with an upload waiting is still the server's: its
        // removal decides its uploads.
        const TLook look = LookAt ? LookAt(due) : TLook{};
        if (!look.Present) {
            Decide(due, TVerdict::Remove);
            continue;
        }
        if (Check(due, look.Ended, look.Unacknowledged, now))
            gone.push_back(due);
    }
    HandOverDecided();
    for (TClient client : gone)
        if (Reset)
            Reset(client);
    ArmTimer();
}

void TAnsweredUploads::HandOverDecided()
{
    // Not from inside a decision still under way (its hook ran the loop):
    // that decision's caller hands over once it is done.
    if (deciding_ > 0)
        return;
    for (TUpload& upload : TakeDecided())
        if (HandOver)
            HandOver(std::move(upload));
}

void TAnsweredUploads::ArmTimer()
{
    Clock::time_point due;
    if (!NextDue(due)) {
        if (timer_)
            timer_->SetEnabled(false);
        return;
    }
    if (!timer_) {
        timer_ = std::make_unique<platform::TTimer>();
        timer_->OnTimer = [this] { CheckDue(); };
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
    timer_->SetInterval(static_cast<unsigned>(std::max<long long>(1, wait)));
    timer_->SetEnabled(true);
}

void TAnsweredUploads::Add(TClient client, std::string path, Clock::time_point now)
{
    uploads_.push_back({client, std::move(path), now, now + std::chrono::milliseconds(kSilenceMs),
                        TVerdict::Waiting});
}

bool TAnsweredUploads::Waits(TClient client) const
{
    return std::any_of(uploads_.begin(), uploads_.end(), [client](const TUpload& upload) {
        return upload.Client == client && upload.Verdict == TVerdict::Waiting;
    });
}

void TAnsweredUploads::SetVerdict(std::size_t index, TVerdict verdict)
{
    uploads_[index].Verdict = verdict;
    // The hook may run the loop (a box), in which uploads are added: it
    // hears a copy, and the uploads are looked at by their place.
    if (verdict != TVerdict::Waiting && Decided)
        Decided(TUpload(uploads_[index]));
}

void TAnsweredUploads::Decide(TClient client, TVerdict verdict)
{
    const TDeciding deciding(deciding_);
    // Those answered while a hook runs the loop are not this decision's.
    for (std::size_t i = 0, count = uploads_.size(); i < count; ++i)
        if (uploads_[i].Client == client && uploads_[i].Verdict == TVerdict::Waiting)
            SetVerdict(i, verdict);
}

std::vector<TAnsweredUploads::TClient> TAnsweredUploads::Due(Clock::time_point now) const
{
    std::vector<TClient> due;
    for (const TUpload& upload : uploads_)
        if (upload.Verdict == TVerdict::Waiting && upload.Due <= now &&
            std::find(due.begin(), due.end(), upload.Client) == due.end())
            due.push_back(upload.Client);
    return due;
}

bool TAnsweredUploads::Check(TClient client, bool ended, std::size_t unacknowledged,
                             Clock::time_point now)
{
    const TDeciding deciding(deciding_);
    bool removed = false;
    for (std::size_t i = 0, count = uploads_.size(); i < count; ++i) {
        const TUpload& upload = uploads_[i];
        if (upload.Client != client || upload.Verdict != TVerdict::Waiting || upload.Due > now)
            continue;
        const TVerdict verdict = AtCheck(ended, unacknowledged, now - upload.Answered);
        if (verdict == TVerdict::Waiting)
            uploads_[i].Due = now + std::chrono::milliseconds(kRecheckMs);
        else
            SetVerdict(i, verdict);
        removed = removed || verdict == TVerdict::Remove;
    }
    return removed;
}

bool TAnsweredUploads::NextDue(Clock::time_point& at) const
{
    bool any = false;
    for (const TUpload& upload : uploads_) {
        if (upload.Verdict != TVerdict::Waiting)
            continue;
        if (!any || upload.Due < at)
            at = upload.Due;
        any = true;
    }
    return any;
}

bool TAnsweredUploads::SilenceEnds(Clock::time_point& at) const
{
    bool any = false;
    for (const TUpload& upload : uploads_) {
        if (upload.Verdict != TVerdict::Waiting)
            continue;
        const auto end = upload.Answered + std::chrono::milliseconds(kSilenceMs);
        if (!any || end > at)
            at = end;
        any = true;
    }
    return any;
}

std::vector<TAnsweredUploads::TUpload> TAnsweredUploads::TakeDecided()
{
    const auto waiting = std::find_if(uploads_.begin(), uploads_.end(), [](const TUpload& upload) {
        return upload.Verdict == TVerdict::Waiting;
    });
    std::vector<TUpload> decided(std::make_move_iterator(uploads_.begin()),
                                 std::make_move_iterator(waiting));
    uploads_.erase(uploads_.begin(), waiting);
    return decided;
}

std::vector<TAnsweredUploads::TUpload> TAnsweredUploads::TakeAll()
{
    timer_.reset();
    return std::exchange(uploads_, {});
}
