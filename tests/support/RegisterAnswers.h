#pragma once

// What a simulated register hears from the PC: the data of its answers.

#include "tarvolo/Frame.h"
#include "tools/RegisterSim.h"

#include <cstdint>
#include <string>

// The data of the register's next answer; "(none)" when no sound one came.
inline std::string AnswerData(TRegisterSim& sim, int timeoutMs)
{
    auto answer = sim.ReadAnswer(timeoutMs);
    if (!answer || !answer->IsFrameValid())
        return "(none)";
    uint8_t data[TFrame::kMaxBytes];
    int n = 0;
    int seq = 0;
    answer->DecodeFrame(data, n, seq);
    return std::string(reinterpret_cast<const char*>(data), n);
}

// The register polls; the data of the answer, "(none)" when none came.
inline std::string PolledData(TRegisterSim& sim, int timeoutMs)
{
    sim.Send(TRegisterSim::PollData());
    return AnswerData(sim, timeoutMs);
}
