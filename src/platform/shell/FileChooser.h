#pragma once

#include <QString>

// The folder and file choosers belong to the windows; the logic asks through this. Without windows nothing is
// chosen.
class IFileChooser
{
public:
    virtual ~IFileChooser() = default;
    // True with the chosen folder; the start folder is preselected.
    virtual bool BrowseForFolder(QString& /*path*/, const QString& /*title*/, const QString& /*startFolder*/)
    {
        return false;
    }
    // True with the chosen file; filter in the "Name (*.ext);;..." form of the file dialogs.
    virtual bool BrowseForFile(QString& /*path*/, const QString& /*startPath*/, const QString& /*filter*/)
    {
        return false;
    }
};
