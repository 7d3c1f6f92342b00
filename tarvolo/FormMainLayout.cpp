// The main window's controls: what the form description of the window holds,
// with its captions, positions and initial properties.
#include "tarvolo/FormMain.h"

#include "platform/text/Ansi.h"
#include "platform/ui/FormControls.h"
#include "tarvolo/TarvoloBitmaps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>

using platform::MakeButton;
using platform::MakeLabel;
using platform::MakeStaticText;
using platform::Place;

namespace {

// Every caption and list row passes through here, turning the ANSI literal into a QString with the
// platform's converter.
QString Text(const char* ansi)
{
    return platform::AnsiToQString(ansi);
}

// Checkboxes all get a height of 17; Place gives the box its object name, parent and geometry, and
// the caller stores the returned pointer in its member.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* caption, int left, int top,
                        int width)
{
    return Place(new QCheckBox(Text(caption), parent), name, left, top, width, 17);
}

// The system colour of inactive borders, which disabled edits and the
// read-only editor show.
QColor InactiveBorderColour()
{
    // A default-built QPalette carries the application's palette, so the colour follows the
    // running system instead of a fixed value.
    return QPalette().color(QPalette::Inactive, QPalette::Window);
}

} // namespace

// Builds every control in a fixed order: window, header panel, the three tab pages, the bottom
// row, then tab order and focus. It must run before anything reads the member pointers, e.g.
// RegisterDdeService, which reads EditDDEServiceName's text.
void TMainForm::LayoutControls()
{
    setObjectName("MainForm");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The size is fixed, so every position below is an absolute pixel value that never has to
    // follow a resize.
    setFixedSize(583, 393);
    // The size must already be set here, since rect().center() uses it; availableGeometry leaves
    // out space the system reserves. Without a primary screen the window keeps its default place.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Set before the children are made so they take this font; the label widths below are measured
    // in it.
    setFont(QFont("MS Sans Serif", 8));

    // The white panel with the maker's logo and the title.
    Panel1 = Place(new QFrame(this), "Panel1", 0, 0, 583, 57);
    // Without auto-fill the panel would not paint the white Window colour set next.
    Panel1->setAutoFillBackground(true);
    QPalette white = Panel1->palette();
    white.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(white);
    ImageOrvel = Place(new QLabel(Panel1), "ImageOrvel", 8, 4, 160, 49);
    ImageOrvel->setPixmap(TarvoloBitmap("LOGOORVEL"));
    TitleLabel1 = Place(new QLabel(Text("Tarvolo"), Panel1), "TitleLabel1", 184, 8, 390, 22);
    QFont titleFont("MS Sans Serif", 12, QFont::Bold);
    TitleLabel1->setFont(titleFont);
    TitleLabel2 = Place(new QLabel(Text("Collegamento misuratori fiscali"), Panel1), "TitleLabel2",
                        184, 32, 390, 17);

    // Tabs are added in order, so the printer page is index 0, the POS page 1 and the
    // configuration page 2.
    PageControl1 = Place(new QTabWidget(this), "PageControl1", 4, 62, 575, 286);

    // Fiscal printer: the port, the service name, the model and the commands
    // sent to the fiscal printer.
    PassivitaTabSheet = new QWidget;
    PassivitaTabSheet->setObjectName("PassivitaTabSheet");
    PageControl1->addTab(PassivitaTabSheet, Text("Stampante fiscale"));
    QWidget* page = PassivitaTabSheet;
    SerialPortComboBox = Place(new QComboBox(page), "SerialPortComboBox", 150, 12, 100, 21);
    // Row 0 is the no-port entry, so a row's index equals its port number: COM3 is row 3.
    for (const char* row : {"Nessuna", "COM1", "COM2", "COM3", "COM4"})
        SerialPortComboBox->addItem(Text(row));
    // No row is chosen until something sets one; the same holds for the model box.
    SerialPortComboBox->setCurrentIndex(-1);
    // Passing the combo as buddy lets the label's & key move focus to it.
    SerialPortLabel =
        MakeLabel(page, "SerialPortLabel", "Porta &seriale:", 12, 14, 130, SerialPortComboBox);
    EditDDEServiceName = Place(new QLineEdit(page), "EditDDEServiceName", 150, 40, 150, 21);
    // At most 20 typed characters; a longer name from the settings is still
    // shown and registered whole, as the edit's limit binds only typing.
    EditDDEServiceName->setValidator(
        new QRegularExpressionValidator(QRegularExpression(".{0,20}"), EditDDEServiceName));
    DDEServiceNameLabel = MakeLabel(page, "DDEServiceNameLabel", "Nome servizio &DDE:", 12, 42, 130,
                                    EditDDEServiceName);
    EcrModelComboBox = Place(new QComboBox(page), "EcrModelComboBox", 150, 68, 150, 21);
    for (const char* row : {"KR740 Velsa 1 / 2", "Tamberly", "Quorra Lite", "Tamberly EJ", "Velsa"})
        EcrModelComboBox->addItem(Text(row));
    // Five rows and five visible items, so the list opens without a scroll bar.
    EcrModelComboBox->setMaxVisibleItems(5);
    EcrModelComboBox->setCurrentIndex(-1);
    EcrModelLabel =
        MakeLabel(page, "EcrModelLabel", "M&odello cassa:", 12, 70, 130, EcrModelComboBox);
    PaperEndCheckBox = MakeCheckBox(page, "PaperEndCheckBox",
                                    "&Mostra avvertimento in caso di fine carta", 12, 100, 380);
    FullSizeDescrCheckBox =
        MakeCheckBox(page, "FullSizeDescrCheckBox",
                     "&Utilizza massima lunghezza per descrizione articolo", 12, 122, 380);
    ButtonScontrinoEuro =
        MakeButton(page, "ButtonScontrinoEuro", "Scontrino di prova (&EURO)", 396, 10, 164);
    // The logo path edit sits under its label and beside the browse and send controls on the same
    // row.
    LogoFilenameEdit = Place(new QLineEdit(page), "LogoFilenameEdit", 12, 172, 424, 21);
    LogoLabel = MakeLabel(page, "LogoLabel", "&Logo grafico ad inizio scontrino:", 12, 152, 300,
                          LogoFilenameEdit);
    BrowseForLogoBitBtn = Place(new QToolButton(page), "BrowseForLogoBitBtn", 440, 171, 23, 23);
    BrowseForLogoBitBtn->setText("...");
    SendLogoButton = MakeButton(page, "SendLogoButton", "&Invia Logo", 470, 170, 90);
    DirectCommandEdit = Place(new QLineEdit(page), "DirectCommandEdit", 12, 214, 424, 21);
    DirectCommandButton =
        MakeButton(page, "DirectCommandButton", "In&via direttamente", 440, 212, 120);

    // Server POS: the POS server, its ports, the sales file and the article
    // table.
    BidirezTabSheet = new QWidget;
    BidirezTabSheet->setObjectName("BidirezTabSheet");
    PageControl1->addTab(BidirezTabSheet, Text("Server POS"));
    page = BidirezTabSheet;
    ServerPosCheckBox =
        MakeCheckBox(page, "ServerPosCheckBox", "Abilita &funzionalit\xE0 Server POS", 12, 12, 300);
    // The labels' column is as wide as "Articoli disponibili:" in the
    // window's font; the controls beside them line up after it.
    SerialPortsLabel = MakeLabel(page, "SerialPortsLabel", "Porte seriali:", 12, 44, 104);
    Com1CheckBox = MakeCheckBox(page, "Com1CheckBox", "COM&1:", 118, 44, 60);
    Com2CheckBox = MakeCheckBox(page, "Com2CheckBox", "COM&2:", 182, 44, 60);
    Com3CheckBox = MakeCheckBox(page, "Com3CheckBox", "COM&3:", 246, 44, 60);
    Com4CheckBox = MakeCheckBox(page, "Com4CheckBox", "COM&4:", 310, 44, 60);
    FileVenCheckBox =
        MakeCheckBox(page, "FileVenCheckBox", "Registra le &vendite su file", 12, 76, 300);
    BufferVenCheckBox =
        MakeCheckBox(page, "BufferVenCheckBox", "&Bufferizza prima di registrare", 30, 98, 300);
    MaxPluEdit = Place(new QLineEdit(page), "MaxPluEdit", 118, 128, 60, 21);
    // Five digit places; a place without a digit holds a blank.
    MaxPluEdit->setInputMask("99999; ");
    MaxPluLabel = MakeLabel(page, "MaxPluLabel", "&Max articoli:", 12, 130, 104, MaxPluEdit);
    // Placed right of the edit, level with it, at the same 126 top as other buttons beside 21-high
    // edits.
    ReloadPluButton = MakeButton(page, "ReloadPluButton", "&Ricarica", 188, 126, 90);
    PluInMemoryLabel = MakeLabel(page, "PluInMemoryLabel", "Articoli disponibili:", 12, 164, 104);
    // Right-aligned count that starts at "0" until something writes the number of articles.
    PluInMemoryStaticText = MakeStaticText(page, "PluInMemoryStaticText", 118, 162, 60, 19);
    PluInMemoryStaticText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PluInMemoryStaticText->setText("0");

    // Register configuration: the editor of a ".pgm" file and its sending.
    VELSApgmTabSheet = new QWidget;
    VELSApgmTabSheet->setObjectName("VELSApgmTabSheet");
    PageControl1->addTab(VELSApgmTabSheet, Text("Configurazione cassa"));
    page = VELSApgmTabSheet;
    PgmFilenameStaticText = MakeStaticText(page, "PgmFilenameStaticText", 8, 10, 300, 21);
    PgmFileOpenButton = MakeButton(page, "PgmFileOpenButton", "&Apri...", 316, 8, 75);
    PgmFileSaveAsButton = MakeButton(page, "PgmFileSaveAsButton", "&Salva...", 396, 8, 75);
    // Saving and searching start disabled, while the editor holds only the hint text.
    PgmFileSaveAsButton->setEnabled(false);
    PgmFindTextButton = MakeButton(page, "PgmFindTextButton", "&Trova...", 476, 8, 75);
    PgmFindTextButton->setEnabled(false);
    PgmMemo = Place(new QPlainTextEdit(page), "PgmMemo", 8, 40, 440, 212);
    PgmMemo->setFont(QFont("Courier New", 9));
    PgmMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    PgmMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PgmMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PgmMemo->setPlainText(Text("Utilizzare il comando \"Apri...\"\n"
                               "per leggere il file di configurazione."));
    // Read-only and painted in the inactive colour, like a disabled edit, until text is loaded.
    PgmMemo->setReadOnly(true);
    QPalette inactive = PgmMemo->palette();
    inactive.setColor(QPalette::Base, InactiveBorderColour());
    PgmMemo->setPalette(inactive);
    // The buttons inside take coordinates relative to the group box, stacked 46 pixels apart from
    // 24.
    GroupBox1 = Place(new QGroupBox(Text(" Invia a: "), page), "GroupBox1", 456, 36, 104, 216);
    SendPgm1Button = MakeButton(GroupBox1, "SendPgm1Button", "COM&1:", 12, 24, 80);
    SendPgm2Button = MakeButton(GroupBox1, "SendPgm2Button", "COM&2:", 12, 70, 80);
    SendPgm3Button = MakeButton(GroupBox1, "SendPgm3Button", "COM&3:", 12, 116, 80);
    SendPgm4Button = MakeButton(GroupBox1, "SendPgm4Button", "COM&4:", 12, 162, 80);
    // Goes through SendPgmButton, so the four buttons must exist before this loop.
    for (int i = 0; i < 4; ++i)
        SendPgmButton(i)->setEnabled(false);

    // The bottom row: the port lamps and the window's buttons.
    StatusLabel = MakeLabel(this, "StatusLabel", "Stato comunicazione:", 8, 362, 122);
    // Pointers to the members let one loop both create each lamp and store it in its own member;
    // lamps sit 20 pixels apart, from 134 to 194.
    QLabel** lamps[] = {&Com1LedImage, &Com2LedImage, &Com3LedImage, &Com4LedImage};
    static const char* const lampNames[] = {"Com1LedImage", "Com2LedImage", "Com3LedImage",
                                            "Com4LedImage"};
    static const char* const lampHints[] = {"COM1:", "COM2:", "COM3:", "COM4:"};
    for (int i = 0; i < 4; ++i) {
        QLabel* lamp = Place(new QLabel(this), lampNames[i], 134 + 20 * i, 362, 16, 16);
        // Every lamp starts with the grey bitmap.
        lamp->setPixmap(TarvoloBitmap("LEDGRAY"));
        lamp->setToolTip(Text(lampHints[i]));
        // A duration of -1 lets Qt choose how long the tip shows from its length.
        lamp->setToolTipDuration(-1);
        *lamps[i] = lamp;
    }
    // The bottom-row buttons are placed right of the lamps, with Close at the window's right edge.
    HelpButton = MakeButton(this, "HelpButton", "&?", 314, 358, 41);
    HideButton = MakeButton(this, "HideButton", "&Nascondi", 384, 358, 93);
    CloseButton = MakeButton(this, "CloseButton", "&Chiudi", 482, 358, 93);

    // The hide button comes first in the tab order.
    setTabOrder(HideButton, CloseButton);
    // Together with the line above this chains Hide, Close, Help, then the tab widget.
    setTabOrder(CloseButton, HelpButton);
    setTabOrder(HelpButton, PageControl1);
    // The window opens with focus on the hide button.
    HideButton->setFocus();
}

// Index 0 to 3 stands for COM1 to COM4; there is no check, so callers must keep to that range.
QCheckBox* TMainForm::ComCheckBox(int index) const
{
    QCheckBox* const boxes[] = {Com1CheckBox, Com2CheckBox, Com3CheckBox, Com4CheckBox};
    return boxes[index];
}

// Same mapping as ComCheckBox: index 0 is the COM1 send button, and the index must be 0 to 3.
QPushButton* TMainForm::SendPgmButton(int index) const
{
    QPushButton* const buttons[] = {SendPgm1Button, SendPgm2Button, SendPgm3Button, SendPgm4Button};
    return buttons[index];
}
