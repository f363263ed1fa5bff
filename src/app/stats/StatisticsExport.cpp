#include "app/stats/StatisticsExport.h"

#include "app/stats/StatisticsTree.h"
#include "core/fs/UserFolders.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "web/server/WebFilePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace
{
const char* const PAGE_TEMPLATE =
    "<html>\r\n<header>\r\n<title>Ovrix %1 [%2]</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=utf-8\"><style type=\"text/css\">\r\n#pghdr { color: #000F80; font: bold 12pt/14pt Verdana, Courier "
    "New, Helvetica; }\r\n#pghdr2 { color: #000F80; font: bold 10pt/12pt Verdana, Courier New, Helvetica; }\r\nimg "
    "{ border: 0px; }\r\na { text-decoration: none; }\r\n#sec { color: #000000; font: bold 9pt/11pt Verdana, Courier "
    "New, Helvetica; }\r\n#item { color: #000000; font: normal 8pt/10pt Verdana, Courier New, Helvetica; }\r\n#bdy "
    "{ color: #000000; font: normal 8pt/10pt Verdana, Courier New, Helvetica; background-color: #FFFFFF; "
    "}\r\n</style>\r\n</header>\r\n<script language=\"JavaScript1.2\" type=\"text/javascript\">\r\nfunction "
    "obj(menu)\r\n{\r\nreturn (navigator.appName == \"Microsoft Internet "
    "Explorer\")?this[menu]:document.getElementById(menu);\r\n}\r\nfunction togglevisible(treepart)\r\n{\r\nif "
    "(this.obj(\"T\"+treepart).style.visibility == "
    "\"hidden\")\r\n{\r\nthis.obj(\"T\"+treepart).style.position=\"\";\r\nthis.obj(\"T\"+treepart).style."
    "visibility=\"\";\r\ndocument[\"I\"+treepart].src=\"stats_visible.gif\";\r\n}\r\nelse\r\n{\r\nthis.obj(\"T\"+"
    "treepart).style.position=\"absolute\";\r\nthis.obj(\"T\"+treepart).style.visibility=\"hidden\";\r\ndocument["
    "\"I\"+treepart].src=\"stats_hidden.gif\";\r\n}\r\n}\r\n</script>\r\n<body id=\"bdy\">\r\n<span "
    "id=\"pghdr\"><b>Ovrix %3</b></span><br /><span id=\"pghdr2\">%4 %5</span>\r\n<br /><br />\r\n%6</body></html>";

QStringList ImageNames()
{
    QStringList names;
    for (int i = 0; i <= 17; ++i)
        names << QStringLiteral("stats_%1.gif").arg(i);
    names << QStringLiteral("stats_hidden.gif") << QStringLiteral("stats_space.gif")
          << QStringLiteral("stats_visible.gif");
    return names;
}
} // namespace

QString BuildStatisticsExportPage(CStatisticsTree& tree)
{
    const QString statistics = LoadResourceString(373).toHtmlEscaped();
    const QString nick = thePrefs.GetText(EPref::Nick).toHtmlEscaped();
    // The placeholders are filled one after the other so that a text holding "%1" cannot be filled again.
    return QString::fromLatin1(PAGE_TEMPLATE)
        .arg(statistics, nick, statistics, LoadResourceString(448).toHtmlEscaped(), nick,
             tree.BuildHtmlBranch(nullptr, 0, true));
}

bool ExportStatisticsPage(CStatisticsTree& tree, const QString& path, QString* error)
{
    QSaveFile page(path);
    if (!page.open(QIODevice::WriteOnly) || page.write(BuildStatisticsExportPage(tree).toUtf8()) < 0 ||
        !page.commit())
    {
        if (error)
            *error = page.errorString();
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    const QString webFolder = CPreferenceStore::GetFolderPath(OV_WEBSERVERDIR, false);
    for (const QString& name : ImageNames())
    {
        const WebFileLocation source = ResolveWebFile(webFolder, name, true);
        if (source.path.isEmpty())
            continue;
        const QString target = QDir(folder).filePath(name);
        QFile::remove(target);
        QFile::copy(source.path, target);
        // A copy from the built-in files keeps their read-only mode; the next export must be able to replace it.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner);
    }
    return true;
}
