/*
 * Builds a read-only form from a static table of rows and fills it from the downloads selected in
 * the sheet. The constructor creates one widget per row and files it in a map under the row's id,
 * where SetValue finds it later. All data enters through FillFromSelection, which OnSetActive
 * calls after the selection changed and a timer calls every five seconds. It leaves part of the
 * fields to FillOneFile, which needs exactly one download, and the rest to FillSums, which adds up
 * any number, none included.
 */
#include "gui/details/FileDetailDialogInfo.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/FileTypes.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/partfile/PartFile.h"
#include "peers/client/ClientStates.h"
#include "platform/Volume.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>

namespace
{
// The same number as CFileDetailDialog::IDD_FILEDETAILS_INFO, which names this page as a start
// page, so the two must change together.
constexpr int IDD_FILEDETAILS_INFO = 2767;
constexpr int REFRESH_PERIOD_MS = 5000;
constexpr int ID_PARTMET_LABEL = 2676;

// One line of the form. Its valueId must be unique over all groups: the maps are searched by it,
// so of two rows sharing an id only one would ever be written.
struct SRow
{
    uint32_t label;
    bool appendColon;
    int valueId;
    bool edit;
};

struct SGroup
{
    uint32_t caption;
    std::vector<SRow> rows;
};

// Groups and rows appear in the order listed here. A new row also needs a SetValue call in
// FillOneFile or FillSums, or its value stays blank.
const std::vector<SGroup>& Groups()
{
    static const std::vector<SGroup> groups = {
        {436,
         {{354, true, 2335, true}, {437, false, 2337, true}, {438, false, 2339, true}, {1338, true, 2341, true},
          {255, true, 2340, false}, {196, true, 2389, false}, {441, true, 2344, false}, {261, true, 2343, false},
          {131, true, 2779, false}}},
        {440,
         {{259, true, 2349, false}, {443, false, 2348, false}, {442, false, 2345, false}, {444, false, 2346, false},
          {262, true, 2798, false}, {138, true, 2787, false}, {133, true, 2786, false}, {135, true, 2781, false}}},
        {1096, {{1104, false, 2357, false}, {789, true, 2359, false}, {516, false, 2355, false},
                {796, false, 2358, false}}},
    };
    return groups;
}

// The fields that FillOneFile writes. An id added there belongs here too, or the value of the last
// single download stays on screen when several are selected.
const int ONE_FILE_FIELDS[] = {2335, 2337, 2339, 2341, 2343, 2344, 2389, 2357, 2359, 2355, 2358};

// The strftime pattern the user chose, in local time.
QString DateTimeText(time_t when)
{
    struct tm local
    {
    };
    // A time that cannot be converted gives a null string, which FillOneFile tests for before it
    // shows a date.
    if (!localtime_r(&when, &local))
        return QString();
    char text[129];
    const QByteArray pattern = CPreferenceStore::GetText(EPref::DateTimeFormat).toLocal8Bit();
    // strftime returns 0 when the result does not fit, and the buffer is then undefined; taking
    // the returned length yields an empty text instead of reading it.
    const size_t length = std::strftime(text, sizeof text, pattern.constData(), &local);
    return QString::fromLocal8Bit(text, qsizetype(length));
}

QString DateWithAge(time_t when, time_t now)
{
    // A time ahead of the clock counts as age 0, as a negative difference would turn into a huge
    // unsigned span. With now 1000 and when 940 the age is 60 seconds.
    const uint32_t age = now > when ? uint32_t(now - when) : 0;
    return DateTimeText(when) + QStringLiteral("   ") + FormatPrintf(LoadResourceString(1095), FormatTimeSpanLong(age));
}

// A whole of 0 gives 0.0, which covers an empty selection and a download with nothing transferred
// yet.
double Percent(uint64_t part, uint64_t whole)
{
    return whole == 0 ? 0.0 : double(part) * 100.0 / double(whole);
}

QString SizeAndPercent(uint64_t bytes, uint64_t whole)
{
    return QString::asprintf("%s (%.1f%%)", qPrintable(FormatByteSize64(bytes)), Percent(bytes, whole));
}

// A file that expects no part hashes counts as complete with an empty list.
bool HasCompleteHashset(const CPartFile& file)
{
    return file.GetPartHashes().size() == file.GetPartHashCount();
}
} // namespace

CFileDetailDialogInfo::CFileDetailDialogInfo(QWidget* parent)
    : CDetailPage(IDD_FILEDETAILS_INFO, LoadResourceString(436), QStringLiteral("FILEINFO"), parent)
{
    setObjectName(QStringLiteral("FileDetailDialogInfo"));
    auto* layout = new QVBoxLayout(this);
    for (const SGroup& group : Groups())
    {
        auto* box = new QGroupBox(LoadResourceString(group.caption), this);
        auto* form = new QFormLayout(box);
        form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
        for (const SRow& row : group.rows)
        {
            QString text = LoadResourceString(row.label);
            if (row.appendColon)
                text += QLatin1Char(':');
            auto* label = new QLabel(text, box);
            if (row.valueId == 2337)
            {
                partMetLabel = label;
                partMetLabel->setObjectName(QStringLiteral("label%1").arg(ID_PARTMET_LABEL));
            }
            if (row.edit)
            {
                auto* edit = new QLineEdit(box);
                edit->setReadOnly(true);
                edit->setObjectName(QStringLiteral("value%1").arg(row.valueId));
                edits[row.valueId] = edit;
                form->addRow(label, edit);
            }
            else
            {
                auto* value = new QLabel(box);
                value->setTextFormat(Qt::PlainText);
                // The values widen with the sheet, whatever text they held when the layout last ran.
                value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                value->setObjectName(QStringLiteral("value%1").arg(row.valueId));
                labels[row.valueId] = value;
                form->addRow(label, value);
            }
        }
        layout->addWidget(box);
    }
    layout->addStretch();
    // The timer runs from construction on, whichever page is in front, and each tick reads the
    // selection anew, so this page keeps no file pointers of its own.
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &CFileDetailDialogInfo::FillFromSelection);
    refreshTimer->start(REFRESH_PERIOD_MS);
}

QWidget* CFileDetailDialogInfo::GetValueWidget(int id) const
{
    if (const auto found = labels.find(id); found != labels.end())
        return found->second;
    if (const auto found = edits.find(id); found != edits.end())
        return found->second;
    return nullptr;
}

QString CFileDetailDialogInfo::GetValueText(int id) const
{
    if (const auto found = labels.find(id); found != labels.end())
        return found->second->text();
    if (const auto found = edits.find(id); found != edits.end())
        return found->second->text();
    return QString();
}

// An id without a widget is ignored, so a mistyped one shows only as a field that never changes.
void CFileDetailDialogInfo::SetValue(int id, const QString& text)
{
    if (const auto found = labels.find(id); found != labels.end())
        found->second->setText(text);
    else if (const auto edit = edits.find(id); edit != edits.end())
        edit->second->setText(text);
}

void CFileDetailDialogInfo::OnSetActive()
{
    if (!dataChanged)
        return;
    FillFromSelection();
    dataChanged = false;
}

void CFileDetailDialogInfo::FillFromSelection()
{
    std::vector<CPartFile*> files;
    // The sheet holds CAbstractFile pointers as void*, so the cast back has to name that very type
    // before dynamic_cast can look for a CPartFile. Other objects are left out.
    for (void* object : GetCheckedObjects())
        if (auto* file = dynamic_cast<CPartFile*>(static_cast<CAbstractFile*>(object)))
            files.push_back(file);
    if (files.size() == 1)
        FillOneFile(*files.front());
    else
    {
        for (int id : ONE_FILE_FIELDS)
            SetValue(id, QStringLiteral("-"));
        invalidExtension = false;
    }
    QLabel* type = labels[2389];
    QPalette palette = type->palette();
    // The normal colour comes from the page, as the label's own palette may still hold the red of
    // the previous fill.
    const QColor normal = this->palette().color(QPalette::WindowText);
    palette.setColor(QPalette::WindowText, invalidExtension ? QColor(255, 0, 0) : normal);
    type->setPalette(palette);
    FillSums(files);
}

// A known content type is named first and the extension only checked against it. Otherwise the
// extension is the answer: "film.avi" gives AVI and the text 1509, and a name without a dot gives
// the text 250.
QString CFileDetailDialogInfo::FileTypeLine(const CPartFile& file, bool& invalid)
{
    invalid = false;
    const QString name = file.GetFileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Empty when there is no dot or a backslash follows the last one: "a.tar.gz" gives GZ,
    // "dir.x\name" gives nothing.
    const QString ext = dot >= 0 && dot > name.lastIndexOf(QLatin1Char('\\')) ? name.mid(dot + 1).toUpper() : QString();
    const int type = file.GetContentType(false);
    if (type != CONTENT_UNKNOWN)
    {
        QString line = GetFileTypeName(type) + QStringLiteral("  (") + LoadResourceString(1507) + QLatin1Char(')');
        // -1 adds the extension and sets invalid, which turns the field red; 0 adds a remark only;
        // other results leave the line as it is.
        switch (MatchExtensionToFileType(type, ext))
        {
        case -1:
            line += QStringLiteral(" - ") + LoadResourceString(1510) + QStringLiteral(": ") + ext;
            invalid = true;
            break;
        case 0:
            line += QStringLiteral(" - ") + LoadResourceString(1511) + QStringLiteral(": ") + ext;
            break;
        default:
            break;
        }
        return line;
    }
    if (dot < 0)
        return LoadResourceString(250);
    return name.mid(dot + 1).toUpper() + QStringLiteral("  (") + LoadResourceString(1509) + QLatin1Char(')');
}

void CFileDetailDialogInfo::FillOneFile(CPartFile& file)
{
    const time_t now = time(nullptr);
    if (file.GetStatus(true) == StatusComplete)
        partMetLabel->setText(LoadResourceString(254));
    SetValue(2335, file.GetFileName());
    SetValue(2337, file.GetFullName());
    SetValue(2339, HashToHexString(file.GetFileHash().data()));

    const uint32_t transferring = file.GetTransferringSrcCount();
    SetValue(2343, transferring > 0 ? FormatPrintf(LoadResourceString(492), transferring) : file.GetStatusText());

    const uint32_t parts = std::max<uint32_t>(file.GetPartCount(), 1);
    // With 2 of 3 parts available, 200 / 3 is 66, shown as 66.0%. The part count is raised to at
    // least 1 above because it divides here.
    const uint32_t available = file.GetAvailablePartCount();
    // The percentage is whole on purpose: the count is divided in integers first.
    SetValue(2344, QString::asprintf("%u;  %s: %u (%.1f%%)", parts, qPrintable(LoadResourceString(296)), available,
                                     double(available * 100 / parts)));

    SetValue(2357, LoadResourceString(250));
    const uint32_t active = file.GetActiveTime();
    SetValue(2359, active != 0 ? FormatTimeSpanLong(active) : LoadResourceString(250));
    const uint32_t seen = file.GetLastSeenComplete();
    SetValue(2355, seen != 0 && !DateTimeText(time_t(seen)).isNull() ? DateWithAge(time_t(seen), now)
                                                                     : LoadResourceString(1041));
    const uint32_t received = file.GetUtcFileDate();
    // The date needs some bytes on disk, and neither 0 nor 0xFFFFFFFF is taken as a date.
    SetValue(2358, received != 0 && received != 0xFFFFFFFF && GetFileSizeOnDisk(file.GetFilePath()) > 0
                       ? DateWithAge(time_t(received), now)
                       : LoadResourceString(1041));

    const CAICHFileHashSet& aich = file.GetAICHHashset();
    // A valid master hash is not enough: it is shown only in one of these three states.
    const bool trusted = aich.GetStatus() == AICHStatusTrusted || aich.GetStatus() == AICHStatusVerified ||
                         aich.GetStatus() == AICHStatusComplete;
    SetValue(2341, aich.HasValidMasterHash() && trusted ? aich.GetMasterHash().GetBase32String()
                                                        : LoadResourceString(250));
    SetValue(2389, FileTypeLine(file, invalidExtension));
}

// Ratios are taken from the sums, not averaged per file: 100 of 100 bytes and 0 of 900 give 10.0%.
// An empty list shows zeros.
void CFileDetailDialogInfo::FillSums(const std::vector<CPartFile*>& files)
{
    uint64_t size = 0, onDisk = 0, transferred = 0, completed = 0, lost = 0, saved = 0;
    uint32_t savedParts = 0, rate = 0, withHashset = 0, sources = 0, usable = 0, noNeeded = 0, a4af = 0;
    for (CPartFile* file : files)
    {
        size += file->GetFileSize();
        onDisk += GetFileSizeOnDisk(file->GetFilePath());
        transferred += file->GetTransferred();
        completed += file->GetCompletedSize();
        lost += file->GetLostDueToCorruption();
        saved += file->GetCompressionGain();
        savedParts += file->GetReceiving().GetPartsSavedByICH();
        rate += file->GetDownloadRate();
        if (HasCompleteHashset(*file))
            ++withHashset;
        // The source counts take in only files for which IsPartFile holds, while the byte sums
        // above include the others.
        if (file->IsPartFile())
        {
            sources += file->GetSourceCount();
            usable += file->GetUsableSourceCount();
            noNeeded += file->GetSourceCountByState(DS_NONEEDEDPARTS);
            a4af += uint32_t(file->GetA4AFSourceList().size());
        }
    }
    SetValue(2340, QStringLiteral("%1  (%2 %3);  %4 %5")
                       .arg(FormatByteSize64(size), FormatUInt64Grouped(size), LoadResourceString(534),
                            LoadResourceString(1049), FormatByteSize64(onDisk)));
    // 0 is tested first, so an empty selection gets the text 518 like one without any full
    // hashset. 517 means that all files have theirs; a mixture leaves the field blank.
    SetValue(2779, withHashset == 0               ? LoadResourceString(518)
                   : withHashset == files.size() ? LoadResourceString(517)
                                                  : QString());
    SetValue(2349, FormatPrintf(LoadResourceString(1093), sources, usable, noNeeded, a4af));
    SetValue(2348, FormatByteSize32(rate, true));
    SetValue(2345, FormatByteSize64(transferred));
    SetValue(2346, SizeAndPercent(completed, size));
    // Completed is capped at the size, since an unsigned difference below 0 would wrap to an
    // enormous number.
    SetValue(2798, SizeAndPercent(size - std::min(size, completed), size));
    SetValue(2786, SizeAndPercent(lost, transferred));
    SetValue(2781, QStringLiteral("%1 %2").arg(savedParts).arg(LoadResourceString(441)));
    SetValue(2787, SizeAndPercent(saved, transferred));
}
