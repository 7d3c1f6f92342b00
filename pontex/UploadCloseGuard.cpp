/*
 * Switches the upload's control connection to reset-on-close when the guard is made, and back to
 * an orderly close once.
 */
#include "pontex/UploadCloseGuard.h"

#include "pontex/ftp/FtpClient.h"

namespace pontex {

TUploadCloseGuard::TUploadCloseGuard(TFtpClient& ftp) : ftp_(ftp)
{
    ftp_.SetControlResetOnClose(true);
}

void TUploadCloseGuard::EndInOrder()
{
    // Only the first call does anything: reset_ turns false and the socket goes back to its normal
    // close, so later calls change nothing.
    if (!reset_)
        return;
    reset_ = false;
    ftp_.SetControlResetOnClose(false);
}

} // namespace pontex
