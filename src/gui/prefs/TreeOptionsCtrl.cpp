/*
 * Turns a tree widget into a list of options by keeping each item's kind, state image number and
 * icon index in data roles and painting them into one composed item icon. The image number is
 * itself the option's value; there is no separate checked flag, so the setters store a new number
 * and UpdateIcon rebuilds the picture. Mouse and keyboard input goes through Activate to
 * ToggleCheck or SelectRadio. At most one edit is open at a time, held in editor and editorItem,
 * and a change of the current item commits it before another opens.
 */
#include "gui/prefs/TreeOptionsCtrl.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionButton>

namespace
{
// Data roles, used in column 0. A role that was never written reads back as 0, which is a valid
// index for an image or icon, so Insert stores -1 explicitly where there is none.
constexpr int KIND_ROLE = Qt::UserRole + 1;
constexpr int STATE_ROLE = Qt::UserRole + 2;
constexpr int ICON_ROLE = Qt::UserRole + 3;
constexpr int EDIT_ROLE = Qt::UserRole + 4;
constexpr int LABEL_ROLE = Qt::UserRole + 5;
} // namespace

CTreeOptionsCtrl::CTreeOptionsCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // Wide enough for a state image and an icon side by side: 32 by 16 pixels.
    setIconSize(QSize(2 * IMAGE_SIZE, IMAGE_SIZE));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Qt's own item editing stays off because an item's text holds label and value together, while
    // OpenEditor offers the value alone.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* /*previous*/)
            {
                // Must come before OpenEditor, which overwrites editor and editorItem; the text
                // typed into the previous item would be lost otherwise.
                CommitEditor();
                if (current && IsEditBox(current) && !current->isDisabled())
                    OpenEditor(current);
            });
}

CTreeOptionsCtrl::~CTreeOptionsCtrl() = default;

QTreeWidgetItem* CTreeOptionsCtrl::Insert(const QString& text, QTreeWidgetItem* parent, EKind kind, int image)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setData(0, KIND_ROLE, int(kind));
    item->setData(0, STATE_ROLE, image);
    item->setData(0, ICON_ROLE, -1);
    item->setText(0, text);
    UpdateIcon(item);
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertGroup(const QString& text, int iconIndex, QTreeWidgetItem* parent)
{
    QTreeWidgetItem* item = Insert(text, parent, EKind::Group, -1);
    item->setData(0, ICON_ROLE, iconIndex);
    // Insert already built the icon, but with icon index -1, so it has to be built again.
    UpdateIcon(item);
    return item;
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertCheckBox(const QString& text, QTreeWidgetItem* parent, bool checked)
{
    return Insert(text, parent, EKind::CheckBox, checked ? IMG_CHECK_ON : IMG_CHECK_OFF);
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertRadioButton(const QString& text, QTreeWidgetItem* parent, bool checked)
{
    return Insert(text, parent, EKind::RadioButton, checked ? IMG_RADIO_ON : IMG_RADIO_OFF);
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertEditItem(const QString& label, QTreeWidgetItem* parent, EEdit edit)
{
    // The text starts with an empty value, for example "Port: ". The label must not contain the
    // separator itself, since the value is taken to begin after the first one.
    QTreeWidgetItem* item = Insert(label + GetSeparator(), parent, EKind::Edit, IMG_EDIT);
    item->setData(0, EDIT_ROLE, int(edit));
    item->setData(0, LABEL_ROLE, label);
    return item;
}

int CTreeOptionsCtrl::AddImage(const QIcon& icon)
{
    images.push_back(icon);
    return int(images.size()) - 1;
}

CTreeOptionsCtrl::EKind CTreeOptionsCtrl::GetKind(const QTreeWidgetItem* item)
{
    return item ? EKind(item->data(0, KIND_ROLE).toInt()) : EKind::None;
}

CTreeOptionsCtrl::EEdit CTreeOptionsCtrl::GetEditKind(const QTreeWidgetItem* item) const
{
    return item ? EEdit(item->data(0, EDIT_ROLE).toInt()) : EEdit::Text;
}

int CTreeOptionsCtrl::GetStateImage(const QTreeWidgetItem* item) const
{
    return item ? item->data(0, STATE_ROLE).toInt() : -1;
}

void CTreeOptionsCtrl::SetStateImage(QTreeWidgetItem* item, int image)
{
    if (!item || GetStateImage(item) == image)
        return;
    item->setData(0, STATE_ROLE, image);
    UpdateIcon(item);
}

// Composes the item's icon from the state image and its own icon. The state image goes first, at x
// = 0, because StateImageRect expects it there for clicks; an icon beside it starts at x = 16, and
// an icon without a state image at 0.
void CTreeOptionsCtrl::UpdateIcon(QTreeWidgetItem* item)
{
    const int state = GetStateImage(item);
    const int iconIndex = item->data(0, ICON_ROLE).toInt();
    // Before the first CreateStateImages the vector is empty, so no state image is found and the
    // item shows none; SetStateImages updates it later.
    const bool hasState = state >= 0 && state < int(stateImages.size());
    const bool hasIcon = iconIndex >= 0 && iconIndex < int(images.size());
    if (!hasState && !hasIcon)
    {
        item->setIcon(0, QIcon());
        return;
    }
    QImage picture((hasState && hasIcon ? 2 : 1) * IMAGE_SIZE, IMAGE_SIZE, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    int x = 0;
    if (hasState)
    {
        painter.drawImage(0, 0, stateImages[size_t(state)]);
        x = IMAGE_SIZE;
    }
    if (hasIcon)
        images[size_t(iconIndex)].paint(&painter, QRect(x, 0, IMAGE_SIZE, IMAGE_SIZE));
    // Painting has to end before the picture is converted.
    painter.end();
    item->setIcon(0, QIcon(QPixmap::fromImage(picture)));
}

bool CTreeOptionsCtrl::GetCheckBox(const QTreeWidgetItem* item) const
{
    const int image = GetStateImage(item);
    return image == IMG_CHECK_ON || image == IMG_CHECK_ON_DISABLED || image == IMG_CHECK_MIXED ||
           image == IMG_CHECK_MIXED_DISABLED;
}

bool CTreeOptionsCtrl::GetCheckBoxEnable(const QTreeWidgetItem* item) const
{
    const int image = GetStateImage(item);
    return image == IMG_CHECK_OFF || image == IMG_CHECK_ON || image == IMG_CHECK_MIXED;
}

// Changes the value and keeps the enabled or disabled look. A mixed box already counts as checked,
// so checking leaves it alone; unchecking turns 8 into 0 and 9 into 4, and the mixed state is
// gone.
void CTreeOptionsCtrl::SetCheckBox(QTreeWidgetItem* item, bool checked)
{
    const bool enabled = GetCheckBoxEnable(item);
    const bool mixed = GetStateImage(item) == IMG_CHECK_MIXED || GetStateImage(item) == IMG_CHECK_MIXED_DISABLED;
    if (!checked)
        SetStateImage(item, enabled ? IMG_CHECK_OFF : IMG_CHECK_OFF_DISABLED);
    else if (!mixed)
        SetStateImage(item, enabled ? IMG_CHECK_ON : IMG_CHECK_ON_DISABLED);
}

void CTreeOptionsCtrl::SetCheckBoxEnable(QTreeWidgetItem* item, bool enable)
{
    const int image = GetStateImage(item);
    // Tested first because GetCheckBox also reports mixed images as checked; the other order would
    // turn a mixed box into a plainly checked one.
    if (image == IMG_CHECK_MIXED || image == IMG_CHECK_MIXED_DISABLED)
        SetStateImage(item, enable ? IMG_CHECK_MIXED : IMG_CHECK_MIXED_DISABLED);
    else if (GetCheckBox(item))
        SetStateImage(item, enable ? IMG_CHECK_ON : IMG_CHECK_ON_DISABLED);
    else
        SetStateImage(item, enable ? IMG_CHECK_OFF : IMG_CHECK_OFF_DISABLED);
    // The image number and the item's flag change together, since Activate asks both. The item
    // must not be null here.
    item->setDisabled(!enable);
}

bool CTreeOptionsCtrl::IsRadioSelected(const QTreeWidgetItem* item) const
{
    const int image = GetStateImage(item);
    return image == IMG_RADIO_ON || image == IMG_RADIO_ON_DISABLED;
}

bool CTreeOptionsCtrl::GetRadioButtonEnable(const QTreeWidgetItem* item) const
{
    const int image = GetStateImage(item);
    return image == IMG_RADIO_OFF || image == IMG_RADIO_ON;
}

// Keeps the selection and swaps only the look: image 3 becomes 7 when disabled and 3 again when
// enabled. The item must not be null.
void CTreeOptionsCtrl::SetRadioButtonEnable(QTreeWidgetItem* item, bool enable)
{
    const bool selected = IsRadioSelected(item);
    SetStateImage(item, selected ? (enable ? IMG_RADIO_ON : IMG_RADIO_ON_DISABLED)
                                 : (enable ? IMG_RADIO_OFF : IMG_RADIO_OFF_DISABLED));
    item->setDisabled(!enable);
}

int CTreeOptionsCtrl::GetRadioButton(const QTreeWidgetItem* group) const
{
    // The scan ends at the first child that is not a radio button, so a group's radio buttons must
    // be its first children.
    for (int i = 0; group && i < group->childCount() && IsRadioButton(group->child(i)); ++i)
        if (IsRadioSelected(group->child(i)))
            return i;
    return -1;
}

void CTreeOptionsCtrl::SelectRadio(QTreeWidgetItem* item)
{
    // A radio button at the root has no group and is left as it is.
    QTreeWidgetItem* group = item ? item->parent() : nullptr;
    if (group)
        SelectRadioByIndex(group, group->indexOfChild(item));
}

// Selects one radio button and clears the others in the same pass, which keeps at most one
// selected. With images 3, 2, 6 and index 1 the children end as 2, 3, 6. An index that matches no
// child, such as -1, clears them all.
void CTreeOptionsCtrl::SelectRadioByIndex(QTreeWidgetItem* group, int index)
{
    for (int i = 0; group && i < group->childCount() && IsRadioButton(group->child(i)); ++i)
    {
        QTreeWidgetItem* child = group->child(i);
        if (i == index)
            SetStateImage(child, IMG_RADIO_ON);
        else
            SetStateImage(child, GetRadioButtonEnable(child) ? IMG_RADIO_OFF : IMG_RADIO_OFF_DISABLED);
    }
}

// Direct check box children take the item's new value instead of flipping their own: an unchecked
// item with one checked and one unchecked child ends with all three checked. Deeper levels are not
// touched. A mixed item counts as checked, so toggling unchecks it.
void CTreeOptionsCtrl::ToggleCheck(QTreeWidgetItem* item, bool currentlyChecked)
{
    SetCheckBox(item, !currentlyChecked);
    for (int i = 0; i < item->childCount(); ++i)
        if (IsCheckBox(item->child(i)))
            SetCheckBox(item->child(i), !currentlyChecked);
}

QString CTreeOptionsCtrl::GetEditText(const QTreeWidgetItem* item) const
{
    // While the edit is open the item's text still holds the old value, so the edit is asked
    // first.
    if (item && item == editorItem && editor)
        return editor->text();
    if (!item)
        return {};
    const QString text = item->text(0);
    // In "Port: 80" the separator is at 4 and two characters long, so the value starts at 6. Only
    // the first separator counts; a value may contain further ones.
    const int separator = text.indexOf(GetSeparator());
    return separator < 0 ? QString() : text.mid(separator + GetSeparator().size());
}

void CTreeOptionsCtrl::SetEditText(QTreeWidgetItem* item, const QString& value)
{
    if (!item)
        return;
    QString text = item->text(0);
    const int separator = text.indexOf(GetSeparator());
    const QString label = separator < 0 ? text : text.left(separator);
    item->setText(0, label + GetSeparator() + value);
    if (item == editorItem && editor)
    {
        // An open edit follows the new value, with its signals blocked so that a listener does not
        // take it for a change by the user.
        const QSignalBlocker quiet(editor.data());
        editor->setText(value);
    }
}

// The edit is created without a parent; OpenEditor's layout hands it to the holder.
QLineEdit* CTreeOptionsCtrl::CreateEditor(QTreeWidgetItem* item)
{
    auto* edit = new QLineEdit;
    // The pattern also accepts empty text and sets no limit on length, so a reader of the value
    // has to handle both.
    if (GetEditKind(item) == EEdit::Digits)
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

void CTreeOptionsCtrl::OpenEditor(QTreeWidgetItem* item)
{
    // The label stays visible through the holder; the edit covers the value part.
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString text = item->text(0);
    const int separator = text.indexOf(GetSeparator());
    const QString prefix = separator < 0 ? text + GetSeparator() : text.left(separator + GetSeparator().size());
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // Moves the edit past icon, label and separator. With a margin of 3, a 16 pixel icon and a
    // prefix 30 pixels wide the space is 6 + 16 + 30 + 4 = 56.
    layout->addSpacing(margin * 2 + item->icon(0).actualSize(iconSize()).width() +
                       fontMetrics().horizontalAdvance(prefix) + 4);
    QLineEdit* edit = CreateEditor(item);
    edit->setText(GetEditText(item));
    edit->setFrame(false);
    layout->addWidget(edit, 1);
    editor = edit;
    editorItem = item;
    connect(edit, &QLineEdit::textEdited, this, [this, item] { OnEditChanged(item); });
    connect(edit, &QLineEdit::returnPressed, this, &CTreeOptionsCtrl::CommitEditor);
    // The tree owns the holder from here on, and with it the edit.
    setItemWidget(item, 0, holder);
    edit->setFocus();
}

void CTreeOptionsCtrl::CommitEditor()
{
    // The editor pointer turns null by itself when the widget is destroyed. The item pointer
    // cannot do that, so it is then cleared without being used.
    if (!editor || !editorItem)
    {
        editorItem = nullptr;
        return;
    }
    QTreeWidgetItem* item = editorItem;
    const QString value = editor->text();
    // Both are cleared before the item is written, so SetEditText changes the item alone, not the
    // closing edit, and a nested call returns at once.
    editorItem = nullptr;
    editor = nullptr;
    SetEditText(item, value);
    removeItemWidget(item, 0);
}

QRect CTreeOptionsCtrl::StateImageRect(const QTreeWidgetItem* item) const
{
    const QRect row = visualItemRect(item);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // Centred in the row: with the row's left at 20, top at 40, height 20 and a margin of 3, the
    // image lies at (23, 42). The margin is computed as in OpenEditor; keep the two in step.
    return QRect(row.left() + margin, row.top() + (row.height() - IMAGE_SIZE) / 2, IMAGE_SIZE, IMAGE_SIZE);
}

void CTreeOptionsCtrl::Activate(QTreeWidgetItem* item)
{
    if (!item || item->isDisabled())
        return;
    if (IsCheckBox(item) && GetCheckBoxEnable(item))
        ToggleCheck(item, GetCheckBox(item));
    else if (IsRadioButton(item) && GetRadioButtonEnable(item))
        SelectRadio(item);
}

void CTreeOptionsCtrl::mousePressEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    // The base class goes first, so the current item has changed, and an edit was committed or
    // opened, before the option itself changes.
    QTreeWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !item)
        return;
    // Two extra pixels on each side make the target 20 by 20 instead of 16 by 16.
    if (!toggleOverIconOnly || StateImageRect(item).adjusted(-2, -2, 2, 2).contains(event->position().toPoint()))
        Activate(item);
}

void CTreeOptionsCtrl::keyPressEvent(QKeyEvent* event)
{
    // Space is consumed for every current item except an edit item, even for a group, where
    // Activate does nothing.
    if (event->key() == Qt::Key_Space && currentItem() && !IsEditBox(currentItem()))
    {
        Activate(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void CTreeOptionsCtrl::SetStateImages(std::vector<QImage> drawn)
{
    stateImages = std::move(drawn);
    stateImagesMade = true;
    // Each item's icon holds a painted copy of its state image, so new images show only after
    // every icon is rebuilt.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        UpdateIcon(*it);
}

// Draws one tile per EImage value, in the order of the enum, because the position in the vector is
// the image number. IMG_EMPTY matches no branch and stays plain background.
bool CTreeOptionsCtrl::CreateStateImages()
{
    std::vector<QImage> drawn;
    const QColor window = palette().color(QPalette::Base);
    for (int index = 0; index < IMAGE_COUNT; ++index)
    {
        QImage tile(IMAGE_SIZE, IMAGE_SIZE, QImage::Format_ARGB32_Premultiplied);
        tile.fill(window);
        QPainter painter(&tile);
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = QRect(1, 1, 13, 13);
        // Discards the tree's own focus, hover and enabled state that initFrom copied, which would
        // otherwise show in each tile.
        option.state = QStyle::State_None;
        const bool radio = index == IMG_RADIO_OFF || index == IMG_RADIO_ON || index == IMG_RADIO_OFF_DISABLED ||
                           index == IMG_RADIO_ON_DISABLED;
        // Covers images 4 to 7 only. The disabled mixed box, 9, lies outside that range and is
        // therefore excluded by name below: 8 gets State_Enabled with State_NoChange, 9 gets
        // State_NoChange alone.
        const bool disabled = index >= IMG_CHECK_OFF_DISABLED && index <= IMG_RADIO_ON_DISABLED;
        if (index <= IMG_CHECK_MIXED_DISABLED)
        {
            if (!disabled && index != IMG_CHECK_MIXED_DISABLED)
                option.state |= QStyle::State_Enabled;
            if (index == IMG_CHECK_MIXED || index == IMG_CHECK_MIXED_DISABLED)
                option.state |= QStyle::State_NoChange;
            else if (index == IMG_CHECK_ON || index == IMG_RADIO_ON || index == IMG_CHECK_ON_DISABLED ||
                     index == IMG_RADIO_ON_DISABLED)
                option.state |= QStyle::State_On;
            else
                option.state |= QStyle::State_Off;
            // The colours must follow the tile's state, not that of the tree.
            option.palette.setCurrentColorGroup((option.state & QStyle::State_Enabled) ? QPalette::Active
                                                                                       : QPalette::Disabled);
            style()->drawPrimitive(radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &option,
                                   &painter, this);
        }
        else if (index == IMG_EDIT)
        {
            // An etched frame with the letter I.
            const QRect frame(0, 1, 16, 14);
            painter.setPen(palette().color(QPalette::Mid));
            painter.drawRect(frame.adjusted(0, 0, -1, -1));
            painter.setPen(palette().color(QPalette::Light));
            // The light frame sits one pixel right of and below the dark one, which gives the
            // etched look; its right edge at x = 16 falls outside the tile.
            painter.drawRect(frame.adjusted(1, 1, 0, 0));
            QFont courier(QStringLiteral("Courier"));
            courier.setPixelSize(11);
            painter.setFont(courier);
            painter.setPen(palette().color(QPalette::Text));
            painter.drawText(frame, Qt::AlignCenter, QStringLiteral("I"));
        }
        else if (index == IMG_COMBO)
        {
            option.state = QStyle::State_Enabled;
            // The panel comes first, as the arrow is drawn on top of it.
            style()->drawPrimitive(QStyle::PE_PanelButtonTool, &option, &painter, this);
            style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter, this);
        }
        painter.end();
        drawn.push_back(tile);
    }
    // A style that draws the third state like the checked one: the classic greyed check.
    for (const int mixed : {int(IMG_CHECK_MIXED), int(IMG_CHECK_MIXED_DISABLED)})
        if (drawn[size_t(mixed)] == drawn[size_t(mixed == IMG_CHECK_MIXED ? IMG_CHECK_ON : IMG_CHECK_ON_DISABLED)])
        {
            QImage tile(IMAGE_SIZE, IMAGE_SIZE, QImage::Format_ARGB32_Premultiplied);
            tile.fill(window);
            QPainter painter(&tile);
            // Fades the check towards the background: a black stroke on a white base comes out at
            // about 0.55 * 255 = 140, so mixed differs from checked.
            painter.setOpacity(0.45);
            painter.drawImage(0, 0, drawn[size_t(mixed)]);
            painter.end();
            drawn[size_t(mixed)] = tile;
        }
    SetStateImages(std::move(drawn));
    return true;
}

void CTreeOptionsCtrl::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    // The tiles have the style and palette colours painted in, so a change of either needs new
    // ones. Before the first drawing there is nothing to renew; showEvent takes care of that.
    if (stateImagesMade && (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange))
        CreateStateImages();
}

void CTreeOptionsCtrl::showEvent(QShowEvent* event)
{
    // Each showing draws them in the style of the moment.
    CreateStateImages();
    QTreeWidget::showEvent(event);
}
