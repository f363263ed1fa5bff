#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// A list the user keeps in a text file of the configuration folder with an editor: read line by line, and read
// again once the file's modification time moved on.
class CUserListFile final
{
public:
    // Longer lines are no entries: cut, they would be wrong; split, their rest would be one of its own.
    static constexpr qsizetype MAX_LINE_LENGTH = 1024;

    explicit CUserListFile(const QString& filePath) : path(filePath) {}

    const QString& GetPath() const { return path; }
    // The lines without their line ends, longer ones left out; a missing file has none. Remembers the file's
    // modification time.
    QStringList ReadLines();
    // The file was changed (or appeared) since the last ReadLines.
    bool IsNewer() const;

private:
    QString path;
    QDateTime lastModified;
};
