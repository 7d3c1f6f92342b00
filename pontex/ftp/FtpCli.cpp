// Interim: the interface builds; the engine follows.
#include "pontex/ftp/FtpCli.h"

TCustomFtpCli::TCustomFtpCli() {}
TCustomFtpCli::~TCustomFtpCli() {}
void TCustomFtpCli::OpenAsync() {}
void TCustomFtpCli::UserAsync() {}
void TCustomFtpCli::PassAsync() {}
void TCustomFtpCli::ConnectAsync() {}
void TCustomFtpCli::QuitAsync() {}
void TCustomFtpCli::AbortAsync() {}
void TCustomFtpCli::GetAsync() {}
void TCustomFtpCli::ExecGetAsync() {}
void TCustomFtpCli::ReceiveAsync() {}
void TCustomFtpCli::PutAsync() {}
void TCustomFtpCli::ExecPutAsync() {}
void TCustomFtpCli::TransmitAsync() {}
void TCustomFtpCli::AppendAsync() {}
void TCustomFtpCli::ExecAppendAsync() {}
void TCustomFtpCli::AppendFileAsync() {}
void TCustomFtpCli::ExecDirAsync() {}
void TCustomFtpCli::DirAsync() {}
void TCustomFtpCli::ExecLsAsync() {}
void TCustomFtpCli::LsAsync() {}
void TCustomFtpCli::TypeSetAsync() {}
void TCustomFtpCli::TypeBinaryAsync() {}
void TCustomFtpCli::TypeAsciiAsync() {}
void TCustomFtpCli::PwdAsync() {}
void TCustomFtpCli::CwdAsync() {}
void TCustomFtpCli::CDupAsync() {}
void TCustomFtpCli::DirectoryAsync() {}
void TCustomFtpCli::ListAsync() {}
void TCustomFtpCli::SystAsync() {}
void TCustomFtpCli::SystemAsync() {}
void TCustomFtpCli::SizeAsync() {}
void TCustomFtpCli::FileSizeAsync() {}
void TCustomFtpCli::MkdAsync() {}
void TCustomFtpCli::MkdirAsync() {}
void TCustomFtpCli::RmdAsync() {}
void TCustomFtpCli::RmdirAsync() {}
void TCustomFtpCli::DeleAsync() {}
void TCustomFtpCli::DeleteAsync() {}
void TCustomFtpCli::RenFromAsync() {}
void TCustomFtpCli::RenToAsync() {}
void TCustomFtpCli::RenAsync() {}
void TCustomFtpCli::RenameAsync() {}
void TCustomFtpCli::QuoteAsync() {}
void TCustomFtpCli::DoQuoteAsync() {}
void TCustomFtpCli::AbortXferAsync() {}
void TCustomFtpCli::RestAsync() {}
void TCustomFtpCli::RestGetAsync() {}
void TCustomFtpCli::RestartGetAsync() {}
void TCustomFtpCli::RestPutAsync() {}
void TCustomFtpCli::RestartPutAsync() {}
void TCustomFtpCli::PortAsync() {}
void TCustomFtpCli::TransfertStats() {}
void TCustomFtpCli::SetLocalFileName(const std::string& v) { localFileName_ = v; }
TFtpShareMode TCustomFtpCli::GetShareMode() const { return ftpShareExclusive; }
void TCustomFtpCli::SetShareMode(TFtpShareMode) {}
TFtpConnectionType TCustomFtpCli::GetConnectionType() const { return connectionType_; }
void TCustomFtpCli::SetConnectionType(TFtpConnectionType v) { connectionType_ = v; }
std::string TCustomFtpCli::GetSocksServer() const { return {}; }
void TCustomFtpCli::SetSocksServer(const std::string&) {}
std::string TCustomFtpCli::GetSocksPort() const { return {}; }
void TCustomFtpCli::SetSocksPort(const std::string&) {}
std::string TCustomFtpCli::GetSocksUserCode() const { return {}; }
void TCustomFtpCli::SetSocksUserCode(const std::string&) {}
std::string TCustomFtpCli::GetSocksPassword() const { return {}; }
void TCustomFtpCli::SetSocksPassword(const std::string&) {}
bool TCustomFtpCli::Connected() const { return false; }
void TCustomFtpCli::SetLocalStream(platform::TStream* s) { localStream_ = s; }
void TCustomFtpCli::SetPassive(bool v) { passive_ = v; }
TFtpDisplayFileMode TCustomFtpCli::GetDisplayFileMode() const { return displayFileMode_; }
void TCustomFtpCli::SetDisplayFileMode(TFtpDisplayFileMode v) { displayFileMode_ = v; }
void TCustomFtpCli::ExecAsync(TFtpRequest, const std::string&, std::initializer_list<int>, TFtpNextProc) {}
void TCustomFtpCli::SendCommand(const std::string&) {}
void TCustomFtpCli::TriggerDisplay(const std::string&) {}
void TCustomFtpCli::TriggerReadyToTransmit(bool&) {}
void TCustomFtpCli::TriggerDisplayFile(const std::string&) {}
void TCustomFtpCli::TriggerError(const std::string&) {}
bool TCustomFtpCli::Progress() { return true; }
void TCustomFtpCli::WndProc(platform::TMessage&) {}
platform::HWND TCustomFtpCli::FtpCliAllocateHWnd(platform::TWndMethod) { return 0; }
void TCustomFtpCli::FtpCliDeallocateHWnd(platform::HWND) {}
void TCustomFtpCli::HandleBackGroundException(const std::exception&) {}
std::int64_t LocalFileSize(const std::string&) { return -1; }
