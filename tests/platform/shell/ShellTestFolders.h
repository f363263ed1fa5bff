#pragma once

#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

// A private home with its own XDG folders, and no system folders or desktop session that could answer for it:
// xdg-mime then reads and writes only what the test made.
class CShellTestFolders final
{
public:
    CShellTestFolders()
    {
        UseHomeFolder(home.path());
        qputenv("XDG_DATA_DIRS", (home.path() + QStringLiteral("/system-data")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (home.path() + QStringLiteral("/system-config")).toUtf8());
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP"})
            qunsetenv(name);
    }

    // Writes a file of the home, making its folders first.
    static void Write(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteFile(path, bytes);
    }

    QString Path(const QString& below) const { return home.path() + QLatin1Char('/') + below; }
    QString DataHome() const { return Path(QStringLiteral("data")); }
    QString ConfigHome() const { return Path(QStringLiteral("config")); }
    QString MimeAppsList() const { return Path(QStringLiteral("config/mimeapps.list")); }

private:
    QTemporaryDir home;
};
