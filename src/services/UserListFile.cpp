/*
 * Reads a text file into lines and remembers its modification time, against which IsNewer later
 * compares the file on disk.
 */
#include "services/UserListFile.h"

#include "core/log/Log.h"

#include <QFile>
#include <QFileInfo>

QStringList CUserListFile::ReadLines()
{
    QStringList lines;
    QFile file(path);
    // Taken before the file is opened: a change saved while the lines are being read then still
    // counts as newer at the next IsNewer.
    lastModified = QFileInfo(path).lastModified();
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd())
    {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        if (text.size() > MAX_LINE_LENGTH)
        {
            WriteDebugLog("Ignoring a line of %s longer than %i characters", path, int(MAX_LINE_LENGTH));
            continue;
        }
        lines.append(text);
    }
    return lines;
}

bool CUserListFile::IsNewer() const
{
    const QFileInfo info(path);
    return info.exists() && info.lastModified() > lastModified;
}
