#include "integration/BrowserSession.h"
#include "integration/WebRunHelpers.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <csignal>

namespace
{
const QString HOSTILE = QStringLiteral("<img src=x onerror=document.title='x'>\"'");
const QString TITLE = QStringLiteral("Ovrix ");

QString LegacyDigest(const QString& password)
{
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    return QString::fromLatin1(QCryptographicHash::hash(utf16, QCryptographicHash::Md5).toHex());
}

QString Text(const QJsonObject& answer, const char* field)
{
    return answer.value(QLatin1String(field)).toString();
}

// What every page of a session must show in the browser: it loaded, no script or resource failed, no marker is
// left, the menu is there, and the hostile category title changed nothing but shows as text.
void ExpectCleanPage(const QJsonObject& page)
{
    SCOPED_TRACE(Text(page, "url").toStdString());
    ASSERT_TRUE(page.value(QStringLiteral("ok")).toBool()) << Text(page, "error").toStdString();
    EXPECT_EQ(BrowserErrors(page), QStringList());
    EXPECT_EQ(LeftMarkers(Text(page, "html")), QStringList());
    EXPECT_TRUE(Text(page, "title").startsWith(TITLE)) << Text(page, "title").toStdString();
    EXPECT_TRUE(Text(page, "html").contains(QStringLiteral("w=logout"))) << Text(page, "html").toStdString();
    EXPECT_TRUE(Text(page, "text").contains(HOSTILE));
}

// A running program with the web interface on loopback, an administrator and a guest login and a category with a
// hostile title, and a browser on it.
class WebBrowserRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnableWebInterface(program);
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("Password"),
                              LegacyDigest(QStringLiteral("admin pw")));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("PasswordLow"),
                              LegacyDigest(QStringLiteral("guest pw")));
        program.SetPreference(QStringLiteral("WebServer"), QStringLiteral("UseLowRightsUser"), QStringLiteral("1"));
        program.WriteConfigFile(QStringLiteral("Category.ini"), "[General]\r\nCount=1\r\n[Cat#0]\r\nTitle=all\r\n"
                                                                "[Cat#1]\r\nTitle=" +
                                                                    HOSTILE.toUtf8() + "\r\n");
        ASSERT_TRUE(program.Start());
        const QString address = WebInterfaceAddress(program);
        ASSERT_FALSE(address.isEmpty()) << program.StandardError().toStdString();
        browser = std::make_unique<CBrowserSession>(QStringLiteral("http://") + address);
        ASSERT_TRUE(browser->IsStarted()) << browser->Errors().toStdString();
    }
    void TearDown() override
    {
        browser.reset();
        EXPECT_TRUE(program.Stop(SIGTERM));
        EXPECT_EQ(program.ExitCode(), 0);
    }

    COvrixProcess program;
    std::unique_ptr<CBrowserSession> browser;
};

TEST_F(WebBrowserRun, LoginLeadsToTheMenuEveryPageLoadsCleanAndLogoutEndsTheSession)
{
    const QJsonObject login = browser->Login(QStringLiteral("admin pw"));
    ExpectCleanPage(login);
    const QString session = browser->Session();
    ASSERT_FALSE(session.isEmpty()) << Text(login, "html").toStdString();

    for (const char* w : {"log", "sinfo", "debuglog", "myinfo", "stats"})
    {
        SCOPED_TRACE(w);
        ExpectCleanPage(browser->Click(QStringLiteral(".menu a[href*='w=%1']").arg(QLatin1String(w))));
        EXPECT_TRUE(Text(browser->Script(QStringLiteral("return location.search;")), "value")
                        .contains(QStringLiteral("w=") + QLatin1String(w)));
    }

    const QJsonObject logout = browser->Click(QStringLiteral(".menu a[href*='w=logout']"));
    ASSERT_TRUE(logout.value(QStringLiteral("ok")).toBool()) << Text(logout, "error").toStdString();
    EXPECT_TRUE(Text(logout, "html").contains(QStringLiteral("name=\"p\"")));
    EXPECT_EQ(BrowserErrors(logout), QStringList());
    // The old session's pages lead to the login form.
    const QJsonObject after = browser->Open(QStringLiteral("/?ses=%1&w=log").arg(session));
    EXPECT_TRUE(Text(after, "html").contains(QStringLiteral("name=\"p\""))) << Text(after, "html").toStdString();
    EXPECT_FALSE(Text(after, "html").contains(QStringLiteral("w=logout")));
}

TEST_F(WebBrowserRun, AWrongPasswordStaysOnTheLoginForm)
{
    const QJsonObject wrong = browser->Login(QStringLiteral("not it"));
    ASSERT_TRUE(wrong.value(QStringLiteral("ok")).toBool()) << Text(wrong, "error").toStdString();
    EXPECT_TRUE(browser->Session().isEmpty());
    EXPECT_TRUE(Text(wrong, "html").contains(QStringLiteral("class=\"failed\"")));
    EXPECT_EQ(LeftMarkers(Text(wrong, "html")), QStringList());
    ExpectCleanPage(browser->Login(QStringLiteral("guest pw")));
    EXPECT_FALSE(browser->Session().isEmpty());
}
} // namespace
