#pragma once

#include <QColor>
#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class TFtpClient;

namespace pontex {

class TMainForm;

// A round lamp: a circle filled with its colour.
class TShape : public QWidget
{
    Q_OBJECT

  public:
    explicit TShape(QWidget* parent) : QWidget(parent) {}
    void SetBrushColor(const QColor& colour);
    const QColor& BrushColor() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
};

// The connection-test dialog: about a second after it opens it connects to
// the FTP server of the program's start with Pontex's login and shows the
// whole dialogue, the result in a lamp and a text; then it may send a test
// receipt through the relay. It has its own FTP client and working file.
class TTestFTPConnectForm : public QDialog
{
    Q_OBJECT

  public:
    explicit TTestFTPConnectForm(TMainForm& owner);
    ~TTestFTPConnectForm() override;

    void FormCreate(QObject* Sender);
    void FtpClientDisplay(const std::string& message);
    void Timer1Timer(QObject* Sender);
    void SendScontrButtonClick(QObject* Sender);

    // The lines the text pane keeps, the most recent ones.
    static constexpr int kMemoLines = 5000;
    // The lamp's colours: off, success, failure.
    static const QColor kBtnFace;
    static const QColor kLime;
    static const QColor kRed;

    QPlainTextEdit* Memo = nullptr;
    TShape* Shape = nullptr;
    QLabel* StatusText = nullptr;
    QPushButton* SendScontrButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QTimer Timer1;
    std::unique_ptr<TFtpClient> FtpClient;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Show(const std::string& status, const QColor& lamp);
    void ShowError();
    bool ConnectToServer();

    TMainForm& owner_;
};

} // namespace pontex
