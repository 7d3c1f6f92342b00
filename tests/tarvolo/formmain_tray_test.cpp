// The window's tray behaviour: shown from the tray, hidden again by
// minimising, and closed from the tray's menu only after the confirmation.

#include "FormMainFixture.h"

#include "platform/ui/TrayIcon.h"
#include "tarvolo/FormMain.h"

#include <memory>

namespace {

using FormMainTray = TFormMainStarted;

// Where no system tray is available, minimising cannot hide the window, so only the minimised
// state is expected there; clicking the tray entry must bring the window back either way.
TEST_F(FormMainTray, ShownFromTheTrayAndHiddenByMinimising)
{
    EXPECT_EQ(Form->RxTrayIcon1->Hint(), "Tarvolo");
    Form->ProprietaClick(nullptr);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Form->isMinimized());
    Form->Minimize(nullptr);
    if (platform::TrayAvailable())
        EXPECT_FALSE(Form->isVisible());
    else
        EXPECT_TRUE(Form->isMinimized());
    Form->ProprietaClick(nullptr);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_FALSE(Form->isMinimized());
}

TEST_F(FormMainTray, ChiudiAsksFirstAndClosesOnlyOnYes)
{
    int closed = 0;
    QObject::connect(Form.get(), &TMainForm::Closed, [&closed] { ++closed; });
    // The answers are given to the message boxes in order, so the first Chiudi1Click gets "no" and
    // must not emit Closed, and the second gets "yes" and emits it once.
    setenv("MSGBOX_ANSWERS", "no,yes", 1);
    Form->Chiudi1Click(nullptr);
    EXPECT_EQ(closed, 0);
    Form->Chiudi1Click(nullptr);
    EXPECT_EQ(closed, 1);
    std::vector<TLoggedBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Buttons, "yesno");
    EXPECT_EQ(boxes[0].Icon, "question");
    // rfind at position 0 is a prefix test: the text must begin with this sentence.
    EXPECT_EQ(boxes[0].Text.rfind(Utf8("Chiudendo l'applicazione non sar\xE0 pi\xF9\n"), 0), 0u);
}

} // namespace
