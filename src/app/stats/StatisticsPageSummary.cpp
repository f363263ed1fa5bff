/*
 * Puts together a plain text report of settings, transfer figures and counters for the running
 * session and returns it as one string. It reads the preferences, theStats and sources directly
 * and not the tree's rows, so the result does not depend on which branches are open or when they
 * were last refreshed. Captions are partly resource strings and partly fixed text, and lines end
 * with a carriage return and line feed.
 */
#include "app/stats/StatisticsPage.h"
#include "app/stats/StatisticsPageText.h"

#include "app/OvrixApp.h"
#include "core/stats/Statistics.h"
#include "core/text/Formatting.h"

using namespace StatsText;

// Appends the sections in reading order: settings, upload, download, others. The |--> and |_
// prefixes imitate the tree, with |_ marking a detail of the line above.
QString CStatisticsPage::BuildSummaryReport() const
{
    const QString kbs = Str(1340);
    // A session of 0 seconds counts as one, so that the shares have something to divide by.
    const uint32_t run = std::max<uint32_t>(theStats.GetRunTimeSeconds(), 1);
    QString out = FormatPrintf("Ovrix %s [%s]\r\n\r\n", CovrixApp::GetVersionText(), thePrefs.GetText(EPref::Nick));
    out += QStringLiteral("Settings:\r\n---------------\r\n");
    out += FormatPrintf("|--> Maxup: %u (limites:%u) Maxdown: %u (limites:%u) \r\n",
                        unsigned(CPreferenceStore::GetUploadCapacity(true)), unsigned(thePrefs.GetInt(EPref::MaxUpload)),
                        unsigned(thePrefs.GetInt(EPref::DownloadCapacity)), unsigned(thePrefs.GetInt(EPref::MaxDownload)));
    out += FormatPrintf("|--> Hardlimit: %u\r\n", unsigned(thePrefs.GetInt(EPref::MaxSourcesPerFile)));
    out += FormatPrintf("|--> Max Connections: %u \r\n", unsigned(thePrefs.GetInt(EPref::MaxConnections)));
    out += FormatPrintf("|--> Max Cons/5: %u \r\n", unsigned(thePrefs.GetInt(EPref::MaxConnectionsPerFiveSeconds)));
    out += FormatPrintf("|--> Max Half Cons: %u \r\n", unsigned(thePrefs.GetInt(EPref::MaxHalfConnections)));
    out += QStringLiteral("\r\n");

    out += QStringLiteral("Upload:\r\n-------------\r\n");
    // Shares are taken of run, the adjusted run time: 900 seconds of uploading in a session of
    // 3600 give 25.0%.
    out += FormatPrintf("|--> %s: %s (%1.1f%%)\r\n", Str(1011), FormatTimeSpanLong(theStats.GetUploadTime()),
                        Share(theStats.GetUploadTime(), run));
    out += FormatPrintf("|--> %s %s \r\n", Str(1295), FormatByteSize64(theStats.GetSessionSentBytes()));
    out += FormatPrintf("|--> %s: %.2f %s \r\n", Str(381), double(theStats.GetCurrentUpRate()), kbs);
    out += FormatPrintf("     |_ %s %.2f %s \r\n", Str(460),
                        double(theStats.GetAvgUploadRate(CStatistics::AverageMode::Session)), kbs);
    out += FormatPrintf("     |_ %s: %.2f %s \r\n", Str(1014), double(theStats.GetSessionMaxUpRate()), kbs);
    // Reads the maximum as it stands. The matching row in RefreshConnection passes the current
    // average through RaiseSessionMaxAvgUpRate instead.
    out += FormatPrintf("     |_ %s: %.2f %s \r\n", Str(1013), double(theStats.GetSessionMaxAvgUpRate()), kbs);
    out += QStringLiteral("\r\n");

    out += QStringLiteral("Download:\r\n---------------\r\n");
    out += FormatPrintf("|--> %s: %s (%1.1f%%)\r\n", Str(1010), FormatTimeSpanLong(theStats.GetDownloadTime()),
                        Share(theStats.GetDownloadTime(), run));
    out += FormatPrintf("|--> %s %s \r\n", Str(1294), FormatByteSize64(theStats.GetSessionReceivedBytes()));
    out += FormatPrintf("|--> %s: %.2f %s \r\n", Str(380), double(theStats.GetCurrentDownRate()), kbs);
    out += FormatPrintf("     |_ %s %.2f %s \r\n", Str(457),
                        double(theStats.GetAvgDownloadRate(CStatistics::AverageMode::Session)), kbs);
    out += FormatPrintf("     |_ Meilleur Vitesse: %.2f %s \r\n", double(theStats.GetSessionMaxDownRate()), kbs);
    out += FormatPrintf("     |_ Meilleur Vitesse Moyenne: %.2f %s \r\n", double(theStats.GetSessionMaxAvgDownRate()),
                        kbs);
    out += QStringLiteral("\r\n");

    out += QStringLiteral("Others:\r\n-------------\r\n");
    const uint64_t up = theStats.GetSessionSentBytes();
    const uint64_t down = theStats.GetSessionReceivedBytes();
    // Without traffic in both directions there is no ratio, and the waiting text stands in for it;
    // this also keeps zero out of the divisions below. Otherwise the larger side is divided by the
    // smaller: 300 up and 200 down give 1.50 : 1, the reverse gives 1 : 1.50, and equal amounts
    // fall into the last branch as 1 : 1.00.
    if (up == 0 || down == 0)
        out += FormatPrintf("|--> %s %s \r\n", Str(977), Str(300));
    else if (down < up)
        out += FormatPrintf("|--> %s %.2f : 1 \r\n", Str(977), double(up) / double(down));
    else
        out += FormatPrintf("|--> %s 1 : %.2f \r\n", Str(977), double(down) / double(up));
    // Uses the real run time and not run, so a session that has just begun shows 0 seconds here.
    out += FormatPrintf("|--> %s: %s\r\n", Str(797), FormatTimeSpanLong(theStats.GetRunTimeSeconds()));
    out += FormatPrintf("|--> Number of Files to Download: %u \r\n", sources->GetDownloadCount());
    out += FormatPrintf("|--> %s: %u \r\n", Str(967), uint32_t(Session(EStat::DownSessionCompletedFiles)));
    out += FormatPrintf("|--> %s: %u \r\n", Str(486), sources->GetBannedCount());
    out += FormatPrintf("|--> %s: %i\r\n", Str(259), int(sources->GetTotalSourceCount()));
    const SConnectionCounts connections = sources->GetConnectionCounts();
    // The last figure is what remains of the active connections: 50 active with 8 half open and 40
    // complete leave 2 others.
    out += FormatPrintf("|--> %s: %i (Demi:%u | Compl:%u | Autres:%u)\r\n", Str(525), int(connections.active),
                        connections.halfOpen, connections.complete,
                        connections.active - connections.halfOpen - connections.complete);
    DownloadSourceStats stats;
    sources->GetSourceStatistics(stats);
    // Downloads still transferring count as successful sessions, in addition to those already
    // recorded.
    const uint32_t successful = uint32_t(Session(EStat::DownSuccessfulSessions)) + stats.transferring;
    const uint32_t failed = uint32_t(Session(EStat::DownFailedSessions));
    // The failed share is the rest up to 100, not a separate division, so the two add up when both
    // kinds occurred: 30 successful and 10 failed give 75.0% and 25.0%. With no sessions both are
    // 0.
    const auto [good, bad] = SessionShares(successful, failed);
    out += FormatPrintf("|--> %s: %u\r\n", Str(982), successful + failed);
    out += FormatPrintf("     |_ %s: %u (%1.1f%%)\r\n", Str(984), successful, good);
    out += FormatPrintf("     |_ %s: %u (%1.1f%%)\r\n", Str(985), failed, bad);
    out += FormatPrintf("|--> Total Overhead (Packets): %s (%s)\r\n",
                        FormatByteSize64(theStats.GetDownOverheadTotalBytes()),
                        FormatCountWithUnit64(theStats.GetDownOverheadTotalPackets()));
    out += QStringLiteral("\r\n\r\n");
    out += FormatPrintf("Ovrix v%s statistics summary\r\n", CovrixApp::GetVersionText());
    return out;
}
