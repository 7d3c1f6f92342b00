// Qt's own texts in the programs' language: the buttons of the message
// boxes and the labels and buttons of the file dialog, with Qt's Italian
// translation (Debian: qt6-translations-l10n) in use.
#include "platform/ui/MessageBoxBackends.h"
#include "platform/ui/QtTranslation.h"
#include "tests/support/ControlTextFit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <string>
#include <vector>

using namespace platform;

namespace {

// The shown texts of the buttons of the box that opens next, in their
// order on screen; the box is answered with its last button.
std::vector<std::string> ButtonsOfNextBox(const MessageBoxRequest& box, MsgResult& answer)
{
    std::vector<std::string> texts;
    QTimer::singleShot(0, [&texts] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown)
            return;
        QList<QAbstractButton*> buttons = shown->buttons();
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        for (QAbstractButton* button : buttons)
            texts.push_back(WithoutMnemonic(button->text().toStdString()));
        if (!buttons.isEmpty())
            buttons.back()->click();
    });
    answer = ShowQtBox(box);
    return texts;
}

// Each test leaves the application with the translators it found: those it
// installed are taken out of use and deleted at its end.
class QtTranslation : public ::testing::Test
{
  protected:
    void SetUp() override { found_ = Translators(); }

    void TearDown() override
    {
        for (QTranslator* translator : Translators()) {
            if (found_.contains(translator))
                continue;
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    static QList<QTranslator*> Translators()
    {
        return qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly);
    }

    // The text of a message box's Yes button, as Qt's texts in use have it.
    static std::string YesText()
    {
        QMessageBox box;
        return WithoutMnemonic(box.addButton(QMessageBox::Yes)->text().toStdString());
    }

  private:
    QList<QTranslator*> found_;
};

TEST_F(QtTranslation, MessageBoxButtonsAndTheFileDialogReadInItalian)
{
    ASSERT_TRUE(InstallQtTranslation("it"));

    MsgResult answer = MsgResult::Ok;
    const MessageBoxRequest yesNo{"Confermi la chiusura ?", "Tarvolo", MsgIcon::Question,
                                  MsgButtons::YesNo, 0};
    EXPECT_EQ(ButtonsOfNextBox(yesNo, answer), (std::vector<std::string>{"S\u00EC", "No"}));
    EXPECT_EQ(answer, MsgResult::No);
    const MessageBoxRequest okCancel{"Testo", "Tarvolo", MsgIcon::Warning, MsgButtons::OkCancel, 0};
    EXPECT_EQ(ButtonsOfNextBox(okCancel, answer), (std::vector<std::string>{"OK", "Annulla"}));
    EXPECT_EQ(answer, MsgResult::Cancel);

    // The dialog the file and folder choices show without a desktop's own.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    auto labelText = [&dialog](const char* name) {
        auto* label = dialog.findChild<QLabel*>(name);
        return label ? WithoutMnemonic(label->text().toStdString()) : std::string("(missing)");
    };
    EXPECT_EQ(labelText("lookInLabel"), "Cerca in:");
    EXPECT_EQ(labelText("fileNameLabel"), "Nome del file:");
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Open), nullptr);
    EXPECT_EQ(WithoutMnemonic(buttons->button(QDialogButtonBox::Open)->text().toStdString()),
              "Apri");
}

TEST_F(QtTranslation, ALanguageWithoutATranslationIsReportedAndChangesNothing)
{
    ASSERT_EQ(YesText(), "Yes");
    ASSERT_TRUE(InstallQtTranslation("it"));
    ASSERT_EQ(YesText(), "S\u00EC");
    const auto translators = Translators().size();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(InstallQtTranslation("xx"));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("qtbase_xx not found"), std::string::npos) << printed;
    // The translation in use stays, and nothing is left behind.
    EXPECT_EQ(YesText(), "S\u00EC");
    EXPECT_EQ(Translators().size(), translators);
}

} // namespace
