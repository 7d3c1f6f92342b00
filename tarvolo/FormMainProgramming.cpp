// The fiscal printer's test receipt, logo upload and direct command.
#include "tarvolo/FormMain.h"

#include "platform/fs/FileOps.h"
#include "platform/fs/FileStream.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/ui/Application.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/HelpViewer.h"
#include "platform/ui/MessageBox.h"
#include "tarvolo/FormPgmFind.h"
#include "tarvolo/Frame.h"
#include "tarvolo/LogoBitmap.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"

#include <QLineEdit>

#include <stdexcept>

namespace {

// A logo is a few kilobytes; anything far larger is no logo, and is not
// read into memory to find that out.
constexpr int64_t kLargestLogoFile = 16 * 1024 * 1024;

// Same conversion as in the editor page: the file system gets the local 8-bit form, and messages
// get the ANSI form.
std::string HostPath(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

std::string ReadLogoFile(const std::string& path)
{
    platform::TFileStream file(path, platform::TFileMode::Read, platform::TFileShare::DenyWrite);
    const int64_t size = file.Size();
    // The buffer is the file size, capped at one byte over the limit. A 20 MiB file therefore
    // reads 16 MiB + 1 bytes, which is enough to show it is too large without reading more.
    std::string bytes(
        static_cast<std::size_t>(size < kLargestLogoFile ? size : kLargestLogoFile + 1), '\0');
    int64_t done = 0;
    // Short reads are repeated. If the file ends early, the result is cut to the bytes actually
    // read.
    while (done < static_cast<int64_t>(bytes.size())) {
        const int64_t n = file.Read(bytes.data() + done, static_cast<int64_t>(bytes.size()) - done);
        if (n <= 0)
            break;
        done += n;
    }
    bytes.resize(static_cast<std::size_t>(done));
    return bytes;
}

void ShowFormatError(const std::string& name)
{
    platform::MessageBox("Il file " + name +
                             "\ndeve essere nel formato 288 x 144 x 2(colori) per KR740 VELSA I/II"
                             "\noppure nel formato 256 x 144 x 2(colori) per VELSA"
                             "\noppure nel formato 256 x 144 x 2(colori) per TAMBERLY"
                             "\noppure nel formato 256 x 144 x 2(colori) per TAMBERLY EJ"
                             "\noppure nel formato 256 x 144 x 2(colori) per QUORRA LITE.",
                         platform::ApplicationTitle(), platform::MsgIcon::Error,
                         platform::MsgButtons::Ok);
}

} // namespace

// All or nothing: either every command is queued or none is. On refusal the box gives the port and
// the command count. The return value lets callers stop at once.
bool TMainForm::QueueProgrammingCommands(TNorvanePort& port,
                                         const std::vector<std::string>& commands)
{
    if (port.QueueCommands(commands))
        return true;
    platform::MessageBox(
        "ERRORE: la coda dei comandi della porta seriale COM" + std::to_string(port.PortNumber()) +
            " non ha posto\nper tutti i " + std::to_string(commands.size()) +
            " comandi da inviare.\n\nNon \xE8 stato inviato nulla: riprovare "
            "quando la cassa\navr\xE0 ricevuto i comandi in attesa.",
        platform::ApplicationTitle(), platform::MsgIcon::Error, platform::MsgButtons::Ok);
    return false;
}

void TMainForm::LogoFilenameEditLostFocus(QObject* /*Sender*/)
{
    // Writes only a text the user changed. Clearing the flag stops the next focus loss from
    // writing the same value again. Unlike the settings page, no restart warning is shown.
    if (!LogoFilenameEdit->isModified() || !Registry)
        return;
    Registry->WriteString("LogoFileName", platform::QStringToAnsi(LogoFilenameEdit->text()));
    LogoFilenameEdit->setModified(false);
}

void TMainForm::ButtonScontrinoEuroClick(QObject* /*Sender*/)
{
    // KR315DC gets no test receipt, with no message.
    if (ProgramState.EcrModel == TEcrModel::KR315DC)
        return;
    if (!FiscalPrinterPort) {
        ShowNoPrinterPortError();
        return;
    }
    if (platform::MessageBox("ATTENZIONE: sta per essere stampato\n"
                             "uno scontrino fiscale di prova\n"
                             "del valore di 0.06 Euro.\n\n"
                             "Confermi la stampa ?",
                             platform::ApplicationTitle(), platform::MsgIcon::Question,
                             platform::MsgButtons::YesNo) != platform::MsgResult::Yes)
        return;
    // "*T" plus 23 spaces, 25 characters in all, used twice as an empty print line.
    const std::string blankLine = "*T" + std::string(23, ' ');
    // Half a receipt would leave the register inside it: all or nothing.
    if (!QueueProgrammingCommands(*FiscalPrinterPort,
                                  {"*SZZi3A0,02@C$PROVA$C1B", blankLine, "*T QUESTO E' UNO",
                                   "*T SCONTRINO DI PROVA", blankLine, "*SK"}))
        return;
    // Only a No answer goes on to the help file. Yes, or closing the box, ends here.
    if (platform::MessageBox("Lo scontrino di prova \xE8 stato stampato correttamente ?",
                             platform::ApplicationTitle(), platform::MsgIcon::Question,
                             platform::MsgButtons::YesNo) != platform::MsgResult::No)
        return;
    // The help file's page on the test receipt (context 123); the viewer
    // opens the file at its start.
    const std::string path = ProgramState.ProgramDirectory + "/Tarvolo.hlp";
    if (!platform::OpenHelpFile(path))
        platform::MessageBox("Impossibile aprire la guida:\n" + path, platform::ApplicationTitle(),
                             platform::MsgIcon::Error);
}

void TMainForm::SendLogoButtonClick(QObject* /*Sender*/)
{
    if (!FiscalPrinterPort) {
        ShowNoPrinterPortError();
        return;
    }
    const QString text = LogoFilenameEdit->text();
    const std::string name = platform::QStringToAnsi(text);
    // The path is checked and read in the local encoding, while name is used only in the messages.
    const std::string path = HostPath(text);
    if (!platform::FileExists(path)) {
        platform::MessageBox("Il file " + name + "\nnon esiste.", platform::ApplicationTitle(),
                             platform::MsgIcon::Error, platform::MsgButtons::Ok);
        return;
    }
    TBitmapRead read;
    try {
        read = ReadMonochromeBitmap(ReadLogoFile(path));
        // A file that is no bitmap is turned into an exception, so it is reported in the same way
        // as a failed read. Any other bitmap error, or a bitmap that does not suit the current
        // model, gets the format box.
        if (read.Error == TBitmapError::NotABitmap)
            throw std::runtime_error("Bitmap image is not valid");
    } catch (...) {
        platform::ShowCurrentException();
        return;
    }
    if (read.Error != TBitmapError::None || !IsLogoFor(read.Bitmap, ProgramState.EcrModel)) {
        ShowFormatError(name);
        return;
    }
    if (platform::MessageBox(
            "ATTENZIONE: sta per iniziare l'invio dei dati del logo grafico.\n\n"
            "Questa programmazione potr\xE0 durare parecchie decine di secondi\n"
            "durante i quali la cassa rimarr\xE0 in assetto P e con la tastiera bloccata.\n"
            "Al termine verranno stampati due scontrini non fiscali, la tastiera\n"
            "ritorner\xE0 operativa e la cassa si porter\xE0 automaticamente in assetto\n"
            "di registrazione.",
            platform::ApplicationTitle(), platform::MsgIcon::Information,
            platform::MsgButtons::OkCancel) != platform::MsgResult::Ok)
        return;
    // The box ran the message loop: the port may be gone by now.
    if (!FiscalPrinterPort)
        return;
    // The result is not needed: QueueProgrammingCommands has already shown any refusal.
    QueueProgrammingCommands(*FiscalPrinterPort, BuildLogoCommands(read.Bitmap));
}

void TMainForm::BrowseForLogoBitBtnClick(QObject* /*Sender*/)
{
    platform::TFileDialog LogoOpenPictureDialog(platform::TFileDialog::TKind::Open);
    LogoOpenPictureDialog.Title = "Apri logo grafico";
    LogoOpenPictureDialog.Filter = "Tutti (*.*)|*.*|Bitmaps (*.bmp)|*.bmp";
    LogoOpenPictureDialog.FilterIndex = 2;
    LogoOpenPictureDialog.HideReadOnly = true;
    LogoOpenPictureDialog.PathMustExist = true;
    LogoOpenPictureDialog.FileMustExist = true;
    // The dialog starts at the name in the edit and accepts only an existing file.
    LogoOpenPictureDialog.FileName = HostPath(LogoFilenameEdit->text());
    if (!LogoOpenPictureDialog.Execute(this))
        return;
    LogoFilenameEdit->setText(QString::fromLocal8Bit(LogoOpenPictureDialog.FileName.c_str()));
    // setText clears the edit's modified flag. This call sets it again and writes the new name to
    // the registry at once, instead of waiting for a focus loss.
    LogoFilenameEditModified(this);
}

void TMainForm::LogoFilenameEditModified(QObject* Sender)
{
    LogoFilenameEdit->setModified(true);
    LogoFilenameEditLostFocus(Sender);
}

void TMainForm::DirectCommandButtonClick(QObject* /*Sender*/)
{
    if (!FiscalPrinterPort) {
        ShowNoPrinterPortError();
        return;
    }
    const std::string command = platform::QStringToAnsi(DirectCommandEdit->text());
    // One command, queued whole or refused whole.
    if (FiscalPrinterPort->QueueCommand(command))
        return;
    // Nothing is ever cut or dropped without the user knowing.
    const bool tooLong = command.size() > static_cast<std::size_t>(TFrame::kMaxData);
    const bool notText = !tooLong && !TNorvanePort::IsCommandText(command);
    platform::MessageBox(tooLong   ? "ERRORE: il comando supera la lunghezza massima\n"
                                     "di 58 caratteri e non \xE8 stato inviato."
                         : notText ? "ERRORE: il comando contiene caratteri non ammessi\n"
                                     "e non \xE8 stato inviato."
                                   : "ERRORE: la coda dei comandi della porta seriale \xE8 piena:\n"
                                     "il comando non \xE8 stato inviato.",
                         platform::ApplicationTitle(), platform::MsgIcon::Error,
                         platform::MsgButtons::Ok);
}

void TMainForm::WireProgrammingHandlers()
{
    // The dialog has the form as its parent and must exist before PgmFindTextButtonClick or
    // PgmSearchForText run. Each FindNext signal runs a search in the editor. Because the
    // connection's context is the form, it ends when the form is destroyed.
    PgmFindDialog = new TPgmFindDialog(this);
    connect(PgmFindDialog, &TPgmFindDialog::FindNext, this,
            [this] { PgmSearchForText(PgmFindDialog); });
}
