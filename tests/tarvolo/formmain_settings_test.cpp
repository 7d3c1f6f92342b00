// The main window's start with its settings store: defaults of a first
// start, the model rule, existing values left alone, the DDE service, and
// registry errors in the constructor and in the creation.

#include "FormMainFixture.h"

#include "platform/dde/DdeClientConv.h"
#include "platform/ui/Application.h"
#include "platform/ui/TrayIcon.h"
#include "tarvolo/FormMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace {

const std::string kSettingsSection = "HKEY_LOCAL_MACHINE\\Software\\Orvel Brana\\Tarvolo";
const std::string kSharedSection = "HKEY_LOCAL_MACHINE\\Software\\Orvel Brana";

class FormMainSettings : public TFormMainEnvironment
{
  protected:
    std::unique_ptr<TMainForm> Start()
    {
        auto form = std::make_unique<TMainForm>();
        form->RunFormCreated();
        return form;
    }

    bool ServiceAnswers(const std::string& service)
    {
        platform::TDdeClientConv client;
        client.SetTimeoutMs(20000);
        if (!client.SetLink(service, "any topic")) {
            Why = client.LastError();
            return false;
        }
        // Without a fiscal-printer port the execute is answered as not
        // taken; what counts here is that the service answers it.
        client.ExecuteMacro("[CASH]", true);
        Why = client.LastError();
        client.CloseLink();
        return client.Acknowledgements().size() == 1;
    }

    std::string Why;
};

TEST_F(FormMainSettings, FirstStartWritesEveryDefaultInOrderAndOpensNoPort)
{
    auto form = Start();

    const std::vector<std::string> expected = {
        "\"COM1\"=dword:00000000",
        "\"COM2\"=dword:00000000",
        "\"COM3\"=dword:00000000",
        "\"COM4\"=dword:00000000",
        "\"DDEServiceName\"=\"Orvlink95\"",
        "\"KR315DC\"=dword:00000000",
        "\"KR740_I_II\"=dword:00000001",
        "\"VELUNA\"=dword:00000000",
        "\"QUORRALITE\"=dword:00000000",
        "\"TAMBERLYEJ\"=dword:00000000",
        "\"TAMBERLY\"=dword:00000000",
        "\"LastTwoDigitAsDecimal\"=dword:00000000",
        "\"PaperEndWarning\"=dword:00000000",
        "\"FullSizeDescr\"=dword:00000000",
        "\"FiscalPrinterCom\"=dword:00000000",
        "\"MaxPlu\"=\"10\"",
        "\"FileVEN\"=dword:00000001",
        "\"BufferFileVEN\"=dword:00000000",
        "\"ServerPos\"=dword:00000000",
        "\"LogoFileName\"=\"\"",
        "\"PgmFileName\"=\"\"",
        "\"UseLocalPlu\"=dword:00000000",
    };
    EXPECT_EQ(SectionLines(MachineStore(), kSettingsSection), expected);
    EXPECT_EQ(SectionLines(MachineStore(), kSharedSection),
              std::vector<std::string>{"\"TarvoloPath\"=\"" + ProgramDir + "\""});

    for (const auto& port : form->Ports)
        EXPECT_EQ(port, nullptr);
    EXPECT_EQ(form->FiscalPrinterPort, nullptr);
    EXPECT_EQ(form->SerialPortComboBox->currentIndex(), 0);
    for (QPushButton* send :
         {form->SendPgm1Button, form->SendPgm2Button, form->SendPgm3Button, form->SendPgm4Button})
        EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(ProgramState.ThreadServerPos, nullptr);
    EXPECT_EQ(ProgramState.EcrModel, TEcrModel::KR740_I_II);
    EXPECT_EQ(form->EcrModelComboBox->currentIndex(), 0);
    EXPECT_EQ(form->EditDDEServiceName->text().toStdString(), "Orvlink95");

    // The POS server is off: its page is disabled but for its own box.
    EXPECT_FALSE(form->ServerPosCheckBox->isChecked());
    EXPECT_TRUE(form->ServerPosCheckBox->isEnabled());
    for (QWidget* control :
         {static_cast<QWidget*>(form->Com1CheckBox), static_cast<QWidget*>(form->FileVenCheckBox),
          static_cast<QWidget*>(form->BufferVenCheckBox),
          static_cast<QWidget*>(form->ReloadPluButton), static_cast<QWidget*>(form->MaxPluEdit)})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();

    EXPECT_FALSE(form->Initialising);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->PassivitaTabSheet);
    EXPECT_EQ(form->windowTitle().toStdString(), "Tarvolo");
    EXPECT_EQ(platform::ApplicationTitle(), "Tarvolo");
    EXPECT_TRUE(Boxes().empty());

    // The service takes any topic and answers executes.
    EXPECT_TRUE(ServiceAnswers("Orvlink95")) << Why;
    EXPECT_TRUE(ServiceAnswers("ORVLINK95")) << Why;

    form.reset();
    EXPECT_FALSE(ServiceAnswers("Orvlink95"));
}

TEST_F(FormMainSettings, AccentedSuffixShowsAsLettersInTheTitle)
{
    // Typed in a UTF-8 terminal, and in Windows-1252.
    for (const std::string& typed : {std::string("/#Caff\xC3\xA8"), std::string("/#Caff\xE8")}) {
        StartWith({typed});
        auto form = Start();
        EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Tarvolo#Caff\xC3\xA8"));
        EXPECT_EQ(platform::ApplicationTitle(), "Tarvolo#Caff\xE8");
        EXPECT_EQ(form->RxTrayIcon1->Hint(), "Tarvolo#Caff\xE8");
        // The settings key keeps the suffix as typed.
        EXPECT_FALSE(SectionLines(MachineStore(),
                                  std::string("HKEY_LOCAL_MACHINE\\") + ProgramState.SettingsKey)
                         .empty());
    }
}

struct ModelCase
{
    const char* Name;
    std::vector<std::pair<std::string, int>> Preset;
    // The six values after the start, in the order KR315DC, KR740_I_II,
    // VELUNA, QUORRALITE, TAMBERLYEJ, TAMBERLY.
    std::vector<int> After;
    TEcrModel Model;
    int Row;
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FormMainModelRule : public FormMainSettings, public ::testing::WithParamInterface<ModelCase>
{
};

TEST_P(FormMainModelRule, ForcesKr740OnlyWhenAllSixAreZero)
{
    const ModelCase& c = GetParam();
    Preset(ProgramState.SettingsKey, c.Preset);
    auto form = Start();
    std::vector<int> after;
    for (const char* name :
         {"KR315DC", "KR740_I_II", "VELUNA", "QUORRALITE", "TAMBERLYEJ", "TAMBERLY"})
        after.push_back(ReadSetting(name));
    EXPECT_EQ(after, c.After);
    EXPECT_EQ(ProgramState.EcrModel, c.Model);
    EXPECT_EQ(form->EcrModelComboBox->currentIndex(), c.Row);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormMainModelRule,
    ::testing::Values(
        ModelCase{"AllSixZero",
                  {{"KR315DC", 0},
                   {"KR740_I_II", 0},
                   {"VELUNA", 0},
                   {"QUORRALITE", 0},
                   {"TAMBERLYEJ", 0},
                   {"TAMBERLY", 0}},
                  {0, 1, 0, 0, 0, 0},
                  TEcrModel::KR740_I_II,
                  0},
        ModelCase{"Tamberly", {{"TAMBERLY", 1}}, {0, 0, 0, 0, 0, 1}, TEcrModel::TAMBERLY, 1},
        ModelCase{"Velsa", {{"VELUNA", 1}}, {0, 0, 1, 0, 0, 0}, TEcrModel::VELUNA, 4},
        ModelCase{
            "Kr315dcShowsQuorraLite", {{"KR315DC", 1}}, {1, 0, 0, 0, 0, 0}, TEcrModel::KR315DC, 2},
        // A value other than 1 is not a model, yet keeps the rule away.
        ModelCase{
            "NonZeroButNotOne", {{"VELUNA", 2}}, {0, 0, 2, 0, 0, 0}, TEcrModel::KR740_I_II, -1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FormMainSettings, ExistingValuesAreNeverChanged)
{
    Preset(ProgramState.SettingsKey, {{"COM1", 7},
                                      {"FileVEN", 0},
                                      {"KR740_I_II", 0},
                                      {"QUORRALITE", 1},
                                      {"FiscalPrinterCom", 9},
                                      {"ServerPos", 3}});
    // Longer than can be typed into its edit.
    PresetString(ProgramState.SettingsKey, "DDEServiceName", "AltroServizioDiProva24ch");
    PresetString(ProgramState.SettingsKey, "MaxPlu", "42   ");
    PresetString(ProgramState.SettingsKey, "LogoFileName", "/tmp/logo.bmp");
    auto form = Start();

    EXPECT_EQ(ReadSetting("COM1"), 7);
    EXPECT_EQ(ReadSetting("FileVEN"), 0);
    EXPECT_EQ(ReadSetting("KR740_I_II"), 0);
    EXPECT_EQ(ReadSetting("QUORRALITE"), 1);
    EXPECT_EQ(ReadSetting("FiscalPrinterCom"), 9);
    EXPECT_EQ(ReadSetting("ServerPos"), 3);
    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::LocalMachine);
    ASSERT_TRUE(registry.OpenKey(ProgramState.SettingsKey, false));
    EXPECT_EQ(registry.ReadString("DDEServiceName"), "AltroServizioDiProva24ch");
    EXPECT_EQ(registry.ReadString("MaxPlu"), "42   ");
    EXPECT_EQ(registry.ReadString("LogoFileName"), "/tmp/logo.bmp");

    // They are read as they stand: the service name is the stored one.
    EXPECT_EQ(form->LogoFilenameEdit->text().toStdString(), "/tmp/logo.bmp");
    EXPECT_EQ(ProgramState.EcrModel, TEcrModel::QUORRALITE);
    EXPECT_FALSE(form->ServerPosCheckBox->isChecked());
    EXPECT_TRUE(ServiceAnswers("AltroServizioDiProva24ch"));
    EXPECT_FALSE(ServiceAnswers("Orvlink95"));
}

TEST_F(FormMainSettings, TarvoloPathIsRewrittenOnlyWhenItDiffers)
{
    struct Case
    {
        std::string Stored;
        bool Rewritten;
    };
    // The last start finds every setting in place already.
    const Case cases[] = {{"", true}, {ProgramDir + "/", true}, {ProgramDir, false}};
    for (const Case& c : cases) {
        PresetString("Software\\Orvel Brana", "TarvoloPath", c.Stored);
        std::string before = ReadWholeFile(MachineStore());
        {
            TMainForm form;
        }
        platform::TRegistry registry;
        registry.SetRootKey(platform::RootKey::LocalMachine);
        ASSERT_TRUE(registry.OpenKey("Software\\Orvel Brana", false));
        EXPECT_EQ(registry.ReadString("TarvoloPath"), ProgramDir) << c.Stored;
        if (!c.Rewritten) {
            // A second start over the same store writes nothing at all.
            EXPECT_EQ(ReadWholeFile(MachineStore()), before);
        }
    }
}

TEST_F(FormMainSettings, PathWithCaseDifferenceIsRewritten)
{
    std::string upper = ProgramDir;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, ProgramDir);
    PresetString("Software\\Orvel Brana", "TarvoloPath", upper);
    TMainForm form;
    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::LocalMachine);
    ASSERT_TRUE(registry.OpenKey("Software\\Orvel Brana", false));
    EXPECT_EQ(registry.ReadString("TarvoloPath"), ProgramDir);
}

TEST_F(FormMainSettings, SettingsOfTheWrongTypeAreReadAsMissingAndNamedInABox)
{
    // As a hand edit or an install script writes them: a number as text, a
    // text as a number.
    for (const char* name : {"VELUNA", "PaperEndWarning", "FiscalPrinterCom", "COM2"})
        PresetString(ProgramState.SettingsKey, name, "1");
    Preset(ProgramState.SettingsKey, {{"MaxPlu", 25}, {"DDEServiceName", 7}});
    Preset("Software\\Orvel Brana", {{"TarvoloPath", 3}});
    auto form = Start();

    // One box, in Italian, with the program's name as its caption, naming
    // each value with the default that replaced it.
    const std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Icon, "warning");
    EXPECT_EQ(boxes[0].Buttons, "ok");
    EXPECT_EQ(boxes[0].Text, "ATTENZIONE: impostazioni memorizzate con un tipo errato.\n\n"
                             "Questi valori sono stati considerati mancanti\n"
                             "e riscritti con il valore predefinito:\n\n"
                             "\"TarvoloPath\" (testo): \"" +
                                 ProgramDir +
                                 "\"\n"
                                 "\"COM2\" (numero): 0\n"
                                 "\"DDEServiceName\" (testo): \"Orvlink95\"\n"
                                 "\"VELUNA\" (numero): 0\n"
                                 "\"PaperEndWarning\" (numero): 0\n"
                                 "\"FiscalPrinterCom\" (numero): 0\n"
                                 "\"MaxPlu\" (testo): \"10\"");

    // The defaults are in the store, where the other values are, and the
    // model rule saw the model value as 0.
    EXPECT_EQ(ReadSetting("VELUNA"), 0);
    EXPECT_EQ(ReadSetting("KR740_I_II"), 1);
    EXPECT_EQ(ReadSetting("PaperEndWarning"), 0);
    EXPECT_EQ(ReadSetting("FiscalPrinterCom"), 0);
    EXPECT_EQ(ReadSetting("COM2"), 0);
    EXPECT_EQ(ReadStringSetting("MaxPlu"), "10");
    EXPECT_EQ(ReadStringSetting("DDEServiceName"), "Orvlink95");
    const std::vector<std::string> lines = SectionLines(MachineStore(), kSettingsSection);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "\"VELUNA\"=dword:00000000");
    EXPECT_EQ(lines[3], "\"COM2\"=dword:00000000");
    EXPECT_EQ(SectionLines(MachineStore(), kSharedSection),
              std::vector<std::string>{"\"TarvoloPath\"=\"" + ProgramDir + "\""});

    // The program starts, with the defaults in force.
    EXPECT_FALSE(form->Initialising);
    EXPECT_EQ(ProgramState.EcrModel, TEcrModel::KR740_I_II);
    EXPECT_FALSE(ProgramState.PaperEndWarning);
    EXPECT_TRUE(ServiceAnswers("Orvlink95"));

    // A second start finds them in place and says nothing.
    form.reset();
    const std::size_t before = Boxes().size();
    form = Start();
    EXPECT_EQ(Boxes().size(), before);
}

TEST_F(FormMainSettings, RegistryErrorInConstructorReleasesWhatWasBuilt)
{
    StartWith({"/DDEDEBUG"});
    // A store that cannot be made: a file stands where its folder would be.
    const std::string blocked = WriteFile("not-a-folder", "");
    setenv("REGISTRY_HOME", (blocked + "/registry").c_str(), 1);
    EXPECT_THROW(TMainForm form, platform::ERegistryException);
    EXPECT_EQ(MainForm, nullptr);
    EXPECT_EQ(ProgramState.MainWindow, nullptr);
    // The trace was not opened yet, so neither line is written.
    EXPECT_EQ(ReadWholeFile(ProgramDir + "/DDEDebug.txt"), "");
}

TEST_F(FormMainSettings, RegistryErrorInCreationStopsAtThatStep)
{
    // A value that another program changes between the construction, which
    // found it in place, and the creation.
    auto form = std::make_unique<TMainForm>();
    PresetString(ProgramState.SettingsKey, "PaperEndWarning", "1");
    form->RunFormCreated();
    // The error box, and the steps after the failing one did not run.
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, "Tarvolo");
    EXPECT_EQ(boxes[0].Icon, "error");
    EXPECT_TRUE(form->Initialising);
    EXPECT_EQ(form->DdeInstance, 0u);
    EXPECT_FALSE(ServiceAnswers("Orvlink95"));
    // What came before it is in place.
    EXPECT_EQ(form->EditDDEServiceName->text().toStdString(), "Orvlink95");
}

TEST_F(FormMainSettings, ShutdownSavesEditsChangedSinceTheirLastSave)
{
    Preset(ProgramState.SettingsKey, {{"ServerPos", 1}});
    // An article file, so that the start-up's load has nothing to report.
    std::ofstream(ProgramDir + "/PLU.TXT").put('\n');
    auto form = Start();
    // Typed into, never left: the window is closed with them changed.
    form->EditDDEServiceName->setText("Nuovo");
    form->EditDDEServiceName->setModified(true);
    form->MaxPluEdit->setText("25");
    form->MaxPluEdit->setModified(true);
    form->LogoFilenameEdit->setText("/tmp/nuovo.bmp");
    form->LogoFilenameEdit->setModified(true);
    form.reset();

    platform::TRegistry registry;
    registry.SetRootKey(platform::RootKey::LocalMachine);
    ASSERT_TRUE(registry.OpenKey(ProgramState.SettingsKey, false));
    EXPECT_EQ(registry.ReadString("DDEServiceName"), "Nuovo");
    // The masked text, its blank places included.
    EXPECT_EQ(registry.ReadString("MaxPlu"), "25   ");
    EXPECT_EQ(registry.ReadString("LogoFileName"), "/tmp/nuovo.bmp");
    // One restart warning each for the service name and the table size.
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    for (const TLoggedBox& box : boxes) {
        EXPECT_EQ(box.Icon, "warning");
        EXPECT_EQ(box.Text.rfind("ATTENZIONE: PARAMETRI MODIFICATI", 0), 0u);
    }
}

TEST_F(FormMainSettings, ShutdownLeavesUnchangedEditsAlone)
{
    auto form = Start();
    std::string before = ReadWholeFile(MachineStore());
    form.reset();
    EXPECT_EQ(ReadWholeFile(MachineStore()), before);
    EXPECT_TRUE(Boxes().empty());
}

} // namespace
