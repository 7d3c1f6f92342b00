#pragma once

#include "platform/dde/Ddeml.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A DDE service of the test's own process, standing in for Tarvolo's: it
// accepts every topic, acknowledges every execute and logs what it sees
// ("connect <topic>", the data of each execute without its NUL,
// "disconnect"). An execute that Answer has answered busy (DDE_FBUSY) or
// refused (0) is logged as "busy <data>" or "refused <data>". The DDE
// folder is taken from the environment when it starts.
class TTestDdeService
{
  public:
    TTestDdeService() = default;
    ~TTestDdeService() { Stop(); }
    TTestDdeService(const TTestDdeService&) = delete;
    TTestDdeService& operator=(const TTestDdeService&) = delete;

    bool Start(const std::string& name);
    void Stop();

    std::vector<std::string> Log;
    // Called after each entry is logged, with the entry.
    std::function<void(const std::string& entry)> OnLog;
    // The answer to an execute's data (DDE_FACK, DDE_FBUSY or 0); none:
    // DDE_FACK.
    std::function<std::uint32_t(const std::string& data)> Answer;
    // The executes taken (answered DDE_FACK), in the order received.
    std::vector<std::string> Executes() const;
    int Connects() const;
    int Disconnects() const;

  private:
    void Add(std::string entry);

    std::uint32_t instance_ = 0;
};
