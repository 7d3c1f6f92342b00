/*
 * Plays a register's side of a serial line. It opens a device or the master of a pseudo-terminal
 * in raw 9600 8N1 mode, builds frames with the shared TFrame codec and a sequence number that
 * wraps at 16, and writes each frame whole. Answers are read into Pending until a span from 0x03
 * to 0x04 is complete. BuildNext is the only place that moves NextSeq and sets Last, so Send,
 * SendCorrupt and Repeat agree on the last frame. CloseLine drops both descriptors, after which
 * writes fail and reads return only frames already pending.
 */
#include "tools/RegisterSim.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Longest single wait while an idle hook is set, so the hook runs at least about every 5 ms.
constexpr int kIdleSliceMs = 5;

// cfmakeraw turns off echo and line editing. The flags below force 8 data bits, no parity, one
// stop bit, no flow control, and CLOCAL so modem lines are ignored. VMIN and VTIME at zero make a
// read return at once with whatever is there. On failure error holds the errno text and the caller
// closes fd.
bool MakeRaw(int fd, std::string& error)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        error = std::strerror(errno);
        return false;
    }
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

TRegisterSim::TRegisterSim(int fd) : LineFd(fd) {}

TRegisterSim::~TRegisterSim()
{
    CloseLine();
}

std::unique_ptr<TRegisterSim> TRegisterSim::OpenDevice(const std::string& path, std::string& error)
{
    // O_NONBLOCK lets WriteAll and ReadAnswer wait in poll instead of blocking in write or read.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!MakeRaw(fd, error)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<TRegisterSim>(fd);
}

std::unique_ptr<TRegisterSim> TRegisterSim::CreatePty(std::string& slavePath, bool keepSlaveOpen,
                                                      std::string& error)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("openpty: ") + std::strerror(errno);
        return nullptr;
    }
    // Raw before the port opens it, so nothing sent early is echoed back.
    if (!MakeRaw(slave, error)) {
        ::close(master);
        ::close(slave);
        return nullptr;
    }
    // Only the master is read and written, so only it is made non-blocking; a held slave just
    // keeps the line up.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    slavePath = name;
    auto sim = std::make_unique<TRegisterSim>(master);
    // Without a held slave, the master reports a hang-up until the port opens the slave path, and
    // PeerPresent and ReadAnswer treat that as nobody there.
    if (keepSlaveOpen) {
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        sim->SlaveFd = slave;
    } else {
        ::close(slave);
    }
    return sim;
}

std::string TRegisterSim::PollData(bool askPos)
{
    // The result is "001.000000", or "001.0B0000" with askPos.
    std::string data = "001.000000";
    if (askPos)
        data[5] = 'B';
    return data;
}

std::string TRegisterSim::PaperEndData()
{
    std::string data = PollData();
    // The poll data with 'P' at 8: "001.0000P0".
    data[8] = 'P';
    return data;
}

std::string TRegisterSim::RequestData(char letter, const std::string& argument)
{
    // ArticleData("123") gives "001..00000I123", 14 bytes; anything past TFrame::kMaxData is cut.
    std::string data = "001..00000";
    data += letter;
    data += argument;
    if (data.size() > static_cast<size_t>(TFrame::kMaxData))
        data.resize(TFrame::kMaxData);
    return data;
}

void TRegisterSim::BuildNext(const std::string& data)
{
    const int n = data.size() > static_cast<size_t>(TFrame::kMaxData)
                      ? TFrame::kMaxData
                      : static_cast<int>(data.size());
    // With NextSeq at 15, LastSeq becomes 15 and NextSeq wraps to 0.
    LastSeq = NextSeq;
    NextSeq = (NextSeq + 1) % 16;
    Last = TFrame(data.data(), n, LastSeq);
}

TFrame TRegisterSim::Send(const std::string& data)
{
    BuildNext(data);
    // The write's result is ignored; the frame returned is the one meant to go even if the line is
    // gone.
    WriteAll(Last.Bytes, static_cast<size_t>(Last.Length));
    return Last;
}

bool TRegisterSim::Repeat()
{
    // Nothing is written while the last frame is empty.
    if (Last.Length == 0)
        return false;
    return WriteAll(Last.Bytes, static_cast<size_t>(Last.Length));
}

TFrame TRegisterSim::SendCorrupt(const std::string& data)
{
    BuildNext(data);
    TFrame bad = Last;
    // Stays within the checksum characters' range, so only the sum is wrong.
    uint8_t& ck2 = bad.Bytes[bad.Length - 2];
    ck2 = static_cast<uint8_t>(ck2 == 0x5F ? 0x20 : ck2 + 1);
    WriteAll(bad.Bytes, static_cast<size_t>(bad.Length));
    return bad;
}

bool TRegisterSim::Bell()
{
    return SendBytes("\x07");
}

bool TRegisterSim::SendBytes(const std::string& bytes)
{
    return WriteAll(bytes.data(), bytes.size());
}

bool TRegisterSim::WriteAll(const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0 && LineFd >= 0) {
        const ssize_t written = ::write(LineFd, p, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A full non-blocking line waits up to 100 ms for room, then the write is tried again.
            if (errno == EAGAIN) {
                pollfd pfd{LineFd, POLLOUT, 0};
                ::poll(&pfd, 1, 100);
                continue;
            }
            return false;
        }
        p += written;
        size -= static_cast<size_t>(written);
    }
    return size == 0;
}

std::optional<TFrame> TRegisterSim::ReadAnswer(int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        // Noise before the first 0x03 stays until a frame completes, and is then dropped with it.
        // For example, "xx\x03ab\x04\x03c" yields "\x03ab\x04" and keeps "\x03c".
        const size_t start = Pending.find('\x03');
        if (start != std::string::npos) {
            const size_t end = Pending.find('\x04', start);
            if (end != std::string::npos) {
                TFrame frame;
                const size_t length = end - start + 1;
                // A span longer than TFrame::kMaxBytes keeps only its first kMaxBytes bytes, but
                // is still removed from Pending whole.
                const size_t kept = length > TFrame::kMaxBytes ? TFrame::kMaxBytes : length;
                std::memcpy(frame.Bytes, Pending.data() + start, kept);
                frame.Length = static_cast<int32_t>(kept);
                Pending.erase(0, end + 1);
                return frame;
            }
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0 || LineFd < 0)
            return std::nullopt;
        // With a hook and 12 ms left, the waits are 5, 5 and 2 ms. Without a hook, one poll waits
        // out the rest.
        const int slice = IdleHook ? (left < kIdleSliceMs ? static_cast<int>(left) : kIdleSliceMs)
                                   : static_cast<int>(left);
        pollfd pfd{LineFd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, slice);
        // The hook runs after every slice, whether bytes came or not.
        if (IdleHook)
            IdleHook();
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        if (pfd.revents & POLLIN) {
            char buffer[512];
            const ssize_t count = ::read(LineFd, buffer, sizeof buffer);
            if (count > 0)
                Pending.append(buffer, static_cast<size_t>(count));
            else if (count < 0 && errno != EAGAIN && errno != EINTR)
                return std::nullopt;
        } else if (pfd.revents & (POLLHUP | POLLERR)) {
            // Nobody on the other end: nothing will come, but wait it out so
            // callers that poll in a loop do not spin.
            const int64_t rest = deadline - NowMs();
            if (rest > 0)
                ::poll(nullptr, 0, IdleHook ? slice : static_cast<int>(rest));
        }
    }
}

bool TRegisterSim::PeerPresent() const
{
    if (LineFd < 0)
        return false;
    pollfd pfd{LineFd, POLLOUT, 0};
    // On a pseudo-terminal master, POLLHUP means no slave descriptor is open. A failed poll also
    // counts as absent.
    return ::poll(&pfd, 1, 0) >= 0 && !(pfd.revents & POLLHUP);
}

void TRegisterSim::CloseLine()
{
    if (SlaveFd >= 0)
        ::close(SlaveFd);
    // -1 marks a closed descriptor, so a second call and the destructor close nothing twice.
    SlaveFd = -1;
    if (LineFd >= 0)
        ::close(LineFd);
    LineFd = -1;
}

std::string TRegisterSim::Describe(const TFrame& frame)
{
    char hex[8];
    std::string line;
    if (!frame.IsFrameValid()) {
        line = "invalid bytes=";
        // The raw bytes are shown as two-digit hex separated by spaces, capped at kMaxBytes.
        for (int i = 0; i < frame.Length && i < TFrame::kMaxBytes; ++i) {
            std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", frame.Bytes[i]);
            line += hex;
        }
        return line;
    }
    uint8_t data[TFrame::kMaxBytes];
    int n = 0;
    int seq = 0;
    frame.DecodeFrame(data, n, seq);
    line = "seq=" + std::to_string(seq) + " data=\"";
    for (int i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        // Quotes and backslashes are escaped, so the data reads back as one quoted string. Other
        // bytes outside printable ASCII appear as \xNN, such as \x1B.
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            line += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        }
    }
    line += '"';
    return line;
}
