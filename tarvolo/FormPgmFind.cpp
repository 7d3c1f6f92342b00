/*
 * Shows a modeless search dialog and only reports the user's request: Find next emits FindNext,
 * and the owner then reads FindText, MatchCase and WholeWord and runs the static Search on its own
 * text. Search needs no dialog object, so the same matching can be used without the widgets.
 * Cancel only hides the dialog, so the same widgets, with the text and boxes as the user left
 * them, come back on the next show.
 */
#include "tarvolo/FormPgmFind.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Letters and digits count in the Unicode sense, not only ASCII, and the underscore joins them
// into one word, so «foo» is not a whole word inside «x_foo».
bool IsWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

TPgmFindDialog::TPgmFindDialog(QWidget* owner) : QDialog(owner)
{
    setObjectName("PgmFindDialog");
    setWindowTitle(QStringLiteral("Trova"));
    setModal(false);

    auto* label = new QLabel(QStringLiteral("&Trova:"), this);
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName("FindEdit");
    label->setBuddy(FindEdit);
    WholeWordCheckBox = new QCheckBox(QStringLiteral("Solo parole &intere"), this);
    WholeWordCheckBox->setObjectName("WholeWordCheckBox");
    MatchCaseCheckBox = new QCheckBox(QStringLiteral("&Maiuscole/minuscole"), this);
    MatchCaseCheckBox->setObjectName("MatchCaseCheckBox");
    FindNextButton = new QPushButton(QStringLiteral("Trova &successivo"), this);
    FindNextButton->setObjectName("FindNextButton");
    // As the default button, Find next is pressed by Enter in the text field. It starts disabled
    // because the field starts empty and textChanged has not fired yet.
    FindNextButton->setDefault(true);
    FindNextButton->setEnabled(false);
    CancelButton = new QPushButton(QStringLiteral("Annulla"), this);
    CancelButton->setObjectName("CancelButton");

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(FindEdit, 0, 1);
    grid->addWidget(FindNextButton, 0, 2);
    grid->addWidget(WholeWordCheckBox, 1, 0, 1, 2);
    grid->addWidget(CancelButton, 1, 2);
    grid->addWidget(MatchCaseCheckBox, 2, 0, 1, 2);

    // Nothing to look for, nothing to press.
    connect(FindEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { FindNextButton->setEnabled(!text.isEmpty()); });
    connect(FindNextButton, &QPushButton::clicked, this, [this] { emit FindNext(); });
    // Hiding keeps the dialog object, so the typed text and the check boxes survive until the next
    // show.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::hide);
}

QString TPgmFindDialog::FindText() const
{
    return FindEdit->text();
}

bool TPgmFindDialog::MatchCase() const
{
    return MatchCaseCheckBox->isChecked();
}

bool TPgmFindDialog::WholeWord() const
{
    return WholeWordCheckBox->isChecked();
}

int TPgmFindDialog::Search(const QString& text, const QString& what, int from, bool matchCase,
                           bool wholeWord)
{
    // An empty pattern would match at every position, so it finds nothing. A start past the end
    // needs no test here, because indexOf then gives -1.
    if (what.isEmpty() || from < 0)
        return -1;
    const Qt::CaseSensitivity sensitivity = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // After a rejected hit the scan resumes one character later, not after the hit, so overlapping
    // occurrences are tried. For example, «foo» whole-word in «x_foo foo» rejects 2 (an underscore
    // before it) and returns 6.
    for (qsizetype at = text.indexOf(what, from, sensitivity); at >= 0;
         at = text.indexOf(what, at + 1, sensitivity)) {
        if (!wholeWord)
            return static_cast<int>(at);
        const qsizetype end = at + what.size();
        const bool before = at > 0 && IsWordCharacter(text[at - 1]);
        const bool after = end < text.size() && IsWordCharacter(text[end]);
        if (!before && !after)
            return static_cast<int>(at);
    }
    return -1;
}
