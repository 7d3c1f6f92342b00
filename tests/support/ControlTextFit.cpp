/*
 * Finds the controls of a window whose text would be cut when drawn. CutControlTexts walks every
 * child widget that belongs to the window itself and hands each label, button, combo box or group
 * box to a matching helper. That helper fills a TextRoom with the text as shown and the rectangle
 * the control leaves for it, or declines. Needed then measures that text in the control's own
 * font, and a control is reported when the text is wider or taller than its room.
 */
#include "tests/support/ControlTextFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>

namespace {

// The text a control shows, already stripped of mnemonic markers, paired with the size the control
// has for drawing it.
struct TextRoom
{
    QString Text;
    QSize Room;
};

// Mnemonic markers are stripped only when the control would draw them as underlines, so a literal
// '&' in a label without a buddy is still measured.
QString Shown(const QString& text, bool mnemonic)
{
    return mnemonic ? QString::fromStdString(WithoutMnemonic(text.toStdString())) : text;
}

// Width is the widest line and height is one font line per line, so "Uno\nDue" needs the advance
// of the longer word by twice metrics.height().
QSize Needed(const QFontMetrics& metrics, const QString& text)
{
    int width = 0;
    const QStringList lines = text.split('\n');
    for (const QString& line : lines)
        width = qMax(width, metrics.horizontalAdvance(line));
    return {width, metrics.height() * static_cast<int>(lines.size())};
}

// The room a label draws its text in.
bool LabelRoom(const QLabel& label, TextRoom& room)
{
    // Word-wrapped and rich-text labels lay text out in ways a plain line measure cannot follow,
    // so they are left unchecked.
    if (label.text().isEmpty() || label.wordWrap() || Qt::mightBeRichText(label.text()))
        return false;
    QRect area = label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(),
                                               -label.margin());
    int indent = label.indent();
    // A negative indent on a framed label stands for half the width of 'x' less the margin; with
    // 'x' 6 px wide and margin 1 that makes an indent of 2 px.
    if (indent < 0 && label.frameWidth() > 0)
        indent = label.fontMetrics().horizontalAdvance('x') / 2 - label.margin();
    // The indent narrows the area only on the aligned side, so a centred label keeps its full
    // width.
    if (indent > 0) {
        if (label.alignment() & Qt::AlignLeft)
            area.setLeft(area.left() + indent);
        if (label.alignment() & Qt::AlignRight)
            area.setRight(area.right() - indent);
    }
    // A label shows its '&' as a mnemonic only when it has a buddy.
    room = {Shown(label.text(), label.buddy() != nullptr), area.size()};
    return true;
}

bool ButtonRoom(const QAbstractButton& button, TextRoom& room)
{
    if (button.text().isEmpty())
        return false;
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    // Check boxes and radio buttons draw their text beside the indicator, so their room comes from
    // their own contents element, not from the push-button one.
    if (qobject_cast<const QCheckBox*>(&button))
        contents = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(&button))
        contents = QStyle::SE_RadioButtonContents;
    else if (auto* push = qobject_cast<const QPushButton*>(&button);
             push && (push->autoDefault() || push->isDefault()))
        option.features |= QStyleOptionButton::AutoDefaultButton;
    // Tool buttons are measured against their whole rectangle rather than a style sub-element.
    QRect area = qobject_cast<const QToolButton*>(&button)
                     ? button.rect()
                     : button.style()->subElementRect(contents, &option, &button);
    // Button texts always have their mnemonic removed before measuring.
    room = {Shown(button.text(), true), area.size()};
    return true;
}

bool ComboRoom(const QComboBox& combo, TextRoom& room)
{
    if (combo.count() == 0)
        return false;
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = combo.isEditable();
    option.frame = combo.hasFrame();
    const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, &combo);
    // The longest item is the one with the widest advance in the combo's font; on a tie the
    // earlier item is kept.
    QString longest;
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.fontMetrics().horizontalAdvance(combo.itemText(i)) >
            combo.fontMetrics().horizontalAdvance(longest))
            longest = combo.itemText(i);
    }
    room = {longest, field.size()};
    return true;
}

bool GroupRoom(const QGroupBox& group, TextRoom& room)
{
    if (group.title().isEmpty())
        return false;
    // A group box title is checked against the whole box, a looser room than the title strip it is
    // drawn in.
    room = {Shown(group.title(), true), group.size()};
    return true;
}

} // namespace

// "&Chiudi" becomes "Chiudi" and "A&&B" becomes "A&B", because the character after each '&' is
// kept as it is; a lone trailing '&' stays.
std::string WithoutMnemonic(const std::string& text)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

std::vector<std::string> CutControlTexts(const QWidget& window)
{
    std::vector<std::string> cut;
    // findChildren reaches nested widgets as well, including hidden pages and the contents of
    // group boxes.
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        // A dialog the window owns is a window of its own.
        if (control->window() != &window)
            continue;
        TextRoom room;
        bool measured = false;
        // QLabel is tried before QAbstractButton, and each widget is handled by the first type
        // that matches.
        if (auto* label = qobject_cast<const QLabel*>(control))
            measured = LabelRoom(*label, room);
        else if (auto* button = qobject_cast<const QAbstractButton*>(control))
            measured = ButtonRoom(*button, room);
        else if (auto* combo = qobject_cast<const QComboBox*>(control))
            measured = ComboRoom(*combo, room);
        else if (auto* group = qobject_cast<const QGroupBox*>(control))
            measured = GroupRoom(*group, room);
        if (!measured)
            continue;
        const QSize needed = Needed(control->fontMetrics(), room.Text);
        // A control counts as cut when either dimension is too small; a text that is too tall but
        // wide enough is reported too.
        if (needed.width() <= room.Room.width() && needed.height() <= room.Room.height())
            continue;
        cut.push_back(
            control->objectName().toStdString() + " \"" + room.Text.toStdString() + "\": needs " +
            std::to_string(needed.width()) + " x " + std::to_string(needed.height()) + " px, has " +
            std::to_string(room.Room.width()) + " x " + std::to_string(room.Room.height()));
    }
    return cut;
}
