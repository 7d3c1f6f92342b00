// Pontex's main window and its connection-test dialog as the user sees
// them: whole texts, the default button, and Enter on a focused button.
#include "PontexFixture.h"

#include "platform/ui/TrayIcon.h"
#include "tests/support/ControlTextFit.h"
#include "tests/support/KeyEvents.h"
#include "tests/support/LoopbackPort.h"

#include <QLabel>
#include <QPushButton>

namespace {

class PontexWindows : public TPontexEnvironment
{
  protected:
    void TearDown() override
    {
        Dialog.reset();
        TPontexEnvironment::TearDown();
    }

    // The dialog after its connection test against a port nobody listens
    // on: only its close button is enabled.
    void OpenFailedDialog()
    {
        UseServer(FreeLoopbackPort());
        StartForm();
        Dialog = std::make_unique<TTestFTPConnectForm>(*Form);
        Dialog->Timer1Timer(Dialog.get());
        ASSERT_TRUE(Dialog->CloseButton->isEnabled());
    }

    std::unique_ptr<TTestFTPConnectForm> Dialog;
};

TEST_F(PontexWindows, EveryControlShowsItsWholeText)
{
    StartForm();
    EXPECT_EQ(CutControlTexts(*Form), std::vector<std::string>{});
    TTestFTPConnectForm dialog(*Form);
    EXPECT_EQ(CutControlTexts(dialog), std::vector<std::string>{});
}

TEST_F(PontexWindows, TheHideButtonIsTheDefaultOneAndEnterOnAnotherButtonPressesThatOne)
{
    StartForm();
    EXPECT_TRUE(Form->HideButton->isDefault());
    EXPECT_FALSE(Form->TestFTPConnectButton->isDefault());
    platform::RestoreFromTray(*Form);
    EXPECT_EQ(Form->focusWidget(), Form->HideButton);

    std::string opened;
    CloseNextTestDialog(opened);
    Form->TestFTPConnectButton->setFocus();
    KeyClick(Form->TestFTPConnectButton, Qt::Key_Return);
    EXPECT_EQ(opened, "Tarvolo DDE->FTP - Test connessione FTP ");
    EXPECT_TRUE(Form->isVisible() && !Form->isMinimized());

    // The close button ends the program.
    bool closed = false;
    QObject::connect(Form.get(), &TMainForm::Closed, [&closed] { closed = true; });
    Form->CloseButton->setFocus();
    KeyClick(Form->CloseButton, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Form->isVisible() && !Form->isMinimized());
}

TEST_F(PontexWindows, EnterOnTheDialogsFocusedButtonPressesIt)
{
    OpenFailedDialog();
    Dialog->show();
    bool rejected = false;
    QObject::connect(Dialog.get(), &QDialog::rejected, [&rejected] { rejected = true; });
    Dialog->CloseButton->setFocus();
    KeyClick(Dialog->CloseButton, Qt::Key_Return);
    EXPECT_TRUE(rejected);
}

TEST_F(PontexWindows, TheStatusTextIsWholeInItsTooltip)
{
    OpenFailedDialog();
    QLabel* status = Dialog->StatusText;
    EXPECT_EQ(status->text().left(12).toStdString(), "ERRORE: 500 ");
    EXPECT_EQ(status->toolTip(), status->text());
    // The field keeps its fixed size; the error is longer than it.
    EXPECT_EQ(status->size(), QSize(217, 17));
    EXPECT_GT(status->fontMetrics().horizontalAdvance(status->text()), status->width());
}

} // namespace
