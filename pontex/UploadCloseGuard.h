#pragma once

class TFtpClient;

namespace pontex {

// The close rule of an upload's control connection. From the guard's
// making until it is told that the uploaded lines are being dropped from
// the file of kept lines, or that the upload failed, any close resets the
// connection, also the one the system makes when the program dies: the
// server then drops the file, and a restart sends the lines once. From
// then on the connection ends in order, so that a server that answered
// "226" keeps the file. Told too early, a death prints the receipt twice;
// told too late, it would lose it: the rule is told once the new file of
// kept lines is on the disk, before it takes the old one's place.
class TUploadCloseGuard
{
  public:
    explicit TUploadCloseGuard(TFtpClient& ftp);
    TUploadCloseGuard(const TUploadCloseGuard&) = delete;
    TUploadCloseGuard& operator=(const TUploadCloseGuard&) = delete;

    // The uploaded lines are being dropped: what a restart reads holds them
    // no more once the new file is in place.
    void LinesDropping() { EndInOrder(); }
    // The upload failed: the lines stay, and the server holds no file to
    // drop.
    void UploadFailed() { EndInOrder(); }

  private:
    void EndInOrder();

    TFtpClient& ftp_;
    bool reset_ = true;
};

} // namespace pontex
