#include "tests/support/ScriptedFtpServer.h"

ScriptedFtpServer::ScriptedFtpServer()
{
    listener_.SetAddr("127.0.0.1");
    listener_.SetPort("0");
    listener_.OnSessionAvailable = [this](platform::TCustomAsyncSocket&, std::uint16_t) {
        const platform::TSocket fd = listener_.Accept();
        if (fd == platform::INVALID_SOCKET)
            return;
        client_ = std::make_unique<platform::TAsyncSocket>();
        client_->OnDataAvailable = [this](platform::TCustomAsyncSocket& s, std::uint16_t) {
            char buffer[4096];
            const int n = s.Receive(buffer, sizeof buffer);
            if (n <= 0)
                return;
            input_.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = input_.find("\r\n")) != std::string::npos) {
                std::string line = input_.substr(0, end);
                input_.erase(0, end + 2);
                OnLine(line);
            }
        };
        client_->OnDataSent = [this](platform::TCustomAsyncSocket&, std::uint16_t) { Pump(); };
        client_->OnSessionClosed = [this](platform::TCustomAsyncSocket&, std::uint16_t) {
            clientClosed_ = true;
        };
        client_->SetComponentOptions(platform::asoTcpNoDelay);
        client_->Dup(fd);
        if (!Greeting.empty() || CloseAfterGreeting)
            Write(Greeting, CloseAfterGreeting);
    };
    listener_.Listen();
    port_ = std::stoi(listener_.GetXPort());
}

ScriptedFtpServer::~ScriptedFtpServer() = default;

void ScriptedFtpServer::OnLine(const std::string& line)
{
    Wire.push_back(line);
    if (OnCommand)
        OnCommand(line);
    if (next_ >= Script.size()) {
        Mismatches.push_back("unexpected " + line);
        return;
    }
    const Step& step = Script[next_++];
    if (step.Expect != line)
        Mismatches.push_back("want " + step.Expect + ", got " + line);
    Write(step.Reply, step.CloseAfter);
}

void ScriptedFtpServer::Write(const std::string& bytes, bool closeAfter)
{
    output_ += bytes;
    closePending_ = closePending_ || closeAfter;
    if (!ByteByByte) {
        if (!output_.empty())
            client_->SendStr(output_);
        output_.clear();
        if (closePending_)
            client_->CloseDelayed();
        return;
    }
    if (client_->AllSent())
        Pump();
}

void ScriptedFtpServer::Pump()
{
    if (!client_ || client_->State() != platform::wsConnected)
        return;
    if (!output_.empty()) {
        client_->SendStr(output_.substr(0, 1));
        output_.erase(0, 1);
        return;
    }
    if (closePending_) {
        closePending_ = false;
        client_->CloseDelayed();
    }
}
