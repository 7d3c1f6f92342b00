/*
 * Runs a scripted FTP control connection, and the data connections its steps open, entirely from
 * event-loop callbacks. The listener accepts a client into client_, whose input is split into CR
 * LF lines. OnLine matches each line against the next Script step, writes the step's reply through
 * Write, and may open a data connection to the last PORT address. The data socket's callbacks fill
 * Received and end or cut the connection according to the step's Data mode, after which DataEnded
 * sends the step's AfterData. Write sends either at once or through Pump one byte at a time, and
 * guard_ owns every timer so none fires after the server is gone.
 */
#include "tests/support/ScriptedFtpServer.h"

#include "platform/socket/SocketName.h"

#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Ends a data connection with a reset (RST) instead of its orderly end.
void ResetConnection(platform::TCustomAsyncSocket& socket)
{
    // The close handler is cleared first, so a close callback raised by the reset cannot record
    // anything or send AfterData a second time.
    socket.OnSessionClosed = nullptr;
    socket.CloseWithReset();
}

} // namespace

ScriptedFtpServer::ScriptedFtpServer()
{
    listener_.SetAddr("127.0.0.1");
    // Port 0 lets the system choose a free port, which GetXPort reads back after Listen.
    listener_.SetPort("0");
    listener_.OnSessionAvailable = [this](platform::TCustomAsyncSocket&, std::uint16_t) {
        const platform::TSocket fd = listener_.Accept();
        if (fd == platform::INVALID_SOCKET)
            return;
        // A client after another one starts afresh; the script goes on.
        input_.clear();
        output_.clear();
        closePending_ = false;
        client_ = std::make_unique<platform::TAsyncSocket>();
        client_->OnDataAvailable = [this](platform::TCustomAsyncSocket& s, std::uint16_t) {
            char buffer[4096];
            const int n = s.Receive(buffer, sizeof buffer);
            // A read of zero or less is ignored here, and the close callback reports how the
            // connection ended.
            if (n <= 0)
                return;
            input_.append(buffer, static_cast<size_t>(n));
            size_t end;
            // One read can carry several lines, and a trailing partial line waits in input_ for
            // its CR LF: "USER a\r\nPA" yields "USER a" and keeps "PA".
            while ((end = input_.find("\r\n")) != std::string::npos) {
                std::string line = input_.substr(0, end);
                input_.erase(0, end + 2);
                OnLine(line);
            }
        };
        client_->OnDataSent = [this](platform::TCustomAsyncSocket&, std::uint16_t) { Pump(); };
        client_->OnSessionClosed = [this](platform::TCustomAsyncSocket&, std::uint16_t error) {
            clientClosed_ = true;
            // Error 0 is an orderly end, and any other value is reported as a reset.
            controlEnd_ = error == 0 ? "end" : "reset";
        };
        controlEnd_.clear();
        client_->SetComponentOptions(platform::asoTcpNoDelay);
        client_->Dup(fd);
        // An empty greeting with CloseAfterGreeting set still closes the connection, with no bytes
        // sent.
        if (!Greeting.empty() || CloseAfterGreeting)
            Write(Greeting, CloseAfterGreeting);
    };
    listener_.Listen();
    port_ = std::stoi(listener_.GetXPort());
}

ScriptedFtpServer::~ScriptedFtpServer()
{
    if (heldData_ >= 0)
        ::close(heldData_);
}

void ScriptedFtpServer::OnLine(const std::string& line)
{
    Wire.push_back(line);
    if (OnCommand)
        OnCommand(line);
    // A PORT line sets the target of the next data connection even when it matches no step: "PORT
    // 127,0,0,1,4,1" gives port 4*256+1 = 1025. A malformed PORT leaves the previous address in
    // place.
    if (line.rfind("PORT ", 0) == 0) {
        unsigned h[6] = {};
        if (std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4],
                        &h[5]) == 6) {
            dataAddress_ = h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3];
            dataPort_ = static_cast<std::uint16_t>(h[4] << 8 | h[5]);
        }
    }
    // Lines beyond the script are recorded as mismatches and get no reply.
    if (next_ >= Script.size()) {
        Mismatches.push_back("unexpected " + line);
        return;
    }
    const Step& step = Script[next_++];
    // A trailing '*' turns Expect into a prefix: "STOR *" compares only the first 5 characters, so
    // it matches "STOR a.txt".
    const bool prefix = !step.Expect.empty() && step.Expect.back() == '*';
    if (prefix
            ? line.compare(0, step.Expect.size() - 1, step.Expect, 0, step.Expect.size() - 1) != 0
            : step.Expect != line)
        Mismatches.push_back("want " + step.Expect + ", got " + line);
    // A mismatch is recorded, but the step's reply still goes out, so the script carries on.
    Write(step.Reply, step.CloseAfter);
    if (step.Transfer != Data::None)
        OpenData(step);
}

void ScriptedFtpServer::OpenData(const Step& step)
{
    // Each data connection owns slot index in Received and DataEnds. Its timers check
    // Received.size() == index + 1 so that they act only while it is still the latest connection.
    const size_t index = Received.size();
    Received.emplace_back();
    DataEnds.emplace_back();
    data_ = std::make_unique<platform::TAsyncSocket>();
    platform::TAsyncSocket& data = *data_;
    data.SetAddr(platform::FormatDottedAddress(dataAddress_));
    data.SetPort(std::to_string(dataPort_));
    // cut is shared by the callbacks: once it is set, later reads and the close event are ignored.
    auto cut = std::make_shared<bool>(false);
    // A slow server reads one piece, then nothing for a while: the socket
    // stops watching until the handler is assigned again.
    auto resting = std::make_shared<bool>(false);
    data.OnDataAvailable = [this, step, index, cut, resting](platform::TCustomAsyncSocket& s,
                                                             std::uint16_t) {
        if (*cut || *resting)
            return;
        std::string& got = Received[index];
        // Outside Take, reads never pass CutAfter: with CutAfter 100 and 60 bytes already in, at
        // most 40 more are read.
        size_t room = 65536;
        if (step.Transfer != Data::Take)
            room = std::min(room, step.CutAfter - got.size());
        else if (SlowData > 0)
            room = static_cast<size_t>(SlowData);
        std::string buffer(room, '\0');
        const int n = s.Receive(buffer.data(), static_cast<int>(room));
        if (n <= 0)
            return;
        // reached holds only on the read that crosses CutAfter, so Take sends AfterData once; with
        // CutAfter 0 it never holds.
        const bool reached =
            got.size() < step.CutAfter && got.size() + static_cast<size_t>(n) >= step.CutAfter;
        got.append(buffer, 0, static_cast<size_t>(n));
        if (step.Transfer == Data::Take) {
            if (SlowData > 0) {
                *resting = true;
                QTimer::singleShot(10, &guard_, [this, index, resting] {
                    *resting = false;
                    if (data_ && Received.size() == index + 1) {
                        // Assigning the same handler back makes the socket watch again, and the
                        // index check skips this when a newer connection has replaced this one.
                        const auto handler = data_->OnDataAvailable;
                        data_->OnDataAvailable = handler;
                    }
                });
            }
            if (reached)
                DataEnded(step);
            return;
        }
        if (step.Transfer == Data::Hold) {
            if (got.size() >= step.CutAfter) {
                *cut = true;
                Hold(step, index);
            }
            return;
        }
        // CutByFin and CutByReset keep reading until CutAfter bytes are in.
        if (got.size() < step.CutAfter)
            return;
        *cut = true;
        if (step.Transfer == Data::CutByReset) {
            ResetConnection(s);
            DataEnded(step);
        } else {
            // It reads no more, and ends its side a moment later, when the
            // client has handed the system what it takes.
            s.OnDataAvailable = nullptr;
            QTimer::singleShot(200, &guard_, [this, step, index] {
                if (data_ && Received.size() == index + 1) {
                    // ShutDown(1) ends the server's side, which is the FIN of CutByFin.
                    data_->ShutDown(1);
                    DataEnded(step);
                }
            });
        }
    };
    data.OnSessionClosed = [this, step, index, cut](platform::TCustomAsyncSocket&,
                                                    std::uint16_t error) {
        // After a cut, the close comes from the server's own action and is not recorded.
        if (*cut)
            return;
        DataEnds[index] = error == 0 ? "end" : "reset";
        // A Take with CutAfter above 0 has already sent AfterData on reaching the count; if the
        // client ends before that count, no AfterData goes out at all.
        if (step.Transfer != Data::Take || step.CutAfter == 0)
            DataEnded(step);
    };
    if (step.Transfer == Data::SendThenReset)
        data.OnSessionConnected = [this, step](platform::TCustomAsyncSocket& s, std::uint16_t e) {
            if (e != 0)
                return;
            s.SendStr(step.Download);
            s.OnDataSent = [this, step](platform::TCustomAsyncSocket& sent, std::uint16_t) {
                ResetConnection(sent);
                DataEnded(step);
            };
        };
    data.Connect();
    if (SlowData > 0) {
        const int size = SlowData;
        // A small receive buffer lets little data pile up unread, so the client feels each 10 ms
        // pause of Take.
        setsockopt(data.HSocket(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

void ScriptedFtpServer::Hold(const Step& step, size_t index)
{
    // The connection goes on under a descriptor of the server's own, which
    // nothing watches.
    heldData_ = ::dup(data_->HSocket());
    // The handlers are cleared before Close, so closing records nothing and sends no AfterData.
    data_->OnSessionClosed = nullptr;
    data_->OnDataAvailable = nullptr;
    data_->Close();
    QTimer::singleShot(300, &guard_, [this, step, index] {
        DataEnded(step);
        if (step.ReadOnTo <= step.CutAfter)
            return;
        auto reader = new QTimer(&guard_);
        // Polls every 2 ms with a nonblocking recv, and no data or an error just waits for the
        // next tick. The timer stops once ReadOnTo bytes are in.
        QObject::connect(reader, &QTimer::timeout, [this, step, index, reader] {
            std::string& got = Received[index];
            char buffer[65536];
            while (got.size() < step.ReadOnTo) {
                const ssize_t n =
                    recv(heldData_, buffer, std::min(sizeof buffer, step.ReadOnTo - got.size()),
                         MSG_DONTWAIT);
                if (n <= 0)
                    return;
                got.append(buffer, static_cast<size_t>(n));
            }
            reader->stop();
        });
        QTimer::singleShot(100, reader, [reader] { reader->start(2); });
    });
}

void ScriptedFtpServer::DataEnded(const Step& step)
{
    // Nothing is written when the step has neither AfterData nor a close.
    if (!step.AfterData.empty() || step.CloseAfterData)
        Write(step.AfterData, step.CloseAfterData);
}

void ScriptedFtpServer::Write(const std::string& bytes, bool closeAfter)
{
    // Bytes accumulate and a close request persists, so ByteByByte can send them later in order.
    output_ += bytes;
    closePending_ = closePending_ || closeAfter;
    if (!ByteByByte) {
        if (!output_.empty())
            client_->SendStr(output_);
        output_.clear();
        if (closePending_)
            client_->CloseDelayed();
        closePending_ = false;
        return;
    }
    // Pumping starts only when nothing is in flight; otherwise OnDataSent calls Pump once the last
    // byte has left.
    if (client_->AllSent())
        Pump();
}

void ScriptedFtpServer::Pump()
{
    // Also covers Send called before any client has connected, or after the client has gone.
    if (!client_ || client_->State() != platform::wsConnected)
        return;
    if (!output_.empty()) {
        client_->SendStr(output_.substr(0, 1));
        output_.erase(0, 1);
        return;
    }
    // The close goes out only after the last queued byte has been sent.
    if (closePending_) {
        closePending_ = false;
        client_->CloseDelayed();
    }
}
