/*
 * Turns the lines of a text file into menu entries and opens the address behind a chosen one.
 * ReadAllServices parses the lines and numbers the links, InsertMenuItems rereads them when needed
 * and offers those its flags allow, and RunURL finds a link again by its menu number. The number
 * depends on a link's place in the list, so a menu command must be run against the list it was
 * built from.
 */
#include "services/WebServices.h"

#include "services/TextEditor.h"

#include "core/crypto/HashCoding.h"
#include "core/fs/FileNames.h"
#include "core/fs/UserFolders.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/UrlCoding.h"
#include "files/known/AbstractFile.h"
#include "platform/ShellExecute.h"

#include <QUrl>

namespace
{
constexpr qsizetype MIN_LINE_LENGTH = 5;

const QString FILE_MACROS[] = {QStringLiteral("#hashid"),        QStringLiteral("#filesize"),
                               QStringLiteral("#filename"),      QStringLiteral("#name"),
                               QStringLiteral("#cleanfilename"), QStringLiteral("#cleanname")};

QString WithoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.left(dot) : name;
}

void LogFailure(const QString& what, int result)
{
    WriteLogError("Failed to open %s: %s", what, GetShellExecuteErrorText(result));
}
} // namespace

QString CWebServices::GetDefaultServicesFile()
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("webservices.dat");
}

int CWebServices::ReadAllServices()
{
    services.clear();
    for (const QString& line : listFile.ReadLines())
    {
        // Lines starting with '#' or '/' are comments. The length test counts the whole line, so
        // "a,b" with its 3 characters is dropped as well.
        if (line.startsWith(u'#') || line.startsWith(u'/') || line.size() < MIN_LINE_LENGTH)
            continue;
        const qsizetype comma = line.indexOf(u',', 1);
        if (comma < 0)
            continue;
        SEd2kLinkService service;
        service.title = line.left(comma).trimmed();
        service.url = line.mid(comma + 1).trimmed();
        if (service.url.isEmpty())
            continue;
        // Numbered by the links accepted so far, so skipped lines leave no gap: the third accepted
        // link gets 10602.
        service.menuID = MENU_FIRST + uint32_t(services.size());
        for (const QString& macro : FILE_MACROS)
            service.fileMacros = service.fileMacros || service.url.contains(macro);
        services.push_back(std::move(service));
    }
    return int(services.size());
}

int CWebServices::InsertMenuItems(std::vector<SMenuItem>& menu, int flags)
{
    // An empty list is read again at each call, whatever the file's time. Rereading renumbers the
    // links, which is why it happens before the menu is filled and not in RunURL.
    if (services.empty() || listFile.IsNewer())
        ReadAllServices();
    int added = 0;
    for (const SEd2kLinkService& service : services)
    {
        if ((flags & MENU_WITHOUT_FILE_LINKS) && service.fileMacros)
            continue;
        if ((flags & MENU_FILE_LINKS_ONLY) && !service.fileMacros)
            continue;
        menu.push_back(SMenuItem{service.menuID, service.title, QStringLiteral("WEB"), true});
        ++added;
    }
    return added;
}

QString CWebServices::ExpandMacros(const QString& url, const CAbstractFile& file)
{
    const QString name = file.GetFileName();
    QString expanded = url;
    // In this order: "#name" must not eat the start of "#filename" nor "#cleanname" the one of "#cleanfilename".
    expanded.replace(QStringLiteral("#hashid"), HashToHexString(file.GetFileHash().data()));
    expanded.replace(QStringLiteral("#filesize"), QString::number(file.GetFileSize()));
    expanded.replace(QStringLiteral("#filename"), EncodeUrlComponent(name));
    expanded.replace(QStringLiteral("#name"), EncodeUrlComponent(WithoutExtension(name)));
    expanded.replace(QStringLiteral("#cleanfilename"), EncodeUrlComponent(CleanupFileName(name, true)));
    expanded.replace(QStringLiteral("#cleanname"), EncodeUrlComponent(CleanupFileName(WithoutExtension(name), true)));
    return expanded;
}

bool CWebServices::RunURL(const CAbstractFile* file, uint32_t menuCommand) const
{
    for (const SEd2kLinkService& service : services)
    {
        if (service.menuID != menuCommand)
            continue;
        // Without a file the template is used as it stands, macros included. The scheme is tested
        // on the filled-in address, since that is what gets opened.
        const QString address = file ? ExpandMacros(service.url, *file) : service.url;
        // The file is a page for the browser: nothing else may be started from a line of this list.
        const QString scheme = QUrl(address).scheme().toLower();
        if (scheme != u"http" && scheme != u"https" && scheme != u"ftp")
        {
            WriteLogError("Web service \"%s\" is no http, https or ftp address: %s", service.title, address);
            return false;
        }
        const int result = ShellExecuteOpen(address);
        if (result < SHELL_EXECUTE_SUCCESS)
            LogFailure(address, result);
        return result >= SHELL_EXECUTE_SUCCESS;
    }
    return false;
}

void CWebServices::Edit() const
{
    OpenInTextEditor(listFile.GetPath());
}
