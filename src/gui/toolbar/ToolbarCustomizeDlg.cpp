/*
 * Lets the user arrange the toolbar by moving buttons between a list of available ones and a list
 * of current ones. Each list item carries its button code, and the current list read from top to
 * bottom is the new order. That order travels as text with two decimal digits per button, read
 * from the toolbar when the dialog opens and written back when it closes. Edits in the lists leave
 * the toolbar alone until then, whereas a reset acts on it at once.
 */
#include "gui/toolbar/ToolbarCustomizeDlg.h"

#include "core/text/Localisation.h"
#include "gui/toolbar/VrixToolbarCtrl.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_CUSTOMIZE_TOOLBAR = 1186;
constexpr uint32_t IDS_AVAILABLE_BUTTONS = 64404;
constexpr uint32_t IDS_CURRENT_BUTTONS = 64405;
constexpr uint32_t IDS_ADD = 64406;
constexpr uint32_t IDS_REMOVE = 64407;
constexpr uint32_t IDS_MOVE_UP = 64408;
constexpr uint32_t IDS_MOVE_DOWN = 64409;
constexpr uint32_t IDS_RESET = 64410;
constexpr uint32_t IDS_CLOSE = 64411;
constexpr uint32_t IDS_SEPARATOR = 64412;
} // namespace

CToolbarCustomizeDlg::CToolbarCustomizeDlg(CVrixToolbarCtrl& toolbarCtrl, QWidget* parent)
    : QDialog(parent), toolbar(toolbarCtrl)
{
    setObjectName(QStringLiteral("ToolbarCustomizeDlg"));
    // The dots are stripped from the caption text, as they would look out of place in a window
    // title.
    setWindowTitle(LoadResourceString(IDS_CUSTOMIZE_TOOLBAR).remove(QStringLiteral("...")));
    auto* grid = new QGridLayout(this);
    available = new QListWidget(this);
    current = new QListWidget(this);
    for (QListWidget* list : {available, current})
        list->setIconSize(QSize(16, 16));
    grid->addWidget(new QLabel(LoadResourceString(IDS_AVAILABLE_BUTTONS), this), 0, 0);
    grid->addWidget(new QLabel(LoadResourceString(IDS_CURRENT_BUTTONS), this), 0, 2);
    grid->addWidget(available, 1, 0);
    grid->addWidget(current, 1, 2);

    const auto button = [this](uint32_t text, auto action)
    {
        auto* pushButton = new QPushButton(LoadResourceString(text), this);
        // Push buttons in a QDialog are auto-default, so without this the Enter key could trigger
        // one of them.
        pushButton->setAutoDefault(false);
        connect(pushButton, &QPushButton::clicked, this, action);
        return pushButton;
    };
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(button(IDS_ADD, [this] { AddSelected(); }));
    middle->addWidget(button(IDS_REMOVE, [this] { RemoveSelected(); }));
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(button(IDS_CLOSE, [this] { accept(); }));
    right->addWidget(button(IDS_RESET, [this] { Reset(); }));
    right->addSpacing(12);
    right->addWidget(button(IDS_MOVE_UP, [this] { MoveSelected(-1); }));
    right->addWidget(button(IDS_MOVE_DOWN, [this] { MoveSelected(1); }));
    right->addStretch();
    grid->addLayout(right, 1, 3);
    connect(available, &QListWidget::itemDoubleClicked, this, [this] { AddSelected(); });
    connect(current, &QListWidget::itemDoubleClicked, this, [this] { RemoveSelected(); });
    // Needs both lists to exist, so it comes after they are created.
    FillLists(toolbar.GetOrderText());
    resize(560, 380);
}

// Inserts an entry at the given row, or at the end if the row is negative. The code must be the
// separator's or a valid index into the button table, as it is not checked here.
void CToolbarCustomizeDlg::AddItem(QListWidget& list, int code, int row)
{
    auto* item = new QListWidgetItem;
    if (code == CVrixToolbarCtrl::SEPARATOR_CODE)
        item->setText(LoadResourceString(IDS_SEPARATOR));
    else
    {
        const CVrixToolbarCtrl::SButton& entry = CVrixToolbarCtrl::BUTTON_TABLE[size_t(code)];
        // The ampersand marks a keyboard mnemonic in menu labels and would show up literally in a
        // list.
        item->setText(toolbar.GetLabel(entry.commandId).remove(QLatin1Char('&')));
        if (size_t(entry.imageIndex) < toolbar.GetImages().size())
            item->setIcon(toolbar.GetImages()[size_t(entry.imageIndex)]);
    }
    item->setData(Qt::UserRole, code);
    list.insertItem(row < 0 ? list.count() : row, item);
}

// Rebuilds both lists from an order text. For "0305" the loop reads 3 at position 0 and 5 at
// position 2, then stops; a single leftover character is ignored. Codes outside the table are
// skipped.
void CToolbarCustomizeDlg::FillLists(const QString& order)
{
    available->clear();
    current->clear();
    std::array<bool, CVrixToolbarCtrl::BUTTON_COUNT> placed{};
    for (qsizetype at = 0; at + 2 <= order.size(); at += 2)
    {
        const int code = order.mid(at, 2).toInt();
        if (code == CVrixToolbarCtrl::SEPARATOR_CODE || (code >= 0 && code < CVrixToolbarCtrl::BUTTON_COUNT))
        {
            AddItem(*current, code);
            if (code != CVrixToolbarCtrl::SEPARATOR_CODE)
                placed[size_t(code)] = true;
        }
    }
    // The separator stays on offer however many the toolbar has.
    AddItem(*available, CVrixToolbarCtrl::SEPARATOR_CODE);
    // Going through the table by index leaves the available list in ascending code order, which
    // RemoveSelected relies on.
    for (int code = 0; code < CVrixToolbarCtrl::BUTTON_COUNT; ++code)
        if (!placed[size_t(code)])
            AddItem(*available, code);
}

// Puts the chosen button in front of the current row of the toolbar list, or at the end if none is
// current. With row 2 current, the new entry takes row 2 and the old one moves to row 3.
void CToolbarCustomizeDlg::AddSelected()
{
    QListWidgetItem* item = available->currentItem();
    if (!item)
        return;
    const int code = item->data(Qt::UserRole).toInt();
    const int row = current->currentRow() < 0 ? current->count() : current->currentRow();
    AddItem(*current, code, row);
    // A button can be placed once and so leaves the available list. takeItem hands over ownership,
    // hence the delete.
    if (code != CVrixToolbarCtrl::SEPARATOR_CODE)
        delete available->takeItem(available->row(item));
    current->setCurrentRow(row);
}

void CToolbarCustomizeDlg::RemoveSelected()
{
    QListWidgetItem* item = current->currentItem();
    if (!item)
        return;
    const int code = item->data(Qt::UserRole).toInt();
    delete current->takeItem(current->row(item));
    if (code != CVrixToolbarCtrl::SEPARATOR_CODE)
    {
        // Back among the offered buttons in table order, after the separator.
        int row = 1;
        // With the separator, 2, 5 and 9 on offer, returning 7 passes 2 and 5 and stops at row 3,
        // in front of 9.
        while (row < available->count() && available->item(row)->data(Qt::UserRole).toInt() < code)
            ++row;
        AddItem(*available, code, row);
    }
}

// Moves the current entry by one place up or down, and does nothing without a current entry or at
// either end of the list.
void CToolbarCustomizeDlg::MoveSelected(int offset)
{
    const int row = current->currentRow();
    const int target = row + offset;
    if (row < 0 || target < 0 || target >= current->count())
        return;
    // The entry is taken out before it is inserted, so the target counts without it. Moving A down
    // in A, B, C leaves B, C, and inserting at 1 gives B, A, C.
    current->insertItem(target, current->takeItem(row));
    current->setCurrentRow(target);
}

// The toolbar is reset first because the lists are then filled from its new order.
void CToolbarCustomizeDlg::Reset()
{
    toolbar.OnReset();
    FillLists(toolbar.GetOrderText());
}

// Writes the format that FillLists reads. The zero padding keeps each code at two digits, so 7
// becomes "07", and a code above 99 would break the pairing.
QString CToolbarCustomizeDlg::GetOrderText() const
{
    QString order;
    for (int row = 0; row < current->count(); ++row)
        order += QStringLiteral("%1").arg(current->item(row)->data(Qt::UserRole).toInt(), 2, 10, QLatin1Char('0'));
    return order;
}

// QDialog's accept and reject both end up here, so the close button, Escape and the window frame
// share this path. An unchanged order skips the rebuild, and the change is announced only after
// the buttons are back in place.
void CToolbarCustomizeDlg::done(int result)
{
    // Any way of closing applies what the lists show, as the toolbar changed with every step.
    if (GetOrderText() != toolbar.GetOrderText())
    {
        toolbar.DeleteAllButtons();
        toolbar.AddButtonsInOrder(GetOrderText());
        toolbar.OnToolbarChange();
    }
    QDialog::done(result);
}
