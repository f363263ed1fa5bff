#pragma once

#include "services/MenuItem.h"
#include "services/UserListFile.h"

#include <QString>

#include <cstdint>
#include <vector>

class CAbstractFile;

// The user's web-search links, one "title,URL template" line each in webservices.dat of the configuration
// folder. A template may carry a file's hash, size and names (#hashid, #filesize, #filename, #name,
// #cleanfilename, #cleanname); choosing a link opens the filled-in address in the browser.
class CWebServices final
{
public:
    static constexpr uint32_t MENU_FIRST = 10600;
    static constexpr uint32_t MENU_LAST = 10856;
    // InsertMenuItems flags: leave out the links that need a file, or those that need none.
    static constexpr int MENU_WITHOUT_FILE_LINKS = 0x01;
    static constexpr int MENU_FILE_LINKS_ONLY = 0x02;

    struct SEd2kLinkService
    {
        uint32_t menuID = 0;
        QString title;
        QString url;
        bool fileMacros = false;
    };

    explicit CWebServices(const QString& servicesFile = GetDefaultServicesFile()) : listFile(servicesFile) {}

    static QString GetDefaultServicesFile();
    int ReadAllServices();
    const std::vector<SEd2kLinkService>& GetServices() const { return services; }
    // Reads the file first when the list is empty or the file changed; the count of items added.
    int InsertMenuItems(std::vector<SMenuItem>& menu, int flags);
    // Opens the link of the menu command, filled in with the file when one is given; false when there is no such
    // link or it could not be opened.
    bool RunURL(const CAbstractFile* file, uint32_t menuCommand) const;
    // Opens webservices.dat in the user's text editor ("TxtEditor"), or the desktop's one.
    void Edit() const;

    // The template with every macro replaced by what the file gives.
    static QString ExpandMacros(const QString& url, const CAbstractFile& file);

private:
    CUserListFile listFile;
    std::vector<SEd2kLinkService> services;
};
