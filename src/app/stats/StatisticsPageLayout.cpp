/*
 * Creates the rows of the statistics tree and stores their pointers in items, through which the
 * refresh methods later set texts without searching the tree. BuildTree empties the tree and runs
 * five builders, whose call order is the order of the sections on the page. A builder has to
 * insert a parent before its children, because the parent's pointer is an argument of the child's
 * insertion. Rows for figures start with a waiting text, while headings get their caption here.
 */
#include "app/stats/StatisticsPage.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"

namespace
{
// Section hands these on to InsertItem as plain ints, so the number and not the name selects the
// image. Renumbering an entry changes the icon of the sections that use it.
enum EImage
{
    IMG_GENERIC = 0,
    IMG_TRANSFER = 1,
    IMG_CONNECTION = 2,
    IMG_CLIENTS = 3,
    IMG_SERVER = 4,
    IMG_SHARED = 5,
    IMG_UPLOAD = 6,
    IMG_DOWNLOAD = 7,
    IMG_DETAIL = 8,
    IMG_CUMULATIVE = 9,
    IMG_RECORDS = 10,
    IMG_GENERAL = 11,
    IMG_TIME = 12,
    IMG_PROJECTED = 13,
    IMG_DAY = 14,
    IMG_MONTH = 15,
    IMG_YEAR = 16,
    IMG_DISK = 17,
};

// Placeholder for rows whose text comes from a refresh. Refreshes skip blocks that are not shown,
// so a row can keep this text until its branch is opened.
QString Waiting()
{
    return LoadResourceString(300);
}
} // namespace

namespace
{
// Appends rows in layout order; the sections carrying an icon are bold.
struct SLayout
{
    // Borrowed, not owned. The methods can be const although they insert rows, since constness
    // covers the reference and not the tree behind it.
    CStatisticsTree& tree;

    // Inserts a bold row with an icon; a null parent makes it a top-level section.
    SStatisticsRow* Section(uint32_t label, SStatisticsRow* parent, int image) const
    {
        SStatisticsRow* row = tree.InsertItem(LoadResourceString(label), parent, image);
        tree.SetBold(row, true);
        return row;
    }
    // Caption without icon or bold type. It stays as inserted unless a refresh writes over it, as
    // happens with the disk rows.
    SStatisticsRow* Label(uint32_t label, SStatisticsRow* parent) const
    {
        return tree.InsertItem(LoadResourceString(label), parent);
    }
    SStatisticsRow* Row(SStatisticsRow* parent) const { return tree.InsertItem(Waiting(), parent); }
    // Fills the first count entries, which must not exceed N. Entries after that are left as they
    // were, which after the reset in BuildTree means null.
    template <size_t N> void Rows(std::array<SStatisticsRow*, N>& rows, SStatisticsRow* parent, size_t count = N) const
    {
        for (size_t i = 0; i < count; ++i)
            rows[i] = Row(parent);
    }
    // Builds the byte total with its breakdowns below it. Uploads pass 7 client kinds and
    // downloads 8, matching the lengths of UP_CLIENT_KEYS and DOWN_CLIENT_KEYS, whose extra last
    // entry is the URL kind. Source rows are asked for by uploads alone, so in a download block
    // rows.source and rows.bySource stay null.
    void Data(CStatisticsPage::SDataRows& rows, SStatisticsRow* parent, size_t clients, bool sources) const
    {
        rows.data = Row(parent);
        rows.clients = Label(269, rows.data);
        Rows(rows.byClient, rows.clients, clients);
        rows.port = Label(340, rows.data);
        Rows(rows.byPort, rows.port);
        if (sources)
        {
            rows.source = Label(1006, rows.data);
            Rows(rows.bySource, rows.source);
        }
    }
    // The session and cumulative blocks use the default of 4 children. Projected blocks pass 2,
    // because WriteScaledSessions writes just the successful and failed rows.
    void Sessions(CStatisticsPage::SSessionRows& rows, SStatisticsRow* parent, size_t children = 4) const
    {
        rows.parent = Row(parent);
        Rows(rows.children, rows.parent, children);
    }
    // With labelled set, the total row starts with a caption, otherwise with the waiting text. The
    // rows per kind are created in both cases.
    void Overhead(CStatisticsPage::SOverheadRows& rows, SStatisticsRow* parent, bool labelled) const
    {
        rows.total = labelled ? Label(965, parent) : Row(parent);
        Rows(rows.kinds, rows.total);
    }
};
} // namespace

void CStatisticsPage::BuildTree()
{
    // The row pointers in items belong to the tree that is being emptied, so both are reset
    // together before the builders store new ones.
    tree.DeleteAllItems();
    items = {};
    BuildTransfer();
    BuildConnection();
    BuildTime();
    BuildClients();
    BuildServers();
    // Has to follow the builders, since the stored expansion state can be applied only to rows
    // that exist.
    tree.ApplyExpandString(thePrefs.GetText(EPref::StatsstatsExpandedTreeItems));
    // Cleared once the rows are in place and their expansion state is restored.
    tree.busy = false;
    for (SVersionRows& version : items.versions)
        version = {};
}

void CStatisticsPage::BuildTransfer()
{
    const SLayout add{tree};
    items.transfer = add.Section(297, nullptr, IMG_TRANSFER);
    for (size_t i = 0; i < items.ratios.size(); ++i)
    {
        // The order is that of items.ratios, and there must be a label for each of its entries.
        // The caption is joined to the waiting text, so these rows are readable before their first
        // refresh.
        static constexpr std::array<uint32_t, 3> labels = {977, 1274, 978};
        items.ratios[i] = tree.InsertItem(LoadResourceString(labels[i]) + QLatin1Char(' ') + Waiting(), items.transfer);
    }

    items.uploads = add.Section(350, items.transfer, IMG_UPLOAD);
    SUploadRows& up = items.upSession;
    up.item = add.Section(976, items.uploads, IMG_DETAIL);
    add.Data(up.data, up.item, 7, true);
    up.friendSlots = add.Row(up.item);
    up.activeUploads = add.Row(up.item);
    up.totalUploads = add.Row(up.item);
    up.waitingUploads = add.Row(up.item);
    add.Sessions(up.sessions, up.item);
    add.Overhead(up.overhead, up.item, true);
    // The cumulative block has no rows for friend slots or for active, total and waiting uploads.
    // Those four pointers stay null in upCumulative, so code shared with upSession must not write
    // to them.
    SUploadRows& upAll = items.upCumulative;
    upAll.item = add.Section(964, items.uploads, IMG_CUMULATIVE);
    add.Data(upAll.data, upAll.item, 7, true);
    add.Sessions(upAll.sessions, upAll.item);
    add.Overhead(upAll.overhead, upAll.item, true);

    items.downloads = add.Section(351, items.transfer, IMG_DOWNLOAD);
    SDownloadRows& down = items.downSession;
    down.item = add.Section(976, items.downloads, IMG_DETAIL);
    add.Data(down.data, down.item, 8, false);
    down.completed = add.Row(down.item);
    down.active = add.Row(down.item);
    // Found sources is both a figure of its own and the parent of the rows per source state, so it
    // is created before them.
    down.foundSources = add.Row(down.item);
    add.Rows(down.sources, down.foundSources);
    add.Sessions(down.sessions, down.item);
    down.compression = add.Row(down.item);
    down.corruption = add.Row(down.item);
    down.partsSaved = add.Row(down.item);
    add.Overhead(down.overhead, down.item, true);
    // As with uploads, some rows exist for the session alone: active, foundSources and sources
    // stay unset in downCumulative.
    SDownloadRows& downAll = items.downCumulative;
    downAll.item = add.Section(964, items.downloads, IMG_CUMULATIVE);
    add.Data(downAll.data, downAll.item, 8, false);
    downAll.completed = add.Row(downAll.item);
    add.Sessions(downAll.sessions, downAll.item);
    downAll.compression = add.Row(downAll.item);
    downAll.corruption = add.Row(downAll.item);
    downAll.partsSaved = add.Row(downAll.item);
    add.Overhead(downAll.overhead, downAll.item, true);
}

// Session and cumulative figures get the same three groups: general, upload and download. The
// array lengths decide how many rows a group has and must cover the indices RefreshConnection
// writes; it goes up to connSessionRows[4], for instance, so that array needs at least five
// entries.
void CStatisticsPage::BuildConnection()
{
    const SLayout add{tree};
    items.connection = add.Section(298, nullptr, IMG_CONNECTION);
    items.connSession = add.Section(976, items.connection, IMG_DETAIL);
    items.connSessionGeneral = add.Section(1008, items.connSession, IMG_GENERAL);
    add.Rows(items.connSessionRows, items.connSessionGeneral);
    items.connSessionUpload = add.Section(559, items.connSession, IMG_UPLOAD);
    add.Rows(items.connSessionUp, items.connSessionUpload);
    items.connSessionDownload = add.Section(558, items.connSession, IMG_DOWNLOAD);
    add.Rows(items.connSessionDown, items.connSessionDownload);
    items.connCumulative = add.Section(964, items.connection, IMG_CUMULATIVE);
    items.connCumulativeGeneral = add.Section(1008, items.connCumulative, IMG_GENERAL);
    add.Rows(items.connCumulativeRows, items.connCumulativeGeneral);
    items.connCumulativeUpload = add.Section(559, items.connCumulative, IMG_UPLOAD);
    add.Rows(items.connCumulativeUp, items.connCumulativeUpload);
    items.connCumulativeDownload = add.Section(558, items.connCumulative, IMG_DOWNLOAD);
    add.Rows(items.connCumulativeDown, items.connCumulativeDownload);
}

void CStatisticsPage::BuildTime()
{
    const SLayout add{tree};
    items.time = add.Section(1031, nullptr, IMG_TIME);
    items.lastReset = add.Row(items.time);
    items.sinceReset = add.Row(items.time);
    items.timeSession = add.Section(976, items.time, IMG_DETAIL);
    items.sessionRunTime = add.Row(items.timeSession);
    items.sessionTransferTime = add.Row(items.timeSession);
    // Upload and download time hang below the transfer time, so RefreshTime writes them under a
    // check of their own.
    add.Rows(items.sessionUpDownTime, items.sessionTransferTime);
    items.sessionCurrentServer = add.Row(items.timeSession);
    items.sessionTotalServer = add.Row(items.timeSession);
    items.timeCumulative = add.Section(964, items.time, IMG_CUMULATIVE);
    items.cumulativeRunTime = add.Row(items.timeCumulative);
    items.cumulativeTransferTime = add.Row(items.timeCumulative);
    add.Rows(items.cumulativeUpDownTime, items.cumulativeTransferTime);
    items.cumulativeTotalServer = add.Row(items.timeCumulative);

    items.projected = add.Section(1032, items.time, IMG_PROJECTED);
    // The order must match PERIOD_SECONDS in RefreshTime, which pairs items.periods with its
    // factors by index: 0 is the day, 1 the month and 2 the year. Swapping two entries here alone
    // would show one period's figures under another's heading.
    static constexpr std::array<std::pair<uint32_t, int>, 3> periods = {
        {{878, IMG_DAY}, {1029, IMG_MONTH}, {1030, IMG_YEAR}}};
    for (size_t p = 0; p < periods.size(); ++p)
    {
        SProjectedRows& rows = items.periods[p];
        rows.item = add.Section(periods[p].first, items.projected, periods[p].second);
        rows.uploads = add.Section(350, rows.item, IMG_UPLOAD);
        add.Data(rows.upData, rows.uploads, 7, true);
        add.Sessions(rows.upSessions, rows.uploads, 2);
        add.Overhead(rows.upOverhead, rows.uploads, false);
        rows.downloads = add.Section(351, rows.item, IMG_DOWNLOAD);
        add.Data(rows.downData, rows.downloads, 8, false);
        rows.completed = add.Row(rows.downloads);
        add.Sessions(rows.downSessions, rows.downloads, 2);
        rows.compression = add.Row(rows.downloads);
        rows.corruption = add.Row(rows.downloads);
        rows.partsSaved = add.Row(rows.downloads);
        add.Overhead(rows.downOverhead, rows.downloads, false);
    }
}

void CStatisticsPage::BuildClients()
{
    const SLayout add{tree};
    items.clients = add.Section(269, nullptr, IMG_CLIENTS);
    items.knownClients = add.Row(items.clients);
    items.software = add.Label(450, items.clients);
    add.Rows(items.softwareRows, items.software);
    items.network = add.Label(530, items.clients);
    add.Rows(items.networkRows, items.network);
    items.clientPort = add.Label(340, items.clients);
    add.Rows(items.clientPortRows, items.clientPort);
    // Inserted directly because the caption is put together from two strings, the second in
    // brackets, while Label takes a single id.
    items.firewalled = tree.InsertItem(
        LoadResourceString(1190) + QStringLiteral(" (") + LoadResourceString(1191) + QLatin1Char(')'), items.clients);
    add.Rows(items.firewalledRows, items.firewalled);
    items.lowID = add.Row(items.clients);
    items.secureIdent = add.Row(items.clients);
    items.problematic = add.Row(items.clients);
    items.banned = add.Row(items.clients);
    items.filtered = add.Row(items.clients);
}

// Builds three top-level sections: servers, shared files and disk space. Each has its own refresh
// method.
void CStatisticsPage::BuildServers()
{
    const SLayout add{tree};
    items.servers = add.Section(299, nullptr, IMG_SERVER);
    items.workingServers = add.Row(items.servers);
    add.Rows(items.workingServerRows, items.workingServers);
    // These are siblings of the working servers row, not children, so they are visible as soon as
    // the section is open.
    add.Rows(items.serverRows, items.servers);
    items.serverRecords = add.Section(966, items.servers, IMG_RECORDS);
    add.Rows(items.serverRecordRows, items.serverRecords);

    items.shared = add.Section(289, nullptr, IMG_SHARED);
    add.Rows(items.sharedRows, items.shared);
    items.sharedRecords = add.Section(966, items.shared, IMG_RECORDS);
    add.Rows(items.sharedRecordRows, items.sharedRecords);

    items.disk = add.Section(1108, nullptr, IMG_DISK);
    // Row order, not numeric order: 1114 comes before 1113. RefreshDiskSpace writes the free space
    // to index 4 and the needed space to index 5, so both places must change together.
    static constexpr std::array<uint32_t, 6> formats = {1109, 1110, 1111, 1112, 1114, 1113};
    for (size_t i = 0; i < formats.size(); ++i)
        items.diskRows[i] = add.Label(formats[i], items.disk);
}
