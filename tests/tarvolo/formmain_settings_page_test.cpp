// The settings page driven as the user drives it: every control writes its
// value at once with its restart warning, in its own order; what the
// program sets runs nothing; the POS server offer; the article reload with
// its boxes and windows; a settings store that cannot be written; and the
// small handlers of the window (help, hide, close, logo).

#include "FormMainFixture.h"

#include "platform/ui/AppShell.h"
#include "platform/ui/TrayIcon.h"
#include "tarvolo/FormMain.h"
#include "tarvolo/FormWaitReloadPlu.h"
#include "tarvolo/TarvoloBitmaps.h"
#include "tests/support/FakePosServer.h"
#include "tests/support/KeyEvents.h"
#include "tests/support/RunLoop.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace {

const std::string kSettingsSection = "HKEY_LOCAL_MACHINE\\Software\\Orvel Brana\\Tarvolo";
const std::string kRestartText = "ATTENZIONE: PARAMETRI MODIFICATI\n\n"
                                 "La nuova configurazione diverr\xE0 attiva\n"
                                 "dal prossimo avvio della applicazione.";
const std::string kOfferText =
    "Desideri attivare automaticamente i seguenti parametri ?\n"
    " - Registra le vendite su file ABILITATO\n"
    " - Bufferizza prima di registrare DISABILIATO\n"
    " - Porte seriali ABILITATA LA PORTA SERIALE DELLA STAMPANTE FISCALE";
const std::string kReloadInfoText = "Durante la fase di caricamento dell'archivio\n"
                                    "non sar\xE0 possibile vendere utilizzando\n"
                                    "i misuratori fiscali collegati.";
const std::string kCloseText = "Chiudendo l'applicazione non sar\xE0 pi\xF9\n"
                               "possibile inviare messaggi dal computer\n"
                               "al registratore di cassa.\n\nConfermi la chiusura ?";

// A POS server that notes how the windows stood while it loaded, and can
// fail its load.
class TObservedPosServer : public TFakePosServer
{
  public:
    std::function<void()> DuringLoad;
    bool FailLoad = false;

    void LoadPluFile() override
    {
        TFakePosServer::LoadPluFile();
        if (DuringLoad)
            DuringLoad();
        if (FailLoad)
            throw std::runtime_error("archivio illeggibile");
    }
};

// The main window with the fake POS server in place of the real one.
class TFormWithFakeServer : public TMainForm
{
  public:
    explicit TFormWithFakeServer(TPosServerLink& server) : Server(server) {}

  protected:
    void StartSalesFileWriter() override {}
    void StartPosServer(int /*maxPlu*/) override { ProgramState.ThreadServerPos = &Server; }
    void DeletePosServer() override {}

  private:
    TPosServerLink& Server;
};

// One box of the log, in short: its icon and whether it is the restart
// warning, the offer, or another text.
std::string Kind(const TLoggedBox& box)
{
    if (box.Text == Utf8(kRestartText))
        return "warning";
    if (box.Text == Utf8(kOfferText))
        return "offer";
    if (box.Text == Utf8(kReloadInfoText))
        return "reload-info";
    return box.Icon + ":" + box.Text;
}

// The user's input, delivered to a control as the window system delivers
// it: press and release, in the order a real click or key stroke makes.
void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    const QPointF local = QRectF(widget->rect()).center();
    QMouseEvent event(type, local, widget->mapToGlobal(local), Qt::LeftButton, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

void MouseClick(QWidget* widget, Qt::KeyboardModifiers modifiers = {})
{
    SendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, modifiers);
    SendMouse(widget, QEvent::MouseButtonRelease, Qt::NoButton, modifiers);
}

void DoubleClick(QWidget* widget, Qt::KeyboardModifiers modifiers = {})
{
    MouseClick(widget, modifiers);
    SendMouse(widget, QEvent::MouseButtonDblClick, Qt::LeftButton, modifiers);
    SendMouse(widget, QEvent::MouseButtonRelease, Qt::NoButton, modifiers);
}

// Letters and digits, as typed on the keyboard.
void TypeText(QWidget* widget, const QString& text)
{
    for (QChar ch : text)
        KeyClick(widget, ch.toUpper().unicode(), ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier,
                 QString(ch));
}

bool BecomesActive(QWidget* window)
{
    return WaitFor([window] { return window->isActiveWindow(); });
}

class FormMainSettingsPage : public TFormMainEnvironment
{
  protected:
    void TearDown() override
    {
        Form.reset();
        WaitReloadPluForm = nullptr;
        Loading.reset();
        ProgramState = TProgramState{};
        unsetenv("MSGBOX_ANSWERS");
    }

    void Start()
    {
        Form = std::make_unique<TFormWithFakeServer>(Server);
        Form->RunFormCreated();
        ASSERT_FALSE(Form->Initialising);
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(BecomesActive(Form.get()));
    }

    // The POS server is on, so the whole "Server POS" page is enabled.
    void StartWithPosServer()
    {
        Preset(ProgramState.SettingsKey, {{"ServerPos", 1}});
        Start();
        ASSERT_TRUE(Form->ServerPosCheckBox->isChecked());
    }

    // Every box of the check-box table unchecked and enabled: FileVEN off,
    // so that the buffer box is enabled by nothing but the POS server and
    // starts unchecked like the others.
    void StartWithCheckBoxesOff()
    {
        Preset(ProgramState.SettingsKey, {{"FileVEN", 0}});
        ASSERT_NO_FATAL_FAILURE(StartWithPosServer());
        Form->BufferVenCheckBox->setEnabled(true);
    }

    void ShowPageOf(QWidget* control)
    {
        for (int i = 0; i < Form->PageControl1->count(); ++i)
            if (Form->PageControl1->widget(i)->isAncestorOf(control))
                Form->PageControl1->setCurrentIndex(i);
        ASSERT_TRUE(control->isVisible());
    }

    void Click(QAbstractButton* button)
    {
        ShowPageOf(button);
        MouseClick(button);
    }

    // Chooses a row with the keyboard, as the user does: the combo first
    // stands on a neighbouring row (set by the program, which runs nothing).
    void ChooseRow(QComboBox* combo, int row)
    {
        ShowPageOf(combo);
        if (row == 0) {
            combo->setCurrentIndex(1);
            KeyClick(combo, Qt::Key_Up);
        } else {
            combo->setCurrentIndex(row - 1);
            KeyClick(combo, Qt::Key_Down);
        }
        ASSERT_EQ(combo->currentIndex(), row);
    }

    // Focuses an edit as a click on it does and types into it; the focus
    // then stays in the edit.
    void TypeInto(QLineEdit* edit, const QString& text)
    {
        ShowPageOf(edit);
        edit->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(WaitFor([edit] { return edit->hasFocus(); }));
        KeyClick(edit, Qt::Key_A, Qt::ControlModifier);
        KeyClick(edit, Qt::Key_Delete);
        TypeText(edit, text);
    }

    // Tab moves the focus to the next control of the window.
    void LeaveWithTab(QLineEdit* edit)
    {
        KeyClick(edit, Qt::Key_Tab);
        ASSERT_FALSE(edit->hasFocus());
    }

    std::string ReadText(const std::string& name)
    {
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        EXPECT_TRUE(registry.OpenKey(ProgramState.SettingsKey, false));
        return registry.ReadString(name);
    }

    void WriteSetting(const std::string& name, int value)
    {
        Preset(ProgramState.SettingsKey, {{name, value}});
    }

    std::vector<std::string> BoxKinds() const
    {
        std::vector<std::string> kinds;
        for (const TLoggedBox& box : Boxes())
            kinds.push_back(Kind(box));
        return kinds;
    }

    void ClearBoxes() { std::remove(BoxLog.c_str()); }

    // The store can no longer be written (nor read): its file is a folder.
    void BreakStore()
    {
        ASSERT_EQ(std::rename(MachineStore().c_str(), (MachineStore() + ".kept").c_str()), 0);
        ASSERT_EQ(mkdir(MachineStore().c_str(), 0700), 0);
    }

    void RepairStore()
    {
        ASSERT_EQ(rmdir(MachineStore().c_str()), 0);
        ASSERT_EQ(std::rename((MachineStore() + ".kept").c_str(), MachineStore().c_str()), 0);
    }

    TObservedPosServer Server;
    std::unique_ptr<TWaitReloadPluForm> Loading;
    std::unique_ptr<TFormWithFakeServer> Form;
};

struct CheckBoxCase
{
    const char* Value;
    QCheckBox* TMainForm::*Box;
    bool WarningFirst;
};

const CheckBoxCase kCheckBoxes[] = {
    {"PaperEndWarning", &TMainForm::PaperEndCheckBox, false},
    {"FullSizeDescr", &TMainForm::FullSizeDescrCheckBox, false},
    {"COM1", &TMainForm::Com1CheckBox, true},
    {"COM2", &TMainForm::Com2CheckBox, true},
    {"COM3", &TMainForm::Com3CheckBox, true},
    {"COM4", &TMainForm::Com4CheckBox, true},
    {"FileVEN", &TMainForm::FileVenCheckBox, true},
    {"BufferFileVEN", &TMainForm::BufferVenCheckBox, true},
};

TEST_F(FormMainSettingsPage, EachCheckBoxWritesItsValueWithOneWarningPerClick)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCheckBoxesOff());
    for (const CheckBoxCase& c : kCheckBoxes) {
        SCOPED_TRACE(c.Value);
        QCheckBox* box = Form.get()->*c.Box;
        ASSERT_FALSE(box->isChecked());
        ClearBoxes();
        Click(box);
        EXPECT_EQ(ReadSetting(c.Value), 1);
        EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
        Click(box);
        EXPECT_EQ(ReadSetting(c.Value), 0);
        EXPECT_EQ(BoxKinds(), (std::vector<std::string>{"warning", "warning"}));
    }
    // The boxes' captions and icons are those of the application.
    for (const TLoggedBox& box : Boxes()) {
        EXPECT_EQ(box.Caption, "Tarvolo");
        EXPECT_EQ(box.Icon, "warning");
        EXPECT_EQ(box.Buttons, "ok");
    }
}

TEST_F(FormMainSettingsPage, FailedWriteShowsTheRegistryErrorInTheHandlersOrderAndTheWindowGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(StartWithCheckBoxesOff());
    for (const CheckBoxCase& c : kCheckBoxes) {
        SCOPED_TRACE(c.Value);
        QCheckBox* box = Form.get()->*c.Box;
        ClearBoxes();
        BreakStore();
        Click(box);
        RepairStore();
        // A write that comes first fails before its warning, which is then
        // not shown; a warning that comes first is shown before the error.
        const std::string error = std::string("error:Failed to set data for '") + c.Value + "'";
        if (c.WarningFirst)
            EXPECT_EQ(BoxKinds(), (std::vector<std::string>{"warning", error}));
        else
            EXPECT_EQ(BoxKinds(), std::vector<std::string>{error});
        EXPECT_EQ(ReadSetting(c.Value), 0);
        // The window is still usable: the next click is written.
        ClearBoxes();
        box->setChecked(false);
        Click(box);
        EXPECT_EQ(ReadSetting(c.Value), 1);
        EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
    }
}

TEST_F(FormMainSettingsPage, WhatTheProgramSetsWritesNothing)
{
    StartWithPosServer();
    const std::string before = ReadWholeFile(MachineStore());
    for (const CheckBoxCase& c : kCheckBoxes)
        (Form.get()->*c.Box)->setChecked(!(Form.get()->*c.Box)->isChecked());
    Form->ServerPosCheckBox->setChecked(false);
    Form->SerialPortComboBox->setCurrentIndex(3);
    Form->EcrModelComboBox->setCurrentIndex(4);
    Form->EditDDEServiceName->setText("DaProgramma");
    Form->MaxPluEdit->setText("99");
    // Leaving edits whose text the program put there saves nothing.
    TypeInto(Form->EditDDEServiceName, "x");
    Form->EditDDEServiceName->setText("DaProgramma");
    LeaveWithTab(Form->EditDDEServiceName);
    EXPECT_EQ(ReadWholeFile(MachineStore()), before);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainSettingsPage, NoHandlerDoesAnythingWhileInitialising)
{
    StartWithPosServer();
    Form->Initialising = true;
    const std::string before = ReadWholeFile(MachineStore());
    setenv("MSGBOX_ANSWERS", "yes", 1);
    using Handler = void (TMainForm::*)(QObject*);
    const Handler handlers[] = {
        &TMainForm::EcrModelComboBoxChange,     &TMainForm::PaperEndCheckBoxClick,
        &TMainForm::FullSizeDescrCheckBoxClick, &TMainForm::ServerPosCheckBoxClick,
        &TMainForm::Com1CheckBoxClick,          &TMainForm::Com2CheckBoxClick,
        &TMainForm::Com3CheckBoxClick,          &TMainForm::Com4CheckBoxClick,
        &TMainForm::FileVenCheckBoxClick,       &TMainForm::BufferVenCheckBoxClick};
    for (Handler handler : handlers) {
        for (bool checked : {true, false}) {
            for (const CheckBoxCase& c : kCheckBoxes)
                (Form.get()->*c.Box)->setChecked(checked);
            Form->ServerPosCheckBox->setChecked(checked);
            (Form.get()->*handler)(nullptr);
        }
    }
    EXPECT_EQ(ReadWholeFile(MachineStore()), before);
    EXPECT_TRUE(Boxes().empty());
    Form->Initialising = false;
}

TEST_F(FormMainSettingsPage, SerialPortRowIsWrittenAfterTheWarning)
{
    Start();
    for (int row : {3, 0, 4, 1}) {
        SCOPED_TRACE(row);
        ClearBoxes();
        ChooseRow(Form->SerialPortComboBox, row);
        EXPECT_EQ(ReadSetting("FiscalPrinterCom"), row);
        EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
    }
    // The port in use stays as it was until the next start.
    EXPECT_EQ(Form->FiscalPrinterPort, nullptr);
    for (const auto& port : Form->Ports)
        EXPECT_EQ(port, nullptr);

    ClearBoxes();
    BreakStore();
    ChooseRow(Form->SerialPortComboBox, 2);
    RepairStore();
    EXPECT_EQ(BoxKinds(), (std::vector<std::string>{
                              "warning", "error:Failed to set data for 'FiscalPrinterCom'"}));
    EXPECT_EQ(ReadSetting("FiscalPrinterCom"), 1);
}

struct ModelRowCase
{
    int Row;
    // KR740_I_II, VELUNA, KR315DC, QUORRALITE, TAMBERLYEJ, TAMBERLY.
    std::vector<int> Written;
};

TEST_F(FormMainSettingsPage, ModelRowWritesTheSixValuesInOrderThenWarns)
{
    const ModelRowCase cases[] = {{0, {1, 0, 0, 0, 0, 0}},
                                  {1, {0, 0, 0, 0, 0, 1}},
                                  {2, {0, 0, 0, 1, 0, 0}},
                                  {3, {0, 0, 0, 0, 1, 0}},
                                  {4, {0, 1, 0, 0, 0, 0}}};
    const char* const order[] = {"KR740_I_II", "VELUNA",     "KR315DC",
                                 "QUORRALITE", "TAMBERLYEJ", "TAMBERLY"};
    Start();
    for (const ModelRowCase& c : cases) {
        SCOPED_TRACE(c.Row);
        // Missing values are added at the end of the key in the order they
        // are written.
        {
            platform::TRegistry registry;
            registry.SetRootKey(platform::RootKey::LocalMachine);
            ASSERT_TRUE(registry.OpenKey(ProgramState.SettingsKey, false));
            for (const char* name : order)
                ASSERT_TRUE(registry.DeleteValue(name));
        }
        ClearBoxes();
        ChooseRow(Form->EcrModelComboBox, c.Row);
        std::vector<std::string> lines = SectionLines(MachineStore(), kSettingsSection);
        ASSERT_GE(lines.size(), 6u);
        std::vector<std::string> expected;
        for (int i = 0; i < 6; ++i)
            expected.push_back("\"" + std::string(order[i]) + "\"=dword:0000000" +
                               std::to_string(c.Written[static_cast<size_t>(i)]));
        EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()), expected);
        EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
    }
    // The model in force stays as it was read.
    EXPECT_EQ(ProgramState.EcrModel, TEcrModel::KR740_I_II);

    // Writes first: a store that cannot be written shows no warning.
    ClearBoxes();
    BreakStore();
    ChooseRow(Form->EcrModelComboBox, 1);
    RepairStore();
    EXPECT_EQ(BoxKinds(), std::vector<std::string>{"error:Failed to set data for 'KR740_I_II'"});
}

TEST_F(FormMainSettingsPage, AnyRowChosenOnKr315dcClearsIt)
{
    Preset(ProgramState.SettingsKey, {{"KR315DC", 1}});
    Start();
    EXPECT_EQ(ProgramState.EcrModel, TEcrModel::KR315DC);
    EXPECT_EQ(Form->EcrModelComboBox->currentIndex(), 2);
    ChooseRow(Form->EcrModelComboBox, 3);
    EXPECT_EQ(ReadSetting("KR315DC"), 0);
    EXPECT_EQ(ReadSetting("TAMBERLYEJ"), 1);
    EXPECT_EQ(ReadSetting("QUORRALITE"), 0);
}

struct EditCase
{
    const char* Value;
    QLineEdit* TMainForm::*Edit;
    QString Typed;
    std::string Stored;
};

TEST_F(FormMainSettingsPage, EditIsSavedOnceWhenLeftAfterTyping)
{
    StartWithPosServer();
    const EditCase cases[] = {
        {"DDEServiceName", &TMainForm::EditDDEServiceName, "NuovoServizio", "NuovoServizio"},
        // The masked text as the edit shows it, blank places included.
        {"MaxPlu", &TMainForm::MaxPluEdit, "7", "7    "},
        {"MaxPlu", &TMainForm::MaxPluEdit, "12345", "12345"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        QLineEdit* edit = Form.get()->*c.Edit;
        ClearBoxes();
        // Entered and left without typing: nothing.
        ShowPageOf(edit);
        edit->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(WaitFor([edit] { return edit->hasFocus(); }));
        const std::string before = ReadWholeFile(MachineStore());
        LeaveWithTab(edit);
        EXPECT_EQ(ReadWholeFile(MachineStore()), before);
        EXPECT_TRUE(Boxes().empty());

        TypeInto(edit, c.Typed);
        EXPECT_EQ(ReadWholeFile(MachineStore()), before);
        LeaveWithTab(edit);
        EXPECT_EQ(ReadText(c.Value), c.Stored);
        EXPECT_EQ(platform::QStringToAnsi(edit->displayText()), c.Stored);
        EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});

        // Left again without typing: nothing more.
        edit->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(WaitFor([edit] { return edit->hasFocus(); }));
        LeaveWithTab(edit);
        EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
    }
}

TEST_F(FormMainSettingsPage, SwitchingToAnotherApplicationDoesNotLeaveTheEdit)
{
    Start();
    TypeInto(Form->EditDDEServiceName, "AltroNome");
    const std::string before = ReadWholeFile(MachineStore());
    // Another top-level window takes the focus, as another program would.
    QWidget other;
    other.setGeometry(0, 0, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(BecomesActive(&other));
    ASSERT_TRUE(WaitFor([this] { return !Form->EditDDEServiceName->hasFocus(); }));
    EXPECT_EQ(ReadWholeFile(MachineStore()), before);
    EXPECT_TRUE(Boxes().empty());

    // Back in the window and out of the edit: saved once.
    Form->activateWindow();
    ASSERT_TRUE(BecomesActive(Form.get()));
    ASSERT_TRUE(WaitFor([this] { return Form->EditDDEServiceName->hasFocus(); }));
    LeaveWithTab(Form->EditDDEServiceName);
    EXPECT_EQ(ReadText("DDEServiceName"), "AltroNome");
    EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
}

TEST_F(FormMainSettingsPage, EditThatCannotBeSavedStaysMarkedAndIsSavedNextTime)
{
    StartWithPosServer();
    const EditCase cases[] = {
        {"DDEServiceName", &TMainForm::EditDDEServiceName, "NomeNuovo", "NomeNuovo"},
        {"MaxPlu", &TMainForm::MaxPluEdit, "42", "42   "},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.Value);
        QLineEdit* edit = Form.get()->*c.Edit;
        const std::string before = ReadText(c.Value);
        ClearBoxes();
        TypeInto(edit, c.Typed);
        BreakStore();
        LeaveWithTab(edit);
        RepairStore();
        // The warning comes first, then the error of the write.
        EXPECT_EQ(BoxKinds(),
                  (std::vector<std::string>{
                      "warning", std::string("error:Failed to set data for '") + c.Value + "'"}));
        EXPECT_EQ(ReadText(c.Value), before);
        // The change is not lost: leaving the edit again saves it.
        ClearBoxes();
        edit->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(WaitFor([edit] { return edit->hasFocus(); }));
        LeaveWithTab(edit);
        EXPECT_EQ(ReadText(c.Value), c.Stored);
        EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
    }
}

struct OfferCase
{
    const char* Name;
    int StoredCom;
    const char* Answer;
    // ServerPos, FileVEN, BufferFileVEN, COM1 to COM4 afterwards.
    std::vector<int> After;
};

void PrintTo(const OfferCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FormMainServerPosOffer : public FormMainSettingsPage,
                               public ::testing::WithParamInterface<OfferCase>
{
};

TEST_P(FormMainServerPosOffer, CheckingAsksAndWritesOnYesOnly)
{
    const OfferCase& c = GetParam();
    // Values the offer would change, so that its writes show.
    Preset(ProgramState.SettingsKey, {{"FileVEN", 0}, {"BufferFileVEN", 1}});
    Start();
    ASSERT_FALSE(Form->ServerPosCheckBox->isChecked());
    // Stored after the start: the port in force is none, the stored one
    // counts.
    WriteSetting("FiscalPrinterCom", c.StoredCom);
    setenv("MSGBOX_ANSWERS", c.Answer, 1);
    Click(Form->ServerPosCheckBox);

    std::vector<int> after;
    for (const char* name :
         {"ServerPos", "FileVEN", "BufferFileVEN", "COM1", "COM2", "COM3", "COM4"})
        after.push_back(ReadSetting(name));
    EXPECT_EQ(after, c.After);
    EXPECT_EQ(BoxKinds(), (std::vector<std::string>{"offer", "warning"}));
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Icon, "question");
    EXPECT_EQ(boxes[0].Buttons, "yesno");
    // The page keeps showing the values in force.
    EXPECT_FALSE(Form->FileVenCheckBox->isChecked());
    EXPECT_FALSE(Form->Com2CheckBox->isChecked());
    EXPECT_FALSE(Form->FileVenCheckBox->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormMainServerPosOffer,
    ::testing::Values(OfferCase{"YesWithCom2", 2, "yes", {1, 1, 0, 0, 1, 0, 0}},
                      OfferCase{"YesWithCom4", 4, "yes", {1, 1, 0, 0, 0, 0, 1}},
                      OfferCase{"NoWithCom2", 2, "no", {1, 0, 1, 0, 0, 0, 0}},
                      OfferCase{"YesWithoutPort", 0, "yes", {1, 1, 0, 0, 0, 0, 0}},
                      OfferCase{"YesWithPortOutOfRange", 5, "yes", {1, 1, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FormMainSettingsPage, OfferReadsAStoredPortOfTheWrongTypeAsMissing)
{
    Start();
    // Written as text after the start, by hand or by a script.
    PresetString(ProgramState.SettingsKey, "FiscalPrinterCom", "2");
    setenv("MSGBOX_ANSWERS", "yes", 1);
    Click(Form->ServerPosCheckBox);

    // The default is written over it, the box names it, no port is offered
    // and the handler ends as usual.
    EXPECT_EQ(ReadSetting("FiscalPrinterCom"), 0);
    EXPECT_EQ(ReadSetting("FileVEN"), 1);
    EXPECT_EQ(ReadSetting("COM2"), 0);
    EXPECT_EQ(BoxKinds(), (std::vector<std::string>{
                              "offer",
                              "warning:ATTENZIONE: impostazioni memorizzate con un tipo errato.\n\n"
                              "Questi valori sono stati considerati mancanti\n"
                              "e riscritti con il valore predefinito:\n\n"
                              "\"FiscalPrinterCom\" (numero): 0",
                              "warning"}));
}

TEST_F(FormMainSettingsPage, UncheckingServerPosAsksNothingAndWarnsOnce)
{
    StartWithPosServer();
    Click(Form->ServerPosCheckBox);
    EXPECT_EQ(ReadSetting("ServerPos"), 0);
    EXPECT_EQ(BoxKinds(), std::vector<std::string>{"warning"});
    // The POS server in force stays.
    EXPECT_EQ(ProgramState.ThreadServerPos, &Server);

    // "ServerPos" is written before the offer: a store that cannot be
    // written asks nothing.
    ClearBoxes();
    BreakStore();
    Click(Form->ServerPosCheckBox);
    RepairStore();
    EXPECT_EQ(BoxKinds(), std::vector<std::string>{"error:Failed to set data for 'ServerPos'"});
}

TEST_F(FormMainSettingsPage, StartUpLoadsTheTableWithoutBoxesOrLoadingWindow)
{
    Loading = std::make_unique<TWaitReloadPluForm>();
    WaitReloadPluForm = Loading.get();
    for (const char* code : {"1", "2", "3"})
        Server.AddArticle(TFakePosServer::Article(code, "ARTICOLO", 'A', {100}));
    bool loadingShown = true;
    Server.DuringLoad = [&] { loadingShown = Loading->isVisible(); };
    StartWithPosServer();
    EXPECT_EQ(Server.LoadCount(), 1);
    EXPECT_FALSE(loadingShown);
    EXPECT_EQ(Form->PluInMemoryStaticText->text().toStdString(), "3");
    EXPECT_TRUE(Form->ShowReloadInfo);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainSettingsPage, ReloadButtonAsksFirstThenLoadsBehindTheLoadingWindow)
{
    Loading = std::make_unique<TWaitReloadPluForm>();
    WaitReloadPluForm = Loading.get();
    StartWithPosServer();
    ASSERT_EQ(Server.LoadCount(), 1);
    Server.AddArticle(TFakePosServer::Article("7", "NUOVO", 'A', {250}));

    struct Seen
    {
        size_t Boxes = 0;
        bool MainVisible = true;
        bool LoadingVisible = false;
        bool Animated = false;
    } seen;
    Server.DuringLoad = [&] {
        seen.Boxes = Boxes().size();
        seen.MainVisible = Form->isVisible();
        seen.LoadingVisible = Loading->isVisible();
        seen.Animated = Form->RxTrayIcon1->Animated();
    };
    Click(Form->ReloadPluButton);

    EXPECT_EQ(Server.LoadCount(), 2);
    // The information box came before the load, and the load ran with the
    // loading window up, the main window hidden and the tray animated.
    EXPECT_EQ(seen.Boxes, 1u);
    EXPECT_FALSE(seen.MainVisible);
    EXPECT_TRUE(seen.LoadingVisible);
    EXPECT_TRUE(seen.Animated);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, Utf8(kReloadInfoText));
    EXPECT_EQ(boxes[0].Icon, "information");
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    // Afterwards: the new count, the windows as they were.
    EXPECT_EQ(Form->PluInMemoryStaticText->text().toStdString(), "1");
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Loading->isVisible());
    EXPECT_FALSE(Form->RxTrayIcon1->Animated());

    // As the DDE reload runs it: the loading window, no box; a hidden main
    // window stays hidden.
    ClearBoxes();
    Form->hide();
    Form->ShowReloadInfo = false;
    Form->ReloadPluButtonClick(nullptr);
    Form->ShowReloadInfo = true;
    EXPECT_EQ(Server.LoadCount(), 3);
    EXPECT_TRUE(seen.LoadingVisible);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Loading->isVisible());
}

TEST_F(FormMainSettingsPage, ReloadThatFailsStillGivesTheWindowsBack)
{
    Loading = std::make_unique<TWaitReloadPluForm>();
    WaitReloadPluForm = Loading.get();
    for (const char* code : {"1", "2"})
        Server.AddArticle(TFakePosServer::Article(code, "ARTICOLO", 'A', {100}));
    StartWithPosServer();
    Server.AddArticle(TFakePosServer::Article("3", "ARTICOLO", 'A', {100}));
    Server.FailLoad = true;
    Click(Form->ReloadPluButton);
    EXPECT_EQ(Server.LoadCount(), 2);
    EXPECT_EQ(BoxKinds(), (std::vector<std::string>{"reload-info", "error:archivio illeggibile"}));
    // The count keeps what the last good load showed.
    EXPECT_EQ(Form->PluInMemoryStaticText->text().toStdString(), "2");
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Loading->isVisible());
    EXPECT_FALSE(Form->RxTrayIcon1->Animated());
    // And the button works again.
    Server.FailLoad = false;
    Click(Form->ReloadPluButton);
    EXPECT_EQ(Form->PluInMemoryStaticText->text().toStdString(), "3");
}

TEST_F(FormMainSettingsPage, ReloadWithoutPosServerOnlyMovesTheWindows)
{
    Loading = std::make_unique<TWaitReloadPluForm>();
    WaitReloadPluForm = Loading.get();
    Start();
    ASSERT_EQ(ProgramState.ThreadServerPos, nullptr);
    Form->ShowReloadInfo = false;
    Form->ReloadPluButtonClick(nullptr);
    EXPECT_EQ(Server.LoadCount(), 0);
    EXPECT_EQ(Form->PluInMemoryStaticText->text().toStdString(), "0");
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Loading->isVisible());
    EXPECT_FALSE(Form->RxTrayIcon1->Animated());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(FormMainSettingsPage, HelpThatCannotBeOpenedSaysWhichFile)
{
    if (!platform::NoDisplay())
        GTEST_SKIP() << "a desktop viewer would open the file";
    Start();
    // Missing, then present but with no desktop to show it on.
    Click(Form->HelpButton);
    std::ofstream(ProgramDir + "/Tarvolo.hlp") << "guida";
    Click(Form->HelpButton);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const TLoggedBox& box : boxes) {
        EXPECT_EQ(box.Icon, "error");
        EXPECT_EQ(box.Caption, "Tarvolo");
        EXPECT_NE(box.Text.find(ProgramDir + "/Tarvolo.hlp"), std::string::npos);
    }
}

TEST_F(FormMainSettingsPage, CloseButtonClosesOnlyOnYesAndHideMinimises)
{
    Start();
    int closed = 0;
    QObject::connect(Form.get(), &TMainForm::Closed, [&closed] { ++closed; });
    setenv("MSGBOX_ANSWERS", "no,yes", 1);
    Click(Form->CloseButton);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(Form->isVisible());
    Click(Form->CloseButton);
    EXPECT_EQ(closed, 1);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, Utf8(kCloseText));
    EXPECT_EQ(boxes[0].Icon, "question");
    EXPECT_EQ(boxes[0].Buttons, "yesno");

    Form->show();
    Click(Form->HideButton);
    ASSERT_TRUE(WaitFor([this] { return !Form->isVisible() || Form->isMinimized(); }));
    if (platform::TrayAvailable())
        EXPECT_FALSE(Form->isVisible());
    else
        EXPECT_TRUE(Form->isMinimized());
}

TEST_F(FormMainSettingsPage, ShiftDoubleClickSwitchesTheLogoBackAndForth)
{
    Start();
    auto shown = [this] {
        QImage image = Form->ImageOrvel->pixmap().toImage();
        for (const char* name : {"LOGOORVEL", "LOGOORVELBRANA"})
            if (image == TarvoloBitmap(name).toImage())
                return std::string(name);
        return std::string("?");
    };
    ASSERT_NE(TarvoloBitmap("LOGOORVEL").toImage(), TarvoloBitmap("LOGOORVELBRANA").toImage());
    EXPECT_EQ(shown(), "LOGOORVEL");
    DoubleClick(Form->ImageOrvel);
    EXPECT_EQ(shown(), "LOGOORVEL");
    DoubleClick(Form->ImageOrvel, Qt::ShiftModifier);
    EXPECT_EQ(shown(), "LOGOORVELBRANA");
    DoubleClick(Form->ImageOrvel);
    EXPECT_EQ(shown(), "LOGOORVELBRANA");
    DoubleClick(Form->ImageOrvel, Qt::ShiftModifier);
    EXPECT_EQ(shown(), "LOGOORVEL");
    DoubleClick(Form->ImageOrvel, Qt::ShiftModifier);
    EXPECT_EQ(shown(), "LOGOORVELBRANA");
}

} // namespace
