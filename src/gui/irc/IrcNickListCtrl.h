#pragma once

#include "gui/controls/VrixListCtrl.h"
#include "gui/irc/IrcRecords.h"

class CIrcWnd;
class CIrcNickListModel;

// The nicks of the shown channel with their mode symbols, and the nick menu; it also keeps every channel's nicks
// up to date as the server reports joins, parts, quits, renames and mode changes.
class CIrcNickListCtrl final : public CVrixListCtrl
{
    Q_OBJECT

public:
    enum : int
    {
        MP_PRIVATEMESSAGE = 10242,
        MP_ADDFRIEND = 10243,
        MP_SENDLINK = 10244,
        MP_KICK = 10246,
        MP_BAN = 10247,
        MP_SLAP = 10249,
    };
    static constexpr int DESCENDING = 10;

    explicit CIrcNickListCtrl(CIrcWnd& window, QWidget* parent = nullptr);

    void Init();
    void ApplyLanguage() { ShowNickCount(); }
    void SetPrefixes(const QString& letters, const QString& symbols);
    const QString& GetPrefixLetters() const { return prefixLetters; }
    const QString& GetPrefixSymbols() const { return prefixSymbols; }

    Nick* AddNick(const QString& channel, const QString& text);
    bool DropNick(const QString& channel, const QString& nick);
    bool RenameNick(const QString& oldNick, const QString& newNick);
    void RemoveNickEverywhere(const QString& nick, const QString& reason);
    bool ApplyNickModeChange(const QString& channel, const QString& nick, const QString& signAndLetter);
    Nick* FindNick(const QString& channel, const QString& nick) const;
    void DeleteAllNicks(Channel& channel);
    void RefreshNickList(const Channel* channel);
    void ShowNickCount();
    const Nick* GetSelectedNick() const;
    void SortByColumn(int column);
    bool OnCommand(int commandId) override;
    // The nick menu as it would open now; the caller owns it.
    class CTitleMenu* CreateNickMenu();

Q_SIGNALS:
    void CaptionChanged(const QString& caption);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Channel* ShownChannel() const;
    void UpdateRow(const Nick& nick);

    CIrcWnd& window;
    CIrcNickListModel* rows;
    QString prefixLetters;
    QString prefixSymbols;
};
