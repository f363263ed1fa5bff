#include "TestPaths.h"
#include "integration/OvrixProcess.h"

#include "platform/shell/DesktopEntry.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace
{
const QString ED2K_TYPE = QStringLiteral("x-scheme-handler/ed2k");

QString DefaultHandler(const COvrixProcess& ovrix)
{
    QProcess query;
    query.setProcessEnvironment(ovrix.Environment());
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), ED2K_TYPE});
    EXPECT_TRUE(query.waitForFinished(COvrixProcess::DEFAULT_WAIT_MS));
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

// The running program holds the ed2k links and gives them back to the earlier handler when it closes; its
// autostart entry follows the setting.
TEST(ShellIntegrationRun, TheRunTakesTheLinksAndGivesThemBackAtItsEnd)
{
    COvrixProcess ovrix;
    // Only the instance's own folders answer: no system entries, no desktop session.
    ovrix.SetEnvironment(QStringLiteral("XDG_DATA_DIRS"), ovrix.Home() + QStringLiteral("/none"));
    ovrix.SetEnvironment(QStringLiteral("XDG_CONFIG_DIRS"), ovrix.Home() + QStringLiteral("/none"));
    ovrix.SetEnvironment(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    ovrix.SetEnvironment(QStringLiteral("DESKTOP_SESSION"), QString());
    QDir().mkpath(ovrix.Home() + QStringLiteral("/data/applications"));
    QDir().mkpath(ovrix.Home() + QStringLiteral("/config"));
    WriteFile(ovrix.Home() + QStringLiteral("/data/applications/other.desktop"),
              "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/ed2k;\n");
    WriteFile(ovrix.Home() + QStringLiteral("/config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/ed2k=other.desktop\ntext/plain=editor.desktop\n");
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AutoStart"), QStringLiteral("1"));
    const QString autostart = ovrix.Home() + QStringLiteral("/config/autostart/OvrixAutoStart.desktop");

    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_EQ(DefaultHandler(ovrix), QStringLiteral("ovrix.desktop"));
    const QString entry =
        QString::fromUtf8(ReadFile(ovrix.Home() + QStringLiteral("/data/applications/ovrix.desktop")));
    const QString program = QFileInfo(QStringLiteral(OVRIX_BINARY)).canonicalFilePath();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") +
                               CDesktopEntry::EscapeValue(CDesktopEntry::QuoteExecArgument(program)) +
                               QStringLiteral(" %u\n")))
        << entry.toStdString();
    EXPECT_TRUE(QString::fromUtf8(ReadFile(autostart)).contains(QStringLiteral(" -AutoStart\n")));
    ASSERT_TRUE(ovrix.Stop());

    EXPECT_EQ(DefaultHandler(ovrix), QStringLiteral("other.desktop"));
    EXPECT_TRUE(ReadFile(ovrix.Home() + QStringLiteral("/config/mimeapps.list")).contains("text/plain=editor.desktop"));

    // Started again without the setting, the autostart entry goes.
    ovrix.SetPreference(QStringLiteral("Ovrix"), QStringLiteral("AutoStart"), QStringLiteral("0"));
    ASSERT_TRUE(ovrix.Start());
    ASSERT_TRUE(ovrix.WaitUntilReady());
    EXPECT_FALSE(QFileInfo::exists(autostart));
    ASSERT_TRUE(ovrix.Stop());
}
} // namespace
