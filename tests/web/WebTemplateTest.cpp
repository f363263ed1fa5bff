/*
 * Checks how the page template is cut into named sections and when a template is accepted, refused
 * or replaced by the shipped one. Most outcomes show in two places, the loaded templates or
 * running state and the log, and the tests compare both. A template has to be written to the path
 * in the settings before the server loads it. The last test covers the small text helpers for
 * escaping, dates and file types.
 */
#include "LogCapture.h"
#include "TestFiles.h"
#include "WebTestServer.h"
#include "core/settings/PreferenceStore.h"
#include "platform/Clock.h"

#include <QFile>

namespace
{
QString Section(const QString& whole, const char* name)
{
    return CWebServer::LoadTemplateSection(whole, QString::fromLatin1(name));
}

TEST(WebTemplate, SectionsBetweenTheirTags)
{
    // The line breaks next to the tags are not part of a section, but those inside it are kept.
    // "A" and "AB" are both present because one name begins like the other and must not match its
    // tag.
    const QString whole = QStringLiteral("junk\n<--A-->\nline 1\nline 2\n<--A_END-->\n"
                                         "<--B_END-->\n<--B-->\nafter\n"
                                         "<--C-->\n<--C_END-->\n"
                                         "<--AB-->\nab\n<--AB_END-->\n<--D-->\nno end\n");
    CLogCapture log;
    EXPECT_EQ(Section(whole, "A"), QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(Section(whole, "AB"), QStringLiteral("ab"));
    // A section that is present but empty gives the same result as a missing one; only the log
    // line tells them apart.
    EXPECT_EQ(Section(whole, "C"), QString());
    EXPECT_TRUE(log.lines.isEmpty());
    // An end tag before the start tag, or none at all: empty, without a log line.
    EXPECT_EQ(Section(whole, "B"), QString());
    EXPECT_EQ(Section(whole, "D"), QString());
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(Section(whole, "MISSING"), QString());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("Can't load templates: Can't open file MISSING")});
}

class WebTemplateLoad : public ::testing::Test
{
protected:
    // Must run before ApplySettings or Start, since it only writes the file and does not make the
    // server read it.
    void WriteTemplate(const QByteArray& text) { WriteFile(web.settings.templateFile, text); }

    CWebTestServer web;
};

TEST_F(WebTemplateLoad, VersionSixIsRefusedAndSwitchesTheInterfaceOff)
{
    CPreferenceStore::SetValue(EPref::WebEnabled, 1);
    // The login section is well formed, yet it must not be loaded: the version decides first, and
    // sLogin stays empty.
    WriteTemplate("<--TMPL_VERSION-->\n6\n<--TMPL_VERSION_END-->\n<--TMPL_LOGIN-->\nold\n<--TMPL_LOGIN_END-->\n");
    CLogCapture log;
    web.server.ApplySettings(web.settings);
    web.server.StartServer();
    EXPECT_FALSE(web.server.IsRunning());
    // The stored preference and the running setting part ways here: the next start of the program
    // tries again, while this run stays off.
    EXPECT_TRUE(CPreferenceStore::GetBool(EPref::WebEnabled)) << "off for the run, not for good";
    EXPECT_FALSE(web.server.GetSettings().enabled);
    EXPECT_EQ(GetWebSocketsPort(), 0);
    EXPECT_TRUE(log.Contains(QStringLiteral("Can't load templates: replace file ") + web.settings.templateFile +
                             QStringLiteral(" with a newer version!")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Web Interface: disabled")));
    EXPECT_EQ(web.server.GetTemplates()->sLogin, QString());
}

TEST_F(WebTemplateLoad, VersionSevenLoadsWithCrLfAndMissingSectionsLeftEmpty)
{
    // Line ends of "\r\n" come out as "\n" within a section. "wide" is no number, so the width
    // becomes 0.
    WriteTemplate("<--TMPL_VERSION-->\r\n7\r\n<--TMPL_VERSION_END-->\r\n"
                  "<--TMPL_LOGIN-->\r\n<p>[Login]</p>\r\n<b>x</b>\r\n<--TMPL_LOGIN_END-->\r\n"
                  "<--PROGRESSBARWIDTH-->\r\nwide\r\n<--PROGRESSBARWIDTH_END-->\r\n"
                  "<--PROGRESSBARIMGS-->\r\n<img src=\"[PROGRESSGIFNAME]\" width=\"[PROGRESSGIFINTERNAL]\">"
                  "[PROGRESSGIFNAME]\r\n<--PROGRESSBARIMGS_END-->\r\n");
    CLogCapture log;
    web.Start();
    const auto templates = web.server.GetTemplates();
    EXPECT_EQ(templates->sLogin, QStringLiteral("<p>[Login]</p>\n<b>x</b>"));
    EXPECT_EQ(templates->iProgressbarWidth, 0);
    // Each placeholder is turned into %s or %i, also when it occurs twice; these are the marks
    // that the progress bar fills in.
    EXPECT_EQ(templates->sProgressbarImgs, QStringLiteral("<img src=\"%s\" width=\"%i\">%s"));
    // One line for each of the other sections, none for the ones present.
    EXPECT_EQ(log.lines.filter(QStringLiteral("Can't load templates: Can't open file")).size(), 48 - 3);
    EXPECT_FALSE(log.Contains(QStringLiteral("open file TMPL_LOGIN")));
    EXPECT_TRUE(log.Contains(QStringLiteral("Web Interface: enabled")));
}

TEST_F(WebTemplateLoad, UnreadableNamedTemplateSwitchesOffWhileAMissingOneFallsBackToTheShippedOne)
{
    // There but unreadable (a folder where the file should be): the user's own, which the shipped one never replaces.
    web.settings.useShippedFiles = false;
    // Creates a folder under the template's name, so the path exists but cannot be opened as a
    // file.
    ASSERT_TRUE(QDir().mkpath(web.settings.templateFile));
    CLogCapture log;
    web.server.ApplySettings(web.settings);
    web.server.StartServer();
    EXPECT_FALSE(web.server.IsRunning());
    EXPECT_TRUE(log.Contains(QStringLiteral("Can't load templates: Can't open file ") + web.settings.templateFile));

    // Gone, as the stored path of a program that was moved: the shipped one, said once.
    ASSERT_TRUE(QDir().rmdir(web.settings.templateFile));
    // Forgets the messages of the first half, which would otherwise fail the checks below for
    // "Can't load" lines.
    log.Clear();
    web.Start();
    EXPECT_TRUE(log.Contains(QStringLiteral("Web Interface: template ") + web.settings.templateFile +
                             QStringLiteral(" not found, the shipped template is used")));
    // The shipped template has every section: no line for a missing one.
    EXPECT_TRUE(log.problems.isEmpty()) << log.problems.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.filter(QStringLiteral("Can't load")).isEmpty()) << log.lines.join(u'\n').toStdString();
    const auto templates = web.server.GetTemplates();
    EXPECT_TRUE(templates->sLogin.contains(QStringLiteral("[FailedLogin]")));
    EXPECT_TRUE(templates->sHeader.contains(QStringLiteral("[Session]")));
    EXPECT_GT(templates->iProgressbarWidth, 0);
}

TEST_F(WebTemplateLoad, DateAndTagChangeWithEveryLoad)
{
    CClock::Freeze(1000, 1700000000);
    web.Start();
    EXPECT_EQ(web.server.GetLastModified(), QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));
    const QString tag = web.server.GetETag();
    // 1000 ms move the wall clock by one second, so the date goes from :20 to :21 and the reload
    // can be seen in it.
    CClock::Advance(1000);
    // The template file has not changed, yet the tag must: it belongs to the load, so that
    // browsers fetch the files again after one.
    web.server.ReloadTemplates();
    EXPECT_EQ(web.server.GetLastModified(), QStringLiteral("Tue, 14 Nov 2023 22:13:21 GMT"));
    EXPECT_NE(web.server.GetETag(), tag);
    CClock::Release();
}

TEST(WebText, EscapingForPagesAndScripts)
{
    // For a page, the apostrophe and the line break stay as they are. With the second argument set
    // they become &#8217; and a backslash followed by "n", because a plain one would end or break
    // a quoted script string.
    EXPECT_EQ(CWebServer::EscapeHtml(QStringLiteral("<a href=\"x\">&'\n")),
              QStringLiteral("&lt;a href=&quot;x&quot;&gt;&amp;'\n"));
    EXPECT_EQ(CWebServer::EscapeHtml(QStringLiteral("&'\n"), true), QStringLiteral("&amp;&#8217;\\n"));
    EXPECT_EQ(FormatHttpDate(0), QStringLiteral("Thu, 01 Jan 1970 00:00:00 GMT"));
    // A time before 1970 gives an empty text instead of a date.
    EXPECT_EQ(FormatHttpDate(-1), QString());
    // The ending is matched without regard to case, as "b.AVI" shows, and an unknown one falls
    // back to "other".
    for (const auto& [name, keyword] : {std::pair{"a.mp3", "audio"},
                                        {"b.AVI", "video"},
                                        {"c.jpg", "picture"},
                                        {"d.exe", "program"},
                                        {"e.pdf", "document"},
                                        {"f.zip", "archive"},
                                        {"g.iso", "cdimage"},
                                        {"h.ovrixcollection", "ovrixcollection"},
                                        {"i.xyz", "other"}})
        EXPECT_EQ(GetFileTypeKeyword(QString::fromLatin1(name)), QString::fromLatin1(keyword)) << name;
}
} // namespace
