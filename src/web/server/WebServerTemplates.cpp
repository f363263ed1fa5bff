/*
 * Loads the HTML template of the web interface and offers the text helpers that its pages use:
 * HTTP dates, file type words and escaping. ReloadTemplates reads the file as one text, checks its
 * version, cuts out the sections with LoadTemplateSection into a fresh WebTemplates and installs
 * that set under the mutex as the last step. A file that cannot be read or is too old leaves the
 * installed set in place and, if the server is running, switches it off.
 */
#include "web/server/WebServer.h"

#include "core/crypto/MD5.h"
#include "core/fs/FileTypes.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "web/server/WebStrings.h"

#include <QFile>

#include <ctime>

namespace
{
constexpr int MIN_TEMPLATE_VERSION = 7;
const QString SHIPPED_TEMPLATE = QStringLiteral(":/web/Ovrix.tmpl");

// The leading decimal digits of a text, as the C run time reads a number; 0 without any.
int64_t LeadingNumber(const QString& text)
{
    // Takes no sign: " 12px" gives 12 and "-3" gives 0. The cap at INT32_MAX keeps long runs of
    // digits from overflowing.
    int64_t value = 0;
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i].unicode() - u'0'), INT32_MAX);
    return value;
}

// The file read line by line, each line followed by one line feed, whatever line ends it had.
bool ReadTemplateText(const QString& path, QString& out)
{
    // The out parameter is written only on success. LoadTemplateSection looks for a bare line feed
    // around its tags, so line ends have to be unified here.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString text;
    while (!file.atEnd())
    {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        text += CCodePage::ToWide(line);
        text += u'\n';
    }
    out = text;
    return true;
}
} // namespace

// Takes seconds since 1970 in UTC: 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". A negative or
// unconvertible time gives an empty string.
QString FormatHttpDate(int64_t time)
{
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t value = time_t(time);
    tm parts{};
    if (time < 0 || !gmtime_r(&value, &parts))
        return {};
    // English names whatever the locale: this is a protocol field.
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[parts.tm_wday], parts.tm_mday,
                             MONTHS[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// The words are fixed, not translated, as templates receive them through [FileType]; the
// shared-files page also sorts by them.
QString GetFileTypeKeyword(const QString& fileName)
{
    switch (GetFileTypeIdFromName(fileName))
    {
    case ED2KFT_AUDIO:
        return QStringLiteral("audio");
    case ED2KFT_VIDEO:
        return QStringLiteral("video");
    case ED2KFT_IMAGE:
        return QStringLiteral("picture");
    case ED2KFT_PROGRAM:
        return QStringLiteral("program");
    case ED2KFT_DOCUMENT:
        return QStringLiteral("document");
    case ED2KFT_ARCHIVE:
        return QStringLiteral("archive");
    case ED2KFT_CDIMAGE:
        return QStringLiteral("cdimage");
    case ED2KFT_OVRIXCOLLECTION:
        return QStringLiteral("ovrixcollection");
    default:
        return QStringLiteral("other");
    }
}

// Ampersands are removed first; done last, that step would eat the start of the "&#8217;" entity
// that replaces an apostrophe. A line feed becomes a backslash and an n, the form a script string
// needs.
QString CWebServer::LoadWebString(uint32_t id)
{
    QString text = LoadResourceString(id);
    text.remove(u'&');
    text.replace(u'\'', QStringLiteral("&#8217;"));
    text.replace(u'\n', QStringLiteral("\\n"));
    return text;
}

QString CWebServer::EscapeHtml(const QString& text, bool script)
{
    QString out = text;
    // The ampersand has to come first: with the angle brackets done before it, "&lt;" would end up
    // as "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    // Without script, apostrophes and line feeds pass unchanged, so text for a quoted script
    // string needs it set.
    if (script)
    {
        out.replace(u'\'', QStringLiteral("&#8217;"));
        out.replace(u'\n', QStringLiteral("\\n"));
    }
    return out;
}

QString CWebServer::EscapePageText(const QString& text)
{
    QString out = EscapeHtml(text);
    // A "[" opens a marker in the templates, so text holding "[Session]" could otherwise be filled
    // in like a marker. The step follows EscapeHtml, which would escape the ampersand of this
    // entity.
    out.replace(u'[', QStringLiteral("&#91;"));
    return out;
}

// A section runs from the tag with its name to the tag with the name and _END. With abc on a line
// of its own between them the result is "abc"; a missing tag gives an empty text.
QString CWebServer::LoadTemplateSection(const QString& whole, const QString& name)
{
    const QString startTag = QStringLiteral("<--") + name + QStringLiteral("-->");
    const qsizetype start = whole.indexOf(startTag);
    if (start < 0)
    {
        if (name == u"TMPL_VERSION")
            WriteLogFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_WEB_TEMPLATE_TOO_OLD), name));
        WriteLogFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_WEB_CANT_OPEN_TEMPLATE), name));
        return {};
    }
    qsizetype contentStart = start + startTag.size();
    if (contentStart < whole.size() && whole[contentStart] == u'\n')
        ++contentStart;
    const qsizetype end = whole.indexOf(QStringLiteral("<--") + name + QStringLiteral("_END-->"), start);
    if (end < 0 || end <= start)
    {
        if (name == u"TMPL_VERSION")
            WriteLogFlags(LogFlagStatusBar, FormatPrintf(LoadResourceString(STRING_WEB_TEMPLATE_TOO_OLD), name));
        return {};
    }
    // The line break before the end tag is not part of the content.
    qsizetype contentEnd = end;
    // Just one line break is dropped, so blank lines inside the section stay; the test against
    // contentStart covers a section with nothing between its tags.
    if (contentEnd > contentStart && whole[contentEnd - 1] == u'\n')
        --contentEnd;
    return contentEnd > contentStart ? whole.mid(contentStart, contentEnd - contentStart) : QString();
}

void CWebServer::ReloadTemplates()
{
    // The tag is made from the time of the reload and not from the content, so an unchanged file
    // reloaded a minute later gets a new one.
    const QString date = FormatHttpDate(CClock::GetTime());
    CMD5 md5;
    md5.ConstructFromString(date);
    {
        std::lock_guard lock(mutex);
        lastModified = date;
        eTag = md5.GetHashString();
    }

    const Settings current = GetSettings();
    QString whole;
    bool read = ReadTemplateText(current.templateFile, whole);
    // A stored path that names no file (a program moved or installed anew keeps the path of its old place) takes
    // the shipped template, so that the interface comes up as the user left it.
    if (!read && !QFile::exists(current.templateFile) && ReadTemplateText(SHIPPED_TEMPLATE, whole))
    {
        // Reached only if the stored path does not exist; a file that exists but cannot be opened
        // goes to the failure branch below.
        read = true;
        // The default path names no file in an ordinary installation: only a stored one is worth a line.
        if (current.templateFile != CPreferenceStore::DefaultValue(EPref::WebTemplateFile).toString())
            WriteLog(ResText(STRING_WEB_SHIPPED_TEMPLATE_USED, current.templateFile));
    }
    if (!read)
    {
        // When the server is not running the failure stays silent; either way the installed
        // templates remain.
        if (running)
        {
            WriteLogFlags(LogFlagStatusBar,
                          FormatPrintf(LoadResourceString(STRING_WEB_CANT_OPEN_TEMPLATE), current.templateFile));
            SwitchOff();
        }
        return;
    }
    // Checked before anything is replaced. A template without this section reads as 0 and is
    // refused like any version below 7.
    if (LeadingNumber(LoadTemplateSection(whole, QStringLiteral("TMPL_VERSION"))) < MIN_TEMPLATE_VERSION)
    {
        if (current.enabled || running)
        {
            WriteLogFlags(LogFlagStatusBar,
                          FormatPrintf(LoadResourceString(STRING_WEB_TEMPLATE_TOO_OLD), current.templateFile));
            SwitchOff();
        }
        return;
    }

    // Filled as a private object, so no page sees a half-loaded set. A missing section is left
    // empty and does not stop the load.
    auto t = std::make_shared<WebTemplates>();
    const auto section = [&whole](const char* name) { return LoadTemplateSection(whole, QString::fromLatin1(name)); };
    t->sHeader = section("TMPL_HEADER");
    t->sHeaderStylesheet = section("TMPL_HEADER_STYLESHEET");
    t->sFooter = section("TMPL_FOOTER");
    t->sServerList = section("TMPL_SERVER_LIST");
    t->sServerLine = section("TMPL_SERVER_LINE");
    t->sTransferImages = section("TMPL_TRANSFER_IMAGES");
    t->sTransferList = section("TMPL_TRANSFER_LIST");
    t->sTransferDownHeader = section("TMPL_TRANSFER_DOWN_HEADER");
    t->sTransferDownFooter = section("TMPL_TRANSFER_DOWN_FOOTER");
    t->sTransferDownLine = section("TMPL_TRANSFER_DOWN_LINE");
    t->sTransferUpHeader = section("TMPL_TRANSFER_UP_HEADER");
    t->sTransferUpFooter = section("TMPL_TRANSFER_UP_FOOTER");
    t->sTransferUpLine = section("TMPL_TRANSFER_UP_LINE");
    t->sTransferUpQueueShow = section("TMPL_TRANSFER_UP_QUEUE_SHOW");
    t->sTransferUpQueueHide = section("TMPL_TRANSFER_UP_QUEUE_HIDE");
    t->sTransferUpQueueLine = section("TMPL_TRANSFER_UP_QUEUE_LINE");
    t->sTransferUpQueueBannedShow = section("TMPL_TRANSFER_UP_QUEUE_BANNED_SHOW");
    t->sTransferUpQueueBannedHide = section("TMPL_TRANSFER_UP_QUEUE_BANNED_HIDE");
    t->sTransferUpQueueBannedLine = section("TMPL_TRANSFER_UP_QUEUE_BANNED_LINE");
    t->sTransferUpQueueFriendShow = section("TMPL_TRANSFER_UP_QUEUE_FRIEND_SHOW");
    t->sTransferUpQueueFriendHide = section("TMPL_TRANSFER_UP_QUEUE_FRIEND_HIDE");
    t->sTransferUpQueueFriendLine = section("TMPL_TRANSFER_UP_QUEUE_FRIEND_LINE");
    t->sSharedList = section("TMPL_SHARED_LIST");
    t->sSharedLine = section("TMPL_SHARED_LINE");
    t->sGraphs = section("TMPL_GRAPHS");
    t->sLog = section("TMPL_LOG");
    t->sServerInfo = section("TMPL_SERVERINFO");
    t->sDebugLog = section("TMPL_DEBUGLOG");
    t->sStats = section("TMPL_STATS");
    t->sPreferences = section("TMPL_PREFERENCES");
    t->sLogin = section("TMPL_LOGIN");
    t->sAddServerBox = section("TMPL_ADDSERVERBOX");
    t->sSearch = section("TMPL_SEARCH");
    t->iProgressbarWidth = uint16_t(LeadingNumber(section("PROGRESSBARWIDTH")));
    t->sSearchHeader = section("TMPL_SEARCH_RESULT_HEADER");
    t->sSearchResultLine = section("TMPL_SEARCH_RESULT_LINE");
    t->sProgressbarImgs = section("PROGRESSBARIMGS");
    t->sProgressbarImgsPercent = section("PROGRESSBARPERCENTIMG");
    t->sCatArrow = section("TMPL_CATARROW");
    t->sDownArrow = section("TMPL_DOWNARROW");
    t->sUpArrow = section("TMPL_UPARROW");
    t->strDownDoubleArrow = section("TMPL_DNDOUBLEARROW");
    t->strUpDoubleArrow = section("TMPL_UPDOUBLEARROW");
    t->sKad = section("TMPL_KADDLG");
    t->sBootstrapLine = section("TMPL_BOOTSTRAPLINE");
    t->sMyInfoLog = section("TMPL_MYINFO");
    t->sCommentList = section("TMPL_COMMENTLIST");
    t->sCommentListLine = section("TMPL_COMMENTLIST_LINE");
    // The two markers become printf placeholders, a name and a number, so that these sections can
    // be used as format strings.
    for (QString* pattern : {&t->sProgressbarImgs, &t->sProgressbarImgsPercent})
    {
        pattern->replace(QStringLiteral("[PROGRESSGIFNAME]"), QStringLiteral("%s"));
        pattern->replace(QStringLiteral("[PROGRESSGIFINTERNAL]"), QStringLiteral("%i"));
    }
    // The lock covers only the exchange of the pointer; a page that holds the previous set can
    // finish with it.
    std::lock_guard lock(mutex);
    templates = std::move(t);
}
