// The configuration editor page and the configuration sender's buttons.
#include "tarvolo/FormMain.h"

#include "platform/fs/FileStream.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/Termination.h"
#include "platform/registry/Registry.h"
#include "platform/text/Ansi.h"
#include "platform/ui/Application.h"
#include "platform/ui/ExceptionBox.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/FormControls.h"
#include "platform/ui/MessageBox.h"
#include "tarvolo/FormPgmFind.h"
#include "tarvolo/FormWaitReloadPlu.h"
#include "tarvolo/NorvanePort.h"
#include "tarvolo/ProgramState.h"
#include "tarvolo/SendPgm.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <algorithm>
#include <chrono>

namespace {

// Turns editor or label text into a path in the local 8-bit encoding. ShownPath converts it back.
std::string HostPath(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

QString ShownPath(const std::string& path)
{
    return QString::fromLocal8Bit(path.c_str());
}

// Both file dialogs start at the name on the label. Only the Save dialog asks before overwriting
// and hides the read-only option.
platform::TFileDialog PgmDialog(platform::TFileDialog::TKind kind, const QString& fileName)
{
    platform::TFileDialog dialog(kind);
    dialog.Title = kind == platform::TFileDialog::TKind::Open
                       ? "Apri file di configurazione VELSA"
                       : "Salva file di configurazione VELSA";
    dialog.Filter = "Tutti (*.*)|*.*|Configurazione VELSA (*.pgm)|*.pgm";
    dialog.FilterIndex = 2;
    dialog.DefaultExt = "*.pgm";
    if (kind == platform::TFileDialog::TKind::Save) {
        dialog.OverwritePrompt = true;
        dialog.HideReadOnly = true;
    }
    dialog.FileName = HostPath(fileName);
    return dialog;
}

// A text file's lines as one text with "\n" between them: CR LF, LF and a
// lone CR all end a line, and the break after the last line is no line.
std::string ReadTextFile(const std::string& path)
{
    // Reads the whole file in 64 KiB blocks until Read returns zero or less. Only then are the
    // line ends rewritten.
    platform::TFileStream file(path, platform::TFileMode::Read, platform::TFileShare::DenyWrite);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const int64_t n = file.Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    std::string text;
    text.reserve(bytes.size());
    // For example, the bytes "a\r\nb\rc\n" become "a\nb\nc": CR LF and a lone CR both give one
    // "\n". Only one final break is dropped, so "a\n\n" gives "a\n", keeping the empty last line.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            text += bytes[i];
        }
    }
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Each line followed by CR LF, as the configuration files come.
void WriteTextFile(const std::string& path, const std::string& text)
{
    // The inverse of ReadTextFile: "a\nb" is written as "a\r\nb\r\n", which reads back as "a\nb".
    // An empty text writes an empty file. The reserve is only a capacity guess for the added CRs.
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n')
            bytes += "\r\n";
        else
            bytes += c;
    }
    if (!text.empty())
        bytes += "\r\n";
    platform::TFileStream file(path, platform::TFileMode::Create, platform::TFileShare::DenyWrite);
    file.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Splitting keeps empty parts, so an empty editor still gives one empty line. Each line is
// converted to ANSI on its own.
std::vector<std::string> EditorLines(const QPlainTextEdit& editor)
{
    std::vector<std::string> lines;
    for (const QString& line : editor.toPlainText().split(QLatin1Char('\n')))
        lines.push_back(platform::QStringToAnsi(line));
    return lines;
}

} // namespace

// Shows the dialog at the name on the label. The label is set before the read, so a read that
// fails still shows the chosen name while the editor keeps its old text. A successful read makes
// the editor writable, puts back the application's normal background, stores the path under
// "PgmFileName" and enables Save As and Find. SendPgm treats a read-only editor as "nothing loaded
// yet".
void TMainForm::PgmFileOpenButtonClick(QObject* /*Sender*/)
{
    platform::TFileDialog PgmOpenDialog =
        PgmDialog(platform::TFileDialog::TKind::Open, PgmFilenameStaticText->text());
    if (!PgmOpenDialog.Execute(this))
        return;
    const std::string path = PgmOpenDialog.FileName;
    platform::SetStaticText(*PgmFilenameStaticText, ShownPath(path));
    try {
        PgmMemo->setPlainText(platform::AnsiToQString(ReadTextFile(path)));
        PgmMemo->setReadOnly(false);
        QPalette window = PgmMemo->palette();
        window.setColor(QPalette::Base, QApplication::palette().color(QPalette::Base));
        PgmMemo->setPalette(window);
        if (Registry)
            Registry->WriteString("PgmFileName", platform::QStringToAnsi(ShownPath(path)));
        PgmFileSaveAsButton->setEnabled(true);
        PgmFindTextButton->setEnabled(true);
        PgmMemo->setFocus();
    } catch (...) {
        platform::ShowCurrentException();
    }
}

// The file is written first. The registry and the label change only after the write succeeds, so a
// failed save leaves both showing the previous name.
void TMainForm::PgmFileSaveAsButtonClick(QObject* /*Sender*/)
{
    platform::TFileDialog PgmSaveDialog =
        PgmDialog(platform::TFileDialog::TKind::Save, PgmFilenameStaticText->text());
    if (!PgmSaveDialog.Execute(this))
        return;
    const std::string path = PgmSaveDialog.FileName;
    try {
        WriteTextFile(path, platform::QStringToAnsi(PgmMemo->toPlainText()));
        if (Registry)
            Registry->WriteString("PgmFileName", platform::QStringToAnsi(ShownPath(path)));
        platform::SetStaticText(*PgmFilenameStaticText, ShownPath(path));
        PgmMemo->setFocus();
    } catch (...) {
        platform::ShowCurrentException();
    }
}

// The dialog is made once in WireProgrammingHandlers; each click only brings it forward.
void TMainForm::PgmFindTextButtonClick(QObject* /*Sender*/)
{
    PgmFindDialog->show();
    PgmFindDialog->raise();
    PgmFindDialog->activateWindow();
}

void TMainForm::PgmSearchForText(QObject* /*Sender*/)
{
    const QString what = PgmFindDialog->FindText();
    if (what.isEmpty())
        return;
    const QTextCursor selection = PgmMemo->textCursor();
    // The search starts after the current selection, so each Find Next moves on from the last
    // match. With no selection it starts at the top of the document, wherever the cursor is. For
    // example, with "abc abc" and "abc", the first search selects 0..3 and the next starts at 3
    // and finds 4.
    const int from = selection.hasSelection() ? selection.selectionEnd() : 0;
    const int at = TPgmFindDialog::Search(PgmMemo->toPlainText(), what, from,
                                          PgmFindDialog->MatchCase(), PgmFindDialog->WholeWord());
    // A negative index means no match. The selection is left as it was.
    if (at < 0) {
        platform::MessageBox("Il testo specificato non \xE8 stato trovato\nnel documento.\n",
                             platform::ApplicationTitle(), platform::MsgIcon::Error,
                             platform::MsgButtons::Ok);
        return;
    }
    PgmMemo->setFocus();
    QTextCursor match(PgmMemo->document());
    // The anchor goes at the match start and the position at its end, so the match becomes the
    // selection the next search starts after.
    match.setPosition(at);
    match.setPosition(at + static_cast<int>(what.size()), QTextCursor::KeepAnchor);
    PgmMemo->setTextCursor(match);
}

void TMainForm::SendPgm(int port)
{
    // Ports 1 to 4 map to Ports[0..3]. A number out of range or a port that is not open does
    // nothing, with no message.
    if (port < 1 || port > 4 || !Ports[port - 1])
        return;
    if (PgmMemo->isReadOnly()) {
        platform::MessageBox("Prima di poter inviare la configurazione,\n"
                             "\xE8 obbligatorio caricarla utilizzando\n"
                             "il comando \"Apri...\"",
                             platform::ApplicationTitle(), platform::MsgIcon::Error,
                             platform::MsgButtons::Ok);
        return;
    }
    platform::MessageBox(
        "ATTENZIONE: sta per iniziare l'invio dei dati della configurazione.\n\n"
        "Questa programmazione potr\xE0 durare parecchie decine di secondi\n"
        "durante i quali la cassa rimarr\xE0 in assetto P e con la tastiera bloccata.\n"
        "Al termine la tastiera ritorner\xE0 operativa e la cassa si porter\xE0\n"
        "automaticamente in assetto di registrazione.",
        platform::ApplicationTitle(), platform::MsgIcon::Information, platform::MsgButtons::Ok);
    // The box ran the message loop; the port is looked up again after it.
    TNorvanePort* target = Ports[port - 1].get();
    if (!target)
        return;
    const std::vector<std::string> commands =
        BuildPgmCommands(EditorLines(*PgmMemo), ProgramState.EcrModel);
    // A list that fits goes in whole at once; a longer one (hundreds of
    // articles) goes out as the queue drains. Its last two commands, "*Si"
    // and "*U", end programming mode.
    const bool allText = std::all_of(commands.begin(), commands.end(), TNorvanePort::IsCommandText);
    // Commands that fail the text test, or a port already held, take the all-at-once path. That
    // path queues the whole list or shows that nothing went out. For example, 300 commands with
    // 100 free places go in parts.
    if (!allText || target->Held() ||
        commands.size() <= static_cast<std::size_t>(target->FreeRoom())) {
        QueueProgrammingCommands(*target, commands);
        return;
    }
    QueueProgrammingInParts(*target, commands, 2);
}

// Sends the body as room appears, while always keeping endCount places free. The end commands can
// therefore go in after the body, or after a stall or stop. It returns true only when the body and
// the end commands were all queued.
bool TMainForm::QueueProgrammingInParts(TNorvanePort& port,
                                        const std::vector<std::string>& commands,
                                        std::size_t endCount)
{
    // endCount is clipped to the list size. If the end commands alone exceed the queue capacity,
    // room for them could never be kept, so the list goes through the all-or-nothing path.
    if (endCount > commands.size())
        endCount = commands.size();
    const std::size_t bodyEnd = commands.size() - endCount;
    const int endRoom = static_cast<int>(endCount);
    if (endRoom > TNorvanePort::kCommandQueueCapacity)
        return QueueProgrammingCommands(port, commands);
    TWaitReloadPluForm* const loading = WaitReloadPluForm;
    if (loading) {
        loading->show();
        loading->repaint();
    }
    // The release guard undoes the hold and hides the loading window on every return, and also
    // when an exception leaves.
    port.SetHeld(true);
    struct TRelease
    {
        TNorvanePort& Port;
        TWaitReloadPluForm* Loading;
        ~TRelease()
        {
            Port.SetHeld(false);
            if (Loading)
                Loading->hide();
        }
    } release{port, loading};
    std::size_t next = 0;
    bool stalled = false;
    auto lastProgress = std::chrono::steady_clock::now();
    while (next < bodyEnd) {
        // Places left after reserving the end commands. For example, with 300 commands, endCount 2
        // (bodyEnd 298) and 50 free places, 48 are queued and next becomes 48. After a successful
        // part the loop looks at the room again at once, without waiting.
        const int room = port.FreeRoom() - endRoom;
        if (room > 0) {
            const std::size_t take = std::min(bodyEnd - next, static_cast<std::size_t>(room));
            const std::vector<std::string> part(
                commands.begin() + static_cast<std::ptrdiff_t>(next),
                commands.begin() + static_cast<std::ptrdiff_t>(next + take));
            if (!port.QueueHeldCommands(part))
                break; // cannot happen: only this thread queues, and it checked the room
            next += take;
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        // Termination or shutdown leaves quietly. With stalled still false, no box appears if the
        // end commands go in.
        if (platform::ApplicationTerminated() || shutDown_)
            break;
        // A stall is measured from the last part queued, not from the start. A long transfer that
        // keeps moving never times out.
        if (std::chrono::steady_clock::now() - lastProgress >=
            std::chrono::milliseconds(ProgrammingStallMs)) {
            stalled = true;
            break;
        }
        // The port thread takes commands without telling the loop: look
        // again after a short wait that serves the events meanwhile.
        platform::ProcessMessagesWait(50);
    }
    // The room for the end commands was kept free the whole time.
    const bool ended = port.QueueHeldCommands(std::vector<std::string>(
        commands.begin() + static_cast<std::ptrdiff_t>(bodyEnd), commands.end()));
    if (next == bodyEnd && ended)
        return true;
    // The loading window is hidden before the box so it does not cover the error. The guard hides
    // it again harmlessly. The box reports how much of the body was queued and whether the
    // register will leave programming mode.
    if (stalled || !ended) {
        if (loading)
            loading->hide();
        platform::MessageBox(
            "ERRORE: la cassa sulla porta seriale COM" + std::to_string(port.PortNumber()) +
                " non riceve pi\xF9 i comandi.\n\nSono stati messi in coda " +
                std::to_string(next) + " dei " + std::to_string(bodyEnd) +
                " comandi della configurazione:\nl'invio \xE8 stato interrotto" +
                (ended ? " e la cassa\nritorner\xE0 in assetto di registrazione." : "."),
            platform::ApplicationTitle(), platform::MsgIcon::Error, platform::MsgButtons::Ok);
    }
    return false;
}

// Each of the four buttons sends to the port of its own number.
void TMainForm::SendPgm1ButtonClick(QObject* /*Sender*/)
{
    SendPgm(1);
}

void TMainForm::SendPgm2ButtonClick(QObject* /*Sender*/)
{
    SendPgm(2);
}

void TMainForm::SendPgm3ButtonClick(QObject* /*Sender*/)
{
    SendPgm(3);
}

void TMainForm::SendPgm4ButtonClick(QObject* /*Sender*/)
{
    SendPgm(4);
}
