// The fiscal-printer page's test receipt, logo upload and direct command,
// with a register on a pseudo-terminal: what reaches it, in which order,
// the boxes on the way, and sends that the port's queue cannot take whole.

#include "FormMainFixture.h"

#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/NorvanePort.h"
#include "tools/RegisterSim.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using L = std::vector<std::string>;

const std::string kFirstQuestion = "ATTENZIONE: sta per essere stampato\n"
                                   "uno scontrino fiscale di prova\n"
                                   "del valore di 0.06 Euro.\n\n"
                                   "Confermi la stampa ?";
const std::string kSecondQuestion = "Lo scontrino di prova \xE8 stato stampato correttamente ?";
const std::string kLogoInfo =
    "ATTENZIONE: sta per iniziare l'invio dei dati del logo grafico.\n\n"
    "Questa programmazione potr\xE0 durare parecchie decine di secondi\n"
    "durante i quali la cassa rimarr\xE0 in assetto P e con la tastiera bloccata.\n"
    "Al termine verranno stampati due scontrini non fiscali, la tastiera\n"
    "ritorner\xE0 operativa e la cassa si porter\xE0 automaticamente in assetto\n"
    "di registrazione.";

std::string FormatText(const std::string& name)
{
    return "Il file " + name +
           "\ndeve essere nel formato 288 x 144 x 2(colori) per KR740 VELSA I/II"
           "\noppure nel formato 256 x 144 x 2(colori) per VELSA"
           "\noppure nel formato 256 x 144 x 2(colori) per TAMBERLY"
           "\noppure nel formato 256 x 144 x 2(colori) per TAMBERLY EJ"
           "\noppure nel formato 256 x 144 x 2(colori) per QUORRA LITE.";
}

// Writes value little-endian, lowest byte first, over the four bytes from at; the caller must
// already have sized file past at + 3.
void Put32(std::string& file, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A bottom-up bitmap file with a black and white palette; every image
// byte is fill, bits per pixel as given.
std::string Bitmap(int width, int height, uint8_t fill = 0xFF, int bitsPerPixel = 1)
{
    // A 1-bit image gets two 4-byte palette entries: black stays all zero at offset 54, white is
    // written at 58; any other depth has no palette.
    const int palette = bitsPerPixel == 1 ? 8 : 0;
    // Each row is padded to a whole number of 4-byte words, e.g. width 288 at 1 bit: (288 + 31) /
    // 32 * 4 = 36 bytes; width 256 gives 32.
    const int stride = (width * bitsPerPixel + 31) / 32 * 4;
    // 54 header bytes: the 14-byte file header and the 40-byte information header.
    std::string file(54 + palette, '\0');
    file[0] = 'B';
    file[1] = 'M';
    // Offset of the image bytes, right after the header and palette.
    Put32(file, 10, static_cast<uint32_t>(54 + palette));
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<uint32_t>(width));
    // A positive height makes the rows bottom-up.
    Put32(file, 22, static_cast<uint32_t>(height));
    // One plane at 26; the bits per pixel go at 28.
    file[26] = 1;
    file[28] = static_cast<char>(bitsPerPixel);
    if (palette)
        Put32(file, 58, 0xFFFFFF);
    file += std::string(static_cast<std::size_t>(stride) * height, static_cast<char>(fill));
    // The file size goes in last, once the image bytes are appended: 54 + 8 + 36 * 144 = 5246 for
    // a 288 x 144 logo.
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    return file;
}

class FormMainProgramming : public TFormMainWithFileDialogs
{
  protected:
    // Starts the window; with a register, its first poll takes "*I".
    void Start(std::vector<std::pair<std::string, int>> settings = {})
    {
        // Settings are preset before the window starts, so the start reads them.
        if (!settings.empty())
            Preset(ProgramState.SettingsKey, settings);
        StartForm();
        if (Sim) {
            // Draining the first poll here leaves each test's PolledUntilEmpty with only the
            // commands the test itself caused.
            ASSERT_EQ(PolledUntilEmpty(), L{"*I"});
        }
    }

    std::string LogoSetting() { return ReadStringSetting("LogoFileName"); }

    // Only key presses carrying text are sent, with no key code and no release, so the edit
    // changes without the focus ever leaving it.
    static void Type(QWidget* widget, const QString& text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
        }
    }

    // A bare focus-out event, as when the user leaves the edit, without moving the real focus.
    static void Leave(QWidget* widget)
    {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(widget, &out);
    }

    void SetLogoPath(const std::string& path)
    {
        // Set as the program sets it, so the edit is not marked modified and leaving it saves
        // nothing.
        Form->LogoFilenameEdit->setText(QString::fromStdString(path));
    }
};

// The six commands the test receipt must queue, in this order.
const L kTestReceipt{"*SZZi3A0,02@C$PROVA$C1B", "*T" + std::string(23, ' '), "*T QUESTO E' UNO",
                     "*T SCONTRINO DI PROVA",   "*T" + std::string(23, ' '), "*SK"};

TEST_F(FormMainProgramming, TestReceiptReachesTheRegisterInOrder)
{
    WithRegister();
    Start();
    Answers("yes,yes");
    Form->ButtonScontrinoEuro->click();
    // The whole receipt is queued only after both answers; the second question does not hold it
    // back.
    EXPECT_EQ(PolledUntilEmpty(), kTestReceipt);
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, Utf8(kFirstQuestion));
    EXPECT_EQ(boxes[0].Icon, "question");
    EXPECT_EQ(boxes[0].Buttons, "yesno");
    EXPECT_EQ(boxes[0].Caption, Utf8(platform::ApplicationTitle()));
    EXPECT_EQ(boxes[1].Text, Utf8(kSecondQuestion));
    EXPECT_EQ(boxes[1].Buttons, "yesno");
}

TEST_F(FormMainProgramming, TestReceiptNotPrintedLeadsToTheHelpFile)
{
    WithRegister();
    Start();
    Answers("yes,no");
    // The handler called directly, with its sender, behaves as the button's click.
    Form->ButtonScontrinoEuroClick(Form->ButtonScontrinoEuro);
    EXPECT_EQ(PolledUntilEmpty(), kTestReceipt);
    // Without a desktop the help file cannot be shown, and the user is told.
    EXPECT_EQ(BoxTexts(),
              (L{Utf8(kFirstQuestion), Utf8(kSecondQuestion),
                 Utf8("Impossibile aprire la guida:\n" + ProgramDir + "/Tarvolo.hlp")}));
}

TEST_F(FormMainProgramming, TestReceiptDeclinedQueuesNothing)
{
    WithRegister();
    Start();
    Answers("no");
    // Declined at the first question: a null sender is accepted and nothing reaches the queue.
    Form->ButtonScontrinoEuroClick(nullptr);
    EXPECT_EQ(PolledUntilEmpty(), L{});
    EXPECT_EQ(BoxTexts(), L{Utf8(kFirstQuestion)});
}

TEST_F(FormMainProgramming, TestReceiptOnKr315dcDoesNothingEvenWithoutPort)
{
    // The default model's value is cleared so that KR315DC is the model read; with no register the
    // port is null, yet no box shows, so this model is checked before the port.
    Start({{"KR315DC", 1}, {"KR740_I_II", 0}});
    ASSERT_EQ(ProgramState.EcrModel, TEcrModel::KR315DC);
    Form->ButtonScontrinoEuroClick(nullptr);
    EXPECT_EQ(BoxTexts(), L{});
}

TEST_F(FormMainProgramming, WithoutFiscalPrinterPortEveryCommandShowsTheNoPortBox)
{
    Start();
    ASSERT_EQ(Form->FiscalPrinterPort, nullptr);
    // A valid logo is set so the logo handler's box is not about the file.
    SetLogoPath(WriteFile("logo.bmp", Bitmap(288, 144)));
    Form->ButtonScontrinoEuroClick(nullptr);
    Form->SendLogoButtonClick(nullptr);
    Form->DirectCommandEdit->setText("*SK");
    Form->DirectCommandButtonClick(nullptr);
    // One no-port box per handler, three in all.
    EXPECT_EQ(BoxTexts(), L(3, Utf8(kNoPortText)));
}

TEST_F(FormMainProgramming, DirectCommandIsQueuedUnchanged)
{
    WithRegister();
    Start();
    Form->DirectCommandEdit->setText("*SK");
    Form->DirectCommandButton->click();
    EXPECT_EQ(PolledUntilEmpty(), L{"*SK"});
    // An empty command is a frame without data of its own: the command
    // after it comes one poll later.
    Form->DirectCommandEdit->clear();
    Form->DirectCommandButtonClick(nullptr);
    Form->DirectCommandEdit->setText("*T abc");
    Form->DirectCommandButtonClick(nullptr);
    // The empty command still takes a poll of its own, which returns no data.
    EXPECT_EQ(Polled(), "");
    EXPECT_EQ(PolledUntilEmpty(), L{"*T abc"});
    // The edit keeps its text after a send.
    EXPECT_EQ(Form->DirectCommandEdit->text(), "*T abc");
    EXPECT_EQ(BoxTexts(), L{});
}

TEST_F(FormMainProgramming, DirectCommandTooLongForAFrameIsRefusedWithABox)
{
    WithRegister();
    Start();
    // 58 characters fit a frame and are queued; 59 are refused with an error box that names the
    // 58-character limit, and only the first is polled.
    Form->DirectCommandEdit->setText(QString(58, 'x'));
    Form->DirectCommandButtonClick(nullptr);
    Form->DirectCommandEdit->setText(QString(59, 'y'));
    Form->DirectCommandButtonClick(nullptr);
    EXPECT_EQ(PolledUntilEmpty(), L{std::string(58, 'x')});
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_NE(boxes[0].Text.find("58 caratteri"), std::string::npos) << boxes[0].Text;
}

TEST_F(FormMainProgramming, LogoUploadSendsTheWholeImageFramed)
{
    WithRegister();
    // The file named by the setting at start is the one sent.
    PresetString(ProgramState.SettingsKey, "LogoFileName",
                 WriteFile("logo.bmp", Bitmap(288, 144, 0x00)));
    Start();
    Answers("ok");
    Form->SendLogoButton->click();
    const L sent = PolledUntilEmpty();
    // 333 commands: 4 before the data, 324 data frames, 5 after. A 288 x 144 image at 36 bytes a
    // row is 5184 bytes, sent 16 bytes, or 32 hex digits, per frame: 5184 / 16 = 324.
    ASSERT_EQ(sent.size(), 333u);
    EXPECT_EQ(L(sent.begin(), sent.begin() + 4), (L{"*LI", "*Sl", "*S65Q", "*WK0"}));
    for (std::size_t i = 4; i < 328; ++i)
        ASSERT_EQ(sent[i], "*WK1" + std::string(32, 'F')) << i;
    EXPECT_EQ(L(sent.end() - 5, sent.end()), (L{"*WK2", "*SK", "*S40Q034K", "*Si", "*U"}));
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, Utf8(kLogoInfo));
    EXPECT_EQ(boxes[0].Icon, "information");
    EXPECT_EQ(boxes[0].Buttons, "okcancel");
}

TEST_F(FormMainProgramming, LogoUploadCancelledQueuesNothing)
{
    WithRegister();
    Start();
    SetLogoPath(WriteFile("logo.bmp", Bitmap(288, 144)));
    Answers("cancel");
    Form->SendLogoButtonClick(nullptr);
    EXPECT_EQ(PolledUntilEmpty(), L{});
    EXPECT_EQ(BoxTexts(), L{Utf8(kLogoInfo)});
}

TEST_F(FormMainProgramming, LogoOfTheOtherModelsWidth)
{
    WithRegister();
    Start({{"TAMBERLY", 1}, {"KR740_I_II", 0}});
    ASSERT_EQ(ProgramState.EcrModel, TEcrModel::TAMBERLY);
    const std::string wide = WriteFile("wide.bmp", Bitmap(288, 144));
    SetLogoPath(wide);
    // On TAMBERLY a 288-wide file is refused with the format box, and nothing is asked.
    Form->SendLogoButtonClick(nullptr);
    EXPECT_EQ(BoxTexts(), L{Utf8(FormatText(wide))});

    SetLogoPath(WriteFile("narrow.bmp", Bitmap(256, 144)));
    Answers("ok");
    Form->SendLogoButtonClick(nullptr);
    const L sent = PolledUntilEmpty();
    // At 256 wide a row is 32 bytes: 32 * 144 / 16 = 288 data frames, plus the same 9 framing
    // commands, 297.
    ASSERT_EQ(sent.size(), 297u);
    // The default fill 0xFF is sent as 0 digits, the inverse of the all-zero upload.
    EXPECT_EQ(sent[4], "*WK1" + std::string(32, '0'));
    EXPECT_EQ(sent.back(), "*U");
}

TEST_F(FormMainProgramming, LogoFilesThatCannotBeSent)
{
    WithRegister();
    Start();
    const std::string missing = Root + "/missing.bmp";
    const std::string narrow = WriteFile("narrow.bmp", Bitmap(256, 144));
    const std::string low = WriteFile("low.bmp", Bitmap(288, 72));
    const std::string colour = WriteFile("colour.bmp", Bitmap(288, 144, 0xFF, 8));
    std::string truncatedBytes = Bitmap(288, 144);
    // Cut by 36 bytes, one row of a 288-wide image.
    truncatedBytes.resize(truncatedBytes.size() - 36);
    const std::string truncated = WriteFile("truncated.bmp", truncatedBytes);
    std::string lyingBytes = Bitmap(288, 144);
    // A negative height, here -100000, stands for a top-down image far taller than the file holds.
    Put32(lyingBytes, 22, static_cast<uint32_t>(-100000));
    const std::string lying = WriteFile("lying.bmp", lyingBytes);
    const std::string notBitmap = WriteFile("logo.txt", "GIF89a and so on");
    const std::string empty = WriteFile("empty.bmp", "");
    for (const std::string& path :
         {missing, narrow, low, colour, truncated, lying, notBitmap, empty}) {
        SetLogoPath(path);
        Form->SendLogoButtonClick(nullptr);
    }
    // Every size, depth or length the model cannot take gets the same format box; a file that is
    // no bitmap at all, or is empty, gets the untranslated invalid-bitmap text.
    EXPECT_EQ(BoxTexts(), (L{Utf8("Il file " + missing + "\nnon esiste."), Utf8(FormatText(narrow)),
                             Utf8(FormatText(low)), Utf8(FormatText(colour)),
                             Utf8(FormatText(truncated)), Utf8(FormatText(lying)),
                             "Bitmap image is not valid", "Bitmap image is not valid"}));
    EXPECT_EQ(PolledUntilEmpty(), L{});
}

TEST_F(FormMainProgramming, NoLogoOnKr315dc)
{
    WithRegister();
    Start({{"KR315DC", 1}, {"KR740_I_II", 0}});
    const std::string logo = WriteFile("logo.bmp", Bitmap(288, 144));
    SetLogoPath(logo);
    Form->SendLogoButtonClick(nullptr);
    // A file the default model takes is still refused here with the format box.
    EXPECT_EQ(BoxTexts(), L{Utf8(FormatText(logo))});
    EXPECT_EQ(PolledUntilEmpty(), L{});
}

TEST_F(FormMainProgramming, LogoThatTheQueueCannotTakeWholeIsNotStarted)
{
    WithRegister();
    Start();
    SetLogoPath(WriteFile("logo.bmp", Bitmap(288, 144)));
    // Room for 332 commands: one fewer than the upload needs.
    const int room = 332;
    // Filling all but 332 places of the queue leaves room one command short of the 333 the upload
    // needs.
    ASSERT_TRUE(Form->FiscalPrinterPort->QueueCommands(
        L(TNorvanePort::kCommandQueueCapacity - room, "*X")));
    Answers("ok");
    Form->SendLogoButtonClick(nullptr);
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, Utf8(kLogoInfo));
    EXPECT_EQ(boxes[1].Icon, "error");
    // The information box is shown and confirmed before the room is checked; the error then names
    // the 333 commands needed.
    EXPECT_NE(boxes[1].Text.find("333 comandi"), std::string::npos) << boxes[1].Text;
    // Nothing of the upload took room: all of it is still free.
    EXPECT_TRUE(Form->FiscalPrinterPort->QueueCommands(L(room, "*Y")));
    EXPECT_FALSE(Form->FiscalPrinterPort->QueueCommand("*Z"));
    L expected(TNorvanePort::kCommandQueueCapacity - room, "*X");
    expected.insert(expected.end(), room, "*Y");
    EXPECT_EQ(PolledUntilEmpty(), expected);
}

TEST_F(FormMainProgramming, LogoUploadReadsTheEditBeforeItIsLeft)
{
    WithRegister();
    Start();
    const std::string logo = WriteFile("typed.bmp", Bitmap(288, 144));
    Form->LogoFilenameEdit->setFocus();
    Type(Form->LogoFilenameEdit, QString::fromStdString(logo));
    ASSERT_EQ(Form->LogoFilenameEdit->text().toStdString(), logo);
    // Typing alone saved nothing, yet the upload below sends the whole image, so the handler reads
    // the edit's text, not the setting.
    EXPECT_EQ(LogoSetting(), "");
    Answers("ok");
    Form->SendLogoButtonClick(nullptr);
    EXPECT_EQ(PolledUntilEmpty().size(), 333u);
}

TEST_F(FormMainProgramming, LogoFileNameIsSavedWhenTheEditIsLeftChanged)
{
    Start();
    Leave(Form->LogoFilenameEdit);
    // Leaving an edit that was never changed writes nothing, not even an empty name.
    EXPECT_EQ(LogoSetting(), "");
    Type(Form->LogoFilenameEdit, QString::fromLatin1("/logo/n\xE8w.bmp"));
    EXPECT_EQ(LogoSetting(), "");
    Leave(Form->LogoFilenameEdit);
    // A Latin-1 character survives the round trip to the settings store.
    EXPECT_EQ(LogoSetting(), "/logo/n\xE8w.bmp");
    // Saving clears the modified mark, which is what keeps the next leave from writing again.
    EXPECT_FALSE(Form->LogoFilenameEdit->isModified());
    EXPECT_EQ(BoxTexts(), L{});
    // Left again unchanged: nothing is written.
    PresetString(ProgramState.SettingsKey, "LogoFileName", "elsewhere");
    Leave(Form->LogoFilenameEdit);
    EXPECT_EQ(LogoSetting(), "elsewhere");
}

TEST_F(FormMainProgramming, BrowsingForTheLogoSavesThePickedFile)
{
    PresetString(ProgramState.SettingsKey, "LogoFileName", "/old/logo.bmp");
    Start();
    const std::string picked = WriteFile("picked.bmp", Bitmap(288, 144));
    // Answers are separated by colons: the empty first one cancels the first dialog, the second
    // picks the file.
    setenv("FILEDIALOG_ANSWERS", (":" + picked).c_str(), 1);
    // Cancelled: nothing changes.
    Form->BrowseForLogoBitBtn->click();
    EXPECT_EQ(Form->LogoFilenameEdit->text(), "/old/logo.bmp");
    EXPECT_EQ(LogoSetting(), "/old/logo.bmp");
    Form->BrowseForLogoBitBtnClick(nullptr);
    EXPECT_EQ(Form->LogoFilenameEdit->text().toStdString(), picked);
    EXPECT_EQ(LogoSetting(), picked);
    EXPECT_FALSE(Form->LogoFilenameEdit->isModified());

    const std::string log = ReadWholeFile(DialogLog);
    // The dialog opens with the bitmap filter, the second of the two pairs, selected.
    EXPECT_NE(log.find("\"kind\":\"open\",\"title\":\"Apri logo grafico\","
                       "\"filter\":\"Tutti (*.*)|*.*|Bitmaps (*.bmp)|*.bmp\",\"filterIndex\":2"),
              std::string::npos)
        << log;
    // The dialog starts at the file named by the current setting.
    EXPECT_NE(log.find("\"fileName\":\"/old/logo.bmp\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"hideReadOnly\":true,\"fileMustExist\":true,\"pathMustExist\":true"),
              std::string::npos)
        << log;
}

} // namespace
