/*
 * Reads the shipped template from the source tree and checks that it has the sections and markers
 * listed in a table here. ShippedTemplate loads the text with uniform line breaks, FindSection
 * cuts one section out of it, and the tests look into that content. One test goes through the
 * whole table; the other checks the few sections whose content has a fixed form, such as a number
 * or a count of slots. The check runs one way: a marker in the template that the table lacks is
 * not reported.
 */
#include "TestPaths.h"
// Not named Web*Test: the ThreadSanitizer build takes those, and this one reads the source tree.
#include "TestFiles.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace
{
// Every section a template holds, and the markers the pages fill in each, as the page descriptions list them. The
// pages of the transfer, server, shared-files and search lists add their rows when they are built.
struct SSectionMarkers
{
    const char* section;
    // Searched as plain text with brackets and exact case, so "[Close]" and "[CLOSE]" are
    // different markers. An empty list means that only the presence of the section is checked.
    QStringList markers;
};

// The texts of the header section, kept apart from the markers that carry values and joined to
// them in the table row of TMPL_HEADER.
const QStringList HEADER_LABELS = {
    "[WebControl]",
    "[Transfer]",
    "[Server]",
    "[Shared]",
    "[Graphs]",
    "[Log]",
    "[ServerInfo]",
    "[DebugLog]",
    "[MyInfo]",
    "[Stats]",
    "[Options]",
    "[Ed2klink]",
    "[Close]",
    "[Reboot]",
    "[Shutdown]",
    "[WebOptions]",
    "[Logout]",
    "[Search]",
    "[Download]",
    "[Start]",
    "[Version]",
    "[Kad]",
    "[FileIsHashing]",
    "[FileIsErroneous]",
    "[FileIsCompleting]",
    "[FileDetails]",
    "[FileComments]",
    "[ClearCompleted]",
    "[RunFile]",
    "[Resume]",
    "[Stop]",
    "[Pause]",
    "[ConfirmCancel]",
    "[Cancel]",
    "[GetFLC]",
    "[Rename]",
    "[Connect]",
    "[ConfirmRemove]",
    "[ConfirmClose]",
    "[ConfirmReboot]",
    "[ConfirmShutdown]",
    "[RemoveServer]",
    "[StaticServer]",
    "[Friend]",
    "[PriorityVeryLow]",
    "[PriorityLow]",
    "[PriorityNormal]",
    "[PriorityHigh]",
    "[PriorityRelease]",
    "[PriorityAuto]",
    "[Connection]",
    "[QuickStats]",
    "[Users]",
    "[Files]",
    "[Con]",
    "[Up]",
    "[Down]",
};

// Built from HEADER_LABELS at start-up, so it has to stay below that list: objects of one source
// file are initialised in the order they are defined, and the row would otherwise read a list not
// yet constructed.
const SSectionMarkers TABLE[] = {
    {"TMPL_VERSION", {}},
    {"TMPL_HEADER",
     QStringList{"[CharSet]",       "[admin]",           "[Session]",      "[RefreshVal]",   "[wCommand]",
                 "[OvrixAppName]",  "[version]",         "[StyleSheet]",   "[VersionCheck]", "[CATBOXED2K]",
                 "[ConState]",      "[ConText]",         "[CurUsers]",     "[MaxUsers]",     "[CurFiles]",
                 "[UserValue]",     "[AllUsers]",        "[AllFiles]",     "[KadConText]",   "[UploadValue]",
                 "[DownloadValue]", "[ConnectionValue]", "[CurUpload]",    "[CurDownload]",  "[CurConnection]",
                 "[MaxUpload]",     "[MaxDownload]",     "[MaxConnection]"} +
         HEADER_LABELS},
    {"TMPL_HEADER_STYLESHEET", {}},
    {"TMPL_FOOTER", {}},
    {"TMPL_SERVER_LIST", {}},
    {"TMPL_SERVER_LINE", {}},
    {"TMPL_TRANSFER_IMAGES", {}},
    {"TMPL_TRANSFER_LIST", {}},
    {"TMPL_TRANSFER_DOWN_HEADER", {}},
    {"TMPL_TRANSFER_DOWN_FOOTER", {}},
    {"TMPL_TRANSFER_DOWN_LINE", {}},
    {"TMPL_TRANSFER_UP_HEADER", {}},
    {"TMPL_TRANSFER_UP_FOOTER", {}},
    {"TMPL_TRANSFER_UP_LINE", {}},
    {"TMPL_TRANSFER_UP_QUEUE_SHOW", {}},
    {"TMPL_TRANSFER_UP_QUEUE_HIDE", {}},
    {"TMPL_TRANSFER_UP_QUEUE_LINE", {}},
    {"TMPL_TRANSFER_UP_QUEUE_BANNED_SHOW", {}},
    {"TMPL_TRANSFER_UP_QUEUE_BANNED_HIDE", {}},
    {"TMPL_TRANSFER_UP_QUEUE_BANNED_LINE", {}},
    {"TMPL_TRANSFER_UP_QUEUE_FRIEND_SHOW", {}},
    {"TMPL_TRANSFER_UP_QUEUE_FRIEND_HIDE", {}},
    {"TMPL_TRANSFER_UP_QUEUE_FRIEND_LINE", {}},
    {"TMPL_SHARED_LIST", {}},
    {"TMPL_SHARED_LINE", {}},
    {"TMPL_GRAPHS",
     {"[GraphDownload]", "[GraphUpload]", "[GraphConnections]", "[TxtDownload]", "[TxtUpload]", "[TxtTime]",
      "[KByteSec]", "[TxtConnections]", "[ScaleTime]", "[MaxDownload]", "[MaxUpload]", "[MaxConnections]"}},
    {"TMPL_LOG", {"[Log]", "[Clear]", "[Session]"}},
    {"TMPL_SERVERINFO", {"[ServerInfo]", "[Clear]", "[Session]"}},
    {"TMPL_DEBUGLOG", {"[DebugLog]", "[Clear]", "[Session]"}},
    {"TMPL_STATS", {"[Stats]"}},
    {"TMPL_PREFERENCES",
     {"[Session]",
      "[UseGzipVal]",
      "[RefreshVal]",
      "[MaxSourcesVal]",
      "[MaxConnectionsVal]",
      "[MaxConnectionsPer5Val]",
      "[MaxDownVal]",
      "[MaxUpVal]",
      "[MaxCapDownVal]",
      "[MaxCapUpVal]",
      "[KBS]",
      "[LimitForm]",
      "[MaxSources]",
      "[MaxConnections]",
      "[MaxConnectionsPer5]",
      "[UseGzipForm]",
      "[UseGzipComment]",
      "[RefreshTimeForm]",
      "[RefreshTimeComment]",
      "[SpeedForm]",
      "[SpeedCapForm]",
      "[MaxCapDown]",
      "[MaxDown]",
      "[MaxCapUp]",
      "[MaxUp]",
      "[WebControl]",
      "[OvrixAppName]",
      "[Apply]",
      "[CONNECTIONTESTLINK]",
      "[CONNECTIONTESTLABEL]"}},
    {"TMPL_LOGIN", {}},
    {"TMPL_ADDSERVERBOX", {}},
    {"TMPL_SEARCH", {}},
    {"PROGRESSBARIMGS", {}},
    {"PROGRESSBARPERCENTIMG", {}},
    {"PROGRESSBARWIDTH", {}},
    {"TMPL_SEARCH_RESULT_LINE", {}},
    {"TMPL_SEARCH_RESULT_HEADER", {}},
    {"TMPL_CATARROW", {}},
    {"TMPL_DOWNARROW", {}},
    {"TMPL_UPARROW", {}},
    {"TMPL_DNDOUBLEARROW", {}},
    {"TMPL_UPDOUBLEARROW", {}},
    {"TMPL_KADDLG",
     {"[BOOTSTRAPLINE]", "[KADSTATUS]", "[KADACTION]", "[KADSTATSLABELS]", "[KADSTATSDATA]", "[KADSTAT]", "[STATUS]",
      "[KAD]"}},
    {"TMPL_BOOTSTRAPLINE", {"[BS_IP]", "[BS_PORT]", "[BOOTSTRAP]", "[Session]"}},
    {"TMPL_MYINFO", {"[MYINFOLOG]"}},
    {"TMPL_COMMENTLIST",
     {"[COMMENTS]", "[COMMENTLINES]", "[USERNAME]", "[FILENAME]", "[COMMENT]", "[RATING]", "[CLOSE]", "[CharSet]"}},
    {"TMPL_COMMENTLIST_LINE", {}},
};

// A section as the format has it: the start tag and its line break, the content, a line break and the end tag.
bool FindSection(const QString& whole, const QString& name, QString& content)
{
    // The closing arrow is part of the searched text, so TMPL_SEARCH does not match the start of
    // TMPL_SEARCH_RESULT_LINE.
    const QString start = QStringLiteral("<--") + name + QStringLiteral("-->\n");
    const QString end = QStringLiteral("\n<--") + name + QStringLiteral("_END-->");
    const qsizetype from = whole.indexOf(start);
    if (from < 0)
        return false;
    // The search for the end begins behind the line break of the start tag, and the end needs a
    // line break of its own. A section with nothing in it therefore needs two line breaks between
    // its tags to be found.
    const qsizetype to = whole.indexOf(end, from + start.size());
    if (to < 0)
        return false;
    // For a section named A holding "x" at the start of the text, the start tag takes 8 characters
    // and the end is found at 9, so the length is 9 - 0 - 8 = 1. On a failed search the caller's
    // content is left as it was.
    content = whole.mid(from + start.size(), to - from - start.size());
    return true;
}

// Line breaks are made uniform because a checkout may hold the file with CR LF, and then neither
// tag pattern of FindSection, which both contain a bare LF, would match as intended.
QString ShippedTemplate()
{
    return QString::fromUtf8(ReadFile(QStringLiteral(OVRIX_SOURCE_DIR "/src/res/web/Ovrix.tmpl")))
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

TEST(WebShippedTemplate, HoldsEverySectionWithTheMarkersItsPageFills)
{
    const QString whole = ShippedTemplate();
    // Stops here on an empty text, so that it is not reported as a missing section.
    ASSERT_FALSE(whole.isEmpty());
    for (const SSectionMarkers& row : TABLE)
    {
        // Adds the section name to each failure below. A missing section ends the test, since
        // there is nothing to search, while missing markers are all reported before the next row.
        SCOPED_TRACE(row.section);
        QString content;
        ASSERT_TRUE(FindSection(whole, QLatin1String(row.section), content));
        for (const QString& marker : row.markers)
            EXPECT_TRUE(content.contains(marker)) << marker.toStdString();
    }
}

TEST(WebShippedTemplate, SectionsWithFixedFormsHoldThem)
{
    const QString whole = ShippedTemplate();
    QString content;
    ASSERT_TRUE(FindSection(whole, QStringLiteral("TMPL_VERSION"), content));
    // toInt gives 0 for a text that is not a number, so such content fails this check and the one
    // on the width as well.
    EXPECT_GE(content.trimmed().toInt(), 7);
    ASSERT_TRUE(FindSection(whole, QStringLiteral("PROGRESSBARWIDTH"), content));
    EXPECT_GT(content.trimmed().toInt(), 0);
    // The comment list's line takes its four texts by position: user name, file name, comment, rating.
    ASSERT_TRUE(FindSection(whole, QStringLiteral("TMPL_COMMENTLIST_LINE"), content));
    EXPECT_EQ(content.count(QStringLiteral("%s")), 4);
    // Any percent sign followed by something other than an s counts, also one in plain HTML: an
    // attribute like width="50%" in this line would fail the test.
    EXPECT_FALSE(content.contains(QRegularExpression(QStringLiteral("%[^s]"))));
}
} // namespace
