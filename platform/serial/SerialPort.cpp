#include "platform/serial/SerialPort.h"

#include "platform/registry/Registry.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// The number n of "COMn" (any letter case), 0 when the name is not one.
int ComNumber(const std::string& portName)
{
    if (portName.size() < 4 || portName.size() > 7)
        return 0;
    for (int i = 0; i < 3; ++i) {
        if ((portName[i] | 0x20) != "com"[i])
            return 0;
    }
    int n = 0;
    for (size_t i = 3; i < portName.size(); ++i) {
        if (portName[i] < '0' || portName[i] > '9')
            return 0;
        n = n * 10 + (portName[i] - '0');
    }
    return n;
}

bool SpeedOf(int baudRate, speed_t& speed)
{
    switch (baudRate) {
    case 110:
        speed = B110;
        break;
    case 300:
        speed = B300;
        break;
    case 600:
        speed = B600;
        break;
    case 1200:
        speed = B1200;
        break;
    case 2400:
        speed = B2400;
        break;
    case 4800:
        speed = B4800;
        break;
    case 9600:
        speed = B9600;
        break;
    case 19200:
        speed = B19200;
        break;
    case 38400:
        speed = B38400;
        break;
    case 57600:
        speed = B57600;
        break;
    case 115200:
        speed = B115200;
        break;
    case 230400:
        speed = B230400;
        break;
    default:
        return false;
    }
    return true;
}

bool SizeOf(int dataBits, tcflag_t& size)
{
    switch (dataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    return true;
}

} // namespace

std::string SerialDevicePath(const std::string& portName)
{
    try {
        TRegistry registry;
        registry.SetRootKey(RootKey::LocalMachine);
        if (registry.OpenKey("Hardware\\DeviceMap\\SerialComm", false)) {
            const std::string mapped = registry.ReadString(portName);
            if (!mapped.empty())
                return mapped;
        }
    } catch (const ERegistryException&) {
        // A mapping of the wrong type maps nothing.
    }
    const int n = ComNumber(portName);
    if (n < 1)
        return std::string();
    return "/dev/ttyS" + std::to_string(n - 1);
}

TSerialPort::~TSerialPort()
{
    Close();
}

bool TSerialPort::Open(const std::string& portName)
{
    Close();
    const std::string path = SerialDevicePath(portName);
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto fail = [fd](int error) {
        close(fd);
        errno = error;
        return false;
    };
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(errno);
    if (!S_ISCHR(st.st_mode) || !isatty(fd))
        return fail(ENOTTY);
    // Without sharing: the lock keeps out every other opener that asks for
    // it, root included, whom TIOCEXCL lets through.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (ioctl(fd, TIOCEXCL) != 0)
        return fail(errno);
    fd_ = fd;
    return true;
}

bool TSerialPort::SetCommState(const TDcb& dcb)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    speed_t speed;
    tcflag_t size;
    if (!SpeedOf(dcb.BaudRate, speed) || !SizeOf(dcb.DataBits, size) ||
        (dcb.StopBits != 1 && dcb.StopBits != 2) ||
        (dcb.Parity != 'N' && dcb.Parity != 'E' && dcb.Parity != 'O')) {
        errno = EINVAL;
        return false;
    }
    termios tio;
    if (tcgetattr(fd_, &tio) != 0)
        return false;
    // Raw: every byte passes unchanged both ways, control characters
    // (0x03, 0x04, 0x11, 0x13, 0x16...) included.
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= size | CREAD | CLOCAL;
    if (dcb.Parity != 'N') {
        tio.c_cflag |= PARENB;
        if (dcb.Parity == 'O')
            tio.c_cflag |= PARODD;
        tio.c_iflag |= INPCK;
    }
    if (dcb.StopBits == 2)
        tio.c_cflag |= CSTOPB;
    // DSR output flow control has no termios counterpart; CTS has.
    if (dcb.OutxCtsFlow)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (dcb.OutX)
        tio.c_iflag |= IXON;
    if (dcb.InX)
        tio.c_iflag |= IXOFF;
    // With VMIN 1 an empty non-blocking read says EAGAIN, so a read of 0
    // bytes means the line hung up, never "nothing yet".
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    return tcsetattr(fd_, TCSANOW, &tio) == 0;
}

void TSerialPort::Close()
{
    if (fd_ >= 0) {
        // The exclusive mode belongs to the terminal, not to this descriptor:
        // left on, it would keep the next opener out while anyone else (a
        // pseudo-terminal's creator) still holds the device open.
        ioctl(fd_, TIOCNXCL);
        close(fd_);
        fd_ = -1;
    }
}

int TSerialPort::BytesAvailable() const
{
    int count = 0;
    if (fd_ < 0 || ioctl(fd_, FIONREAD, &count) != 0)
        return 0;
    return count;
}

ssize_t TSerialPort::Read(void* buffer, size_t size)
{
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (size == 0)
        return 0;
    for (;;) {
        const ssize_t n = read(fd_, buffer, size);
        if (n > 0)
            return n;
        if (n == 0) {
            // End of file on a terminal: the line hung up.
            errno = EIO;
            return -1;
        }
        if (errno == EINTR)
            continue;
        return -1;
    }
}

bool TSerialPort::Write(const void* data, size_t size, const TWaitable* cancel)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // No room: wait until the driver takes bytes again. The time-out
        // runs from the last progress.
        const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs_);
        for (;;) {
            int waitMs = -1;
            if (writeTimeoutMs_ >= 0) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    errno = ETIMEDOUT;
                    return false;
                }
                waitMs = static_cast<int>(left);
            }
            pollfd p[2] = {{fd_, POLLOUT, 0}, {cancel ? cancel->WaitFd() : -1, POLLIN, 0}};
            const int ready = poll(p, cancel ? 2 : 1, waitMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (ready == 0)
                continue;
            if (cancel && p[1].revents != 0) {
                errno = ECANCELED;
                return false;
            }
            if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                errno = EIO;
                return false;
            }
            break;
        }
    }
    return true;
}

} // namespace platform
