#pragma once

#include <string>

// What a delivery came to: the file is done with (delivered, or given up
// for good), or it stays first in line and is tried again later (Tarvolo
// did not answer, or the program is ending before it took every line).
enum class TDeliveryOutcome
{
    Finished,
    TryAgain
};

// What the delivery worker needs of the main window: a place for the path
// of the file it hands over, and the delivery of that file. Both are called
// on the main thread only, through the synchronised call.
class TFileSenderLink
{
  public:
    virtual ~TFileSenderLink() = default;
    virtual void SetFileToSend(const std::string& path) = 0;
    virtual TDeliveryOutcome SendFileToDdeServer() = 0;
};
