#include "portavo/ftp/FtpSrvC.h"

#include "portavo/ftp/FtpSrvParse.h"
#include "portavo/ftp/FtpSrvPath.h"

#include <stdexcept>

TFtpCtrlSocket::TFtpCtrlSocket() : DataSocket(std::make_unique<platform::TAsyncSocket>())
{
    DataSocket->Name = "DataSocket";
    // Answers are short and the client waits for each one: none may sit
    // behind the client's delayed acknowledgement of the previous one (the
    // "226" after a "150" would otherwise wait some 40 ms).
    SetComponentOptions(ComponentOptions() | platform::asoTcpNoDelay);
    directory_ = HomeDir;
    SetRcvSize(2048);
}

TFtpCtrlSocket::~TFtpCtrlSocket()
{
    RcvCnt = 0;
    SetRcvSize(0);
    FreeDataStream();
    DataSocket.reset();
    RetiredDataSocket.reset();
}

void TFtpCtrlSocket::SetRcvSize(int size)
{
    if (RcvCnt != 0)
        throw EFtpCtrlSocketException("Data in buffer, can't change size");
    if (size < 0)
        size = 0;
    if (size == rcvSize_)
        return;
    rcvSize_ = size;
    RcvBuf.assign(static_cast<size_t>(size), '\0');
    DataBuf.assign(static_cast<size_t>(size), '\0');
}

void TFtpCtrlSocket::SetDirectory(const std::string& path)
{
    std::string next = FtpSrvPath::ResolveDirectory(directory_, path, (Options & ftpcUNC) != 0);
    // The directory is what the commands join their names to and what the
    // events see as a TFtpString: one that would be cut is not entered.
    if (next.size() > TFtpString::MaxLength)
        throw std::runtime_error(FtpSrvPath::PathTooLong);
    directory_ = std::move(next);
}

void TFtpCtrlSocket::TakeDataStream(std::unique_ptr<platform::TStream> stream)
{
    OwnedDataStream = std::move(stream);
    DataStream = OwnedDataStream.get();
    HasOpenedFile = true;
}

void TFtpCtrlSocket::FreeDataStream()
{
    OwnedDataStream.reset();
    DataStream = nullptr;
    HasOpenedFile = false;
}

void TFtpCtrlSocket::StartConnection()
{
    SessionStartTime = ::time(nullptr);
    LastCommandTime = 0;
    CommandCount = 0;
    FtpState = ftpcWaitingUserCode;
    SendStr(Banner + "\r\n");
}

void TFtpCtrlSocket::SendAnswer(const std::string& answer)
{
    SendStr(answer + "\r\n");
}

bool TFtpCtrlSocket::IsUNC(const std::string& path)
{
    return FtpSrvPath::IsUNC(path);
}

void TFtpCtrlSocket::PatchIE5(std::string& path)
{
    FtpSrvPath::PatchIE5(path);
}

void TFtpCtrlSocket::Dup(platform::TSocket newSocket)
{
    TCustomAsyncSocket::Dup(newSocket);
    PeerAddr = TCustomAsyncSocket::GetPeerAddr();
}

std::string TFtpCtrlSocket::GetPeerAddr()
{
    return PeerAddr;
}

void TFtpCtrlSocket::TriggerCommand(const char* cmdBuf, int cmdLen)
{
    if (OnCommand)
        OnCommand(*this, cmdBuf, cmdLen);
}

bool TFtpCtrlSocket::TriggerDataAvailable(std::uint16_t)
{
    if (rcvSize_ < 2)
        return true;
    if (SendQueueSize() > MaxQueuedAnswers) {
        // Not read now: the socket stops watching until TriggerDataSent
        // asks for the input again.
        readHeld_ = true;
        return true;
    }
    // While the commands are held, what comes is only kept, as long as
    // there is room, so that the client's end is still seen. A full buffer
    // is not read further: the socket stops watching until ResumeCommands
    // asks for the input again.
    const int room = rcvSize_ - RcvCnt - 1;
    if (commandsHeld_ && room <= 0)
        return true;
    const int n = Receive(RcvBuf.data() + RcvCnt, room);
    if (n <= 0)
        return true;
    RcvCnt += n;
    RcvBuf[static_cast<size_t>(RcvCnt)] = '\0';
    if (!commandsHeld_)
        SplitHeldLines();
    return true;
}

void TFtpCtrlSocket::SplitHeldLines()
{
    struct TSplitting
    {
        bool& Flag;
        const bool Was = Flag;
        ~TSplitting() { Flag = Was; }
    } splitting{splitting_};
    splitting_ = true;
    FtpSrvParse::SplitLines(
        RcvBuf.data(), RcvCnt, rcvSize_,
        [this](const char* line, int len) {
            LastCommandTime = ::time(nullptr);
            ++CommandCount;
            TriggerCommand(line, len);
        },
        [this] { return commandsHeld_; });
}

void TFtpCtrlSocket::ResumeCommands()
{
    commandsHeld_ = false;
    if (splitting_)
        return;
    SplitHeldLines();
    // A read of nothing: the socket watches the input again.
    if (!commandsHeld_ && State() == platform::wsConnected)
        Receive(nullptr, 0);
}

void TFtpCtrlSocket::TriggerDataSent(std::uint16_t error)
{
    if (readHeld_) {
        readHeld_ = false;
        // A read of nothing: the socket watches the input again, and the
        // commands that waited are offered anew.
        Receive(nullptr, 0);
    }
    TCustomAsyncSocket::TriggerDataSent(error);
}

void TFtpCtrlSocket::TriggerSessionConnected(std::uint16_t error)
{
    PeerAddr = TCustomAsyncSocket::GetPeerAddr();
    TCustomAsyncSocket::TriggerSessionConnected(error);
}

void TFtpCtrlSocket::ForgetPassWord()
{
    // Through a volatile pointer, so the stores are not left out as dead.
    volatile char* bytes = PassWord.data();
    for (std::size_t i = 0; i < PassWord.size(); ++i)
        bytes[i] = 0;
    PassWord.clear();
}
