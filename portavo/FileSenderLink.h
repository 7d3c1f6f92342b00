#pragma once

#include <string>

// What the delivery worker needs of the main window: a place for the path
// of the file it hands over, and the delivery of that file. Both are called
// on the main thread only, through the synchronised call.
class TFileSenderLink
{
  public:
    virtual ~TFileSenderLink() = default;
    virtual void SetFileToSend(const std::string& path) = 0;
    virtual void SendFileToDdeServer() = 0;
};
