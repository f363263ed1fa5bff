#include "gui/controls/EditDelayed.h"

#include "app/OvrixApp.h"
#include "gui/controls/IconWnd.h"
#include "platform/Clock.h"

#include <QHeaderView>
#include <QMenu>

namespace
{
constexpr int ICON_AREA = 20;
} // namespace

CEditDelayed::CEditDelayed(QWidget* parent) : QLineEdit(parent)
{
    timer.setInterval(TIMER_PERIOD_MS);
    connect(&timer, &QTimer::timeout, this, &CEditDelayed::OnTimer);
    connect(this, &QLineEdit::textChanged, this, &CEditDelayed::OnTextChanged);
}

void CEditDelayed::Setup(QHeaderView* columns, std::vector<int> excluded)
{
    columnSource = columns;
    column = 0;
    excludedColumns = std::move(excluded);
    searchIcon = new CIconWnd(this);
    searchIcon->SetImages(
        {theOvrixApp.LoadSkinnedIcon(columns ? QStringLiteral("SEARCHEDIT") : QStringLiteral("KADNODESEARCH"))});
    if (columns)
        searchIcon->SetClicked(
            [this]
            {
                std::unique_ptr<QMenu> menu(CreateColumnMenu());
                if (const QAction* chosen = menu->exec(mapToGlobal(QPoint(2, height())));
                    chosen && chosen->data().isValid())
                    ChooseColumn(chosen->data().toInt() - MP_FILTERCOLUMNS);
            });
    searchIcon->show();
    clearButton = new CIconWnd(this);
    clearButton->SetImages({theOvrixApp.LoadSkinnedIcon(QStringLiteral("FILTERCLEAR1")),
                            theOvrixApp.LoadSkinnedIcon(QStringLiteral("FILTERCLEAR2"))});
    clearButton->SetClicked([this] { OnClear(); });
    clearButton->hide();
    Layout();
    ShowCueText(true);
}

void CEditDelayed::Layout()
{
    const bool clearShown = IsClearButtonShown();
    setTextMargins(ICON_AREA, 0, clearShown ? ICON_AREA : 0, 0);
    if (searchIcon)
        searchIcon->setGeometry(0, 0, ICON_AREA, height());
    if (clearButton && clearShown)
        clearButton->setGeometry(width() - ICON_AREA + 1, 0, 16 + 2, height());
}

void CEditDelayed::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    Layout();
}

bool CEditDelayed::IsClearButtonShown() const
{
    return clearButton && !clearButton->isHidden();
}

void CEditDelayed::ShowCueText(bool show)
{
    // The cue is the placeholder: it never counts as text, so it is never sent to the owner.
    if (!show)
    {
        setPlaceholderText({});
        return;
    }
    if (columnSource && columnSource->model())
        setPlaceholderText(
            columnSource->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().left(255));
    else
        setPlaceholderText(defaultCue);
}

void CEditDelayed::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    timer.start();
}

void CEditDelayed::focusOutEvent(QFocusEvent* event)
{
    timer.stop();
    Notify(false);
    QLineEdit::focusOutEvent(event);
}

void CEditDelayed::OnTextChanged()
{
    UpdateClearButton();
    // A change made from outside while the box is not being typed in goes to the owner at once.
    if (timer.isActive())
        lastChange = GetTickCount64();
    else
        Notify(false);
}

void CEditDelayed::OnTimer()
{
    const uint64_t now = GetTickCount64();
    if (now - lastChange >= PAUSE_MS)
    {
        Notify(false);
        lastChange = now;
    }
}

void CEditDelayed::Notify(bool force)
{
    if (text() == lastNotified && !force)
        return;
    lastNotified = text();
    Q_EMIT FilterChanged(column, lastNotified);
}

void CEditDelayed::UpdateClearButton()
{
    if (!clearButton)
        return;
    if (text().isEmpty() && IsClearButtonShown())
    {
        clearButton->SetImage(0);
        clearButton->hide();
        Layout();
    }
    else if (!text().isEmpty() && !IsClearButtonShown())
    {
        clearButton->show();
        Layout();
    }
}

void CEditDelayed::OnClear()
{
    clear();
    Notify(false);
    UpdateClearButton();
    setFocus(Qt::MouseFocusReason);
}

QMenu* CEditDelayed::CreateColumnMenu()
{
    auto* menu = new QMenu(this);
    if (!columnSource || !columnSource->model())
        return menu;
    for (int visual = 0; visual < columnSource->count(); ++visual)
    {
        const int logical = columnSource->logicalIndex(visual);
        if (columnSource->isSectionHidden(logical) || columnSource->sectionSize(logical) <= 0 ||
            std::find(excludedColumns.begin(), excludedColumns.end(), logical) != excludedColumns.end())
            continue;
        QAction* action = menu->addAction(
            columnSource->model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString().left(255));
        action->setData(MP_FILTERCOLUMNS + logical);
        action->setCheckable(true);
        action->setChecked(logical == column);
    }
    return menu;
}

void CEditDelayed::ChooseColumn(int index)
{
    if (index < 0 || index > 50 || index == column)
        return;
    column = index;
    // An empty box only changes its cue; a filter already typed is sent again for the new column.
    if (text().isEmpty())
        ShowCueText(true);
    else
        Notify(true);
}
