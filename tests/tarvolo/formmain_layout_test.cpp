// The window's controls as a fresh start shows them: captions, rows and the
// initial state of each page.

#include "FormMainFixture.h"

#include "platform/ui/TrayIcon.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/FormPgmFind.h"
#include "tarvolo/FormWaitReloadPlu.h"
#include "tests/support/ControlTextFit.h"
#include "tests/support/KeyEvents.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace {

// Checks the main window as a normal start leaves it: the captions of the listed controls, the
// three tab pages and their order, the window size, the combo box items and the port lamps, the
// configuration page before any file is loaded, text that fits its control, how Enter is handled,
// and a long configuration path kept whole in a tooltip. FormMainLayout adds a caption lookup to
// the started-window fixture. FormMainPgmName creates the window inside the test, so a setting can
// be preset before the window reads it.
class FormMainLayout : public TFormMainStarted
{
  protected:
    // The caption of a button, label or group box, as Windows-1252 bytes.
    std::string Caption(const char* name) const
    {
        // The lookup is by object name and searches all descendants. A renamed or removed control
        // gives "(missing)", so the failing expectation still names it.
        QObject* control = Form->findChild<QObject*>(name);
        if (!control)
            return "(missing)";
        // Buttons are tried first, which covers push buttons and check boxes alike, then labels,
        // then group boxes, whose caption is their title. Any other type gives "(no caption)" and
        // fails as a mismatch.
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            return platform::QStringToAnsi(button->text());
        if (auto* label = qobject_cast<QLabel*>(control))
            return platform::QStringToAnsi(label->text());
        if (auto* group = qobject_cast<QGroupBox*>(control))
            return platform::QStringToAnsi(group->title());
        return "(no caption)";
    }
};

TEST_F(FormMainLayout, EveryControlHasItsCaption)
{
    // The '&' before a letter marks its mnemonic and stays in the compared text. The escaped byte
    // is a Windows-1252 character, matching Caption's output, so the literal must not be written
    // as UTF-8. The spaces around the group box title are part of it.
    const std::pair<const char*, const char*> captions[] = {
        {"SerialPortLabel", "Porta &seriale:"},
        {"DDEServiceNameLabel", "Nome servizio &DDE:"},
        {"EcrModelLabel", "M&odello cassa:"},
        {"PaperEndCheckBox", "&Mostra avvertimento in caso di fine carta"},
        {"FullSizeDescrCheckBox", "&Utilizza massima lunghezza per descrizione articolo"},
        {"ButtonScontrinoEuro", "Scontrino di prova (&EURO)"},
        {"LogoLabel", "&Logo grafico ad inizio scontrino:"},
        {"SendLogoButton", "&Invia Logo"},
        {"DirectCommandButton", "In&via direttamente"},
        {"ServerPosCheckBox", "Abilita &funzionalit\xE0 Server POS"},
        {"SerialPortsLabel", "Porte seriali:"},
        {"Com1CheckBox", "COM&1:"},
        {"Com4CheckBox", "COM&4:"},
        {"FileVenCheckBox", "Registra le &vendite su file"},
        {"BufferVenCheckBox", "&Bufferizza prima di registrare"},
        {"MaxPluLabel", "&Max articoli:"},
        {"ReloadPluButton", "&Ricarica"},
        {"PluInMemoryLabel", "Articoli disponibili:"},
        {"PluInMemoryStaticText", "0"},
        {"PgmFileOpenButton", "&Apri..."},
        {"PgmFileSaveAsButton", "&Salva..."},
        {"PgmFindTextButton", "&Trova..."},
        {"GroupBox1", " Invia a: "},
        {"SendPgm1Button", "COM&1:"},
        {"SendPgm4Button", "COM&4:"},
        {"StatusLabel", "Stato comunicazione:"},
        {"HelpButton", "&?"},
        {"HideButton", "&Nascondi"},
        {"CloseButton", "&Chiudi"},
    };
    for (const auto& [name, caption] : captions)
        EXPECT_EQ(Caption(name), caption) << name;

    // This is asserted so that the indexes 0 to 2 used below are valid.
    ASSERT_EQ(Form->PageControl1->count(), 3);
    // This checks the page object itself, not only its caption.
    EXPECT_EQ(Form->PageControl1->widget(0), Form->PassivitaTabSheet);
    EXPECT_EQ(Form->PageControl1->tabText(0).toStdString(), "Stampante fiscale");
    EXPECT_EQ(Form->PageControl1->tabText(1).toStdString(), "Server POS");
    EXPECT_EQ(Form->PageControl1->tabText(2).toStdString(), "Configurazione cassa");
    EXPECT_EQ(Form->size(), QSize(583, 393));
}

TEST_F(FormMainLayout, ListsAndLampsOfAFreshStart)
{
    QStringList ports;
    for (int i = 0; i < Form->SerialPortComboBox->count(); ++i)
        ports << Form->SerialPortComboBox->itemText(i);
    // "Nessuna" is at index 0, so COMn sits at index n.
    EXPECT_EQ(ports, (QStringList{"Nessuna", "COM1", "COM2", "COM3", "COM4"}));
    QStringList models;
    for (int i = 0; i < Form->EcrModelComboBox->count(); ++i)
        models << Form->EcrModelComboBox->itemText(i);
    EXPECT_EQ(models, (QStringList{"KR740 Velsa 1 / 2", "Tamberly", "Quorra Lite", "Tamberly EJ",
                                   "Velsa"}));
    // Five visible items equals the five models, so the whole list drops down without scrolling.
    EXPECT_EQ(Form->EcrModelComboBox->maxVisibleItems(), 5);

    QLabel* lamps[] = {Form->Com1LedImage, Form->Com2LedImage, Form->Com3LedImage,
                       Form->Com4LedImage};
    // LedImages[0] to LedImages[3] are the lamps of COM1 to COM4. For i = 0 the tooltip is
    // "COM1:".
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Form->LedImages[i], lamps[i]);
        EXPECT_EQ(lamps[i]->toolTip().toStdString(), "COM" + std::to_string(i + 1) + ":");
        EXPECT_FALSE(lamps[i]->pixmap().isNull());
    }
}

TEST_F(FormMainLayout, ConfigurationPageStartsNotLoaded)
{
    // While the hint is shown the editor is read-only, and only Open is enabled.
    EXPECT_TRUE(Form->PgmMemo->isReadOnly());
    EXPECT_EQ(Form->PgmMemo->toPlainText().toStdString(),
              "Utilizzare il comando \"Apri...\"\nper leggere il file di configurazione.");
    EXPECT_EQ(Form->PgmMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(Form->PgmFileOpenButton->isEnabled());
    EXPECT_FALSE(Form->PgmFileSaveAsButton->isEnabled());
    EXPECT_FALSE(Form->PgmFindTextButton->isEnabled());
    EXPECT_EQ(Form->PgmFilenameStaticText->text().toStdString(), "");
    EXPECT_EQ(Form->DirectCommandEdit->text().toStdString(), "");
}

TEST_F(FormMainLayout, EveryControlShowsItsWholeTextInTheFontInUse)
{
    // The widths are those of the font a display shows too: fontconfig's
    // choice for the window's font, on the offscreen platform as on X.
    EXPECT_EQ(QFontInfo(Form->font()).family().toStdString(), "DejaVu Sans");
    // CutControlTexts lists the controls whose text is clipped, so an empty vector means none is.
    // The find dialog is parented to the window and shown before it is measured.
    EXPECT_EQ(CutControlTexts(*Form), std::vector<std::string>{});
    TPgmFindDialog find(Form.get());
    find.show();
    EXPECT_EQ(CutControlTexts(find), std::vector<std::string>{});
    TWaitReloadPluForm loading;
    EXPECT_EQ(CutControlTexts(loading), std::vector<std::string>{});
}

TEST_F(FormMainLayout, EnterPressesTheFocusedButtonAndTheWindowHasNoDefaultOne)
{
    // The window is brought back from the tray so that it can be visible and hold the focus. The
    // assertion stops the test otherwise.
    platform::RestoreFromTray(*Form);
    ASSERT_TRUE(Form->isVisible());
    // The tab order starts at the hide button, which has the focus.
    EXPECT_EQ(Form->focusWidget(), Form->HideButton);
    EXPECT_EQ(Form->HideButton->nextInFocusChain(), Form->CloseButton);

    // Enter in an edit or on a check box presses nothing.
    QWidget* const controls[] = {Form->EditDDEServiceName, Form->PaperEndCheckBox};
    // With no default button, Return in an edit or on a check box must leave the window shown and
    // not minimized.
    for (QWidget* control : controls) {
        control->setFocus();
        KeyClick(control, Qt::Key_Return);
        EXPECT_TRUE(Form->isVisible() && !Form->isMinimized())
            << control->objectName().toStdString();
    }
    // Return must not toggle the check box either, and no message box may appear.
    EXPECT_FALSE(Form->PaperEndCheckBox->isChecked());
    EXPECT_TRUE(Boxes().empty());

    // On a button it presses that button: the hide button hides the window.
    Form->HideButton->setFocus();
    // Here keypad Enter is used, unlike the Return above, so both keys are covered.
    KeyClick(Form->HideButton, Qt::Key_Enter, Qt::KeypadModifier);
    // The window counts as gone whether it is hidden or minimized.
    EXPECT_FALSE(Form->isVisible() && !Form->isMinimized());
}

// This fixture prepares the environment but starts no window, so the test builds Form after
// presetting a setting.
class FormMainPgmName : public TFormMainEnvironment
{
  protected:
    // Destroys the window at the end of each test.
    void TearDown() override { Form.reset(); }
    std::unique_ptr<TMainForm> Form;
};

TEST_F(FormMainPgmName, ALongConfigurationFileNameIsWholeInItsTooltip)
{
    const std::string path = "/home/cassa/configurazioni/negozio di via Garibaldi/"
                             "cassa principale del banco frigo 2026.pgm";
    // The path is stored before the window exists, so it is read during creation.
    PresetString(ProgramState.SettingsKey, "PgmFileName", path);
    Form = std::make_unique<TMainForm>();
    // The creation handler is run explicitly before the path field is read.
    Form->RunFormCreated();
    QLabel* field = Form->PgmFilenameStaticText;
    EXPECT_EQ(field->text().toStdString(), path);
    EXPECT_EQ(field->toolTip().toStdString(), path);
    // The text is wider than the label, so the path does not fit there and the tooltip is the only
    // place it is shown whole.
    EXPECT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->width());
}

} // namespace
