// Interim: the interface builds; the blocking layer follows.
#include "pontex/ftp/FtpClient.h"

TFtpClient::TFtpClient() {}
TFtpClient::~TFtpClient() {}
bool TFtpClient::Open() { return false; }
bool TFtpClient::User() { return false; }
bool TFtpClient::Pass() { return false; }
bool TFtpClient::Connect() { return false; }
bool TFtpClient::Cwd() { return false; }
bool TFtpClient::Pwd() { return false; }
bool TFtpClient::CDup() { return false; }
bool TFtpClient::TypeSet() { return false; }
bool TFtpClient::TypeBinary() { return false; }
bool TFtpClient::TypeAscii() { return false; }
bool TFtpClient::Get() { return false; }
bool TFtpClient::Put() { return false; }
bool TFtpClient::RestPut() { return false; }
bool TFtpClient::RestartPut() { return false; }
bool TFtpClient::Append() { return false; }
bool TFtpClient::Quit() { return false; }
bool TFtpClient::Syst() { return false; }
bool TFtpClient::System() { return false; }
bool TFtpClient::Size() { return false; }
bool TFtpClient::FileSize() { return false; }
bool TFtpClient::Abort() { return false; }
bool TFtpClient::Receive() { return false; }
bool TFtpClient::Transmit() { return false; }
bool TFtpClient::AppendFile() { return false; }
bool TFtpClient::Dir() { return false; }
bool TFtpClient::Directory() { return false; }
bool TFtpClient::Ls() { return false; }
bool TFtpClient::List() { return false; }
bool TFtpClient::Mkd() { return false; }
bool TFtpClient::Mkdir() { return false; }
bool TFtpClient::Ren() { return false; }
bool TFtpClient::Rename() { return false; }
bool TFtpClient::Dele() { return false; }
bool TFtpClient::Delete() { return false; }
bool TFtpClient::Rmd() { return false; }
bool TFtpClient::Rmdir() { return false; }
bool TFtpClient::AbortXfer() { return false; }
bool TFtpClient::Quote() { return false; }
bool TFtpClient::DoQuote() { return false; }
bool TFtpClient::RestGet() { return false; }
bool TFtpClient::RestartGet() { return false; }
bool TFtpClient::Progress() { return true; }
bool TFtpClient::Synchronize(TFtpNextProc) { return false; }
bool TFtpClient::WaitUntilReady() { return false; }
void TFtpClient::MessagePump(int) {}
void TFtpClient::SetTickSource(TTickSource s) { tickSource_ = std::move(s); }
std::uint32_t TFtpClient::Now() const { return 0; }
