#pragma once

#include "services/MenuItem.h"
#include "services/UserListFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class CPartFile;
class IQuestionBox;

// The user's preview applications for downloads, one line each in PreviewApps.dat of the configuration folder:
//   Title=program [arguments];Ext=avi;Ext=.mkv;MinSize=bytes;MinStart=bytes
// An application is chosen by the download's extension and runs directly on the data file.
class CPreviewApps final
{
public:
    static constexpr uint32_t MENU_FIRST = 11200;
    static constexpr uint32_t MENU_LAST = 11249;
    // Below this much completed data no application is worth starting from the menu.
    static constexpr uint64_t MENU_MIN_COMPLETED = 16384;

    struct SPreviewApp
    {
        QString title;
        QString command;
        QString commandArgs;    // placed before the file
        QStringList extensions; // each starting with "."
        uint64_t minStart = 0;
        uint64_t minCompletedSize = 0;
    };

    enum EReadiness
    {
        NO_APPLICATION = 0,
        NOT_READY = 1,
        READY = 2,
    };

    explicit CPreviewApps(const QString& appsFile = GetDefaultAppsFile()) : listFile(appsFile) {}

    static QString GetDefaultAppsFile();
    int ReadAllApps();
    void UpdateApps();
    const std::vector<SPreviewApp>& GetApps() const { return apps; }

    // The first application listing the file's extension (without regard to case); -1 for none.
    int GetPreviewApp(const CPartFile& file);
    EReadiness CanPreview(const CPartFile& file);
    bool Preview(CPartFile& file, IQuestionBox* box = nullptr);
    // One item per application, greyed without a file or below MENU_MIN_COMPLETED bytes done; the count added.
    int AppendMenuItems(const CPartFile* file, std::vector<SMenuItem>& menu);
    void RunApp(uint32_t menuCommand, CPartFile& file, IQuestionBox* box = nullptr);

    // One line of the file as an application; false for comments and lines that name none.
    static bool ParseLine(const QString& line, SPreviewApp& app);

private:
    bool ExecuteApp(const SPreviewApp& app, CPartFile& file, IQuestionBox* box);

    CUserListFile listFile;
    std::vector<SPreviewApp> apps;
};
