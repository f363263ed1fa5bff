/*
 * Builds popup menus whose items carry command ids in their action data. Items are made by
 * MakeItem, added to the menu and then given an icon, which is loaded once per name and cached.
 * The caption is a disabled widget row that reads its title and colours from the menu whenever it
 * paints. A choice is reported by the CommandChosen signal and by TrackPopupMenu's return value,
 * with the caption's own id filtered out of both.
 */
#include "gui/controls/TitleMenu.h"
#include "gui/controls/ControlSkin.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QWidgetAction>

namespace
{
// The greyed icon: luminance only, transparency kept.
QPixmap GreyPixmap(const QPixmap& source)
{
    // In this format each pixel is a QRgb whose colours are not multiplied by alpha, so the
    // weights apply to the true colours.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb p = line[x];
            // The weights add up to 1024, so white stays 255; pure red gives 306 * 255 / 1024 =
            // 76.
            const int grey = (306 * qRed(p) + 601 * qGreen(p) + 117 * qBlue(p)) / 1024;
            line[x] = qRgba(grey, grey, grey, qAlpha(p));
        }
    }
    return QPixmap::fromImage(image);
}
} // namespace

class CTitleMenu::CTitleRow final : public QWidget
{
public:
    explicit CTitleRow(CTitleMenu& owner) : QWidget(&owner), menu(owner)
    {
        QFont bold = font();
        bold.setBold(true);
        setFont(bold);
        const QFontMetrics metrics(bold);
        const int check = style()->pixelMetric(QStyle::PM_IndicatorWidth);
        // Measured once, here, so the menu's title must be set before the row is made. The 10
        // covers the 8 pixels before the text, which paintEvent adds, and 2 behind it.
        setMinimumSize(metrics.horizontalAdvance(menu.title) + check + 10, metrics.height() + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QRect area = rect();
        if (menu.leftColour == menu.rightColour)
            painter.fillRect(area, menu.leftColour);
        else
        {
            area.adjust(0, 0, -1, -1);
            QLinearGradient gradient(area.topLeft(), area.topRight());
            gradient.setColorAt(0, menu.leftColour);
            gradient.setColorAt(1, menu.rightColour);
            // The gradient area is a pixel short at the right and bottom; this fill gives that
            // edge the left colour.
            painter.fillRect(rect(), menu.leftColour);
            painter.fillRect(area, gradient);
        }
        painter.setPen(menu.textColour);
        const int check = style()->pixelMetric(QStyle::PM_IndicatorWidth);
        painter.drawText(rect().adjusted(check + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         menu.title);
    }

private:
    CTitleMenu& menu;
};

CTitleMenu::CTitleMenu(QWidget* parent) : QMenu(parent)
{
    const QPalette palette = QApplication::palette();
    leftColour = palette.color(QPalette::Active, QPalette::Highlight);
    rightColour = leftColour.lighter(170);
    textColour = palette.color(QPalette::Active, QPalette::HighlightedText);
    connect(this, &QMenu::triggered, this,
            [this](QAction* action)
            {
                // Separators and submenu entries without data have id 0 and are not reported.
                if (const int id = CommandOf(action); id != 0 && id != TITLE_COMMAND)
                    Q_EMIT CommandChosen(id);
            });
}

CTitleMenu::~CTitleMenu() = default;

void CTitleMenu::AddMenuTitle(const QString& newTitle, bool icons)
{
    if (!newTitle.isEmpty())
    {
        title = newTitle;
        title.remove(QLatin1Char('&'));
        auto* row = new QWidgetAction(this);
        row->setDefaultWidget(new CTitleRow(*this));
        row->setData(TITLE_COMMAND);
        row->setEnabled(false);
        QList<QAction*> existing = actions();
        // The row goes before the first item, so the caption may be added after the items; with no
        // items yet, nullptr appends it.
        insertAction(existing.isEmpty() ? nullptr : existing.front(), row);
    }
    // Icons reach only items added from now on, since SetMenuBitmap checks the switch as each item
    // is added.
    if (icons)
        EnableIcons();
}

void CTitleMenu::EnableIcons()
{
    iconsEnabled = true;
    iconsByName.clear();
}

QAction* CTitleMenu::MakeItem(unsigned flags, int commandId, const QString& text)
{
    auto* action = new QAction(this);
    // A separator ignores text, id and the other flags.
    if (flags & MF_SEPARATOR)
        action->setSeparator(true);
    else
    {
        action->setText(text);
        action->setData(commandId);
        action->setEnabled(!(flags & (MF_GRAYED | MF_DISABLED)));
        // Only a checked item becomes checkable.
        if (flags & MF_CHECKED)
        {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    return action;
}

QAction* CTitleMenu::AppendMenu(unsigned flags, int commandId, const QString& text, const QString& iconName)
{
    QAction* action = MakeItem(flags, commandId, text);
    addAction(action);
    SetMenuBitmap(action, flags, iconName);
    return action;
}

QAction* CTitleMenu::InsertMenu(int position, unsigned flags, int commandId, const QString& text,
                                const QString& iconName)
{
    QAction* action = MakeItem(flags, commandId, text);
    const QList<QAction*> existing = actions();
    // The position counts the caption row and separators too, so 0 lands above a caption.
    // Positions out of range append.
    insertAction(position >= 0 && position < existing.size() ? existing[position] : nullptr, action);
    SetMenuBitmap(action, flags, iconName);
    return action;
}

QAction* CTitleMenu::AppendSubMenu(QMenu* subMenu, const QString& text, const QString& iconName)
{
    subMenu->setTitle(text);
    QAction* action = addMenu(subMenu);
    SetMenuBitmap(action, MF_STRING, iconName);
    return action;
}

void CTitleMenu::SetMenuBitmap(QAction* action, unsigned flags, const QString& iconName)
{
    // Lower case makes one cache entry serve all spellings of a name.
    const QString lowerName = iconName.toLower();
    if (!iconsEnabled || (flags & MF_SEPARATOR) || lowerName.isEmpty())
        return;
    const QIcon icon = LoadItemIcon(lowerName);
    if (!icon.isNull())
        action->setIcon(icon);
}

QIcon CTitleMenu::LoadItemIcon(const QString& lowerName)
{
    if (const auto found = iconsByName.constFind(lowerName); found != iconsByName.constEnd())
        return *found;
    const QIcon skinned = ControlSkin::LoadIcon(lowerName, 16, 16);
    // A failed load is not cached, so the next item with that name tries again.
    if (skinned.isNull())
        return {};
    const QPixmap normal = skinned.pixmap(16, 16);
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    // Supplying the disabled image explicitly makes greyed items use this grey instead of one the
    // style generates.
    icon.addPixmap(GreyPixmap(normal), QIcon::Disabled);
    iconsByName.insert(lowerName, icon);
    return icon;
}

void CTitleMenu::DestroyMenu()
{
    // Deletes the actions the menu owns, the caption row included, so pointers returned by
    // AppendMenu or InsertMenu must not be used afterwards. A submenu's entry belongs to the
    // submenu and survives.
    clear();
    title.clear();
    iconsEnabled = false;
    iconsByName.clear();
}

int CTitleMenu::TrackPopupMenu(const QPoint& globalPosition)
{
    // Blocks until the menu closes. CommandChosen has been emitted by the time it returns, so a
    // caller should act on one of the two, or the command runs twice.
    const QAction* chosen = exec(globalPosition);
    const int id = CommandOf(chosen);
    return id == TITLE_COMMAND ? 0 : id;
}

QAction* CTitleMenu::FindCommand(int commandId) const
{
    for (QAction* action : actions())
        if (!action->isSeparator() && CommandOf(action) == commandId)
            return action;
    return nullptr;
}

void CTitleMenu::SetTitleColours(const QColor& left, const QColor& right, const QColor& text)
{
    leftColour = left;
    rightColour = right;
    textColour = text;
}

QString CTitleMenu::PlainText(const QString& text)
{
    QString plain = text;
    // QMenu takes a single ampersand as a mnemonic mark and a tab as the start of the shortcut
    // column: "A&B", tab, "C" becomes "A&&B C".
    plain.replace(QLatin1Char('&'), QStringLiteral("&&"));
    for (QChar& c : plain)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return plain;
}

int CTitleMenu::CommandOf(const QAction* action)
{
    return action ? action->data().toInt() : 0;
}
