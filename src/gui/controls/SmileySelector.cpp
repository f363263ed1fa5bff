/*
 * Lays a fixed table of smileys out as buttons in a popup window and writes the chosen one into a
 * line edit. ShowPopup must come first, since it stores the edit that a click later changes. A
 * button passes only its table index; Choose looks up the text, lets Insertion add blanks, puts
 * the result in place of the selection and closes the popup.
 */
#include "gui/controls/SmileySelector.h"

#include "app/OvrixApp.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

namespace
{
// The order fixes each smiley's place in the grid. The size 17 is repeated in the return type of
// Table(), so both change together.
constexpr std::array<CSmileySelector::SSmiley, 17> SMILEYS = {{
    {"SMILEY_SMILE", u":-)"},
    {"SMILEY_HAPPY", u":-))"},
    {"SMILEY_LAUGH", u":-D"},
    {"SMILEY_WINK", u";-)"},
    {"SMILEY_TONGUE", u":-P"},
    {"SMILEY_INTEREST", u"=-)"},
    {"SMILEY_SAD", u":-("},
    {"SMILEY_CRY", u":'("},
    {"SMILEY_DISGUST", u":-|"},
    {"SMILEY_OMG", u":-O"},
    {"SMILEY_SKEPTIC", u":-/"},
    {"SMILEY_LOVE", u":-*"},
    {"SMILEY_SMILEQ", u":-]"},
    {"SMILEY_SADQ", u":-["},
    {"SMILEY_PH34R", u":ph34r:"},
    {"SMILEY_LOOKSIDE", u">_>"},
    {"SMILEY_SEALED", u":-X"},
}};
constexpr int ROWS = 3;
constexpr int ICON_SIZE = 18;
} // namespace

const std::array<CSmileySelector::SSmiley, 17>& CSmileySelector::Table()
{
    return SMILEYS;
}

CSmileySelector::CSmileySelector() : QWidget(nullptr, Qt::Popup)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(0);
    // Rounds up so that the smileys fit the three rows: (17 + 3 - 1) / 3 is 6 columns, which gives
    // rows of 6, 6 and 5.
    const int columns = int(SMILEYS.size() + ROWS - 1) / ROWS;
    for (int i = 0; i < int(SMILEYS.size()); ++i)
    {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setIconSize(QSize(ICON_SIZE, ICON_SIZE));
        button->setIcon(
            theOvrixApp.LoadSkinnedIcon(QString::fromLatin1(SMILEYS[size_t(i)].icon), ICON_SIZE, ICON_SIZE));
        const QString text = QString::fromUtf16(SMILEYS[size_t(i)].text);
        button->setToolTip(u' ' + text + u' ');
        button->setObjectName(text);
        connect(button, &QToolButton::clicked, this, [this, i] { Choose(i); });
        grid->addWidget(button, i / columns, i % columns);
    }
}

bool CSmileySelector::ShowPopup(QWidget* parent, QPoint at, QLineEdit* edit)
{
    target = edit;
    // The size must be settled before height() is used to place the popup above the point: with y
    // 500 and height 60 its top is 442.
    adjustSize();
    const QPoint global = parent ? parent->mapToGlobal(at) : at;
    move(global.x(), global.y() - height() + 2);
    show();
    return true;
}

// With nothing selected, the end of "abc" gives " :-)" and its start gives ":-) "; an empty text
// gets no blanks.
QString CSmileySelector::Insertion(const QString& text, int start, int end, const QString& smiley)
{
    const int length = int(text.size());
    const bool blankBefore = (start > 0 && start < length - 1 && text[start] != u' ') ||
                             (start == end && end >= length && length > 0 && text[length - 1] != u' ');
    const bool blankAfter = end >= 0 && end < length - 1 && text[end] != u' ';
    return (blankBefore ? QStringLiteral(" ") : QString()) + smiley + (blankAfter ? QStringLiteral(" ") : QString());
}

void CSmileySelector::Choose(int index)
{
    if (index < 0 || size_t(index) >= SMILEYS.size() || !target)
        return;
    const QString text = target->text();
    int start = target->cursorPosition();
    int end = start;
    if (target->hasSelectedText())
    {
        start = target->selectionStart();
        end = start + int(target->selectedText().size());
    }
    const QString inserted = Insertion(text, start, end, QString::fromUtf16(SMILEYS[size_t(index)].text));
    // setText leaves the cursor at the end of the whole text, so it is then put behind the
    // insertion: "hi" with the cursor at 2 gets " :-)" and the cursor goes to 6.
    target->setText(text.left(start) + inserted + text.mid(end));
    target->setCursorPosition(start + int(inserted.size()));
    close();
}

void CSmileySelector::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != 0)
        close();
    QWidget::keyPressEvent(event);
}
