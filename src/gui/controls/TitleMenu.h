#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QString>

class QAction;

// The popup menu of every context and drop-down menu: an optional caption row on a colour gradient at its top and
// a 16 x 16 skin icon beside each item. Commands are ids; the chosen one comes back from TrackPopupMenu and
// through CommandChosen.
class CTitleMenu final : public QMenu
{
    Q_OBJECT

public:
    static constexpr int TITLE_COMMAND = 0xFFFE;
    // Item flags, the usual menu bits.
    static constexpr unsigned MF_STRING = 0x0;
    static constexpr unsigned MF_GRAYED = 0x1;
    static constexpr unsigned MF_DISABLED = 0x2;
    static constexpr unsigned MF_CHECKED = 0x8;
    static constexpr unsigned MF_SEPARATOR = 0x800;

    explicit CTitleMenu(QWidget* parent = nullptr);
    ~CTitleMenu() override;

    // The caption row; an empty title adds none. Ampersands are dropped, as a caption has no mnemonic.
    void AddMenuTitle(const QString& title, bool icons = false);
    void EnableIcons();
    bool AreIconsEnabled() const { return iconsEnabled; }

    QAction* AppendMenu(unsigned flags, int commandId = 0, const QString& text = {}, const QString& iconName = {});
    QAction* InsertMenu(int position, unsigned flags, int commandId = 0, const QString& text = {},
                        const QString& iconName = {});
    // A submenu entry; the submenu stays owned by the caller (usually another CTitleMenu of the same scope).
    QAction* AppendSubMenu(QMenu* subMenu, const QString& text, const QString& iconName = {});
    // Empties the menu and its icons; icons must be enabled again before the next use.
    void DestroyMenu();

    // Shows the menu at the global position and returns the chosen command, 0 for none.
    int TrackPopupMenu(const QPoint& globalPosition);
    QAction* FindCommand(int commandId) const;

    const QString& GetTitle() const { return title; }
    void SetTitleColours(const QColor& left, const QColor& right, const QColor& text);
    // Texts from peers and servers: their ampersands stay ampersands.
    static QString PlainText(const QString& text);
    static int CommandOf(const QAction* action);

Q_SIGNALS:
    void CommandChosen(int commandId);

private:
    class CTitleRow;

    void SetMenuBitmap(QAction* action, unsigned flags, const QString& iconName);
    QIcon LoadItemIcon(const QString& lowerName);
    QAction* MakeItem(unsigned flags, int commandId, const QString& text);

    QString title;
    QColor leftColour;
    QColor rightColour;
    QColor textColour;
    bool iconsEnabled = false;
    // One image per icon name, whatever its case.
    QHash<QString, QIcon> iconsByName;
};
