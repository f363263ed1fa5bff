/*
 * Declares a list control that owns its channel records while its model refers to them by address,
 * and that acts on one menu command, MP_JOIN.
 */
#pragma once

#include "gui/controls/VrixListCtrl.h"
#include "gui/irc/IrcRecords.h"

class CIrcWnd;
class CIrcChannelListModel;

// The server's channel list: name, users and topic, filtered by a least user count; joins the chosen channels.
class CIrcChannelListCtrl final : public CVrixListCtrl
{
    Q_OBJECT

public:
    static constexpr int MP_JOIN = 10240;
    // Added to a column index to ask for descending order, so column indexes have to stay below
    // 10.
    static constexpr int DESCENDING = 10;

    explicit CIrcChannelListCtrl(CIrcWnd& window, QWidget* parent = nullptr);
    ~CIrcChannelListCtrl() override;

    void Init();
    void ApplyLanguage();
    void ResetList(bool keepRows = false);
    bool AddChannel(const QString& name, const QString& users, const QString& topic);
    void JoinChannels();
    void SortByColumn(int column);
    int GetChannelCount() const { return int(channels.size()); }
    bool OnCommand(int commandId) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CIrcWnd& window;
    CIrcChannelListModel* rows;
    // Owns the records the rows point to.
    std::vector<std::unique_ptr<ChannelName>> channels;
};
