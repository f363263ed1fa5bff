/*
 * Drives the chat page against live peers: raw sockets on loopback addresses, a closed port, a
 * scripted listener and the real program in a second process. ChatWndTest starts the listen
 * socket, services and dialog, creates the page on first use and offers helpers that greet, send
 * and wait for the resulting session. FriendListTest builds on it with stored friends and a reader
 * for the friends file. Messages cross real sockets, so tests wait for a condition before they
 * check the outcome. The clock is frozen, which makes the time stamps in the logs predictable.
 */
#include "../../peers/client/ClientFixture.h"
#include "../../peers/sockets/LoopbackListener.h"
#include "../../peers/sockets/RawPeer.h"
#include "LogCapture.h"
#include "LoopbackCapture.h"
#include "integration/OvrixProcess.h"
#include "integration/XDisplay.h"
#include "TestBytes.h"
#include "TestServices.h"
#include "TestWait.h"
#include "app/OvrixDlg.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "gui/chat/ChatSelector.h"
#include "gui/chat/ChatWnd.h"
#include "gui/chat/FriendListCtrl.h"
#include "gui/chat/FriendListModel.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/controls/SplitterControl.h"
#include "gui/controls/TitleMenu.h"
#include "gui/details/ClientDetailDialog.h"
#include "gui/dialogs/AddFriend.h"
#include "gui/frame/MainDialogWindow.h"
#include "peers/chat/ChatCaptcha.h"
#include "peers/chat/ChatSessions.h"
#include "core/io/SafeMemFile.h"
#include "peers/client/UpDownClient.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"
#include "peers/list/ClientList.h"
#include "platform/Clock.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace
{
// Sent ahead of the opcode to say which set it belongs to: hello and message go out under ED2K,
// the two captcha opcodes under EXT. The capture filters further down spell the same 0xe3 and 0x4e
// as text.
constexpr uint8_t ED2K = 0xE3;
constexpr uint8_t OP_HELLO = 0x01;
constexpr uint8_t OP_HELLOANSWER = 0x4C;
constexpr uint8_t OP_MESSAGE = 0x4E;
constexpr uint8_t EXT = 0xC5;
constexpr uint8_t OP_CHATCAPTCHAREQ = 0xA5;
constexpr uint8_t OP_CHATCAPTCHARES = 0xA6;

constexpr time_t FROZEN_TIME = 1700000000;

QString Stamp()
{
    // Rendered in local time, so the expected stamp follows the time zone of the machine just as
    // the log does.
    return QDateTime::fromSecsSinceEpoch(FROZEN_TIME).toString(QStringLiteral("[HH:mm] "));
}

QByteArray MessagePayload(const QByteArray& utf8)
{
    // The 16-bit length counts UTF-8 bytes, not characters: hi gives 2 and two bytes, while an
    // accented letter alone counts as two.
    return CFixtureBytes().U16(uint16_t(utf8.size())).Raw(utf8).data;
}

QString MessageText(const CRawPeer::SPacket& packet)
{
    // Skips the two length bytes and takes the rest as text; a payload with bytes behind the
    // message would show them here.
    return QString::fromUtf8(packet.payload.mid(2));
}

QByteArray SourceAddress(uint16_t port)
{
    // Spreads the port over the last two octets, so each port gets a loopback address of its own:
    // 40101 is 156 * 256 + 165 and becomes 127.0.156.165.
    return QByteArray("127.0.") + QByteArray::number(port >> 8) + '.' + QByteArray::number(port & 0xFF);
}

uint32_t SourceIP(uint16_t port)
{
    // The same address as SourceAddress builds, as a number with the first octet in the lowest
    // byte: port 40101 gives 0xA59C007F. The two must stay in step, because Ours() finds a peer by
    // this value.
    return 0x7Fu | (uint32_t(port >> 8) << 16) | (uint32_t(port & 0xFF) << 24);
}

// The main window as far as the chat page reaches it: which page it shows and the pop-ups it was asked for.
class CRecordingWindow final : public IMainWindow
{
public:
    void ActivateChildWindow(int id) override { activated.push_back(id); }
    int ShowPreferencesPage(int page) override
    {
        preferencePages.push_back(page);
        return 0;
    }
    bool ShowNotifier(int kind, const QString& text, const QString&) override
    {
        // The third argument is dropped, so tests see the kind and text of a pop-up only.
        popups.emplace_back(kind, text);
        return true;
    }
    std::vector<int> activated;
    std::vector<int> preferencePages;
    std::vector<std::pair<int, QString>> popups;
};

// Our program's side: the listen socket with the client list, the friends of a folder of the test's own, the main
// dialog with a recording window, and the chat page on screen.
class ChatWndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        CPreferenceStore::SetDefaults();
        thePrefs.SetValue(EPref::Nick, QStringLiteral("me"));
        thePrefs.SetValue(EPref::NotifyOnChat, 1);
        // Strangers' first words would otherwise wait for a captcha.
        thePrefs.SetValue(EPref::AdvancedSpamFilter, 0);
        thePrefs.SetValue(EPref::MessageUseCaptchas, 0);
        thePrefs.SetValue(EPref::Verbose, 1);
        // The freeze comes before any message is handled, so the log lines carry the time that
        // Stamp() renders.
        CClock::Freeze(1000000, FROZEN_TIME);
        ASSERT_TRUE(listen.Start(CLoopbackListener::Program | CLoopbackListener::InApplication));
        // The friend list works in the temporary folder, which is where StoredFriends() later
        // looks for its file.
        services.Make(&CServiceRegistry::friendlist, config.path());
        dialog.SetWindow(&window);
        services.SetMainDialog(&dialog);
        // The dialog's pop-ups wait for the end of its start-up.
        dialog.FinishStartup();
    }
    void TearDown() override
    {
        // The page goes first, while the dialog, services and clients it was working with still
        // exist. The peers then hang up before the listen socket stops, and the services come down
        // after both.
        chat.reset();
        peers.clear();
        listen.Stop();
        services.TakeDown();
        // window is declared after dialog and so is destroyed before it; detaching it here keeps
        // the dialog from holding a dead pointer.
        dialog.SetWindow(nullptr);
        // The frozen clock and the preferences outlive the fixture, so both are put back for the
        // tests that follow.
        CClock::Release();
        CPreferenceStore::SetDefaults();
    }

    CChatWnd& Chat()
    {
        // Built on first use, so a test can set preferences beforehand, or reset chat and call
        // this again to get a page that reads them anew.
        if (!chat)
        {
            chat = std::make_unique<CChatWnd>(&dialog);
            chat->resize(900, 560);
            chat->show();
        }
        return *chat;
    }
    CChatSelector& Selector() { return Chat().GetChatSelector(); }

    // A peer that has said hello with its name and heard the answer.
    CRawPeer& Greeted(uint16_t port, const QByteArray& name = "chatty peer")
    {
        std::vector<SHelloTag> tags{IntTag(0x11, 60), IntTag(0xFA, 1u << 28), IntTag(0xFE, 1u << 11),
                                    IntTag(0xFB, 0xC500)};
        // A null name leaves the name tag out of the hello altogether, whereas an empty one would
        // still send the tag with no text.
        if (!name.isNull())
            tags.insert(tags.begin(), TextTag(0x01, name));
        // The peer connects from the address derived from its port, which is what lets Ours() tell
        // several peers on one machine apart.
        peers.push_back(std::make_unique<CRawPeer>(listen.Port(), SourceAddress(port).constData()));
        // The reference stays valid when later peers make the vector grow, since the vector moves
        // the pointers and not the objects.
        CRawPeer& peer = *peers.back();
        // The hash is seeded with the low byte of the port alone, so ports that differ by a
        // multiple of 256 would pass for the same user.
        EXPECT_TRUE(peer.Send(ED2K, OP_HELLO,
                              QByteArray(1, char(16)) + HelloBody(PeerHash(14, 111, uint8_t(port)), 0, port, tags)));
        CRawPeer::SPacket answer;
        // The answer shows that our side has handled the hello, so a message sent after this comes
        // from a peer it knows.
        EXPECT_TRUE(peer.ReceiveOpcode(OP_HELLOANSWER, answer));
        return peer;
    }
    CUpDownClient* Ours(uint16_t port) const
    {
        // Gives null while the client list has no such peer; tests that dereference the result
        // call Greeted() first.
        return theApp.clientlist->FindClientByIPAndTCPPort(SourceIP(port), port);
    }
    // A failed assertion in this helper leaves the helper only; the test itself goes on with the
    // failure recorded.
    void Say(CRawPeer& peer, const QByteArray& utf8) { ASSERT_TRUE(peer.Send(ED2K, OP_MESSAGE, MessagePayload(utf8))); }
    // The peer's session once its message arrived.
    ChatSession* SessionAfter(uint16_t port)
    {
        ChatSession* found = nullptr;
        // The client is looked up afresh on each round because either it or its session may not
        // exist yet. After a timeout the result is null, which is why callers assert on it before
        // using the session.
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                CUpDownClient* client = Ours(port);
                found = client ? Selector().GetChatItem(*client) : nullptr;
                return found != nullptr;
            }));
        return found;
    }
    static QColor ColourAt(const CHTRichEditCtrl& log, const QString& text)
    {
        const QTextCursor found = log.document()->find(text);
        // Text that is not in the log gives an invalid colour, which makes the comparison in the
        // caller fail.
        if (found.isNull())
            return {};
        QTextCursor inside(log.document());
        // A cursor reports the format of the character before it. At the start of the match that
        // would be the text in front, so it steps one character in.
        inside.setPosition(found.selectionStart() + 1);
        return inside.charFormat().foreground().color();
    }

    // Declared first and therefore destroyed last, after the members that may still have files
    // open in it.
    QTemporaryDir config;
    CLoopbackListener listen;
    CTestServices services;
    CovrixDlg dialog;
    CRecordingWindow window;
    std::unique_ptr<CChatWnd> chat;
    std::vector<std::unique_ptr<CRawPeer>> peers;
};

TEST_F(ChatWndTest, IncomingMessageOpensTabShownAsPlainTextAndAnswerGoesOut)
{
    Chat();
    CRawPeer& peer = Greeted(40101, "A&B <i>x</i>");
    // U+202E makes the text behind it run from right to left, so gnp.exe would read as exe.png.
    // The log must show the character as a written escape instead, and the tags as plain text.
    Say(peer, "hello <b>x</b> \u202Egnp.exe");
    ChatSession* session = SessionAfter(40101);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Selector().count(), 1);
    // A single ampersand in a tab text marks a shortcut letter, so the one in the name has to be
    // doubled to appear.
    EXPECT_EQ(Selector().tabText(0), QStringLiteral("A&&B <i>x</i>"));
    const QString text = session->log->GetText();
    EXPECT_TRUE(text.contains(Stamp() + QStringLiteral("A&B <i>x</i>: hello <b>x</b> \\u202egnp.exe")))
        << text.toStdString();
    EXPECT_EQ(ColourAt(*session->log, QStringLiteral("A&B <i>x</i>: hello")), QColor(0, 128, 255));
    // The chat state is 1 while a session is open, 2 while a text waits for its connection and 0
    // once the tab is closed.
    EXPECT_EQ(session->client->GetChatState(), 1);

    Chat().GetMessageEdit().setText(QStringLiteral("  hi back  "));
    QTest::keyClick(&Chat().GetMessageEdit(), Qt::Key_Return);
    CRawPeer::SPacket packet;
    ASSERT_TRUE(peer.ReceiveOpcode(OP_MESSAGE, packet));
    // The blanks around the typed text are cut off before it is sent and logged.
    EXPECT_EQ(MessageText(packet), QStringLiteral("hi back"));
    EXPECT_TRUE(Chat().GetMessageEdit().text().isEmpty());
    EXPECT_TRUE(session->log->GetText().contains(Stamp() + QStringLiteral("me: hi back")));
    EXPECT_EQ(ColourAt(*session->log, QStringLiteral("me: hi")), QColor(0, 192, 0));
    KeepControlScreenshot(Chat(), QStringLiteral("chat-window"));
}

TEST_F(ChatWndTest, PopUpAndBlinkingWhileThePageIsHidden)
{
    // The page is created and then hidden: it has to exist to receive the message, but must not
    // count as being looked at.
    Chat().hide();
    CRawPeer& peer = Greeted(40102);
    Say(peer, "first");
    ChatSession* session = SessionAfter(40102);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->pending);
    ASSERT_EQ(window.popups.size(), 1u);
    EXPECT_EQ(window.popups[0].first, 2);
    EXPECT_EQ(window.popups[0].second, QStringLiteral("Message from chatty peer:'first'\n"));

    Say(peer, "second");
    // Waits for the text to reach the log, since a count taken before the message arrived would
    // prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return session->log->GetText().contains(QStringLiteral("second")); }));
    EXPECT_EQ(window.popups.size(), 1u) << "only a new session pops up unless every message should";

    // The ticks are called by hand instead of waiting for the timer. Two in a row must show
    // pictures 1 and 2 in either order, hence the comparison as sets; 0 is the resting picture.
    Selector().OnBlinkTimer();
    const int first = session->image;
    const int firstIndicator = dialog.GetMessageState();
    Selector().OnBlinkTimer();
    EXPECT_EQ(std::set<int>({first, session->image}), std::set<int>({1, 2}));
    EXPECT_EQ(std::set<int>({firstIndicator, dialog.GetMessageState()}), std::set<int>({1, 2}));
    EXPECT_TRUE(Selector().IsHighlighted(0));

    Chat().show();
    // The tick after the page is shown again is expected to clear the pending mark, the tab
    // picture, the highlight and the dialog's indicator together.
    Selector().OnBlinkTimer();
    EXPECT_FALSE(session->pending);
    EXPECT_EQ(session->image, 0);
    EXPECT_FALSE(Selector().IsHighlighted(0));
    EXPECT_EQ(dialog.GetMessageState(), 0);
}

TEST_F(ChatWndTest, EveryMessagePopsUpWhenAskedAndTheShownSessionNever)
{
    // With this set, a second message in the same session pops up too, which the test before shows
    // does not happen by default.
    thePrefs.SetValue(EPref::NotifierPopEveryChatMessage, 1);
    Chat().hide();
    CRawPeer& peer = Greeted(40103);
    Say(peer, "one");
    ChatSession* session = SessionAfter(40103);
    ASSERT_NE(session, nullptr);
    Say(peer, "two");
    ASSERT_TRUE(WaitUntil([&] { return window.popups.size() == 2; }));

    Chat().show();
    // The page is visible and this session is the current one, so the pop-up count has to stay at
    // two.
    Say(peer, "three");
    ASSERT_TRUE(WaitUntil([&] { return session->log->GetText().contains(QStringLiteral("three")); }));
    EXPECT_EQ(window.popups.size(), 2u);
    EXPECT_FALSE(session->pending);
}

// The sizes of the pictures in a log.
std::vector<QSize> Pictures(const CHTRichEditCtrl& log)
{
    std::vector<QSize> sizes;
    // A picture sits in the document as a fragment with an image format that holds only a name;
    // the picture itself is looked up under that name among the document's resources.
    for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            if (const QTextCharFormat format = fragment.fragment().charFormat(); format.isImageFormat())
            {
                const QVariant picture =
                    log.document()->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
                sizes.push_back(picture.value<QImage>().size());
            }
    return sizes;
}

TEST_F(ChatWndTest, CaptchaOfThePeerIsShownAndTheNextTextAnswersIt)
{
    Chat();
    CRawPeer& peer = Greeted(40112);
    // The peer has to speak first here, because the session is created by its message.
    Say(peer, "hi");
    ChatSession* session = SessionAfter(40112);
    ASSERT_NE(session, nullptr);
    CUpDownClient* client = session->client;
    QLineEdit& edit = Chat().GetMessageEdit();
    edit.setText(QStringLiteral("may I?"));
    Chat().OnSend();
    CRawPeer::SPacket packet;
    ASSERT_TRUE(peer.ReceiveOpcode(OP_MESSAGE, packet));
    // Having sent our text, the client is ready to accept a captcha request from the peer.
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_ACCEPTING);

    CSafeMemFile picture;
    // The request is one zero byte followed by the picture, which the program's own CChatCaptcha
    // draws for the test.
    picture.WriteUInt8(0);
    ASSERT_TRUE(CChatCaptcha().WritePicture(picture));
    ASSERT_TRUE(
        peer.Send(EXT, OP_CHATCAPTCHAREQ,
                  QByteArray(reinterpret_cast<const char*>(picture.GetBuffer()), qsizetype(picture.GetLength()))));
    const QString prompt = QStringLiteral("*** In order to avoid spam messages");
    ASSERT_TRUE(WaitUntil([&] { return session->log->GetText().contains(prompt); }));
    EXPECT_EQ(ColourAt(*session->log, prompt), QColor(0, 128, 0));
    // Comparing the whole list also checks that exactly one picture was added.
    EXPECT_EQ(Pictures(*session->log), std::vector<QSize>{QSize(86, 32)});

    // The test plays the peer that judges the answer, so the letters need not match the picture.
    // What counts is that the next text goes out as an ordinary message and moves the state on.
    edit.setText(QStringLiteral("ABCD"));
    Chat().OnSend();
    ASSERT_TRUE(peer.ReceiveOpcode(OP_MESSAGE, packet));
    EXPECT_EQ(MessageText(packet), QStringLiteral("ABCD"));
    EXPECT_EQ(client->GetChatCaptchaState(), CAPTCHA_SOLUTION_SENT);
    // A single zero byte as result is what makes the program report the check as passed.
    ASSERT_TRUE(peer.Send(EXT, OP_CHATCAPTCHARES, QByteArray(1, '\0')));
    ASSERT_TRUE(WaitUntil(
        [&] { return session->log->GetText().contains(QStringLiteral("*** You have passed the captcha check")); }));
    KeepControlScreenshot(Chat(), QStringLiteral("chat-window-captcha"));
}

TEST_F(ChatWndTest, HistoryRecallAndBlankText)
{
    // With room for two lines, sending one, two and three drops one, the oldest.
    thePrefs.SetValue(EPref::MaxChatHistoryLines, 2);
    Chat();
    CRawPeer& peer = Greeted(40104);
    Say(peer, "hi");
    ChatSession* session = SessionAfter(40104);
    ASSERT_NE(session, nullptr);
    QLineEdit& edit = Chat().GetMessageEdit();
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_TRUE(edit.text().isEmpty()) << "nothing to recall yet";
    for (const char* text : {"one", "two", "three"})
    {
        edit.setText(QString::fromLatin1(text));
        QTest::keyClick(&edit, Qt::Key_Return);
    }
    ASSERT_EQ(session->history.size(), 2u);

    struct SStep
    {
        Qt::Key key;
        const char* shown;
    };
    // Up walks from the newest text to the oldest and stays there: three, two, two. Down comes
    // back to three, then empties the edit, and a further press leaves it empty.
    for (const SStep& step : {SStep{Qt::Key_Up, "three"}, SStep{Qt::Key_Up, "two"}, SStep{Qt::Key_Up, "two"},
                              SStep{Qt::Key_Down, "three"}, SStep{Qt::Key_Down, ""}, SStep{Qt::Key_Down, ""}})
    {
        QTest::keyClick(&edit, step.key);
        EXPECT_EQ(edit.text(), QString::fromLatin1(step.shown)) << step.key;
        // A recalled text leaves the cursor at its end, ready for typing on.
        EXPECT_EQ(edit.cursorPosition(), edit.text().size());
    }

    const QString before = session->log->GetText();
    // Only blanks remain nothing after trimming, so the send button must add neither a log line
    // nor a history entry.
    edit.setText(QStringLiteral("    "));
    QTest::mouseClick(&Chat().GetSendButton(), Qt::LeftButton);
    EXPECT_EQ(session->log->GetText(), before);
    EXPECT_EQ(session->history.size(), 2u);
    // Without window activation, as on some test displays, no widget has the focus at all; both
    // checks let that case pass and otherwise insist on the edit.
    EXPECT_TRUE(edit.hasFocus() || QApplication::focusWidget() == &edit || !Chat().isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget() == nullptr ? &edit : QApplication::focusWidget(), &edit);

    // The edit cuts the text at its maximum length by itself, so an overlong message cannot get as
    // far as sending.
    edit.setText(QString(500, QLatin1Char('x')));
    EXPECT_EQ(edit.text().size(), CChatWnd::MESSAGE_MAX_LENGTH);
}

TEST_F(ChatWndTest, DoubleClickOnTheFriendsIconOpensTheMessagesPreferences)
{
    QTest::mouseDClick(&Chat().GetFriendsIcon(), Qt::LeftButton);
    EXPECT_EQ(window.preferencePages, std::vector<int>{CChatWnd::MESSAGES_PREFERENCES_PAGE});
}

TEST_F(ChatWndTest, PeerAtAClosedPortDropsTheWaitingTextAndRefusesASecond)
{
    Chat();
    // Listening without a port number lets the system pick a free one. Closing the socket again
    // leaves a port where nobody answers, so the connection attempt fails.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const uint16_t port = closed.serverPort();
    closed.close();
    auto* client = new CUpDownClient(nullptr, port, 0x0100007F, 0, 0, true);
    const QString name = QStringLiteral("nobody home");
    // The name is needed: StartChatWith does nothing for a peer without one, as the next test
    // shows.
    client->SetUserName(&name);
    theApp.clientlist->AddClient(client);
    Chat().StartChatWith(*client);
    ASSERT_EQ(window.activated, std::vector<int>{CChatWnd::IDD});
    ChatSession* session = Selector().GetChatItem(*client);
    ASSERT_NE(session, nullptr);

    QLineEdit& edit = Chat().GetMessageEdit();
    edit.setText(QStringLiteral("are you there"));
    Chat().OnSend();
    // The edit is emptied as soon as the text is taken over for sending, although it is still
    // waiting for the connection.
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_EQ(client->GetChatState(), 2);
    edit.setText(QStringLiteral("second"));
    Chat().OnSend();
    // A refused connection can be over before this line runs, so the second text is judged only if
    // the first is still waiting.
    const bool stillWaiting = client->GetChatState() == 2;
    if (stillWaiting)
    {
        EXPECT_EQ(edit.text(), QStringLiteral("second")) << "refused while the first waits";
    }
    ASSERT_TRUE(WaitUntil([&] { return session->log->GetText().contains(QStringLiteral("*** Connecting ...failed")); }))
        << session->log->GetText().toStdString();
    // The waiting text is thrown away on failure, not kept for another try, and it must not appear
    // in the log as if it had been said.
    EXPECT_TRUE(session->waitingMessage.isEmpty());
    // The tab stays open after the failure, so the state returns to 1 and not to 0.
    EXPECT_EQ(client->GetChatState(), 1);
    EXPECT_FALSE(session->log->GetText().contains(QStringLiteral("me: are you there")));
}

TEST_F(ChatWndTest, PeersWithoutNameOrBeyondTheSessionLimit)
{
    Chat();
    // No name is set on this client, so the page must neither come to the front nor open a tab for
    // it.
    auto* unnamed = new CUpDownClient(nullptr, 4662, 0x0100007F, 0, 0, true);
    theApp.clientlist->AddClient(unnamed);
    Chat().StartChatWith(*unnamed);
    EXPECT_TRUE(window.activated.empty());
    EXPECT_EQ(Selector().count(), 0);
    EXPECT_EQ(CChatSelector::TabText(*unnamed), QStringLiteral("(Unknown)"));

    thePrefs.SetValue(EPref::MaxMessageSessions, 1);
    CRawPeer& first = Greeted(40105, "first");
    Say(first, "one");
    ASSERT_NE(SessionAfter(40105), nullptr);
    // The capture has to start before the second peer speaks, or its log line could slip by
    // unseen.
    CLogCapture log;
    CRawPeer& second = Greeted(40106, "second");
    Say(second, "two");
    // A message beyond the limit still reaches the program log; it just gets no tab.
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(QStringLiteral("New Message from 'second'")); }));
    EXPECT_EQ(Selector().count(), 1);
    EXPECT_FALSE(Selector().FindChatItem(*Ours(40106)));
}

TEST_F(ChatWndTest, ClosingTabsSelectsTheNeighbourAndResetsThePeer)
{
    Chat();
    std::vector<CUpDownClient*> clients;
    // Waiting for each session before the next peer greets fixes the order, so the tabs 0, 1 and 2
    // match the indexes in clients.
    for (uint16_t port : {40107, 40108, 40109})
    {
        CRawPeer& peer = Greeted(port, QByteArray("peer ") + QByteArray::number(port));
        Say(peer, "hi");
        ASSERT_NE(SessionAfter(port), nullptr);
        clients.push_back(Ours(port));
    }
    // Set by hand to a value other than zero, so the check after closing can tell that it was
    // reset.
    clients[2]->SetChatCaptchaState(CAPTCHA_SOLUTION_SENT);
    Selector().setCurrentIndex(2);
    QTest::mouseClick(&Chat().GetCloseButton(), Qt::LeftButton);
    EXPECT_EQ(Selector().count(), 2);
    // Tab 2 was the last one, so the selection falls back to tab 1.
    EXPECT_EQ(Selector().currentIndex(), 1);
    EXPECT_EQ(clients[2]->GetChatState(), 0);
    EXPECT_EQ(clients[2]->GetChatCaptchaState(), 0);
    // A connection attempt that ends after its tab was closed leaves the peer free to be cleaned up.
    for (bool success : {true, false})
    {
        Selector().ConnectingResult(*clients[2], success);
        EXPECT_EQ(clients[2]->GetChatState(), 0) << success;
    }
    EXPECT_EQ(Selector().count(), 2);
    // The logs lie in a stack of their own beside the tab bar, so a closed tab must also switch
    // the stack to the log of the newly selected session.
    EXPECT_EQ(Chat().findChild<QStackedWidget*>(QStringLiteral("ChatLogArea"))->currentWidget(),
              Selector().GetCurrentSession()->log);

    // A peer that goes away while its tab is open takes its tab along; nothing touches it afterwards.
    theApp.clientlist->RemoveClient(clients[0]);
    // Removing the client from the list does not destroy it, so the test does so itself; its tab
    // has to be gone afterwards, and tab 1 moves to index 0.
    delete clients[0];
    EXPECT_EQ(Selector().count(), 1);
    EXPECT_EQ(Selector().GetTabOfClient(clients[1]), 0);
    Selector().OnBlinkTimer();
    // Null stands for the current session. The first call closes the last tab, and the second
    // finds none left and does nothing.
    Selector().CloseSessionOf(nullptr);
    EXPECT_EQ(Selector().count(), 0);
    Selector().CloseSessionOf(nullptr);
    EXPECT_FALSE(Selector().SendText(QStringLiteral("to nobody")));
}

TEST_F(ChatWndTest, AddAndRemoveAFriendFromItsTab)
{
    Chat();
    CRawPeer& peer = Greeted(40110);
    Say(peer, "hi");
    ASSERT_NE(SessionAfter(40110), nullptr);
    CUpDownClient* client = Ours(40110);
    std::unique_ptr<CTitleMenu> menu(Selector().BuildTabMenu(0));
    // The menu offers either adding or removing, depending on whether the peer is already a
    // friend.
    EXPECT_NE(menu->FindCommand(CChatSelector::MP_ADDFRIEND), nullptr);
    EXPECT_EQ(menu->FindCommand(CChatSelector::MP_REMOVEFRIEND), nullptr);
    Selector().OnTabCommand(CChatSelector::MP_ADDFRIEND, 0);
    // The friend is found by its hash; address and port are passed as zero.
    CFriend* entry = theApp.friendlist->SearchFriend(client->GetUserHash(), 0, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetName(), QStringLiteral("chatty peer"));
    EXPECT_EQ(Chat().GetFriendList().GetListModel()->GetRowCount(), 1);
    EXPECT_EQ(Chat().GetFriendsTitle().text(), QStringLiteral("Friends (1)"));
    // The entries are chosen while the menu is built, so the one made before the friend was added
    // cannot show the change.
    menu.reset(Selector().BuildTabMenu(0));
    EXPECT_NE(menu->FindCommand(CChatSelector::MP_REMOVEFRIEND), nullptr);
    Selector().OnTabCommand(CChatSelector::MP_REMOVEFRIEND, 0);
    EXPECT_EQ(theApp.friendlist->SearchFriend(client->GetUserHash(), 0, 0), nullptr);
    EXPECT_EQ(Chat().GetFriendsTitle().text(), QStringLiteral("Friends (0)"));
}

// The friends of a stored list; the list and its info box show them.
class FriendListTest : public ChatWndTest
{
protected:
    CFriend& AddFriend(const QString& name, uint8_t seed, bool withHash = true)
    {
        // The seed sets both hash and port, so each friend needs a seed of its own: seed 1 gives
        // port 4001.
        const auto hash = PeerHash(14, 111, seed);
        EXPECT_TRUE(theApp.friendlist->AddFriend(hash.data(), 0x0100007F, uint16_t(4000 + seed), name, withHash));
        // New friends go to the end of the list. The list holds pointers, so the reference remains
        // usable after more friends are added.
        return *theApp.friendlist->GetFriends().back();
    }
    QStringList RowNames()
    {
        QStringList names;
        const auto* model = Chat().GetFriendList().GetListModel();
        for (int row = 0; row < model->GetRowCount(); ++row)
            names << model->data(model->index(row, 0), Qt::DisplayRole).toString();
        return names;
    }
    void Select(const CFriend& entry)
    {
        Chat().GetFriendList().SelectSingleRow(Chat().GetFriendList().GetRowOf(entry));
        // Asked for explicitly, so the info box is up to date when the test reads it.
        Chat().ShowSelectedFriendInfo();
    }
    // The count of records in ovfriends.met and their names, read outside the program.
    QString StoredFriends() const
    {
        // Each record has 30 fixed bytes and then its tags. A kind with the high bit set has a
        // one-byte id, others a length and a name. Text of kind 2 with id 1 is the friend's name;
        // other values are skipped by size, where a kind from 0x11 up carries kind - 0x10 bytes,
        // so 0x13 means 3.
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
assert data[0] == 0x0E
count = struct.unpack_from('<I', data, 1)[0]
names = []
at = 5
for _ in range(count):
    at += 16 + 4 + 2 + 4 + 4
    tags = struct.unpack_from('<I', data, at)[0]; at += 4
    for _ in range(tags):
        kind = data[at]; at += 1
        if kind & 0x80:
            tag_id = data[at]; at += 1
            kind &= 0x7F
        else:
            length = struct.unpack_from('<H', data, at)[0]; at += 2
            tag_id = data[at]; at += length
        if kind == 2:
            length = struct.unpack_from('<H', data, at)[0]; at += 2
            value = data[at:at + length].decode('utf-8', 'replace'); at += length
            if tag_id == 1:
                names.append(value)
        elif kind >= 0x11:
            at += kind - 0x10
        elif kind == 3:
            at += 4
        elif kind == 1:
            at += 16
        elif kind == 8:
            at += 2
        elif kind == 9:
            at += 1
        elif kind == 0x0B:
            at += 8
print(count, ','.join(sorted(names)))
)"),
                                                 config.filePath(QStringLiteral("ovfriends.met"))});
        python.waitForFinished(30000);
        // Error output is appended, so a file that cannot be read shows its reason in the failed
        // comparison. The names come sorted, which leaves the order in the file open.
        return QString::fromUtf8(python.readAllStandardOutput()).trimmed() +
               QString::fromUtf8(python.readAllStandardError());
    }
};

TEST_F(FriendListTest, RowsInfoBoxAndTitle)
{
    AddFriend(QStringLiteral("Fritz"), 1);
    AddFriend(QStringLiteral("Edgar"), 2);
    AddFriend(QStringLiteral("Émile"), 3);
    CFriend& unnamed = AddFriend(QString(), 4, false);
    // The user's locale orders the names, accents and all.
    const QLocale before;
    // The default locale applies to the whole process. It is put back straight after sorting,
    // before an assertion can leave the test.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    Chat().GetFriendList().SortByColumn(0);
    Chat().GetFriendList().SortByColumn(0);
    QLocale::setDefault(before);
    EXPECT_EQ(Chat().GetFriendsTitle().text(), QStringLiteral("Friends (4)"));
    const QStringList names = RowNames();
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[0], QStringLiteral("(Unknown)")) << "sorted by its empty name";
    // Plain code point order would put Émile behind Fritz, as É lies beyond the ASCII letters; the
    // French rules place it between the other two.
    EXPECT_EQ(names.mid(1), (QStringList{QStringLiteral("Edgar"), QStringLiteral("Émile"), QStringLiteral("Fritz")}));
    // A dash means that no friend is selected, whereas the question marks below mean that the
    // selected friend has nothing known to show.
    for (int value = 0; value < 6; ++value)
        EXPECT_EQ(Chat().GetInfoValue(value).text(), QStringLiteral("-"));

    Select(unnamed);
    for (int value = 0; value < 6; ++value)
        EXPECT_EQ(Chat().GetInfoValue(value).text(), QStringLiteral("?")) << value;

    CRawPeer& peer = Greeted(40111, "Edgar");
    Say(peer, "hi");
    ASSERT_NE(SessionAfter(40111), nullptr);
    CUpDownClient* client = Ours(40111);
    // This adds a second friend called Edgar with a different hash, tied to the connected peer.
    // The stored Edgar stays without a client, so both icons can be found.
    theApp.friendlist->AddFriendFromClient(*client);
    CFriend* linked = theApp.friendlist->SearchFriend(client->GetUserHash(), 0, 0);
    ASSERT_NE(linked, nullptr);
    const auto* model = Chat().GetFriendList().GetListModel();
    std::set<int> icons;
    for (const auto& entry : theApp.friendlist->GetFriends())
        icons.insert(CFriendListModel::IconOf(*entry));
    Select(*linked);
    EXPECT_EQ(Chat().GetInfoValue(0).text(), QStringLiteral("Edgar"));
    // The hash has 16 bytes, shown as two hexadecimal digits each.
    EXPECT_EQ(Chat().GetInfoValue(1).text().size(), 32);
    (void)model;
    EXPECT_TRUE(icons.count(CFriendListModel::ICON_NO_CLIENT));
    EXPECT_TRUE(icons.count(CFriendListModel::ICON_CONNECTED));
    KeepControlScreenshot(Chat(), QStringLiteral("chat-window-friends"));
}

TEST_F(FriendListTest, RemoveRewritesTheFileAndSelectsTheNextRow)
{
    AddFriend(QStringLiteral("Anna"), 1);
    CFriend& middle = AddFriend(QStringLiteral("Bert"), 2);
    CFriend& last = AddFriend(QStringLiteral("Carl"), 3);
    Chat();
    CFriendListCtrl& list = Chat().GetFriendList();
    Select(middle);
    list.SendCommand(CFriendListCtrl::MP_REMOVEFRIEND);
    // The file is read right after the command, so the removal has to be on disk by the time the
    // command returns.
    EXPECT_EQ(StoredFriends(), QStringLiteral("2 Anna,Carl"));
    // The selection goes to the friend that moves up into the freed row. Removing Carl next, in
    // the last row, leaves nothing selected, and the info box falls back to dashes.
    EXPECT_EQ(list.GetSelectedFriend(), &last);
    EXPECT_EQ(Chat().GetInfoValue(0).text(), QStringLiteral("Carl"));

    list.SendCommand(CFriendListCtrl::MP_REMOVEFRIEND);
    EXPECT_EQ(StoredFriends(), QStringLiteral("1 Anna"));
    EXPECT_EQ(list.GetSelectedFriend(), nullptr);
    EXPECT_EQ(Chat().GetInfoValue(0).text(), QStringLiteral("-"));

    // Without a selection Delete asks to remove, which does nothing.
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(theApp.friendlist->GetFriends().size(), 1u);
    std::unique_ptr<CTitleMenu> menu(list.BuildMenu());
    // Without a selection the details entry is left out altogether, while removing is still listed
    // but disabled.
    EXPECT_EQ(menu->FindCommand(CFriendListCtrl::MP_DETAIL), nullptr);
    EXPECT_FALSE(menu->FindCommand(CFriendListCtrl::MP_REMOVEFRIEND)->isEnabled());
    EXPECT_TRUE(menu->FindCommand(CFriendListCtrl::MP_ADDFRIEND)->isEnabled());
    EXPECT_TRUE(menu->FindCommand(CFriendListCtrl::MP_FIND)->isEnabled());
}

TEST_F(FriendListTest, TheOneFriendSlotMovesAndGoesAgain)
{
    CFriend& anna = AddFriend(QStringLiteral("Anna"), 1);
    CFriend& bert = AddFriend(QStringLiteral("Bert"), 2);
    Chat();
    CFriendListCtrl& list = Chat().GetFriendList();
    struct SStep
    {
        CFriend* chosen;
        bool anna;
        bool bert;
    };
    // Anna gets the slot, then Bert takes it over from her, and choosing Bert again gives it up,
    // so at most one friend holds it after each step.
    for (const SStep& step : {SStep{&anna, true, false}, SStep{&bert, false, true}, SStep{&bert, false, false}})
    {
        Select(*step.chosen);
        list.SendCommand(CFriendListCtrl::MP_FRIENDSLOT);
        EXPECT_EQ(anna.HasFriendSlot(), step.anna);
        EXPECT_EQ(bert.HasFriendSlot(), step.bert);
        // A fresh menu after each step, because the check mark reflects the state at the time of
        // building.
        std::unique_ptr<CTitleMenu> menu(list.BuildMenu());
        EXPECT_EQ(menu->FindCommand(CFriendListCtrl::MP_FRIENDSLOT)->isChecked(), step.chosen->HasFriendSlot());
    }
}

TEST_F(FriendListTest, SendMessageOpensTheFriendsSession)
{
    CFriend& entry = AddFriend(QStringLiteral("Dora"), 5);
    Chat();
    Select(entry);
    Chat().GetFriendList().SendCommand(CFriendListCtrl::MP_MESSAGE);
    ASSERT_EQ(Selector().count(), 1);
    EXPECT_EQ(Selector().tabText(0), QStringLiteral("Dora"));
    EXPECT_EQ(window.activated, std::vector<int>{CChatWnd::IDD});
    // The friend had no client when it was added. The session must use the one the friend is now
    // linked to, so that both speak of the same peer.
    EXPECT_EQ(Selector().GetCurrentSession()->client, entry.GetLinkedClient(true));
}

TEST_F(ChatWndTest, SplitterPositionIsClampedWhenReadAndDragged)
{
    // Reading keeps the position between 170 and 400: a stored 120 is raised, 900 is lowered and
    // 250 is kept.
    for (const auto& [stored, used] : std::vector<std::pair<int, int>>{{120, 170}, {900, 400}, {250, 250}})
    {
        thePrefs.SetValue(EPref::SplitterbarPositionFriend, stored);
        // The stored position is read when the page is built, so the old page has to go before the
        // new value can take effect.
        chat.reset();
        EXPECT_EQ(Chat().GetSplitterPosition(), used) << stored;
        EXPECT_EQ(Chat().GetSplitter().x(), used);
    }
    for (const int target : {900, 10})
    {
        CSplitterControl& bar = Chat().GetSplitter();
        const QPoint start = bar.rect().center();
        QTest::mousePress(&bar, Qt::LeftButton, {}, start);
        // Built by hand so that the move carries the pressed left button. Positions are relative
        // to the bar, so the distance from its present place to the target is added to the grab
        // point.
        QMouseEvent move(QEvent::MouseMove, QPointF(start.x() + target - bar.x(), start.y()),
                         bar.mapToGlobal(QPointF(start.x() + target - bar.x(), start.y())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &move);
        // The offset is worked out anew, because the bar may have moved under the pointer since
        // the press.
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(start.x() + target - bar.x(), start.y()));
        const int stored = int(thePrefs.GetInt(EPref::SplitterbarPositionFriend));
        // Both targets lie outside the permitted range, so the bar has to stop at the larger limit
        // for 900 and at the smaller one for 10.
        EXPECT_EQ(stored, target > 400 ? CChatWnd::SPLITTER_MAX_DRAG : CChatWnd::SPLITTER_MIN_DRAG);
        EXPECT_EQ(Chat().GetSplitter().x(), stored);
        // A new window (the next start) reads it back.
        chat.reset();
        // Holds only while the drag limits lie within the range accepted on reading; otherwise the
        // next start would shift the bar.
        EXPECT_EQ(Chat().GetSplitterPosition(), stored);
    }
}

TEST_F(FriendListTest, ViewSharedFilesAsksTheFriendAtItsLastAddress)
{
    QProcess peer;
    // A separate script plays the friend. It reports the port it listens on in its output, which
    // is where the test picks it up.
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/chat_peer.py"), QStringLiteral("listen"),
                QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--do"),
                QStringLiteral("expect:any"), QStringLiteral("--timeout"), QStringLiteral("30")});
    ASSERT_TRUE(peer.waitForStarted());
    QByteArray output;
    const QRegularExpression listening(QStringLiteral("\"listening\".*\"port\": *(\\d+)"));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // Output can arrive in pieces, so it is collected and the whole text is searched each
            // time.
            output += peer.readAllStandardOutput();
            return listening.match(QString::fromUtf8(output)).hasMatch();
        }));
    const auto port = listening.match(QString::fromUtf8(output)).captured(1).toUShort();
    const auto hash = PeerHash(14, 111, 9);
    // Added directly rather than through AddFriend(), whose port comes from the seed and could not
    // match the script's.
    ASSERT_TRUE(theApp.friendlist->AddFriend(hash.data(), 0x0100007F, port, QStringLiteral("hpy"), true));
    Chat();
    Select(*theApp.friendlist->GetFriends().back());
    Chat().GetFriendList().SendCommand(CFriendListCtrl::MP_SHOWLIST);
    // The friend is not connected yet, so the program has to reach the stored address first and
    // send the request after that.
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            output += peer.readAllStandardOutput();
            return output.contains("\"OP_ASKSHARED");
        }))
        << output.constData();
    // The script has served its purpose once the request was seen, so it is stopped without
    // waiting for its own timeout.
    peer.kill();
    peer.waitForFinished(10000);
}

// The other side is the real program, without windows: what arrives there is a line of its log.
TEST_F(ChatWndTest, TextWaitsForTheConnectionToTheProgramAndArrivesThere)
{
    COvrixProcess program;
    // The other program has preferences of its own. These two match the fixture's, so a stranger's
    // first message is not held back there either.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("MessageUseCaptchas"), QStringLiteral("0"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AdvancedSpamFilter"), QStringLiteral("0"));
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady()) << program.ReadLog().toStdString();
    // The capture has to run before the connection is made, or the message frame could be missed.
    CLoopbackCapture capture(program.TcpPort(), config.filePath(QStringLiteral("chat.pcapng")));
    ASSERT_TRUE(capture.IsStarted());

    auto* client = new CUpDownClient(nullptr, program.TcpPort(), 0x0100007F, 0, 0, true);
    const QString name = QStringLiteral("B");
    client->SetUserName(&name);
    theApp.clientlist->AddClient(client);
    Chat().StartChatWith(*client);
    ChatSession* session = Selector().GetChatItem(*client);
    ASSERT_NE(session, nullptr);
    Chat().GetMessageEdit().setText(QStringLiteral("hello"));
    Chat().OnSend();
    // The text is logged as ours only once it could be sent, so its appearance also means that the
    // connection came up.
    ASSERT_TRUE(WaitUntil([&] { return session->log->GetText().contains(QStringLiteral("me: hello")); }))
        << session->log->GetText().toStdString();
    EXPECT_TRUE(session->log->GetText().contains(QStringLiteral("*** Connecting ...OK\n")));
    EXPECT_TRUE(session->waitingMessage.isEmpty());
    EXPECT_TRUE(program.WaitForLogLine(QStringLiteral(": hello")));

    ASSERT_TRUE(program.Stop(SIGTERM));
    // Our side closes too once it hears of the close.
    ASSERT_TRUE(WaitUntil([&] { return !client->IsSocketConnected(); }));
    // This call ends the capture so that its file can be read; the field it returns is of no
    // interest here.
    capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    const QString message = QStringLiteral("edonkey.protocol == 0xe3 && edonkey.message.type == 0x4e");
    // Exactly one frame: the text that waited must not be sent a second time when the connection
    // is ready.
    EXPECT_EQ(capture.ReadField(QStringLiteral("frame.number"), message).size(), 1);
    // The dissector reads a hello between two clients as a server login, so only the message frame is judged.
    EXPECT_TRUE(
        capture.ReadField(QStringLiteral("frame.number"), message + QStringLiteral(" && _ws.malformed")).isEmpty());
}

// The friends file of the other program, holding one friend.
QByteArray FriendsFile(const UserHash& hash, uint16_t port, const QByteArray& name)
{
    // Follows the layout that StoredFriends() takes apart: marker, count, the fixed part of one
    // record and a single tag. That tag is text with the one-byte id 1, which makes it the name.
    return CFixtureBytes()
        .U8(0x0E)
        .U32(1)
        .Raw(QByteArray(reinterpret_cast<const char*>(hash.data()), int(hash.size())))
        .U32(0x0100007F)
        .U16(port)
        .U32(1700000000)
        .U32(0)
        .U32(1)
        .U8(0x02)
        .U16(1)
        .U8(0x01)
        .U16(uint16_t(name.size()))
        .Raw(name)
        .data;
}

// Two programs through their chat windows: the real one (A) on a display of its own, driven by the keys its user
// would press, sends to this one (B), whose chat page is not the one shown.
TEST_F(ChatWndTest, AFriendsMessageFromTheOtherProgramOpensATabThatBlinksWhileThePageIsHidden)
{
    // Without an X display there is no window to send keys to, so the test is skipped and not
    // failed.
    CXDisplay display;
    if (!display.Start())
        GTEST_SKIP() << display.SkipReason().toStdString();
    // Kept so that it can be put back at the end of the test.
    const UserHash ours = thePrefs.GetUserHash();
    UserHash hash{};
    // Gives 16 different bytes from 0x31 up to 0x9A. The same hash goes into A's friends file,
    // which is how its stored friend and this program come to be the same user.
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(0x31 + 7 * i);
    CPreferenceStore::SetUserHash(hash);
    thePrefs.SetValue(EPref::Nick, QStringLiteral("B"));

    COvrixProcess program;
    program.SetEnvironment(QStringLiteral("DISPLAY"), display.Name());
    // The keys are sent by xdotool, which needs a real X11 window.
    program.SetEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.SetEnvironment(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Nick"), QStringLiteral("A"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AppVersion"),
                          CPreferenceStore::GetAppVersionText());
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("Splashscreen"), QStringLiteral("0"));
    // Together with the next preference this makes A start on its chat page, so the keys below
    // need no navigation to get there.
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("RestoreLastMainWndDlg"), QStringLiteral("1"));
    program.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("LastMainWndDlgID"),
                          QString::number(CMainDialogWindow::CHAT_WND));
    program.WriteConfigFile(QStringLiteral("ovfriends.met"), FriendsFile(hash, listen.Port(), "B"));
    // A connects to us this time, so the capture watches our listen port and not that of the other
    // program.
    CLoopbackCapture capture(listen.Port(), config.filePath(QStringLiteral("two-programs.pcapng")));
    ASSERT_TRUE(capture.IsStarted());
    Chat().hide();

    ASSERT_TRUE(program.Start());
    const QStringList windows = display.WaitForWindows(QStringLiteral("Ovrix v"));
    ASSERT_FALSE(windows.isEmpty()) << program.StandardError().toStdString();
    ASSERT_TRUE(program.WaitUntilReady());
    const QString mainWindow = windows.first();
    // The pause between keys gives the window time to open the menu and move the focus before the
    // next key arrives.
    const auto keys = [&](const QStringList& pressed)
    { display.Run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                          QStringLiteral("80")} + pressed); };
    const auto type = [&](const QString& text)
    { display.Run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                              QStringLiteral("60"), text}); };
    // The keys go to whichever window has the focus, so A's main window is brought up and focused,
    // each time waiting until that has happened.
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow});
    display.Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow});
    // Into the friend list, select its one row, and Send Message from its menu; the message edit has the focus.
    keys({QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Menu"), QStringLiteral("m")});
    type(QStringLiteral("hello"));
    keys({QStringLiteral("Return")});

    ChatSession* session = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // The test does not know the client object in advance, so it takes the first session
            // there is, once one exists.
            session = Selector().count() > 0 ? Selector().GetSessionAt(0) : nullptr;
            return session && session->log->GetText().contains(QStringLiteral("A: hello"));
        },
        120000))
        << program.ReadLog().toStdString();
    EXPECT_EQ(Selector().tabText(0), QStringLiteral("A"));
    EXPECT_TRUE(session->log->GetText().contains(Stamp() + QStringLiteral("A: hello")))
        << session->log->GetText().toStdString();
    EXPECT_EQ(ColourAt(*session->log, QStringLiteral("A: hello")), QColor(0, 128, 255));
    ASSERT_EQ(window.popups.size(), 1u);
    EXPECT_EQ(window.popups[0].first, 2);

    // A second message pops nothing up while every message is not asked for.
    type(QStringLiteral("again"));
    keys({QStringLiteral("Return")});
    ASSERT_TRUE(WaitUntil([&] { return session->log->GetText().contains(QStringLiteral("A: again")); }, 60000));
    // Checked only after the second text is in the log, and still the one pop-up from the first
    // message.
    EXPECT_EQ(window.popups.size(), 1u);
    EXPECT_TRUE(display.Screenshot(mainWindow, CXDisplay::ScreenshotFolder() + QStringLiteral("/chat-sender.png")));

    // The hidden page blinks just as it does for a raw peer: two ticks show both pictures, and the
    // first tick after showing the page ends it.
    Selector().OnBlinkTimer();
    const int firstImage = session->image;
    const int firstIndicator = dialog.GetMessageState();
    Selector().OnBlinkTimer();
    EXPECT_EQ(std::set<int>({firstImage, session->image}), std::set<int>({1, 2}));
    EXPECT_EQ(std::set<int>({firstIndicator, dialog.GetMessageState()}), std::set<int>({1, 2}));
    Chat().show();
    Selector().OnBlinkTimer();
    EXPECT_EQ(session->image, 0);
    EXPECT_EQ(dialog.GetMessageState(), 0);
    KeepControlScreenshot(Chat(), QStringLiteral("chat-receiver"));

    ASSERT_TRUE(program.Stop(SIGTERM));
    // Our side closes too once it hears of the close.
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            // The client may have been dropped from the list already, so no entry counts as closed
            // too.
            const CUpDownClient* other = theApp.clientlist->FindClientByIPAndTCPPort(0x0100007F, program.TcpPort());
            return !other || !other->IsSocketConnected();
        }));
    capture.StopAndReadField(QStringLiteral("edonkey.message.type"));
    const QString message = QStringLiteral("edonkey.protocol == 0xe3 && edonkey.message.type == 0x4e");
    // One frame for each of the two texts typed at the other side.
    EXPECT_EQ(capture.ReadField(QStringLiteral("frame.number"), message).size(), 2);
    const QStringList payloads = capture.ReadField(QStringLiteral("tcp.payload"), message);
    ASSERT_FALSE(payloads.isEmpty());
    // The payload is read as hexadecimal digits and has to be turned back into bytes before the
    // text can be found in it.
    EXPECT_TRUE(QByteArray::fromHex(payloads.first().toLatin1()).contains("hello")) << payloads.first().toStdString();
    CPreferenceStore::SetUserHash(ours);
}
} // namespace

namespace
{
// Runs the command and names the modal dialog it opened, closing that dialog.
QString ModalOpenedBy(const std::function<void()>& command)
{
    // Stays empty if the command opens no modal dialog.
    QString opened;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&]
                     {
                         if (QWidget* modal = QApplication::activeModalWidget())
                         {
                             opened = dynamic_cast<CAddFriend*>(modal) ? QStringLiteral("CAddFriend")
                                      : dynamic_cast<CClientDetailDialog*>(modal)
                                          ? QStringLiteral("CClientDetailDialog")
                                          : QStringLiteral("other");
                             // A modal dialog keeps the command from returning while it is open.
                             // Its event loop still runs the timer, so the poll can look at the
                             // dialog and dismiss it from inside.
                             if (auto* dialog = qobject_cast<QDialog*>(modal))
                                 dialog->reject();
                         }
                     });
    // Has to be started before the command, which would otherwise block with nobody left to close
    // the dialog.
    poll.start(20);
    command();
    return opened;
}

TEST_F(FriendListTest, DetailsOpenTheClientSheetOrTheFriendDialog)
{
    CFriend& stored = AddFriend(QStringLiteral("Anna"), 1);
    Chat();
    CFriendListCtrl& list = Chat().GetFriendList();
    Select(stored);
    // This friend has no client linked to it, so its details open in the friend dialog, the same
    // one that adding a friend uses.
    EXPECT_EQ(ModalOpenedBy([&] { list.SendCommand(CFriendListCtrl::MP_DETAIL); }), QStringLiteral("CAddFriend"));
    EXPECT_EQ(ModalOpenedBy([&] { list.SendCommand(CFriendListCtrl::MP_ADDFRIEND); }), QStringLiteral("CAddFriend"));

    CRawPeer& peer = Greeted(40113);
    Say(peer, "hi");
    ASSERT_NE(SessionAfter(40113), nullptr);
    // A tab stands for a live client, so the same command there opens the client's detail sheet.
    EXPECT_EQ(ModalOpenedBy([&] { Selector().OnTabCommand(CChatSelector::MP_DETAIL, 0); }),
              QStringLiteral("CClientDetailDialog"));
}
} // namespace
