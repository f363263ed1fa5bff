#pragma once

#include <QString>

#include <cstdint>

// What the IRC client tells its window: every received line ends in one of these calls. The defaults do nothing,
// so that the client runs (and is tested) without a window; the IRC window implements them all.
class CIrcWindowLink
{
public:
    virtual ~CIrcWindowLink() = default;

    // A line of the status tab; codes from 400 up are errors, also shown in the shown tab.
    virtual void AddStatusLine(const QString& /*text*/, bool /*highlight*/, int /*replyCode*/) {}
    // An already formatted status line, marked pending.
    virtual void AddStatusFormatted(const QString& text) { AddStatusLine(text, true, 0); }
    virtual void SetConnectedState(bool /*connected*/) {}
    virtual void SetLoggedIn(bool /*loggedIn*/) {}
    virtual void SetChannelTopic(const QString& /*channel*/, const QString& /*topic*/) {}
    // A spoken line in the channel or private tab of the target, made when missing.
    virtual void AddChannelMessage(const QString& /*target*/, const QString& /*nick*/, const QString& /*text*/) {}
    // An already formatted information line; nothing for an empty channel name.
    virtual void AddChannelInfo(const QString& /*channel*/, const QString& /*text*/) {}
    virtual void AddNoticeLine(const QString& /*target*/, const QString& /*source*/, const QString& /*text*/) {}
    virtual void ApplyModeChange(const QString& /*channel*/, const QString& /*nick*/, const QString& /*modes*/,
                                 const QString& /*parameters*/)
    {
    }
    // The PREFIX item of reply 005: mode letters and their symbols, in rank order.
    virtual void SetNickPrefixes(const QString& /*letters*/, const QString& /*symbols*/) {}
    // The CHANMODES item of reply 005: the four classes A to D.
    virtual void SetChannelModes(const QString& /*a*/, const QString& /*b*/, const QString& /*c*/, const QString& /*d*/)
    {
    }
    // Hidden while a names reply fills the nick list, shown when it ends.
    virtual void SetNickListVisible(bool /*visible*/) {}
    virtual void AddNick(const QString& /*channel*/, const QString& /*nick*/) {}
    virtual bool DropNick(const QString& /*channel*/, const QString& /*nick*/) { return false; }
    // True when some list held the old nick.
    virtual bool RenameNick(const QString& /*oldNick*/, const QString& /*newNick*/) { return false; }
    virtual void RemoveNickEverywhere(const QString& /*nick*/, const QString& /*message*/) {}
    virtual void CloseChannelTab(const QString& /*channel*/) {}
    virtual void ResetChannelList() {}
    virtual void MarkChannelListPending() {}
    // False when the user filter keeps the channel out.
    virtual bool AddChannel(const QString& /*name*/, const QString& /*users*/, const QString& /*topic*/)
    {
        return false;
    }
    // Plays a sound file of the IRC sound folder; the path is checked by the caller.
    virtual void PlaySoundFile(const QString& /*path*/) {}
};
