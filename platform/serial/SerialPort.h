#pragma once

#include "platform/sync/Wait.h"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform {

// The settings a port is configured with (the device-control block).
struct TDcb
{
    int BaudRate = 0;
    char Parity = 'N'; // 'N', 'E', 'O'
    int DataBits = 8;
    int StopBits = 1;
    bool Binary = true;
    bool OutxCtsFlow = false;
    bool OutxDsrFlow = false;
    bool OutX = false;
    bool InX = false;
};

// Parses a text such as "baud=9600 parity=N data=8 stop=1": keys baud, parity
// (n, e, o), data (5 to 8), stop (1, 2), xon, octs, odsr (on, off), in any
// order and letter case, separated by blanks. Members the text does not name
// keep their value. False, with dcb unchanged, when a part of it is not
// understood.
bool BuildCommDCB(const std::string& text, TDcb& dcb);

// The device that COMn names: the string value "COMn" of the key
// HKEY_LOCAL_MACHINE\Hardware\DeviceMap\SerialComm, else /dev/ttyS<n-1>.
std::string SerialDevicePath(const std::string& portName);

// One serial port, opened exclusively in raw mode. As a waitable it is
// signalled while received bytes wait to be read; a hung-up or failed device
// makes the wait fail.
class TSerialPort : public TWaitable
{
  public:
    TSerialPort() = default;
    ~TSerialPort() override;
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Opens the device for "COMn" without sharing. False with errno set.
    bool Open(const std::string& portName);
    // Applies the settings in raw mode. False with errno set.
    bool SetCommState(const TDcb& dcb);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Bytes the driver holds (0 on error).
    int BytesAvailable() const;
    // Reads at most size bytes without blocking: the count read, or -1 with
    // errno (EAGAIN when nothing is waiting, EIO when the line hung up).
    ssize_t Read(void* buffer, size_t size);
    // Writes every byte, waiting for room as needed. False with errno set
    // (ETIMEDOUT when the device took nothing for the write time-out, EIO
    // when it hung up, ECANCELED when cancel became signalled while the
    // write waited for room; a manual-reset event is not consumed).
    bool Write(const void* data, size_t size, const TWaitable* cancel = nullptr);
    // How long Write waits for room at most (kInfinite: no limit).
    void SetWriteTimeout(int timeoutMs) { writeTimeoutMs_ = timeoutMs; }

    int WaitFd() const override { return fd_; }
    bool TryAcquire() override { return true; }

  private:
    int fd_ = -1;
    // A line without flow control drains at its baud rate, so only a device
    // that stopped taking bytes (a pseudo-terminal nobody reads) runs into it.
    int writeTimeoutMs_ = 5000;
};

} // namespace platform
