#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The configuration editor's find dialog: modeless, searching forward only,
// with the match-case and whole-word choices. Each press of "Find next"
// raises FindNext; the dialog stays open until the user closes it.
class TPgmFindDialog : public QDialog
{
    Q_OBJECT

  public:
    explicit TPgmFindDialog(QWidget* owner);

    QString FindText() const;
    bool MatchCase() const;
    bool WholeWord() const;

    // The position of the first occurrence of what in text at or after
    // from, -1 when there is none. A whole word has no letter, digit or
    // underscore right before or after it.
    static int Search(const QString& text, const QString& what, int from, bool matchCase,
                      bool wholeWord);

    QLineEdit* FindEdit = nullptr;
    QCheckBox* MatchCaseCheckBox = nullptr;
    QCheckBox* WholeWordCheckBox = nullptr;
    QPushButton* FindNextButton = nullptr;
    QPushButton* CancelButton = nullptr;

  signals:
    void FindNext();
};
