#pragma once

#include "tarvolo/Frame.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// A fiscal register on a serial line, as the port thread meets it: it polls,
// asks for price levels and articles, reports sales, signals paper end, and
// repeats or corrupts frames on request. It reads back every answer. Frames
// are made with the same codec as the port thread's, and nothing else is
// shared with it.
class TRegisterSim
{
  public:
    // Takes over an open descriptor of the line (closed by the destructor).
    explicit TRegisterSim(int fd);
    ~TRegisterSim();
    TRegisterSim(const TRegisterSim&) = delete;
    TRegisterSim& operator=(const TRegisterSim&) = delete;

    // Opens a serial device in raw mode, 9600 8N1, no flow control.
    static std::unique_ptr<TRegisterSim> OpenDevice(const std::string& path, std::string& error);
    // Makes a pseudo-terminal pair and acts on its master side; the slave
    // (raw already) is what the port opens. With keepSlaveOpen the sim holds
    // the slave open too, so the line never hangs up before the port opens.
    static std::unique_ptr<TRegisterSim> CreatePty(std::string& slavePath, bool keepSlaveOpen,
                                                   std::string& error);

    // Data of the register's frames. Positions count from 0.
    // A poll: '.' at 3, 10 bytes; askPos puts 'B' at 5 (asks for "*P").
    static std::string PollData(bool askPos = false);
    // Paper end: 'P' at 8.
    static std::string PaperEndData();
    // Requests: '.' at 3 and 4, the letter at 10, its argument from 11 on.
    static std::string RequestData(char letter, const std::string& argument);
    static std::string PriceLevelData(const std::string& level)
    {
        return RequestData('F', "0" + level);
    }
    static std::string ArticleData(const std::string& code) { return RequestData('I', code); }
    static std::string SaleData(char kind, const std::string& text)
    {
        return RequestData(kind, text);
    }

    // Sends data as a new frame with the next sequence number (0 to 15 in
    // turn) and keeps it as the last frame. Returns the frame sent.
    TFrame Send(const std::string& data);
    // Sends the last frame again, unchanged.
    bool Repeat();
    // Sends data as a new frame whose CK2 is wrong; the last frame becomes
    // the sound one, so Repeat sends what the register meant.
    TFrame SendCorrupt(const std::string& data);
    // The bare paper-end byte 0x07.
    bool Bell();
    bool SendBytes(const std::string& bytes);

    // The next answer, from its 0x03 to its 0x04, as received (it may fail
    // its checks). Empty after timeoutMs or when the line hangs up.
    std::optional<TFrame> ReadAnswer(int timeoutMs);
    // Called between the slices of a wait: a test thread that is also the
    // main thread serves the port's synchronised calls here.
    void SetIdleHook(std::function<void()> hook) { IdleHook = std::move(hook); }

    // False while nobody holds the other end of a pseudo-terminal open.
    bool PeerPresent() const;
    // The line vanishes: both ends close, as when a USB adapter is pulled.
    void CloseLine();

    void SetNextSequence(int seq) { NextSeq = seq; }
    int LastSequence() const { return LastSeq; }
    const TFrame& LastFrame() const { return Last; }
    int Fd() const { return LineFd; }

    // One line for an answer: «seq=5 data="*P"», non-printable bytes as \xNN;
    // a frame that fails its checks as «invalid bytes=03 26 ...».
    static std::string Describe(const TFrame& frame);

  private:
    // Makes data the last frame, with the next sequence number.
    void BuildNext(const std::string& data);
    bool WriteAll(const void* data, size_t size);

    int LineFd;
    int SlaveFd = -1;
    int NextSeq = 0;
    int LastSeq = -1;
    TFrame Last;
    std::string Pending;
    std::function<void()> IdleHook;
};
