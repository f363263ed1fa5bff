#pragma once

#include "gui/controls/CollationKeyCache.h"
#include "gui/controls/ListCtrlItemWalk.h"
#include "gui/controls/VrixListCtrl.h"

#include <QIcon>
#include <QString>

#include <functional>
#include <vector>

class CTitleMenu;
class CUpDownClient;
class QPainter;

// What the transfer window's client lists share: a row per client (the logic's object, never owned), cell texts
// and order from the list, the client icons, the "Clients" menu and its commands, the column-click order with the
// sort history and the count text above the list. Each list gives its columns, texts and compares.
// The marks drawn over a peer's icon for its identification and an obfuscated connection, loaded with a list's
// icon set and painted by every list that shows peers.
class CClientOverlayIcons
{
public:
    void Load();
    // Draws the peer's overlay (if any) over the 16x16 icon placed at left, top.
    void Paint(QPainter* painter, int left, int top, const CUpDownClient& client) const;

private:
    std::vector<QIcon> overlays;
};

class CUpDownClientListCtrl : public CVrixListCtrl, public CListCtrlItemWalk
{
    Q_OBJECT

public:
    struct SColumn
    {
        uint32_t caption;
        Qt::Alignment alignment;
        int width;
        bool startsDescending;
        // The longest usual value of the column, which its first width shows uncut; none for free texts.
        const char* usualValue = nullptr;
    };
    // The lower-list codes of the transfer window.
    enum EListCode : int
    {
        LIST_DOWNLOAD_CLIENTS = 0,
        LIST_UPLOADS = 1,
        LIST_WAITING_QUEUE = 2,
        LIST_KNOWN_CLIENTS = 3,
    };

    CUpDownClientListCtrl(int listCode, QWidget* parent = nullptr);
    ~CUpDownClientListCtrl() override;

    // Columns, captions, the stored layout and its sort order.
    void Init(const QString& layout, const QString& skinPrefix, std::vector<SColumn> table);
    void Localize();
    int GetListCode() const { return listCode; }

    // Called by the logic; nothing once the program is closing.
    void AddClient(CUpDownClient& client);
    void RemoveClient(CUpDownClient& client);
    // Repaints the client's row while the list is on screen.
    void RefreshClient(CUpDownClient& client);
    void RemoveAllClients();
    void ShowClientDetailsAtCursor();
    int GetClientCount() const { return GetListModel()->GetRowCount(); }
    CUpDownClient* GetClientAt(int row) const { return static_cast<CUpDownClient*>(GetItemParam(row)); }
    CUpDownClient* GetSelectedClient() const;

    // Where the count above the list is refreshed, and where the details and chat open; empty does nothing.
    std::function<void(int listCode, int count)> onCountChanged;
    std::function<void(CUpDownClient&)> onOpenDetails;

    virtual QString FillCellText(const CUpDownClient& client, int column) const = 0;
    // Ascending order of two clients on one column; never "larger whatever the other has".
    virtual int CompareClients(const CUpDownClient& a, const CUpDownClient& b, int column) const = 0;
    int CompareRows(const CUpDownClient& a, const CUpDownClient& b, int key) const;
    // User names in the locale's order; clients without one are equal to each other and after any name.
    int CompareUserNames(const CUpDownClient& a, const CUpDownClient& b) const;
    void OnColumnClick(int column);
    // The icon index of the shared set (0..14) and its overlay (0..3).
    static int ClientIconIndex(const CUpDownClient& client, bool creditsNeeded);
    static int ClientOverlay(const CUpDownClient& client);
    // The skin names of the list's icons, and the index of a client's icon among them.
    virtual const std::vector<const char*>& GetIconNames() const;
    virtual int GetIconIndex(const CUpDownClient& client) const;

    CTitleMenu* BuildClientMenu();
    bool OnCommand(int commandId) override;

protected:
    // Rows drawn in the grey-text colour.
    virtual bool IsRowGreyed(const CUpDownClient&) const { return false; }
    // The column drawn as a bar, -1 for none.
    virtual int GetBarColumn() const { return -1; }
    virtual void PaintBar(QPainter&, const QRect&, const CUpDownClient&) const {}
    virtual bool HasCreditsIcon() const { return false; }
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class CUpDownClientListDelegate;
    friend class CClientOverlayIcons;
    void ReportCount();
    // The image list again from the active skin: the painter takes every row's icon from it.
    void SetAllIcons();
    const QIcon& GetClientIcon(const CUpDownClient& client) const;

    int listCode;
    std::vector<SColumn> columns;
    std::vector<QIcon> icons;
    CClientOverlayIcons overlays;
    mutable CCollationKeyCache userNameKeys;
};

// Two texts of optional values in the locale's order: missing ones are equal to each other and after any text.
int CompareOptionalNames(const QString* a, const QString* b);
