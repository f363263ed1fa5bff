#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class CHTRichEditCtrl;
class QSplitter;

// A nick of one channel: its name without prefixes, the prefix symbols it holds in the server's order, and the
// index of its first symbol (-1 without).
struct Nick
{
    QString name;
    QString modes;
    int level = -1;
};

// One tab of the IRC window.
struct Channel
{
    enum EType : int
    {
        Status = 1,
        ChannelList = 2,
        ChannelTab = 4,
        Private = 5,
    };
    QString name;
    QString title;
    EType type = Status;
    std::vector<std::unique_ptr<Nick>> nicks;
    QStringList history;
    int historyPosition = 0;
    // The panes live in the window's pane stack; the pane widget is null for the channel-list tab.
    QSplitter* pane = nullptr;
    CHTRichEditCtrl* topic = nullptr;
    CHTRichEditCtrl* log = nullptr;
};

// A row of the server's channel list.
struct ChannelName
{
    QString name;
    uint32_t users = 0;
    QString topic;
};

// The nick list's order: nicks with a rank first, higher ranks first whatever the direction; equal ranks by name,
// ignoring case, reversed when descending.
int CompareNicks(const Nick& a, const Nick& b, bool descending);
