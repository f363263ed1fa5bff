/*
 * Turns a downloaded file into the installed IP filter. Unpack looks at the content to tell a ZIP,
 * RAR, gzip or plain file and yields a path to install, or an empty path and an error text.
 * CountRanges then parses that candidate as a trial, and only a count above zero lets ReplaceFile
 * rename it over the table's default file. The reload comes last, so the table reads the new
 * content. The steps share their data through the file system: the download, one scratch file and
 * the installed filter.
 */
#include "services/ipfilter/IPFilterUpdate.h"

#include "core/ipfilter/IPFilter.h"
#include "core/ipfilter/IPFilterFormats.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "services/archive/GZipFile.h"
#include "services/archive/PackedIPFilter.h"
#include "services/archive/ZipArchive.h"
#include "services/media/MimeType.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
constexpr uint32_t IDS_DWL_IPFILTERFAILED = 1377;
constexpr uint32_t IDS_IPFILTERLOADED = 814;
constexpr uint32_t IDS_IPFILTERZIPEXTR = 1379;
constexpr uint32_t IDS_IPFILTERZIPCONTENT = 1380;
// Leading white space counts against this limit, so a tag that starts beyond it is not seen.
constexpr qint64 WEB_PAGE_PROBE_SIZE = 16383;

// The names the system's sniffer and our own archive heads give a RAR file.
bool IsRarMimeType(const QString& mime)
{
    return mime == QLatin1String("application/x-rar-compressed") || mime == QLatin1String("application/x-rar") ||
           mime == QLatin1String("application/vnd.rar");
}

// The resource text itself is the printf format, so its one placeholder must suit a string.
QString FormatString(uint32_t id, const QString& argument)
{
    return FormatPrintf(LoadResourceString(id).toUtf8().constData(), argument);
}

QString RarOpenError(const QString& path)
{
    return FormatPrintf("Failed to open file \"%s\".\r\n\r\nInvalid file format?\r\n\r\nDownload latest version of "
                        "UNRAR.DLL from http://www.rarlab.com and copy UNRAR.DLL into Ovrix installation folder.",
                        path);
}

// A trial parse of which only the count is kept. 0 stands for an unreadable file as well as for
// one without ranges; the caller refuses both alike.
size_t CountRanges(const QString& candidate, const QString& installedName)
{
    QFile file(candidate);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = file.readAll();
    IPFilterList ranges;
    // Read as the table will read it once it carries the installed name.
    const EIPFilterFormat format = IPFilterFormatFromFileName(installedName);
    // The mark in the content counts only when the installed name gives no known format.
    if (format == EIPFilterFormat::Unknown && HasP2BMark(content))
        ReadIPFilterP2B(content, ranges);
    else
        ReadIPFilterText(content, format, ranges);
    return ranges.size();
}

bool ReplaceFile(const QString& from, const QString& to)
{
    // rename(2) swaps the name over in one step: readers see the old filter or the new one, never none.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The archive object dies on return, so only the verdict is left and the extraction starts again
// from the path.
template <typename Archive> bool OpensAs(const QString& path)
{
    Archive archive;
    return archive.Open(path);
}

// The file to install, unpacked when the download was packed; empty with error set when there is none.
QString Unpack(const QString& downloadedPath, const QString& scratch, QString& error)
{
    QString extracted;
    // A file that opens as a ZIP is settled here: each case returns, and none falls through to the
    // later tests.
    if (OpensAs<ZipArchive>(downloadedPath))
    {
        switch (ExtractPackedIPFilter(downloadedPath, EPackedIPFilterKind::Zip, scratch, extracted))
        {
        case EPackedIPFilterResult::Extracted:
            return extracted;
        case EPackedIPFilterResult::NoFilterEntry:
            error = FormatString(IDS_IPFILTERZIPCONTENT, downloadedPath);
            return {};
        default:
            error = FormatString(IDS_IPFILTERZIPEXTR, downloadedPath);
            return {};
        }
    }

    QString mime;
    GetMimeType(downloadedPath, mime);
    // RAR is recognised by its type and not by opening it, so a RAR that cannot be opened still
    // gets its own error text.
    if (IsRarMimeType(mime))
    {
        switch (ExtractPackedIPFilter(downloadedPath, EPackedIPFilterKind::Rar, scratch, extracted))
        {
        case EPackedIPFilterResult::Extracted:
            return extracted;
        case EPackedIPFilterResult::CannotOpen:
            error = RarOpenError(downloadedPath);
            return {};
        case EPackedIPFilterResult::NoFilterEntry:
            error = FormatPrintf("Failed to find IP filter file \"guarding.p2p\" or \"ipfilter.dat\" in RAR file "
                                 "\"%s\".",
                                 downloadedPath);
            return {};
        case EPackedIPFilterResult::ExtractFailed:
            error = FormatPrintf("Failed to extract IP filter file from RAR file \"%s\".", downloadedPath);
            return {};
        }
    }

    if (OpensAs<GZipFile>(downloadedPath))
    {
        if (ExtractPackedIPFilter(downloadedPath, EPackedIPFilterKind::GZip, scratch, extracted) ==
            EPackedIPFilterResult::Extracted)
            return extracted;
        // A failed extraction may have left a partial file under this name.
        QFile::remove(extracted);
        error = FormatString(IDS_IPFILTERZIPEXTR, downloadedPath);
        return {};
    }

    // Tested last, so only a file that was not taken for an archive is probed.
    if (CIPFilterUpdate::LooksLikeWebPage(downloadedPath))
    {
        error = LoadResourceString(IDS_DWL_IPFILTERFAILED);
        return {};
    }
    return downloadedPath;
}
} // namespace

QString CIPFilterUpdate::GetDownloadPath(const CIPFilterTable& table)
{
    return table.GetDefaultFilePath() + QStringLiteral(".tmp");
}

bool CIPFilterUpdate::LooksLikeWebPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false; // the range count decides
    const QByteArray head = file.read(WEB_PAGE_PROBE_SIZE);
    // An empty download is refused like a web page.
    if (head.isEmpty())
        return true;
    qsizetype start = 0;
    while (start < head.size() && (head[start] == '\t' || head[start] == '\n' || head[start] == '\r' ||
                                   head[start] == ' '))
        ++start;
    // Five characters cover the longest of the three marks. "\r\n <!DOCTYPE html>" gives start 3
    // and the text "<!doc".
    const QByteArray text = head.mid(start, 5).toLower();
    return text.startsWith("<html") || text.startsWith("<xml") || text.startsWith("<!doc");
}

SIPFilterUpdateResult CIPFilterUpdate::InstallDownloaded(const QString& downloadedPath, CIPFilterTable& table)
{
    SIPFilterUpdateResult result;
    const QString installed = table.GetDefaultFilePath();
    // The scratch file lies in the folder of the installed one, because rename(2) cannot move a
    // file to another file system.
    const QString scratch = installed + QStringLiteral(".unzip.tmp");

    const QString candidate = Unpack(downloadedPath, scratch, result.error);
    if (!candidate.isEmpty())
    {
        if (CountRanges(candidate, installed) == 0)
            result.error = LoadResourceString(IDS_DWL_IPFILTERFAILED) + QStringLiteral("\r\n\r\n") +
                           FormatPrintf(LoadResourceString(IDS_IPFILTERLOADED).toUtf8().constData(), 0u);
        else if (!ReplaceFile(candidate, installed))
            result.error = LoadResourceString(IDS_DWL_IPFILTERFAILED) + QStringLiteral("\r\n\r\n") +
                           FormatPrintf("Failed to replace \"%s\": %s", installed, QString::fromLocal8Bit(
                                                                                     std::strerror(errno)));
        else
            result.installed = true;
        // Removes the unpacked file. A candidate that is the download itself is left to the
        // removal below.
        if (!result.installed && candidate != downloadedPath)
            QFile::remove(candidate);
    }
    // After a plain file was installed this name is already gone through the rename, and the call
    // has nothing to remove.
    QFile::remove(downloadedPath);
    // On failure the table is not touched and keeps the ranges it has.
    if (result.installed)
        result.ranges = table.ReloadFromDefaultFile(true);
    return result;
}
