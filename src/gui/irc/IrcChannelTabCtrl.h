#pragma once

#include "gui/controls/ClosableTabCtrl.h"
#include "gui/irc/IrcRecords.h"

#include <array>

class CIrcWnd;
class QStackedWidget;

// The tab row of the IRC window: the status tab, the channel-list tab, one tab per channel and per private
// conversation. It owns every tab's record with its panes, nicks and input history, shows the chosen tab's panes,
// marks tabs with unread lines and turns typed lines into IRC commands.
class CIrcChannelTabCtrl final : public CClosableTabCtrl
{
    Q_OBJECT

public:
    CIrcChannelTabCtrl(CIrcWnd& window, QStackedWidget& panes, QWidget* parent = nullptr);
    ~CIrcChannelTabCtrl() override;

    void Init();
    void ApplyLanguage();
    Channel* CreateChannelTab(const QString& name, Channel::EType type);
    Channel* FindChannelByName(const QString& name) const;
    void CloseChannelTab(const QString& name);
    // A missing record means the status tab.
    void MarkTabPending(Channel* channel, bool pending);
    void SelectTab(int index);
    void SelectChannel(const Channel* channel);
    int GetTabIndex(const Channel* channel) const;
    void SetSmileyUseAll(bool on);
    void ScrollHistory(bool down);
    void ProcessInput(const QString& text);
    void SetChannelModes(const QString& a, const QString& b, const QString& c, const QString& d);
    const QString& GetChannelModes(int group) const { return channelModes[size_t(group)]; }

    Channel* GetCurrentChannel() const { return currentChannel; }
    Channel* GetStatusChannel() const { return statusChannel; }
    Channel* GetChannelListChannel() const { return channelListChannel; }
    const std::vector<std::unique_ptr<Channel>>& GetChannels() const { return channels; }
    Channel* ChannelAt(int index) const;
    bool IsTabLocked(int index) const;

private:
    void OnSelectionChanged(int index);
    void SetTabTitle(int index, const QString& text);
    void Echo(const QString& text);

    CIrcWnd& window;
    QStackedWidget& paneStack;
    std::vector<std::unique_ptr<Channel>> channels;
    Channel* currentChannel = nullptr;
    Channel* statusChannel = nullptr;
    Channel* channelListChannel = nullptr;
    std::array<QString, 4> channelModes;
    bool closing = false;
};
