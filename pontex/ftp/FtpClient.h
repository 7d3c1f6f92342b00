// API stable
#pragma once

#include "pontex/ftp/FtpCli.h"

#include <cstdint>
#include <functional>

// The blocking FTP client: every request of TCustomFtpCli as a call that
// returns when the request has ended, true when it ended without error.
// While it waits it runs the thread's event loop (socket events, posted
// messages, timers, DDE), sleeping until something arrives; it gives up
// after Timeout seconds without progress, or when the application is
// ending (platform::ApplicationTerminated), with ErrorMessage
// "426 Timeout" and both connections closed. No exception leaves a call:
// a request that cannot start returns false and leaves ErrorMessage as it
// was.
class TFtpClient : public TCustomFtpCli
{
  public:
    TFtpClient();
    ~TFtpClient() override;

    // Seconds without progress before a call gives up; 0 or less: no limit.
    int Timeout() const { return timeout_; }
    void SetTimeout(int seconds) { timeout_ = seconds; }
    // With true the wait serves the sockets' own pump (a component in a
    // thread of its own); the same loop here.
    bool MultiThreaded() const { return multiThreaded_; }
    void SetMultiThreaded(bool value) { multiThreaded_ = value; }

    // The millisecond tick counter the time-out is measured with; it wraps
    // at 2^32. The system's monotonic clock by default; tests inject one.
    using TTickSource = std::function<std::uint32_t()>;
    void SetTickSource(TTickSource source);
    // The longest single sleep of a wait, in milliseconds (default 1000);
    // a wait re-checks its deadline and the application's end at least this
    // often even when nothing arrives.
    void SetWaitSlice(int ms) { waitSlice_ = ms < 1 ? 1 : ms; }

    bool Open();
    bool User();
    bool Pass();
    bool Connect();
    bool Cwd();
    bool Pwd();
    bool CDup();
    bool TypeSet();
    bool TypeBinary();
    bool TypeAscii();
    bool Get();
    bool Put();
    bool RestPut();
    bool RestartPut();
    bool Append();
    bool Quit();
    bool Syst();
    bool System();
    bool Size();
    bool FileSize();
    bool Abort();
    bool Receive();
    bool Transmit();
    bool AppendFile();
    bool Dir();
    bool Directory();
    bool Ls();
    bool List();
    bool Mkd();
    bool Mkdir();
    bool Ren();
    bool Rename();
    bool Dele();
    bool Delete();
    bool Rmd();
    bool Rmdir();
    bool AbortXfer();
    bool Quote();
    bool DoQuote();
    bool RestGet();
    bool RestartGet();

  protected:
    bool Progress() override;
    virtual bool Synchronize(TFtpNextProc Proc);
    virtual bool WaitUntilReady();
    void MessagePump(int waitMs);

  private:
    std::uint32_t Now() const;

    int timeout_ = 15;
    bool multiThreaded_ = false;
    std::uint32_t timeStop_ = 0;
    TTickSource tickSource_;
    int waitSlice_ = 1000;
};
