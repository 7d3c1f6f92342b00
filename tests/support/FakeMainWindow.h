#pragma once

#include "tarvolo/MainWindowLink.h"

#include <string>
#include <vector>

// A main window that records the lamp changes and paper-end signals. Its
// calls arrive on the main thread, where the test reads them.
class TFakeMainWindow : public TMainWindowLink
{
  public:
    struct TLedChange
    {
        int Port;
        bool On;
        bool operator==(const TLedChange&) const = default;
    };

    void SetComLed(int port, bool on) override { LedChanges.push_back({port, on}); }
    void PostPaperEnd() override { ++PaperEnds; }

    std::vector<TLedChange> LedChanges;
    int PaperEnds = 0;
};
