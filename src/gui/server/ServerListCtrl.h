#pragma once

#include "gui/controls/VrixListCtrl.h"
#include "servers/catalog/ServerListView.h"

#include <QString>

#include <functional>
#include <vector>

class CServer;
class CServerListModel;
class CTitleMenu;
class CToolTipCtrlX;

// The server window's report of the catalog: one row per server, kept in step by the catalog through
// IServerListView, with the menu and keys to connect, set priorities, keep servers in the static list, copy and
// paste their links and remove them.
class CServerListCtrl final : public CVrixListCtrl, public IServerListView
{
    Q_OBJECT

public:
    enum ECommand : int
    {
        MP_PRIOLOW = 10301,
        MP_PRIONORMAL = 10302,
        MP_PRIOHIGH = 10303,
        MP_GETED2KLINK = 10305,
        MP_CONNECTTO = 10311,
        MP_REMOVE_SERVER = 10312,
        MP_REMOVEALL = 10313,
        MP_ADDTOSTATIC = 10316,
        MP_REMOVEFROMSTATIC = 10318,
        MP_FIND = 10333,
    };

    explicit CServerListCtrl(QWidget* parent = nullptr);
    ~CServerListCtrl() override;

    bool Init();
    void Localize();
    void SetAllIcons();

    // IServerListView
    void ServerAdded(const CServer& server, bool atTail) override;
    void ServerRemoved(const CServer& server) override;
    void RefreshServer(const CServer& server) override;
    std::vector<const CServer*> GetRowOrder() const override;

    bool AddServer(std::unique_ptr<CServer>& server, bool randomPosition);
    void RemoveServer(CServer* server);
    void RemoveDeadServers();
    void RemoveFilteredServers();
    bool AddServerMetToList(const QString& path);
    void ShowServerCount();
    bool AddToStaticList(CServer* server);
    bool RemoveFromStaticList(CServer* server);
    QString GetSelectedLinks() const;

    CServerListModel& GetServerModel() const { return *serverModel; }
    std::vector<CServer*> GetSelectedServers() const;
    // The multiple selection's summary, or empty for the plain tip of the row.
    QString GetSelectionTip(int row) const;
    // The menu as it opens now; the caller owns it.
    CTitleMenu* CreateContextMenu();
    // Sorts as a click on the column's header does.
    void SortByColumnClick(int column);

    // Where the count goes ("Servers (n)"), and where "Paste eD2K Links" goes.
    void SetCountLabelSink(std::function<void(const QString&)> sink) { countLabelSink = std::move(sink); }
    void SetPasteHandler(std::function<void()> handler) { pasteHandler = std::move(handler); }

protected:
    bool OnCommand(int commandId) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ConnectToSelection();
    void RemoveSelected();
    void SetSelectedPriority(uint32_t priority);
    void SortByKey(int key);
    void RefreshConnectionState();

    CServerListModel* serverModel = nullptr;
    CToolTipCtrlX* tooltip = nullptr;
    std::function<void(const QString&)> countLabelSink;
    std::function<void()> pasteHandler;
};
