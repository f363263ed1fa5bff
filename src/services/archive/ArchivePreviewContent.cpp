/*
 * Lists the members of the selected archive as table rows, with a status and a properties text.
 * SetFiles only marks the selection as new; OnSetActive then calls StartScan, which fills a job
 * and hands it to a worker thread. ScanThreadProc leaves its findings in the job's context, and
 * OnScanDone, posted back through mainThread, lets the Show method for the archive type turn them
 * into rows. The member job names the scan whose results still count: AbandonScan drops it, and
 * late progress or results of another job are ignored.
 */
#include "services/archive/ArchivePreviewContent.h"

#include "core/fs/FileTypes.h"
#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"
#include "core/log/LogFile.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFileContent.h"
#include "files/partfile/PartFile.h"
#include "platform/CodePage.h"
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveRepair.h"

#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace
{
constexpr uint32_t STRING_FILES = 204;
constexpr uint32_t STRING_COMMENTS = 786;
constexpr uint32_t STRING_ERROR = 828;
constexpr uint32_t STRING_IO_ERROR = 1139;
constexpr uint32_t STRING_SCANNING = 1475;
constexpr uint32_t STRING_HEADERS_ENCRYPTED = 1481;
constexpr uint32_t STRING_ARCHIVE_SCANNED = 1482;
constexpr uint32_t STRING_LIST_INCOMPLETE = 1483;
constexpr uint32_t STRING_NO_TABLE = 1484;
constexpr uint32_t STRING_INSUFFICIENT_DATA = 1485;
constexpr uint32_t STRING_PASSWORD = 1486;
constexpr uint32_t STRING_TABLE_READ = 1487;
constexpr uint32_t STRING_UNKNOWN_TYPE = 1488;
constexpr uint32_t STRING_BOOTABLE = 1566;
constexpr uint32_t STRING_UNSUPPORTED_IMAGE = 1567;

// Means that the file could not be opened. It differs from 0, a scan without a usable result,
// because OnScanDone shows another status for it.
constexpr int SCAN_IO_ERROR = -1;
constexpr int PROGRESS_SCALE = 1000;
// Caps a decoded name, counted in UTF-16 units, so that the run lengths in a damaged header cannot
// make it grow without end.
constexpr int RAR_NAME_LIMIT = 260;
constexpr uint32_t ZIP_LOCAL_HEADER_SIZE = 30;
// The bytes "PK", 3, 4 that open a ZIP local header, read as a little-endian number.
constexpr uint32_t ZIP_LOCAL_HEADER_SIGNATURE = 0x04034B50;

// The 8-bit names of archives are in the local code page of the active language.
QString Local8BitName(const QByteArray& name)
{
    return CCodePage::ToWide(name);
}

// A row's time column and its sort value.
void SetRowTime(SArchivePreviewRow& row, time_t when)
{
    // mktime reports a time it cannot represent as -1; the row then keeps its default time and
    // sort value.
    if (when == time_t(-1))
        return;
    row.timeValue = int64_t(when);
    row.time = FormatLocalTime(CPreferenceStore::GetText(EPref::DateTimeFormat4Log).toLocal8Bit(), when);
}

// Unpacks the DOS format: 7 bits of years since 1980, 4 of month and 5 of day; then 5 bits of
// hour, 6 of minute and 5 of seconds halved. Date 0x5A21 gives 45, 1, 1, which is 1 January 2025,
// and time 0x6C2F gives 13:33:30.
time_t DosTime(uint16_t date, uint16_t time)
{
    std::tm parts{};
    parts.tm_year = (date >> 9) + 1980 - 1900;
    parts.tm_mon = ((date >> 5) & 15) - 1;
    parts.tm_mday = date & 31;
    parts.tm_hour = time >> 11;
    parts.tm_min = (time >> 5) & 63;
    parts.tm_sec = (time & 31) * 2;
    // The DOS stamp does not say whether summer time applied; -1 lets mktime decide by the local
    // rules for that date.
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

time_t DosTime(uint32_t stamp)
{
    // A combined stamp has the date in its upper 16 bits and the time in the lower.
    return DosTime(uint16_t(stamp >> 16), uint16_t(stamp & 0xFFFF));
}

QString HexCrc(uint32_t crc)
{
    // Padded to eight digits, so 0xBEEF shows as "0000BEEF" and the column lines up.
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

void JoinWith(QString& text, const QString& part, QChar separator = QLatin1Char(','))
{
    if (part.isEmpty())
        return;
    if (!text.isEmpty())
        text += separator;
    text += part;
}

// The status after "Archive scanned.": the list may lack entries while the download goes on.
QString ScannedStatus(bool found, bool partFile)
{
    QString status = LoadResourceString(STRING_ARCHIVE_SCANNED);
    if (!found)
        return status + QLatin1Char(' ') + LoadResourceString(STRING_INSUFFICIENT_DATA);
    if (partFile)
        status += QLatin1Char(' ') + LoadResourceString(STRING_LIST_INCOMPLETE);
    return status;
}

// Whether the inclusive range of size bytes from start is present; an empty range is.
bool SpanComplete(const ArchiveRangeComplete& complete, uint64_t start, uint64_t size)
{
    // The callback takes an inclusive end: 50 bytes from 100 on are 100 to 149. Size 0 is answered
    // first, since its end would lie before its start and wrap around at offset 0.
    return size == 0 || complete(start, start + size - 1);
}

void FinishRows(SArchivePreviewTexts& texts)
{
    uint32_t count = 0;
    for (const SArchivePreviewRow& row : texts.rows)
        count += row.directory ? 0 : 1;
    texts.fileCount = LoadResourceString(STRING_FILES) + QStringLiteral(": ") + QString::number(count);
}

// Where each member's data starts, from its local header when that has arrived (the input reads only those bytes).
void ReadLocalHeaderLengths(CArchiveInput& input, std::vector<ZIP_CentralDirectory>& entries)
{
    for (ZIP_CentralDirectory& entry : entries)
    {
        unsigned char header[ZIP_LOCAL_HEADER_SIZE];
        input.Seek(entry.relativeOffsetOfLocalHeader);
        // A header that has not arrived, or another signature at that offset, leaves
        // localHeaderLength untouched. ShowZipEntries takes a length of 0 as a member that is
        // incomplete.
        if (input.Read(header, sizeof header) != sizeof header ||
            LoadLittleEndian<uint32_t>(header) != ZIP_LOCAL_HEADER_SIGNATURE)
            continue;
        // Bytes 26 and 28 hold the lengths of the name and of the extra field. A name of 8 bytes
        // without an extra field puts the data 38 bytes after the header's start. The local header
        // has to be asked because its extra field may differ from the one in the central
        // directory.
        entry.localHeaderLength = ZIP_LOCAL_HEADER_SIZE + uint32_t(LoadLittleEndian<uint16_t>(header + 26)) +
                                  LoadLittleEndian<uint16_t>(header + 28);
    }
}

QString TypeName(int type)
{
    switch (type)
    {
    case CONTENT_ZIP:
        return QStringLiteral("ZIP");
    case CONTENT_RAR:
        return QStringLiteral("RAR");
    case CONTENT_ACE:
        return QStringLiteral("ACE");
    case CONTENT_ISO:
        return QStringLiteral("ISO");
    default:
        // The empty name makes StartScan stop before it creates a job, so a scan runs for the four
        // types above only.
        return {};
    }
}
} // namespace

// What a scan reads and finds. The worker holds its own shared pointer, so the context stays alive
// after AbandonScan has dropped the one in job. The pointer's identity also tells whether a posted
// callback belongs to the current scan.
struct CArchivePreviewContent::SScanJob
{
    ArchiveScanContext context;
    QString path;
    bool partFile = false;
};

CArchivePreviewContent::CArchivePreviewContent() = default;

CArchivePreviewContent::~CArchivePreviewContent()
{
    // Telling the scan to stop comes first, to keep the joins short. The joins cannot be left out:
    // the worker threads use this object and its mainThread until they end.
    AbandonScan();
    for (SWorker& worker : workers)
        worker.thread.join();
}

void CArchivePreviewContent::ReapWorkers()
{
    // A worker sets its flag as its last step, so the join here hardly waits. Workers that still
    // run stay in the list, to be joined by a later call or by the destructor.
    std::erase_if(workers,
                  [](SWorker& worker)
                  {
                      if (!*worker.finished)
                          return false;
                      worker.thread.join();
                      return true;
                  });
}

void CArchivePreviewContent::SetFiles(std::vector<CKnownFile*> selection)
{
    files = std::move(selection);
    dataChanged = true;
}

void CArchivePreviewContent::OnSetActive()
{
    // Coming back to the page with the same selection keeps the rows already shown instead of
    // scanning again.
    if (!dataChanged)
        return;
    dataChanged = false;
    StartScan(CPreferenceStore::GetBool(EPref::AutoArchivePreviewStart));
}

void CArchivePreviewContent::AbandonScan()
{
    // This only asks the scan to stop and does not wait for it; the thread stays in workers until
    // it is joined. Resetting job also disowns callbacks that are already posted but have not run
    // yet.
    if (job)
        job->context.running = false;
    job.reset();
}

// Shows the type of the selected file and, when start is set, scans it in the background. Without
// start, the type and canCreatePreview are filled in and the rows stay empty. TextsChanged is
// emitted on each way out, so the page does not keep the texts of the previous selection.
void CArchivePreviewContent::StartScan(bool start)
{
    AbandonScan();
    progress = 0;
    Q_EMIT ProgressChanged(0);
    texts = {};
    CKnownFile* file = SelectedFile();
    auto* download = dynamic_cast<CPartFile*>(file);
    texts.canCreatePreview =
        download && download->IsPartFile() && download->IsArchiveFile(true) && download->CanPreview();
    const int type = file ? GetKnownFileContentType(*file) : CONTENT_UNKNOWN;
    texts.type = TypeName(type);
    // No selected file ends here too, because its unknown type has no name. The code below
    // therefore uses file without a null test.
    if (texts.type.isEmpty())
    {
        texts.type = LoadResourceString(STRING_UNKNOWN_TYPE);
        Q_EMIT TextsChanged();
        return;
    }
    if (!start)
    {
        Q_EMIT TextsChanged();
        return;
    }

    auto next = std::make_shared<SScanJob>();
    next->partFile = file->IsPartFile();
    next->path = file->GetFilePath();
    next->context.archiveType = type;
    next->context.fileSize = file->GetFileSize();
    // The ranges are copied before the thread starts, so the worker needs just its job and does
    // not touch the file object; bytes that arrive later are not scanned. A file that is no
    // download gets one range with an inclusive end, 0 to 999 for 1000 bytes. An empty file gets
    // none, as size - 1 would wrap around.
    if (next->partFile && download)
    {
        download->GetFilledRanges(next->context.filledRanges);
        if (next->context.filledRanges.empty())
        {
            texts.status = LoadResourceString(STRING_INSUFFICIENT_DATA);
            Q_EMIT TextsChanged();
            return;
        }
    }
    else if (file->GetFileSize() > 0)
        next->context.filledRanges.push_back({0, file->GetFileSize() - 1});

    texts.status = LoadResourceString(STRING_SCANNING);
    job = next;
    // Progress is dropped once the scan is abandoned, so a later scan's bar is not moved by an old one.
    std::weak_ptr<SScanJob> watched = next;
    // Called on the worker thread, so the member and the signal are left to the posted function.
    // The lambda is stored inside the job itself: a shared pointer in it would form a cycle and
    // the job would never be freed, hence the weak one.
    next->context.progress = [this, watched](uint32_t perMille)
    {
        mainThread.Post(
            [this, watched, perMille]
            {
                if (const auto current = watched.lock(); current && current == job)
                {
                    progress = int(perMille);
                    Q_EMIT ProgressChanged(progress);
                }
            });
    };
    ReapWorkers();
    try
    {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        workers.push_back({std::thread(
                               [this, next, finished]
                               {
                                   // Below normal: a scan must not slow the download that fills the file.
                                   sched_param parameter{};
                                   pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameter);
                                   const int result = ScanThreadProc(next->path, next->context);
                                   // An abandoned scan posts no result. The scan may still be
                                   // abandoned between this test and the run of the posted call,
                                   // so OnScanDone compares the job once more.
                                   if (next->context.running)
                                       mainThread.Post([this, next, result] { OnScanDone(next, result); });
                                   *finished = true;
                               }),
                           finished});
    }
    catch (const std::system_error&)
    {
        // The thread could not be started. Without a worker no result will come, so the job is
        // dropped and the status says so at once.
        job.reset();
        texts.status = LoadResourceString(STRING_ERROR);
    }
    Q_EMIT TextsChanged();
}

// Runs on the worker thread and returns 1 for a usable result, 0 for none, or SCAN_IO_ERROR. The
// findings themselves are left in context.info, which OnScanDone reads after the scan has ended.
int CArchivePreviewContent::ScanThreadProc(const QString& path, ArchiveScanContext& context)
{
    CArchiveInput input;
    // Reading is limited to the filled ranges, so gaps in a download end a read instead of passing
    // for archive data. The input keeps a pointer to the ranges; the worker's hold on the job
    // keeps them alive.
    if (!input.Open(path, &context.filledRanges))
        return SCAN_IO_ERROR;
    try
    {
        switch (context.archiveType)
        {
        case CONTENT_ZIP:
            // The last argument tells whether the file on disk already has the full length of the
            // finished file.
            if (!CArchiveRepair::RecoverZip(input, nullptr, &context, context.filledRanges,
                                            context.fileSize == input.GetLength()))
                return 0;
            // Done here because it reads the file; ShowZipEntries then needs no more than the
            // stored lengths.
            if (context.info.centralDirectoryRead)
                ReadLocalHeaderLengths(input, context.info.centralDirectoryEntries);
            return 1;
        case CONTENT_RAR:
            return CArchiveRepair::RecoverRar(input, nullptr, &context, context.filledRanges) ? 1 : 0;
        case CONTENT_ACE:
            return CArchiveRepair::RecoverAce(input, nullptr, &context, context.filledRanges) ? 1 : 0;
        case CONTENT_ISO:
            return CArchiveRepair::ReadIsoVolumeDescriptors(context.filledRanges, context, input) ? 1 : 0;
        default:
            return 0;
        }
    }
    catch (const CFileException&)
    {
        // A read error in mid-scan counts as no usable result, not as SCAN_IO_ERROR. The exception
        // must not leave this function, since one that escapes a thread ends the program.
        return 0;
    }
}

void CArchivePreviewContent::OnScanDone(const std::shared_ptr<SScanJob>& done, int scanResult)
{
    if (done != job)
        return;
    // With job empty, progress calls of this scan that are still to run find no match and leave
    // the bar at 0.
    job.reset();
    progress = 0;
    Q_EMIT ProgressChanged(0);
    texts.status.clear();
    texts.rows.clear();
    if (scanResult == SCAN_IO_ERROR)
    {
        texts.status = LoadResourceString(STRING_IO_ERROR);
        Q_EMIT TextsChanged();
        return;
    }
    auto* download = dynamic_cast<CPartFile*>(SelectedFile());
    const bool partFile = done->partFile && download;
    // Asks the download for its present state, not for the ranges copied at the start: a member
    // whose data arrived during the scan already shows as complete. For a file that is no download
    // the answer is always true.
    const ArchiveRangeComplete complete = [download, partFile](uint64_t start, uint64_t end)
    { return !partFile || download->IsRangeComplete(start, end); };
    ArchiveScanInfo& info = done->context.info;
    texts.isoShown = done->context.archiveType == CONTENT_ISO;
    switch (done->context.archiveType)
    {
    case CONTENT_ZIP:
        ShowZipEntries(info, scanResult, complete, texts);
        break;
    case CONTENT_RAR:
        ShowRarEntries(info, scanResult, complete, partFile, texts);
        break;
    case CONTENT_ACE:
        ShowAceEntries(info, scanResult, complete, partFile, texts);
        break;
    default:
        ShowIsoEntries(info, scanResult, complete, partFile, texts);
        break;
    }
    Q_EMIT TextsChanged();
}

bool CArchivePreviewContent::CreatePreviewFile()
{
    auto* download = dynamic_cast<CPartFile*>(SelectedFile());
    // A second recovery of the same download is refused while one is running.
    if (!download || !download->IsPartFile() || download->IsArchiveRecoveryRunning() || !download->CanPreview())
        return false;
    return CArchiveRepair::Recover(*download, CPreferenceStore::GetBool(EPref::PreviewCopiedArchives));
}

void CArchivePreviewContent::ShowZipEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                                            SArchivePreviewTexts& texts)
{
    if (scanResult == 0)
    {
        texts.status = LoadResourceString(STRING_INSUFFICIENT_DATA);
        return;
    }
    // With the central directory the list is that of the archive's own table. Otherwise the status
    // says that the table is missing and that the file was scanned instead, with a list that may
    // lack entries or has none.
    if (info.centralDirectoryRead)
        texts.status = LoadResourceString(STRING_TABLE_READ);
    else
        texts.status = LoadResourceString(STRING_NO_TABLE) + QLatin1Char(' ') +
                       LoadResourceString(STRING_ARCHIVE_SCANNED) + QLatin1Char(' ') +
                       LoadResourceString(info.centralDirectoryEntries.empty() ? STRING_INSUFFICIENT_DATA
                                                                               : STRING_LIST_INCOMPLETE);
    bool encrypted = false;
    for (const ZIP_CentralDirectory& entry : info.centralDirectoryEntries)
    {
        SArchivePreviewRow row;
        row.name = Local8BitName(entry.filename);
        row.directory =
            (entry.externalFileAttributes & 0x10) != 0 ||
            (entry.crc32 == 0 && entry.lenCompressed == 0 && entry.lenUncompressed == 0 && !entry.filename.isEmpty());
        // Complete are the local header and the data after it; a member whose header has not arrived is not.
        row.incomplete =
            entry.localHeaderLength == 0 || !SpanComplete(complete, entry.relativeOffsetOfLocalHeader,
                                                          uint64_t(entry.localHeaderLength) + entry.lenCompressed);
        // Bit 0 of the ZIP flags marks an encrypted member and bit 6 strong encryption. One such
        // member is enough for the password note on the whole archive.
        const bool protectedEntry = (entry.generalPurposeFlag & 0x41) != 0;
        encrypted = encrypted || protectedEntry;
        QString attributes;
        if (!row.directory)
        {
            row.sizeBytes = entry.lenUncompressed;
            row.size = FormatByteSize32(entry.lenUncompressed);
            row.crc = HexCrc(entry.crc32);
        }
        // The letters stand for P protected, D directory and M missing data, joined by commas: a
        // protected member that has not fully arrived shows "P,M".
        if (protectedEntry)
            JoinWith(attributes, QStringLiteral("P"));
        if (row.directory)
            JoinWith(attributes, QStringLiteral("D"));
        if (row.incomplete)
            JoinWith(attributes, QStringLiteral("M"));
        row.attributes = attributes;
        SetRowTime(row, DosTime(entry.lastModFileDate, entry.lastModFileTime));
        row.comment = Local8BitName(entry.comment);
        texts.rows.push_back(std::move(row));
    }
    // The rows now carry all that is shown, so the scanned entries can be released.
    info.centralDirectoryEntries.clear();
    FinishRows(texts);
    texts.properties = encrypted ? LoadResourceString(STRING_PASSWORD) : QString();
}

// Decodes a RAR name field that holds the 8-bit name, a zero byte and a packed Unicode form. The
// packed part starts with a common high byte, followed by flag bytes with four 2-bit codes each.
// The bytes 04 10 61 30 give high 04 and codes 0, 1, 0, 0: code 0 makes 61 an "a", and code 1
// joins 30 with the high byte to U+0430. Input that ends early yields the characters decoded so
// far.
QString CArchivePreviewContent::DecodeRarUnicodeName(const QByteArray& nameField)
{
    const int zero = nameField.indexOf('\0');
    if (zero < 0)
        return Local8BitName(nameField);
    const QByteArray name = nameField.left(zero);
    const auto* encoded = reinterpret_cast<const uint8_t*>(nameField.constData()) + zero + 1;
    const qsizetype encodedSize = nameField.size() - zero - 1;
    QString result;
    if (encodedSize <= 0)
        return result;
    qsizetype at = 0;
    const uint8_t high = encoded[at++];
    unsigned flags = 0;
    int flagBits = 0;
    // The 8-bit name's bytes at the decoded positions serve the runs; past its end they are 0.
    const auto nameByte = [&name](qsizetype position)
    { return position < name.size() ? uint8_t(name[position]) : uint8_t(0); };
    while (at < encodedSize && result.size() < RAR_NAME_LIMIT)
    {
        // One flag byte serves four codes, taken from the top bits down with shifts of 6, 4, 2 and
        // 0. A new one is fetched when these are used up, and if no data follows it the name is
        // finished.
        if (flagBits == 0)
        {
            flags = encoded[at++];
            flagBits = 8;
            if (at >= encodedSize)
                break;
        }
        flagBits -= 2;
        switch ((flags >> flagBits) & 3)
        {
        case 0:
            result += QChar(char16_t(encoded[at++]));
            break;
        case 1:
            result += QChar(char16_t(encoded[at++] | (high << 8)));
            break;
        case 2:
            // Code 2 is a full 16-bit character, low byte first, and needs two bytes.
            if (at + 1 >= encodedSize)
                return result;
            result += QChar(char16_t(encoded[at] | (encoded[at + 1] << 8)));
            at += 2;
            break;
        default:
        {
            // Code 3 copies a run from the 8-bit name, starting at the index the result has
            // reached. A length byte of 3 copies 5 characters as they are. With the top bit set, a
            // correction is added to each byte, modulo 256, and the high byte is joined on: length
            // 0x81, correction 0x10 and high 0x04 make three characters, a byte 0x20 becoming
            // U+0430.
            const uint8_t length = encoded[at++];
            if (length & 0x80)
            {
                if (at >= encodedSize)
                    return result;
                const uint8_t correction = encoded[at++];
                for (int i = 0; i < (length & 0x7F) + 2 && result.size() < RAR_NAME_LIMIT; ++i)
                    result += QChar(char16_t(uint8_t(nameByte(result.size()) + correction) | (high << 8)));
            }
            else
                for (int i = 0; i < length + 2 && result.size() < RAR_NAME_LIMIT; ++i)
                    result += QChar(char16_t(nameByte(result.size())));
            break;
        }
        }
    }
    return result;
}

void CArchivePreviewContent::ShowRarEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                                            bool partFile, SArchivePreviewTexts& texts)
{
    if (scanResult == 0)
    {
        texts.status = LoadResourceString(STRING_INSUFFICIENT_DATA);
        return;
    }
    bool password = false;
    // Flag 0x80 of the main header means that the block headers are encrypted as well. The status
    // then says this instead of judging how full the list is.
    if (info.rarMainHeaderFlags & 0x80)
    {
        texts.status = LoadResourceString(STRING_HEADERS_ENCRYPTED);
        password = true;
    }
    else
        texts.status = ScannedStatus(!info.rarFileBlocks.empty(), partFile);
    for (const RAR_BlockFile& block : info.rarFileBlocks)
    {
        SArchivePreviewRow row;
        // Three bits that otherwise give the dictionary size mark a directory when all of them are
        // set, so the test compares with the full mask.
        row.directory = (block.HEAD_FLAGS & 0xE0) == 0xE0;
        row.incomplete = !SpanComplete(complete, block.offsetData, block.PACK_SIZE);
        // Flag 0x200 says that the name field has the packed Unicode form after the 8-bit name.
        row.name = (block.HEAD_FLAGS & 0x200) ? DecodeRarUnicodeName(block.FILE_NAME) : Local8BitName(block.FILE_NAME);
        if (!row.directory)
        {
            // The size comes in two 32-bit halves. The cast before the shift keeps the upper one:
            // a high half of 1 and a low half of 0 make 4 GiB.
            row.sizeBytes = (uint64_t(block.HIGH_UNP_SIZE) << 32) + block.UNP_SIZE;
            row.size = FormatByteSize64(row.sizeBytes);
            row.crc = HexCrc(block.FILE_CRC);
        }
        QString attributes;
        if (block.HEAD_FLAGS & 0x04)
        {
            JoinWith(attributes, QStringLiteral("P"));
            password = true;
        }
        if (row.directory)
            JoinWith(attributes, QStringLiteral("D"));
        // "<" marks a member continued from the previous volume, ">" one that goes on in the next,
        // and C one with a comment.
        if (block.HEAD_FLAGS & 0x01)
            JoinWith(attributes, QStringLiteral("<"));
        if (block.HEAD_FLAGS & 0x02)
            JoinWith(attributes, QStringLiteral(">"));
        if (block.HEAD_FLAGS & 0x08)
            JoinWith(attributes, QStringLiteral("C"));
        if (row.incomplete)
            JoinWith(attributes, QStringLiteral("M"));
        if (!attributes.isEmpty())
            attributes += QStringLiteral(", ");
        // RAR numbers its methods from 0x30, which is storing, so 0x33 shows as "L3". With the
        // letters before it the column reads like "P,M, L3".
        attributes += QStringLiteral("L%1").arg(int(block.METHOD) - 0x30);
        row.attributes = attributes;
        SetRowTime(row, DosTime(block.FTIME));
        texts.rows.push_back(std::move(row));
    }
    info.rarFileBlocks.clear();
    FinishRows(texts);
    QString properties = password ? LoadResourceString(STRING_PASSWORD) : QString();
    if (info.rarMainHeaderFlags & 0x08)
        JoinWith(properties, QStringLiteral("Solid"));
    if (info.rarMainHeaderFlags & 0x04)
        JoinWith(properties, QStringLiteral("Locked"));
    if (info.rarMainHeaderFlags & 0x40)
        JoinWith(properties, QStringLiteral("RecoveryRec"));
    if (info.rarMainHeaderFlags & 0x02)
        JoinWith(properties, LoadResourceString(STRING_COMMENTS));
    texts.properties = properties;
}

void CArchivePreviewContent::ShowAceEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                                            bool partFile, SArchivePreviewTexts& texts)
{
    if (scanResult == 0)
    {
        texts.status = LoadResourceString(STRING_INSUFFICIENT_DATA);
        return;
    }
    texts.status = ScannedStatus(!info.aceFileBlocks.empty(), partFile);
    bool password = false;
    for (const ACE_BlockFile& block : info.aceFileBlocks)
    {
        SArchivePreviewRow row;
        row.name = Local8BitName(block.FNAME);
        row.directory = (block.FILE_ATTRIBS & 0x10) != 0;
        row.incomplete = !SpanComplete(complete, block.data_offset, block.PACK_SIZE);
        if (!row.directory)
        {
            row.sizeBytes = block.ORIG_SIZE;
            row.size = FormatByteSize64(block.ORIG_SIZE);
            row.crc = HexCrc(block.CRC32);
            QString attributes;
            // The ACE flags of a file block: 0x4000 password, 0x2000 continued in the next volume,
            // 0x1000 continued from the previous one, 0x0002 comment. The letters are the same as
            // in the RAR list.
            if (block.HEAD_FLAGS & 0x4000)
            {
                JoinWith(attributes, QStringLiteral("P"));
                password = true;
            }
            if (block.HEAD_FLAGS & 0x2000)
                JoinWith(attributes, QStringLiteral(">"));
            if (block.HEAD_FLAGS & 0x1000)
                JoinWith(attributes, QStringLiteral("<"));
            if (block.HEAD_FLAGS & 0x0002)
                JoinWith(attributes, QStringLiteral("C"));
            if (row.incomplete)
                JoinWith(attributes, QStringLiteral("M"));
            if (!attributes.isEmpty())
                attributes += QStringLiteral(", ");
            // Type 0 is a member stored without compression, shown as level 0 whatever its quality
            // field says.
            attributes +=
                block.TECHINFO_TYPE == 0 ? QStringLiteral("L0") : QStringLiteral("L%1").arg(int(block.TECHINFO_QUAL));
            row.attributes = attributes;
        }
        SetRowTime(row, DosTime(block.FTIME));
        texts.rows.push_back(std::move(row));
    }
    info.aceFileBlocks.clear();
    FinishRows(texts);
    QString properties = password ? LoadResourceString(STRING_PASSWORD) : QString();
    if (info.aceArchiveHeader)
    {
        // These are the flags of the archive header, where bits have another meaning than in a
        // file block: 0x2000 is a recovery record here and a member split across volumes there.
        const uint16_t flags = info.aceArchiveHeader->HEAD_FLAGS;
        if (flags & 0x8000)
            JoinWith(properties, QStringLiteral("Solid"));
        if (flags & 0x4000)
            JoinWith(properties, QStringLiteral("Locked"));
        if (flags & 0x2000)
            JoinWith(properties, QStringLiteral("RecoveryRec"));
        if (info.aceArchiveHeader->COMMENT_SIZE != 0)
            JoinWith(properties, LoadResourceString(STRING_COMMENTS));
    }
    texts.properties = properties;
}

void CArchivePreviewContent::ShowIsoEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                                            bool partFile, SArchivePreviewTexts& texts)
{
    if (scanResult == 0)
    {
        // For an image, a scan without result is reported as an unsupported format and not as a
        // lack of data.
        texts.status = LoadResourceString(STRING_UNSUPPORTED_IMAGE);
        return;
    }
    texts.status = ScannedStatus(!info.isoEntries.empty(), partFile);
    // 2048 bytes is the usual sector size and stands in when the scan found none, as a block size
    // of 0 would place each file at offset 0. The type is 64 bits wide because block numbers times
    // this size can pass 4 GiB.
    const uint64_t blockSize = info.isoBlockSize ? info.isoBlockSize : 2048;
    for (const ISO_FileFolderEntry& entry : info.isoEntries)
    {
        SArchivePreviewRow row;
        // The version number after the last ';' is no part of the name a user knows.
        const qsizetype version = entry.name.lastIndexOf(QLatin1Char(';'));
        // "README.TXT;1" becomes "README.TXT"; a name without a semicolon stays whole.
        row.name = version >= 0 ? entry.name.left(version) : entry.name;
        row.directory = (entry.fileFlags & 0x02) != 0;
        // The extent is a block number: block 20 with 2048-byte blocks starts at byte 40960.
        row.incomplete = !SpanComplete(complete, uint64_t(entry.extentLocation) * blockSize, entry.dataLength);
        QString attributes;
        if (row.directory)
            JoinWith(attributes, QStringLiteral("D"));
        else
        {
            row.sizeBytes = entry.dataLength;
            row.size = FormatByteSize32(entry.dataLength);
        }
        // Bit 0 of the ISO 9660 file flags marks a hidden entry, shown as H.
        if (entry.fileFlags & 0x01)
            JoinWith(attributes, QStringLiteral("H"));
        if (entry.fileFlags & 0x10)
            JoinWith(attributes, QStringLiteral("R"));
        if (row.incomplete)
            JoinWith(attributes, QStringLiteral("M"));
        row.attributes = attributes;
        // Recorded with its offset from GMT, shown in local time like every other time of the page.
        if (const QDateTime recorded = entry.GetRecordingTime(); recorded.isValid())
            SetRowTime(row, time_t(recorded.toSecsSinceEpoch()));
        texts.rows.push_back(std::move(row));
    }
    info.isoEntries.clear();
    FinishRows(texts);
    QString properties = info.isoBootable ? LoadResourceString(STRING_BOOTABLE) : QString();
    if (info.isoVolumeFlags & ISO_VOLUME_PRIMARY)
        JoinWith(properties, QStringLiteral("ISO9660"));
    if (info.isoVolumeFlags & ISO_VOLUME_JOLIET)
        JoinWith(properties, QStringLiteral("Joliet"));
    // Either UDF revision gives the same text, with the note that such an image is not supported.
    // It can stand beside the other names, since one image may carry several formats.
    if (info.isoVolumeFlags & (ISO_VOLUME_UDF_NSR02 | ISO_VOLUME_UDF_NSR03))
        JoinWith(properties, QStringLiteral("UDF (") + LoadResourceString(STRING_UNSUPPORTED_IMAGE) + QLatin1Char(')'));
    texts.properties = properties;
}
