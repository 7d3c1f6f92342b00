#include "tarvolo/FormWaitReloadPlu.h"

#include "platform/text/Ansi.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

TWaitReloadPluForm* WaitReloadPluForm = nullptr;

TWaitReloadPluForm::TWaitReloadPluForm(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("WaitReloadPluForm");
    setWindowTitle("Tarvolo Caricamento...");
    setFixedSize(281, 56);
    StaticText1 = new QLabel(
        platform::AnsiToQString("Caricamento archivio articoli in corso... Attendere"), this);
    StaticText1->setObjectName("StaticText1");
    StaticText1->setGeometry(8, 8, 265, 41);
    StaticText1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // A static text breaks its line at the words and starts at the top left;
    // the sentence is wider than the box, so it takes two lines.
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText1->setWordWrap(true);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
