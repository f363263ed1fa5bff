/*
 * Turns download, upload and waiting-queue data into the marker and value pairs that fill the
 * transfer page's templates. AddTransferListMarkers does most of the work: downloads and uploads
 * arrive as ready rows, while the waiting queue and the session's list settings are copied on the
 * main thread into an SQueueState and formatted afterwards. Each row is expanded through its line
 * template, joined to its list's text and added as one marker, followed by totals and counters.
 * The QUEUE_PARTS table drives the three queue parts, both there and in AddWaitingQueueSections,
 * which picks the shown or hidden box for each. BuildClientInfoText and GetClientSoftwareCode
 * describe a single client.
 */
#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "core/crypto/HashCoding.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "peers/client/UpDownClient.h"
#include "peers/credits/ClientCredits.h"
#include "peers/upload/UploadQueue.h"
#include "platform/Clock.h"
#include "web/net/WebConnection.h"
#include "web/server/WebListPage.h"
#include "web/server/WebTransfer.h"

#include <algorithm>
#include <memory>

namespace
{
// What the waiting queue's part of the page needs, read on the main thread.
struct SQueueState
{
    // One plain-value row per waiting client, so no client pointer is used once the main thread's
    // work is done.
    std::vector<QueueUsers> rows;
    WebListSettings list;
    // In these three arrays a nonzero entry hides the column with that index, so the zero defaults
    // show everything. The sizes must cover the highest column index used below: 3 for the queue,
    // 7 for downloads and 4 for uploads.
    int hidden[4] = {};
    int downloadHidden[8] = {};
    int uploadHidden[5] = {};
};

// The format must hold exactly one conversion for a double, as printf rules apply. The decimal
// separator is a point whatever the locale.
QString Fixed(const char* format, double value)
{
    return QString::asprintf(format, value);
}

// Copies what the page needs from a live client, so it has to run where the waiting queue may be
// read; AddTransferListMarkers calls it inside its main-thread step. The sort key stays unset
// here, because it depends on the session's chosen sort column.
QueueUsers MakeQueueRow(const CUpDownClient& client)
{
    QueueUsers row;
    row.userHash = HashToHexString(client.GetUserHash());
    row.softwareCode = GetClientSoftwareCode(client);
    // A client that is both banned and a friend counts as banned. These words must match the kind
    // fields in QUEUE_PARTS, or the row would be neither counted nor listed.
    row.kind = client.IsBanned()   ? QStringLiteral("banned")
               : client.IsFriend() ? QStringLiteral("friend")
                                   : QStringLiteral("none");
    // State starts as a copy of kind but may later become "next" for the best-scored client, while
    // kind keeps deciding which part the row belongs to.
    row.state = row.kind;
    const QString name = client.GetUserName() ? *client.GetUserName() : QString();
    // Names of up to 30 characters stay whole; one of 31 becomes its first 27 plus three dots, 30
    // again. The cut comes before the escaping so that it can't split an escape sequence, and the
    // escaped text may therefore be longer than 30.
    row.userName = name.size() > 30 ? EscapeScriptText(name.left(27)) + QStringLiteral("...") : EscapeScriptText(name);
    const CKnownFile* requested =
        theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(client.GetUploadFileID()) : nullptr;
    // When the requested file is not found among the shared files, or there is no shared file
    // index, a localised text takes the place of the name.
    row.fileName = requested ? EscapeScriptText(requested->GetFileName()) : CWebServer::LoadWebString(501);
    row.version = EscapeScriptText(client.GetClientSoftVer());
    row.score = int32_t(client.GetScore(false, false, false));
    const CClientCredits* credits = client.Credits();
    // The identity is asked for at the client's current address, so credits alone are not enough.
    // A client without credits counts as not secure.
    row.secure = credits && credits->GetIdentStateForIP(client.GetIP()) == IDENT_IDENTIFIED;
    return row;
}

// Describes one part of the waiting queue. The member pointers let one loop read each part's
// setting and templates, instead of repeating the code for the three kinds.
struct SQueuePart
{
    const char* kind;
    // The setting that decides between showSection and hideSection, and whether the part's list is
    // built at all.
    bool WebListSettings::*shown;
    const char* boxMarker;
    QString WebTemplates::*showSection;
    const char* listLabelMarker;
    uint32_t listLabel;
    QString WebTemplates::*lineSection;
    const char* listMarker;
    QString WebTemplates::*hideSection;
    const char* counterMarker;
    const char* secureMarker;
};

// A client falls into the part whose kind equals its own. The counters in AddTransferListMarkers
// are arrays of three indexed by position here, with loops bounded by 3, so another entry needs
// those raised as well.
const SQueuePart QUEUE_PARTS[] = {
    {"none", &WebListSettings::showUploadQueue, "[UploadQueue]", &WebTemplates::sTransferUpQueueShow,
     "[UploadQueueList]", 245, &WebTemplates::sTransferUpQueueLine, "[QueueList]", &WebTemplates::sTransferUpQueueHide,
     "[CounterQueue]", "[CounterQueueSecure]"},
    {"banned", &WebListSettings::showUploadQueueBanned, "[UploadQueueBanned]",
     &WebTemplates::sTransferUpQueueBannedShow, "[UploadQueueBannedList]", 486,
     &WebTemplates::sTransferUpQueueBannedLine, "[QueueListBanned]", &WebTemplates::sTransferUpQueueBannedHide,
     "[CounterQueueBanned]", "[CounterQueueBannedSecure]"},
    {"friend", &WebListSettings::showUploadQueueFriend, "[UploadQueueFriend]",
     &WebTemplates::sTransferUpQueueFriendShow, "[UploadQueueFriendList]", 612,
     &WebTemplates::sTransferUpQueueFriendLine, "[QueueListFriend]", &WebTemplates::sTransferUpQueueFriendHide,
     "[CounterQueueFriend]", "[CounterQueueFriendSecure]"},
};
} // namespace

// Fills each part's box with its show or hide template. It tests the same flag as
// AddTransferListMarkers, so with the same settings a hidden part gets the hide template there and
// no list markers here.
void AddWaitingQueueSections(MarkerValues& sections, const WebTemplates& templates, const WebListSettings& list)
{
    for (const SQueuePart& part : QUEUE_PARTS)
        sections.emplace_back(QString::fromLatin1(part.boxMarker),
                              list.*part.shown ? templates.*part.showSection : templates.*part.hideSection);
}

// The codes go into the [ClientSoft] marker and also serve as the queue's sort key for column 0.
// Sorting by client therefore follows these characters, digits before letters, and not the program
// names.
QString GetClientSoftwareCode(const CUpDownClient& client)
{
    switch (client.GetClientSoft())
    {
    case SO_OVRIX:
    case SO_OLDOVRIX:
        return QStringLiteral("1");
    case SO_ZOVOZ:
        return QStringLiteral("a");
    case SO_SHAREAZA:
        return QStringLiteral("s");
    case SO_MLDONKEY:
        return QStringLiteral("m");
    case SO_LPHANT:
        return QStringLiteral("l");
    case SO_EDONKEYHYBRID:
        return QStringLiteral("h");
    case SO_URL:
        return QStringLiteral("u");
    default:
        return QStringLiteral("0");
    }
}

// Builds a multi-line plain text with a newline between lines and none after the last. A missing
// user name or requested file leaves its label with nothing after it, where a queue row would show
// a substitute text for the file.
QString CWebServer::BuildClientInfoText(const CUpDownClient& client)
{
    const CKnownFile* requested =
        theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(client.GetUploadFileID()) : nullptr;
    // The tick difference is in milliseconds, so 65000 ticks become 65 seconds; the fraction is
    // dropped.
    const uint32_t uploadSeconds = (CClock::GetTickCount() - client.GetUpStartTime()) / 1000;
    QString text = LoadResourceString(448) + u' ' + (client.GetUserName() ? *client.GetUserName() : QString()) + u'\n';
    text += LoadResourceString(450) + QStringLiteral(": ") + client.GetClientSoftVer() + u'\n';
    text += LoadResourceString(1090) + u' ' + (requested ? requested->GetFileName() : QString()) + u'\n' + u'\n';
    text += LoadResourceString(1011) + QStringLiteral(": ") + FormatTimeSpan(uploadSeconds) + u'\n';
    text += LoadResourceString(442) + QStringLiteral(" (") + LoadResourceString(976) + QStringLiteral("):\n");
    // The total comes first and the current session's amount follows in parentheses, as the
    // heading line above announces. The download line below has the same layout.
    text += QStringLiteral(".....") + LoadResourceString(559) + QStringLiteral(": ") +
            FormatByteSize64(client.GetTransferredUp()) + QStringLiteral(" (") +
            FormatByteSize64(client.GetSessionUp()) + QStringLiteral(" )\n");
    text += QStringLiteral(".....") + LoadResourceString(558) + QStringLiteral(": ") +
            FormatByteSize64(client.GetTransferredDown()) + QStringLiteral(" (") +
            FormatByteSize64(client.GetSessionPayloadDown()) + QStringLiteral(" )");
    return text;
}

// Appends to markers and leaves existing entries alone. The three lists are built one after the
// other, reusing the same text buffer, which is cleared before each new list.
void CWebServer::AddTransferListMarkers(MarkerValues& markers, const WebRequest& request,
                                        const std::vector<DownloadFiles>& downloads,
                                        const std::vector<UploadUsers>& uploads, bool admin, const QString& session,
                                        const QString& catSel)
{
    // Held for the whole call, so every line and arrow on the page comes from one set of
    // templates.
    const auto t = GetTemplates();
    const QString adminText = admin ? QStringLiteral("admin") : QString();
    const QString changedFile = GetUrlParameter(request.url, QStringLiteral("file"));
    const int64_t uploadLimitMB = GetSettings().maxFileUploadSizeMB;

    // The waiting queue and the list settings are the main thread's.
    auto queue = std::make_shared<SQueueState>();
    // The lambda captures the session by value and shares ownership of the state, so nothing it
    // touches depends on the lifetime of this call's local variables.
    mainThread->Run(
        [this, queue, session]
        {
            const WebListViewAccess view = ListViewOf(session);
            queue->list = *view.lists;
            // Each copy takes its length from the destination, so the view's arrays must hold at
            // least 4, 8 and 5 entries.
            std::copy(view.queue, view.queue + std::size(queue->hidden), queue->hidden);
            std::copy(view.download, view.download + std::size(queue->downloadHidden), queue->downloadHidden);
            std::copy(view.upload, view.upload + std::size(queue->uploadHidden), queue->uploadHidden);
            // Without an upload queue the rows stay empty; the lists then come out empty and the
            // counters read 0.
            if (theApp.uploadqueue)
                for (const CUpDownClient* client : theApp.uploadqueue->GetWaitingList())
                    queue->rows.push_back(MakeQueueRow(*client));
        },
        RequestStopFd(request));
    const int* downloadHidden = queue->downloadHidden;
    const int* uploadHidden = queue->uploadHidden;
    // A hidden column still gets its marker, with an empty value, so the marker is replaced in the
    // line and does not remain as text.
    const auto column = [](const int* hidden, int index, const QString& text)
    { return hidden[index] == 0 ? text : QString(); };

    // Downloads.
    QString lines;
    double totalSize = 0;
    double totalCompleted = 0;
    double totalSpeed = 0;
    static const uint32_t PRIORITY_TEXTS[] = {227, 228, 229};
    static const uint32_t AUTO_PRIORITY_TEXTS[] = {695, 692, 693};
    static const char* const PRIORITY_WORDS[] = {"Low", "Normal", "High"};
    for (const DownloadFiles& row : downloads)
    {
        // The priority indexes tables of three entries, so values outside are pulled to the
        // nearest end: -1 reads as Low and 5 as High.
        const int priority = std::clamp(row.priority, 0, 2);
        // Every line carries the page's session and category in its links.
        MarkerValues line = {
            {QStringLiteral("[admin]"), adminText},
            {QStringLiteral("[session]"), session},
            {QStringLiteral("[Session]"), session},
            {QStringLiteral("[CatSel]"), catSel},
        };
        // Marks the row named by the request's file parameter. Case is ignored because the same
        // hexadecimal hash can be written in either case.
        line.emplace_back(QStringLiteral("[LastChangedDataset]"), row.hash.compare(changedFile, Qt::CaseInsensitive) == 0
                                                                 ? QStringLiteral("checked")
                                                                 : QStringLiteral("checked_no"));
        const bool commented = row.commentState != 0;
        // These pairs switch template blocks by wrapping them in an HTML comment. A file without
        // comments gets the opening and closing comment marks, which hide the block between them;
        // one with comments gets empty text, which leaves it visible.
        line.emplace_back(QStringLiteral("[HASCOMMENT]"), commented ? QString() : QStringLiteral("<!--"));
        line.emplace_back(QStringLiteral("[HASCOMMENT_END]"), commented ? QString() : QStringLiteral("-->"));
        const bool active = row.state.compare(u"downloading", Qt::CaseInsensitive) == 0 ||
                            row.state.compare(u"waiting", Qt::CaseInsensitive) == 0;
        // For a download that is downloading or waiting, the [ISACTIVE] block is commented out and
        // the [!ISACTIVE] block stays. In any other state it is the reverse, so exactly one of the
        // two shows.
        line.emplace_back(QStringLiteral("[ISACTIVE]"), active ? QStringLiteral("<!--") : QString());
        line.emplace_back(QStringLiteral("[ISACTIVE_END]"), active ? QStringLiteral("-->") : QString());
        line.emplace_back(QStringLiteral("[!ISACTIVE]"), active ? QString() : QStringLiteral("<!--"));
        line.emplace_back(QStringLiteral("[!ISACTIVE_END]"), active ? QString() : QStringLiteral("-->"));
        QString scriptInfo = row.info;
        // Backslashes must be doubled before newlines become a backslash and an n. In the other
        // order the new backslash would be doubled too, and the script would show the two
        // characters instead of breaking the line.
        scriptInfo.replace(u'\\', QStringLiteral("\\\\"));
        QString htmlInfo = scriptInfo;
        // A straight apostrophe would end a single-quoted script string, so it becomes the entity
        // for a typographic one. The HTML copy is taken before this and the newline step, because
        // it needs line break tags instead.
        scriptInfo.replace(u'\'', QStringLiteral("&#8217;"));
        scriptInfo.replace(u'\n', QStringLiteral("\\n"));
        htmlInfo.replace(u'\n', QStringLiteral("<br />"));
        line.emplace_back(QStringLiteral("[finfo]"), scriptInfo);
        line.emplace_back(QStringLiteral("[FileInfo]"), htmlInfo);
        line.emplace_back(QStringLiteral("[fcomments]"), commented ? QStringLiteral("yes") : QString());
        line.emplace_back(QStringLiteral("[FileCommentIcon]"), row.commentState == 0   ? QStringLiteral("none")
                                                          : row.commentState == 1 ? QStringLiteral("cmtgood")
                                                                                  : QStringLiteral("cmtbad"));
        // A copy, because replace changes the string in place and the row is const.
        QString link = row.link;
        line.emplace_back(QStringLiteral("[ed2k]"), link.replace(u'\'', QStringLiteral("&#8217;")));
        line.emplace_back(QStringLiteral("[DownState]"), row.state);
        line.emplace_back(QStringLiteral("[fname]"), row.displayName);
        line.emplace_back(QStringLiteral("[fsize]"), QString::number(qulonglong(row.size)));
        line.emplace_back(QStringLiteral("[filehash]"), row.hash);
        line.emplace_back(QStringLiteral("[FileType]"), row.typeWord);
        // A file that can be previewed already gets an empty value here; otherwise the value tells
        // whether its first and last parts are fetched first. The icon below is "getflc" only in
        // the enabled case and "halfnone" in both others.
        line.emplace_back(QStringLiteral("[isgetflc]"), row.canPreview          ? QString()
                                                   : row.firstAndLastFirst ? QStringLiteral("enabled")
                                                                           : QStringLiteral("disabled"));
        line.emplace_back(QStringLiteral("[FileIsGetFLC]"),
                     row.canPreview || !row.firstAndLastFirst ? QStringLiteral("halfnone") : QStringLiteral("getflc"));
        line.emplace_back(QStringLiteral("[down-priority]"),
                     row.autoPriority ? QStringLiteral("Auto") : QString::fromLatin1(PRIORITY_WORDS[priority]));
        // A limit of 0 means no limit. Otherwise the size must be strictly below it: with a limit
        // of 5, a file of 5242879 bytes qualifies and one of 5242880 does not. The product is
        // computed in 64 bits so that large limits don't overflow.
        const bool downloadable =
            admin && (uploadLimitMB == 0 || row.size < uint64_t(uploadLimitMB) * uint64_t(1048576));
        line.emplace_back(QStringLiteral("[downloadable]"), downloadable ? QStringLiteral("yes") : QStringLiteral("no"));

        line.emplace_back(QStringLiteral("[ShortFileName]"), column(downloadHidden, 0, row.shortName));
        line.emplace_back(QStringLiteral("[2]"), column(downloadHidden, 1, FormatByteSize64(row.size)));
        line.emplace_back(
            QStringLiteral("[3]"),
            column(downloadHidden, 2, row.completed > 0 ? FormatByteSize64(row.completed) : QStringLiteral("-")));
        line.emplace_back(QStringLiteral("[DownloadBar]"), column(downloadHidden, 3, row.progressBar));
        // A speed of 1536 prints as 1.50, padded to eight characters; zero prints as a dash.
        line.emplace_back(
            QStringLiteral("[4]"),
            column(downloadHidden, 4, row.speed > 0 ? Fixed("%8.2f", row.speed / 1024.0) : QStringLiteral("-")));
        // Active sources, all sources, then those transferring. With 10 sources, 3 of them
        // inactive and 2 transferring, the cell reads 7 / 10 (2), the 10 being padded to eight
        // characters. Without sources it is a dash.
        line.emplace_back(QStringLiteral("[5]"),
                     column(downloadHidden, 5,
                            row.sources > 0
                                ? QString::asprintf("%i&nbsp;/&nbsp;%8i&nbsp;(%i)", row.sources - row.inactiveSources,
                                                    row.sources, row.transferringSources)
                                : QStringLiteral("-")));
        // Both text tables run from low to high like PRIORITY_WORDS, so the same clamped index
        // fits all three.
        line.emplace_back(QStringLiteral("[PrioVal]"), column(downloadHidden, 6,
                                                         LoadWebString(row.autoPriority ? AUTO_PRIORITY_TEXTS[priority]
                                                                                        : PRIORITY_TEXTS[priority])));
        line.emplace_back(QStringLiteral("[Category]"), column(downloadHidden, 7, row.categoryTitle));
        AddCategoryBoxMarkers(line, request, 0, QString(), false, false, session, row.hash, false, catSel);
        lines += ReplaceMarkers(t->sTransferDownLine, line);

        // The size is summed whether or not its column shows, while completed bytes and speed are
        // left out of the totals when their columns are hidden.
        totalSize += double(row.size);
        if (downloadHidden[2] == 0)
            totalCompleted += double(row.completed);
        if (downloadHidden[4] == 0)
            totalSpeed += row.speed;
    }
    markers.emplace_back(QStringLiteral("[DownloadFilesList]"), lines);
    markers.emplace_back(QStringLiteral("[TotalDownSize]"), FormatByteSize(totalSize));
    markers.emplace_back(QStringLiteral("[TotalDownTransferred]"), FormatByteSize(totalCompleted));
    markers.emplace_back(QStringLiteral("[TotalDownSpeed]"), Fixed("%8.2f", totalSpeed / 1024));
    markers.emplace_back(QStringLiteral("[TotalFiles]"), LoadWebString(514) + QString::asprintf(": %i", int(downloads.size())));
    markers.emplace_back(QStringLiteral("[PROGRESSBARWIDTHVAL]"), QString::number(t->iProgressbarWidth));

    // Uploads.
    lines.clear();
    double totalReceived = 0;
    double totalSent = 0;
    double totalUpSpeed = 0;
    for (const UploadUsers& row : uploads)
    {
        MarkerValues line = {
            {QStringLiteral("[admin]"), adminText},
            {QStringLiteral("[Session]"), session},
            {QStringLiteral("[CatSel]"), catSel},
        };
        line.emplace_back(QStringLiteral("[UserHash]"), row.userHash);
        line.emplace_back(QStringLiteral("[UpState]"), row.peerState);
        line.emplace_back(QStringLiteral("[FileInfo]"), row.info);
        line.emplace_back(QStringLiteral("[ClientState]"), row.uploadState);
        line.emplace_back(QStringLiteral("[ClientSoft]"), row.software);
        line.emplace_back(QStringLiteral("[ClientExtra]"), row.kind);
        line.emplace_back(QStringLiteral("[1]"), column(uploadHidden, 0, row.userName));
        line.emplace_back(QStringLiteral("[ClientSoftV]"), column(uploadHidden, 1, row.version));
        line.emplace_back(QStringLiteral("[2]"), column(uploadHidden, 2, row.fileName));
        line.emplace_back(QStringLiteral("[3]"),
                     column(uploadHidden, 3,
                            FormatByteSize64(row.received) + QStringLiteral(" / ") + FormatByteSize64(row.sent)));
        // A negative speed is shown as 0.00.
        line.emplace_back(QStringLiteral("[4]"), column(uploadHidden, 4, Fixed("%8.2f ", std::max(0, row.speed) / 1024.0)));
        lines += ReplaceMarkers(t->sTransferUpLine, line);
        // Column 3 holds both received and sent, so hiding it leaves both totals at zero.
        if (uploadHidden[3] == 0)
        {
            totalReceived += double(row.received);
            totalSent += double(row.sent);
        }
        if (uploadHidden[4] == 0)
            totalUpSpeed += row.speed;
    }
    markers.emplace_back(QStringLiteral("[UploadFilesList]"), lines);
    markers.emplace_back(QStringLiteral("[TotalUpTransferred]"),
                 FormatByteSize(totalReceived) + QStringLiteral(" / ") + FormatByteSize(totalSent));
    markers.emplace_back(QStringLiteral("[TotalUpSpeed]"), Fixed("%8.2f ", std::max(0.0, totalUpSpeed) / 1024));

    // The waiting queue.
    std::vector<QueueUsers>& rows = queue->rows;
    const WebListSettings& list = queue->list;
    for (QueueUsers& row : rows)
    {
        // The case numbers are the session's sort column and must agree with the order of
        // SORT_MARKERS and the key fields in TITLES below. An unlisted number leaves the keys
        // unset, so the rows compare as equal and their order is not defined.
        switch (list.queueSort)
        {
        case 0:
            row.sortKey = row.softwareCode;
            break;
        case 1:
            row.sortKey = row.userName;
            break;
        case 2:
            row.sortKey = row.version;
            break;
        case 3:
            row.sortKey = row.fileName;
            break;
        case 4:
            // Keys are compared as text, so the score is padded with zeros: 95 becomes 000000095
            // and sorts before 000000120, where the bare digits would put 120 first. This holds
            // for scores of up to nine digits.
            row.sortKey = QString::asprintf("%09u", uint32_t(row.score));
            break;
        default:
            break;
        }
    }
    if (!rows.empty())
    {
        // The score is read as unsigned, as in the sort key. Among equal scores the first row in
        // queue order wins, which is why this runs before the sort.
        const auto best = std::max_element(rows.begin(), rows.end(),
                                           [](const QueueUsers& a, const QueueUsers& b)
                                           { return uint32_t(a.score) < uint32_t(b.score); });
        // Only the state words change, so the row is still counted and listed under its own kind.
        // The mark travels with the row when the sort moves it.
        best->state = best->specialState = QStringLiteral("next");
    }
    int counts[3] = {};
    int secure[3] = {};
    bool anyShown = false;
    // Rows of hidden parts are counted too, since their counters are still given out below. A part
    // makes the sort worthwhile only when it is shown and has at least one row.
    for (const QueueUsers& row : rows)
        for (int part = 0; part < 3; ++part)
            if (row.kind == QLatin1String(QUEUE_PARTS[part].kind))
            {
                ++counts[part];
                secure[part] += row.secure ? 1 : 0;
                anyShown = anyShown || list.*QUEUE_PARTS[part].shown;
            }
    if (anyShown && rows.size() >= 2)
    {
        // Despite its name, a set queueSortReverse is what asks for ascending order here; the
        // arrow chosen at the end follows the same reading.
        const bool ascending = list.queueSortReverse;
        // The whole queue is sorted once, before it is split by kind. Each part picks its rows in
        // this order and so comes out sorted as well.
        std::sort(rows.begin(), rows.end(),
                  [ascending](const QueueUsers& a, const QueueUsers& b)
                  {
                      return ListRowBefore(a.sortKey.compare(b.sortKey, Qt::CaseInsensitive), ascending);
                  });
    }
    for (int part = 0; part < 3; ++part)
    {
        const SQueuePart& p = QUEUE_PARTS[part];
        // A hidden part adds neither its label nor its list, matching the hide template that
        // AddWaitingQueueSections chooses for it.
        if (!(list.*p.shown))
            continue;
        markers.emplace_back(QString::fromLatin1(p.listLabelMarker), LoadWebString(p.listLabel));
        lines.clear();
        for (const QueueUsers& row : rows)
        {
            if (row.kind != QLatin1String(p.kind))
                continue;
            MarkerValues line = {
                {QStringLiteral("[admin]"), adminText},
                {QStringLiteral("[Session]"), session},
                {QStringLiteral("[CatSel]"), catSel},
            };
            line.emplace_back(QStringLiteral("[UserName]"), column(queue->hidden, 0, row.userName));
            line.emplace_back(QStringLiteral("[ClientSoftV]"), column(queue->hidden, 1, row.version));
            line.emplace_back(QStringLiteral("[FileName]"), column(queue->hidden, 2, row.fileName));
            line.emplace_back(QStringLiteral("[Score]"), column(queue->hidden, 3, QString::number(row.score)));
            line.emplace_back(QStringLiteral("[ClientStateSpecial]"), row.specialState);
            line.emplace_back(QStringLiteral("[ClientState]"), row.state);
            line.emplace_back(QStringLiteral("[ClientSoft]"), row.softwareCode);
            line.emplace_back(QStringLiteral("[ClientExtra]"), row.kind);
            line.emplace_back(QStringLiteral("[UserHash]"), row.userHash);
            lines += ReplaceMarkers((*t).*p.lineSection, line);
        }
        markers.emplace_back(QString::fromLatin1(p.listMarker), lines);
    }
    // Separate from the list loop because that one skips hidden parts, while these counters are
    // added for every part.
    for (int part = 0; part < 3; ++part)
    {
        markers.emplace_back(QString::fromLatin1(QUEUE_PARTS[part].counterMarker), QString::number(counts[part]));
        markers.emplace_back(QString::fromLatin1(QUEUE_PARTS[part].secureMarker), QString::number(secure[part]));
    }
    markers.emplace_back(QStringLiteral("[CounterAll]"), QString::number(counts[0] + counts[1] + counts[2]));
    markers.emplace_back(QStringLiteral("[CounterAllSecure]"), QString::number(secure[0] + secure[1] + secure[2]));

    markers.emplace_back(QStringLiteral("[ShowUploadQueue]"), LoadWebString(STRING_WEB_SHOW_QUEUE));
    markers.emplace_back(QStringLiteral("[ShowUploadQueueList]"), LoadWebString(STRING_WEB_SHOW_QUEUE));
    markers.emplace_back(QStringLiteral("[ShowUploadQueueListBanned]"), LoadWebString(STRING_WEB_SHOW_QUEUE_BANNED));
    markers.emplace_back(QStringLiteral("[ShowUploadQueueListFriend]"), LoadWebString(STRING_WEB_SHOW_QUEUE_FRIENDS));

    static const char* const SORT_MARKERS[] = {"[SortQClient]", "[SortQUser]", "[SortQVersion]", "[SortQFilename]",
                                               "[SortQScore]"};
    // The link carries the opposite of the current order, so following it flips the direction.
    const QString suffix =
        list.queueSortReverse ? QStringLiteral("&sortreverse=false") : QStringLiteral("&sortreverse=true");
    // Only the column now sorted by gets the suffix; the others get an empty value, so that their
    // markers are still replaced.
    for (int key = 0; key < 5; ++key)
        markers.emplace_back(QString::fromLatin1(SORT_MARKERS[key]), key == list.queueSort ? suffix : QString());

    // Key and column are different numberings: key is the sort number used in the switch above,
    // column the index into the hidden flags. For the score they are 4 and 3, because sort number
    // 0, the client software, has no title in this table.
    struct Title
    {
        const char* name;
        uint32_t label;
        int key;
        int column;
    };
    static const Title TITLES[] = {
        {"UserNameTitle", 264, 1, 0}, {"Version", 450, 2, 1}, {"FileNameTitle", 254, 3, 2}, {"ScoreTitle", 483, 4, 3}};
    // The up arrow stands for ascending order. Only the title whose key equals the current sort
    // column receives it; sorting by client software therefore leaves all four without an arrow.
    const QString arrow = list.queueSortReverse ? t->sUpArrow : t->sDownArrow;
    for (const Title& title : TITLES)
        AddColumnMarkers(markers, QString::fromLatin1(title.name), QString::fromLatin1(title.name),
                         LoadWebString(title.label), queue->hidden[title.column] != 0,
                         title.key == list.queueSort ? arrow : QString());
}
