/*
 * Checks the small HTML editor that fills a page by element id, then the mini window that shows
 * such a page. The fixture builds a real main window on a temporary home folder and passes
 * providers whose answers the test controls, so state goes in through the providers and comes out
 * as page HTML, while link clicks come back as recorded commands. A skin profile in the
 * preferences decides whether the built-in page or a page from disk is loaded, so it has to be set
 * before the mini window starts. The last tests cover the tray click and the placement arithmetic,
 * which needs no window.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "TestWait.h"
#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/mini/HtmlElementEditor.h"
#include "gui/mini/MiniVrix.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace
{
TEST(HtmlElementEditorTest, SetsTextsAndAttributesByIdAndSkipsMissingElements)
{
    // The markup mixes double, single and missing quotes around the ids, and gives the link a
    // data-id of "a", the same value as the span's id. The edit of "a" must reach the span and
    // leave the link's text "go" alone.
    CHtmlElementEditor editor(QStringLiteral("<p><span id=\"a\">old <i>x</i></span><b id='b'>B</b>"
                                             "<img id=pic src=\"one.gif\"><a id=\"l\" data-id=\"a\">go</a></p>"));
    // The new text replaces the whole content, nested tags included, and is escaped: "old
    // <i>x</i>" goes, and the script tag arrives as visible text instead of markup.
    EXPECT_TRUE(editor.SetInnerText(QStringLiteral("a"), QStringLiteral("<script>1</script> & more")));
    EXPECT_TRUE(editor.SetInnerText(QStringLiteral("b"), QStringLiteral("Yes")));
    // An attribute that exists is changed in place and keeps its quotes; one that is absent, like
    // the href below, is inserted directly after the tag name.
    EXPECT_TRUE(editor.SetAttribute(QStringLiteral("pic"), QStringLiteral("src"), QStringLiteral("two.gif")));
    EXPECT_TRUE(editor.SetAttribute(QStringLiteral("l"), QStringLiteral("href"), QStringLiteral("ovrix-mini:l")));
    EXPECT_FALSE(editor.SetInnerText(QStringLiteral("missing"), QStringLiteral("x")));
    // Only ids count as elements here, so a tag name finds nothing. The refused edit above must
    // also leave the HTML as it was, which the full comparison below proves.
    EXPECT_FALSE(editor.HasElement(QStringLiteral("p")));
    EXPECT_EQ(editor.GetHtml(),
              QStringLiteral("<p><span id=\"a\">&lt;script&gt;1&lt;/script&gt; &amp; more</span><b id='b'>Yes</b>"
                             "<img id=pic src=\"two.gif\"><a href=\"ovrix-mini:l\" id=\"l\" data-id=\"a\">go</a></p>"));
}

class MiniVrixTest : public testing::Test
{
protected:
    // The home folder has to be redirected before the settings are loaded, so that the test starts
    // from the temporary folder.
    MiniVrixTest()
    {
        UseHomeFolder(home.path());
        theOvrixApp.LoadSettings();
        thePrefs.SetValue(EPref::Splashscreen, 0);
    }
    // The preferences outlive a single test, so the skin path set by the skin test is cleared;
    // otherwise the next test would look for a profile in a folder that has been removed.
    ~MiniVrixTest() override { thePrefs.SetValue(EPref::SkinProfile, QString()); }

    CMiniVrix::SProviders Providers()
    {
        // The texts carry the raw rate, so a test can see which number reached the page. The
        // lambdas hold the fixture's address: a later change of iconIndex takes effect at the next
        // update, and the mini window must not use them after the fixture is gone.
        CMiniVrix::SProviders providers;
        providers.connectionIconIndex = [this] { return iconIndex; };
        providers.uploadRateText = [](int64_t rate) { return QStringLiteral("up %1").arg(rate); };
        providers.downloadRateText = [](int64_t rate) { return QStringLiteral("down %1").arg(rate); };
        providers.command = [this](int command) { commands << command; };
        providers.showPreferences = [] { return 0; };
        return providers;
    }

    // The order of the members matters: the window refers to dlg and must be built after it and
    // destroyed before it, and the folder goes last.
    QTemporaryDir home;
    CLogCapture log;
    CovrixDlg dlg;
    CMainDialogWindow window{dlg};
    int iconIndex = 5;
    QList<int> commands;
};

TEST_F(MiniVrixTest, BuiltInPageShowsTheStateAndItsLinksAct)
{
    // No delete follows, because the restore link at the end of the test makes the window close
    // and go away by itself.
    auto* mini = new CMiniVrix(window, Providers());
    mini->OnInitDialog();
    ASSERT_TRUE(mini->IsBuiltInPage());
    EXPECT_TRUE(mini->isVisible());
    EXPECT_EQ(mini->windowTitle(), QStringLiteral("Ovrix v") + CovrixApp::GetVersionText());
    const QString html = mini->GetPageHtml();
    // Before the first update with numbers both rates are -1, and icon index 5 selects
    // CONNECTEDLOWHIGH.GIF.
    for (const char* part : {">No</b>", ">up -1</b>", ">down -1</b>", ">0</b>", "CONNECTEDLOWHIGH.GIF",
                             "title=\"Open Incoming Folder\"", "alt=\"Restore\"", ">Free Space</span>"})
        EXPECT_TRUE(html.contains(QLatin1String(part))) << part;
    const QString text = mini->GetPage().toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Connected:"))) << text.toStdString();
    // Every picture of the page is a built-in one.
    QTextDocument& document = *mini->GetPage().document();
    // The names are looked up as resources of the document itself, which is how the page finds
    // them when it draws an img tag.
    for (const char* picture : {"CONNECTEDLOWHIGH.GIF", "UPLOAD.GIF", "RESTOREWINDOW.GIF"})
        EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl(QLatin1String(picture))).isNull())
            << picture;
    mini->UpdateContent(2048, 4096);
    EXPECT_TRUE(mini->GetPageHtml().contains(QStringLiteral(">up 2048</b>")));
    RunEventsFor(50);
    KeepControlScreenshot(*mini, QStringLiteral("MiniVrix"));

    // An index past the nine pictures shows the first.
    iconIndex = 9;
    mini->UpdateContent();
    EXPECT_TRUE(mini->GetPageHtml().contains(QStringLiteral("CONNECTEDNOTNOT.GIF")));

    // Emitting the signal stands for a click and avoids having to find the link's position on the
    // page. The part after "ovrix-mini:" is the id of the element.
    Q_EMIT mini->GetPage().anchorClicked(QUrl(QStringLiteral("ovrix-mini:openIncomingLink")));
    EXPECT_EQ(commands, QList<int>{CMiniVrix::OPEN_INCOMING_COMMAND});
    QPointer<CMiniVrix> alive(mini);
    // Restore only while the main window is hidden; then the mini window closes and the main window returns.
    window.hide();
    Q_EMIT mini->GetPage().anchorClicked(QUrl(QStringLiteral("ovrix-mini:restoreWndLink")));
    // The closing may finish only in a later pass of the event loop, so the test waits. The
    // QPointer turns null once the object is deleted, where the plain pointer would dangle.
    ASSERT_TRUE(WaitUntil([&] { return alive.isNull() && window.isVisible(); }));
}

TEST_F(MiniVrixTest, ASkinPageRunsNoScriptFetchesNothingAndOnlyOurAnchorsAct)
{
    // A listening local server acts as a tripwire: a picture or page fetched by the mini window
    // would show up as a pending connection. Port 0 lets the system choose a free one.
    QTcpServer web;
    ASSERT_TRUE(web.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(web.serverPort());
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(home.filePath("local.png")));
    QFile page(home.filePath("mini.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // The page holds one sample of each kind: a script, a web picture, a local picture, two
    // foreign links, and two elements with ids the mini window knows. The known link starts with a
    // web address to show that it gets replaced.
    page.write(QStringLiteral("<html><head><script>document.write('scripted')</script></head><body>"
                              "<img src=\"%1/tracker.png\"><img id=\"own\" src=\"local.png\">"
                              "<a id=\"away\" href=\"%1/page\">away</a> <a href=\"javascript:alert(1)\">js</a>"
                              "<span id=\"connected\">?</span> <a id=\"optionsLink\" href=\"%1/x\">options</a>"
                              "</body></html>")
                   .arg(address)
                   .toUtf8());
    page.close();
    QFile profile(home.filePath("Mini.OvrixSkin.ini"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("[HTML]\nMiniVrix=mini.html\n");
    profile.close();
    // The profile names mini.html without a folder; the page and its local.png both lie next to
    // the profile.
    thePrefs.SetValue(EPref::SkinProfile, home.filePath("Mini.OvrixSkin.ini"));

    int preferences = 0;
    CMiniVrix::SProviders providers = Providers();
    // The comma expression counts the call and then returns -1 in place of the fixture's 0.
    providers.showPreferences = [&] { return ++preferences, -1; };
    auto* mini = new CMiniVrix(window, std::move(providers));
    mini->OnInitDialog();
    EXPECT_FALSE(mini->IsBuiltInPage());
    QTextDocument& document = *mini->GetPage().document();
    EXPECT_FALSE(document.toPlainText().contains(QStringLiteral("scripted")));
    // The "No" comes from the span with the id "connected", whose "?" has been replaced by the
    // state.
    EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("No")));
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("local.png"))).isNull());
    EXPECT_TRUE(mini->GetPageHtml().contains(QStringLiteral("href=\"ovrix-mini:optionsLink\"")));
    // What the page links or shows from the web stays there.
    for (const QString& link : {address + QStringLiteral("/page"), QStringLiteral("javascript:alert(1)")})
        Q_EMIT mini->GetPage().anchorClicked(QUrl(link));
    Q_EMIT mini->GetPage().anchorClicked(QUrl(QStringLiteral("ovrix-mini:optionsLink")));
    EXPECT_EQ(preferences, 1);
    // A request would start asynchronously, so the event loop runs for a while before the server
    // is asked; checking at once could pass too early.
    RunEventsFor(300);
    EXPECT_FALSE(web.hasPendingConnections());
    EXPECT_TRUE(commands.isEmpty());
    delete mini;
}

TEST_F(MiniVrixTest, TheTrayClickOpensOneMiniWindowAtATime)
{
    // With the preference at 0 the click opens no mini window; the same call with 1 does.
    thePrefs.SetValue(EPref::MiniVrix, 0);
    window.OnTrayLButtonUp();
    EXPECT_EQ(window.GetMiniWindow(), nullptr);
    thePrefs.SetValue(EPref::MiniVrix, 1);
    window.OnTrayLButtonUp();
    CMiniVrix* mini = window.GetMiniWindow();
    ASSERT_NE(mini, nullptr);
    EXPECT_TRUE(mini->isVisible());
    // A second click while the window is open must keep the same object, hence the comparison of
    // pointers.
    window.OnTrayLButtonUp();
    EXPECT_EQ(window.GetMiniWindow(), mini);
    window.DestroyMiniWindow();
    EXPECT_EQ(window.GetMiniWindow(), nullptr);
}

TEST_F(MiniVrixTest, PlacesItselfEightPixelsFromThePanel)
{
    const QSize screen(1000, 800);
    const QSize size(200, 150);
    const struct
    {
        QRect taskbar;
        CMiniVrix::ETaskbarEdge edge;
        QPoint position;
    } cases[] = {
        {QRect(0, 770, 1000, 30), CMiniVrix::EDGE_BOTTOM, QPoint(792, 612)},
        {QRect(0, 0, 1000, 30), CMiniVrix::EDGE_TOP, QPoint(792, 38)},
        {QRect(0, 0, 40, 800), CMiniVrix::EDGE_LEFT, QPoint(48, 642)},
        {QRect(960, 0, 40, 800), CMiniVrix::EDGE_RIGHT, QPoint(752, 642)},
    };
    for (const auto& c : cases)
    {
        const CMiniVrix::ETaskbarEdge edge = CMiniVrix::GetTaskbarEdge(c.taskbar, true);
        EXPECT_EQ(edge, c.edge) << c.taskbar.x() << "," << c.taskbar.y();
        EXPECT_EQ(CMiniVrix::TrayPosition(edge, size, screen, c.taskbar.size()), c.position) << int(c.edge);
    }
    // When no panel is found the rectangle is empty and the bottom edge is assumed.
    EXPECT_EQ(CMiniVrix::GetTaskbarEdge(QRect(), false), CMiniVrix::EDGE_BOTTOM);
}
} // namespace
