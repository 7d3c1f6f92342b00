#include "platform/ui/MessageBox.h"

#include "platform/text/Ansi.h"
#include "platform/thread/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBoxBackends.h"
#include "platform/ui/TerminationSignals.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// How often an open box looks for a termination signal.
constexpr int kSignalWatchMs = 100;

// A box that, when it has no escape button, is answered with one of its
// buttons only: Qt would otherwise take its only "No" for Escape and for the
// close box.
class TAnsweredBox : public QMessageBox
{
  public:
    explicit TAnsweredBox(bool escapes) : escapes_(escapes) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (!escapes_ && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override
    {
        if (!escapes_) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }

  private:
    bool escapes_;
};

} // namespace

std::vector<MsgResult> ButtonsOf(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok:
        return {MsgResult::Ok};
    case MsgButtons::OkCancel:
        return {MsgResult::Ok, MsgResult::Cancel};
    case MsgButtons::YesNo:
        return {MsgResult::Yes, MsgResult::No};
    case MsgButtons::YesNoCancel:
        return {MsgResult::Yes, MsgResult::No, MsgResult::Cancel};
    }
    return {MsgResult::Ok};
}

const char* NameOf(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None:
        return "none";
    case MsgIcon::Error:
        return "error";
    case MsgIcon::Warning:
        return "warning";
    case MsgIcon::Information:
        return "information";
    case MsgIcon::Question:
        return "question";
    }
    return "none";
}

const char* NameOf(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok:
        return "ok";
    case MsgButtons::OkCancel:
        return "okcancel";
    case MsgButtons::YesNo:
        return "yesno";
    case MsgButtons::YesNoCancel:
        return "yesnocancel";
    }
    return "ok";
}

const char* NameOf(MsgResult result)
{
    switch (result) {
    case MsgResult::Ok:
        return "ok";
    case MsgResult::Cancel:
        return "cancel";
    case MsgResult::Yes:
        return "yes";
    case MsgResult::No:
        return "no";
    }
    return "ok";
}

bool Headless()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(x11 && *x11) && !(wayland && *wayland);
}

MsgResult ShowHeadlessBox(const MessageBoxRequest& box)
{
    const MsgResult answer = ButtonsOf(box.buttons)[static_cast<size_t>(box.defaultButton)];
    const std::string line = "[" + AnsiToUtf8(box.caption) + "] " + AnsiToUtf8(box.text) + " (" +
                             NameOf(box.buttons) + ": " + NameOf(answer) + ")\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return answer;
}

MsgResult ShowQtBox(const MessageBoxRequest& box)
{
    // Without a widget application there is nothing to show a dialog with.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return ShowHeadlessBox(box);
    // The program is being ended by a signal: nobody may be there to click,
    // and a box must not hold the stop. It is written out and answered
    // with its default button instead.
    if (TerminationSignalArrived())
        return ShowHeadlessBox(box);

    const std::vector<MsgResult> results = ButtonsOf(box.buttons);
    // Escape and the close box answer as on Windows: Cancel where there is
    // one, else the only button; a Yes/No box must be answered.
    const bool escapes = results.back() == MsgResult::Cancel || results.size() == 1;
    TAnsweredBox dialog(escapes);
    dialog.setWindowTitle(AnsiToQString(box.caption));
    dialog.setTextFormat(Qt::PlainText);
    if (box.stayOnTop)
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setText(AnsiToQString(box.text));
    switch (box.icon) {
    case MsgIcon::None:
        dialog.setIcon(QMessageBox::NoIcon);
        break;
    case MsgIcon::Error:
        dialog.setIcon(QMessageBox::Critical);
        break;
    case MsgIcon::Warning:
        dialog.setIcon(QMessageBox::Warning);
        break;
    case MsgIcon::Information:
        dialog.setIcon(QMessageBox::Information);
        break;
    case MsgIcon::Question:
        dialog.setIcon(QMessageBox::Question);
        break;
    }
    std::vector<QPushButton*> buttons;
    for (MsgResult result : results) {
        QMessageBox::StandardButton standard = QMessageBox::Ok;
        switch (result) {
        case MsgResult::Ok:
            standard = QMessageBox::Ok;
            break;
        case MsgResult::Cancel:
            standard = QMessageBox::Cancel;
            break;
        case MsgResult::Yes:
            standard = QMessageBox::Yes;
            break;
        case MsgResult::No:
            standard = QMessageBox::No;
            break;
        }
        buttons.push_back(dialog.addButton(standard));
    }
    dialog.setDefaultButton(buttons[static_cast<size_t>(box.defaultButton)]);
    if (escapes)
        dialog.setEscapeButton(buttons.back());
    // A box still open when such a signal arrives closes with its default.
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, &dialog, [&dialog] {
        if (TerminationSignalArrived())
            dialog.done(QDialog::Rejected);
    });
    signalWatch.start(kSignalWatchMs);
    dialog.exec();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (dialog.clickedButton() == buttons[i])
            return results[i];
    }
    return results[static_cast<size_t>(box.defaultButton)];
}

MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                     MsgButtons buttons, int defaultButton, bool stayOnTop)
{
    MessageBoxRequest box{text,          caption.empty() ? ApplicationTitle() : caption,
                          icon,          buttons,
                          defaultButton, stayOnTop};
    if (box.defaultButton < 0 || box.defaultButton >= static_cast<int>(ButtonsOf(buttons).size()))
        box.defaultButton = 0;

    auto show = [&box] {
        if (ScriptedBoxesSelected())
            return ShowScriptedBox(box);
        if (Headless())
            return ShowHeadlessBox(box);
        return ShowQtBox(box);
    };
    if (IsMainThread())
        return show();
    // A box belongs to the main thread; the worker waits for its answer.
    MsgResult answer = MsgResult::Ok;
    TThread::Synchronize([&] { answer = show(); });
    return answer;
}

} // namespace platform
