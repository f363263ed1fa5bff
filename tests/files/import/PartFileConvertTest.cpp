/*
 * Imports downloads written by an outside Python builder through CPartFileConvert and compares the
 * result with what the builder says must come out. A test builds a download under foreign,
 * snapshots the folder, hands the metadata path to the converter and waits until its worker has
 * stopped. It then checks the job's end state, the new download in queue, the files in temp and
 * the untouched source. Two parameterised suites cover sound and damaged input. The single tests
 * cover scanning, retrying, cancelling, lack of disk space, removal of sources, the window and the
 * log.
 */
#include "files/import/ForeignDownloads.h"

#include "LogCapture.h"
#include "TestFileSystems.h"
#include "TestFiles.h"
#include "TestNames.h"
#include "core/log/LogService.h"
#include "files/partfile/DownloadFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

namespace
{
// Size in bytes of one part. A download of PART + 5 bytes therefore has two parts, the second
// holding 5 bytes.
constexpr uint64_t PART = 9728000;

// Every file below the folder with its content's digest: what an import must leave as it was.
std::map<QString, QByteArray> Snapshot(const QString& folder)
{
    // Keys are paths relative to the folder, so two snapshots compare equal exactly when the same
    // files exist with the same digests. Folders themselves are not recorded: an empty folder that
    // appears or goes does not show here, and tests that care check it with QFileInfo::exists.
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // A file that cannot be opened still gets an entry, with the digest of no data, so its
        // presence is compared even when its content is not.
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        // Relative keys let the form test drop the temporary folder's entries by the prefix
        // "temp/".
        files[QDir(folder).relativeFilePath(path)] = hash.result().toHex();
    }
    return files;
}

// Gives lower-case hex, the form the builder's data_sha256 is compared in. Unlike Snapshot it
// reports a file that cannot be opened as a failure, since here the content itself is what is
// tested.
QByteArray Sha256Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    hash.addData(&file);
    return hash.result().toHex();
}

// The gaps as [start, end + 1) pairs, sorted and merged: the builder's form.
QJsonArray MergedGaps(const CPartFile& file)
{
    // Sorting is done on a copy, as the merge below needs ascending starts and the download's own
    // list must stay as it is.
    std::vector<Gap_Struct> gaps(file.GetGapList().begin(), file.GetGapList().end());
    std::sort(gaps.begin(), gaps.end(), [](const Gap_Struct& a, const Gap_Struct& b) { return a.start < b.start; });
    QJsonArray merged;
    uint64_t start = 0;
    uint64_t end = 0;
    // Tells whether start and end hold a gap yet. Without it a first gap at 0 would satisfy
    // gap.start <= end with the initial zeros, be taken for a continuation and get lost.
    bool open = false;
    for (const Gap_Struct& gap : gaps)
    {
        // Gap ends are inclusive while end is one past the last byte, so touching gaps merge as
        // well as overlapping ones. Gaps 0-99 and 100-199: the first sets end to 100, the second
        // starts at 100 and moves end to 200, giving [0, 200). A gap 300-399 after them starts a
        // new pair.
        if (open && gap.start <= end)
        {
            // The maximum matters when a gap lies inside the one before: after 0-99, a gap 10-19
            // must not pull end back from 100 to 20.
            end = std::max(end, gap.end + 1);
            continue;
        }
        if (open)
            merged.append(QJsonArray{qint64(start), qint64(end)});
        start = gap.start;
        end = gap.end + 1;
        open = true;
    }
    // The loop writes a pair only when the next separate gap begins, so the last one is still
    // pending here. With no gaps nothing is pending and the array stays empty.
    if (open)
        merged.append(QJsonArray{qint64(start), qint64(end)});
    return merged;
}

// Gaps are compared as compact JSON text, for example [[0,1000],[2000000,3000000]], so that a
// failed check prints both lists in readable form.
std::string GapText(const QJsonArray& gaps)
{
    return QJsonDocument(gaps).toJson(QJsonDocument::Compact).toStdString();
}

// Base of the tests here: DownloadTest supplies dir, temp and queue, and this class adds a source
// folder beside the temporary one and a converter. Tests normally go through Make,
// BuildForeignDownload and Import in that order, and then look at the returned job, at Download
// and at TempFiles.
class PartFileConvertTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        // An assertion failing in SetUp keeps gtest from running the test body, so no test builds
        // into a folder that does not exist.
        ASSERT_TRUE(QDir().mkpath(foreign));
    }
    void TearDown() override
    {
        // The factory is static and would outlast the test. The window test installs a lambda that
        // refers to a local variable of its body, so it must be gone before another test opens a
        // window.
        CPartFileConvert::SetViewFactory(nullptr);
        DownloadTest::TearDown();
    }

    // Builds the command line for one sound download: Make("met", {"--size", "1000"}) gives make
    // met --out <foreign> --size 1000. An empty out stands for the foreign folder. Damaged
    // downloads need another word order and do not come through here.
    QStringList Make(const QString& form, const QStringList& options, const QString& out = {})
    {
        return QStringList{u"make"_s, form, u"--out"_s, out.isEmpty() ? foreign : out} + options;
    }

    // Imports one metadata file and waits for the worker; the job as it ended.
    ConvertJob Import(const QString& metaPath, bool removeSource = false)
    {
        // The new job is read back as the last in the converter's list, so this fits tests that
        // add one job at a time. If no job was made, the failure is recorded and a default
        // ConvertJob is returned instead of reading an empty list.
        EXPECT_TRUE(converter.AddJob(metaPath, removeSource));
        const auto jobs = WaitForImports(converter);
        return jobs.empty() ? ConvertJob{} : jobs.back().second;
    }

    // Finds the imported download by its hash rather than by name or number, as the hash is what
    // ties it to the builder's result. Callers check the pointer for null before they use it.
    CPartFile* Download(const QString& hashHex) const
    {
        uint8_t hash[16];
        DecodeHexHash(hashHex, hash);
        return queue->FindFileByHash(hash);
    }
    // Copies 16 bytes without looking at the length, so hex must hold at least 32 digits and hash
    // must have room for 16 bytes.
    static void DecodeHexHash(const QString& hex, uint8_t* hash)
    {
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        std::copy_n(bytes.constData(), 16, hash);
    }

    // Files in the temporary folder: the new downloads' and nothing else.
    QStringList TempFiles() const { return QDir(temp).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // dir belongs to the base class and is ready when this initialiser runs. The folder itself is
    // created in SetUp.
    QString foreign = dir.filePath(u"foreign"_s);
    CPartFileConvert converter;
};

// ---- Each form the loader's import mode reads, and damaged ones, against the builder's expectation

struct SFormCase
{
    const char* name;
    // The first entry is the form to build. In the damage cases the second entry is the kind of
    // damage. The rest are options passed on unchanged.
    QStringList arguments;
    // A gap list that does not hold together leaves the whole file to download.
    bool wholeFileMissing = false;
};

// Adds the case parameter to the fixture. The damage suite derives from this class to get the same
// parameter type, but has its own test body and its own instantiation.
class PartFileConvertFormTest : public PartFileConvertTest, public ::testing::WithParamInterface<SFormCase>
{
};

TEST_P(PartFileConvertFormTest, ImportsAsTheBuilderExpects)
{
    const QJsonObject built = BuildForeignDownload(Make(GetParam().arguments[0], GetParam().arguments.mid(1)));
    const QJsonObject expected = built[u"job"_s].toObject();
    // Taken after the builder has written its files and before the import starts, over the whole
    // test folder and not just foreign. A file that a hostile name placed beside the temporary
    // folder would show up as a difference.
    const auto before = Snapshot(dir.path());

    const ConvertJob job = Import(expected[u"folder"_s].toString());
    // Fatal, because the state decides which of the checks below make sense. The later fields are
    // compared only for a job that ended as the builder said.
    ASSERT_EQ(job.state, expected[u"state"_s].toInt()) << GetConvertStateText(job.state).toStdString();
    EXPECT_EQ(GetConvertStateText(job.state), expected[u"state_text"_s].toString());
    EXPECT_EQ(job.format, expected[u"format"_s].toInt());

    // Nothing outside the temporary folder changes, whatever the metadata said.
    auto after = Snapshot(dir.path());
    // The temporary folder is where the import may write, so its entries are taken out of both
    // snapshots before they are compared.
    std::erase_if(after, [](const auto& entry) { return entry.first.startsWith(u"temp/"_s); });
    auto foreignBefore = before;
    std::erase_if(foreignBefore, [](const auto& entry) { return entry.first.startsWith(u"temp/"_s); });
    EXPECT_EQ(after, foreignBefore);

    // A job that ended in another state must leave no trace: no download in the queue and no file
    // in the temporary folder, not even a partly written one.
    if (job.state != CONV_OK)
    {
        EXPECT_EQ(queue->GetFileCount(), 0u);
        EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(u' ').toStdString();
        return;
    }
    EXPECT_EQ(job.fileName, expected[u"name"_s].toString());
    EXPECT_EQ(qint64(job.size), expected[u"size"_s].toInteger());
    EXPECT_EQ(job.fileHash, expected[u"hash"_s].toString());
    // The job's space figure is checked against the builder's separate count, not against the file
    // size, since a download with gaps can need less room than its full size.
    EXPECT_EQ(qint64(job.spaceNeeded), expected[u"space_needed"_s].toInteger());

    const QJsonObject result = built[u"result"_s].toObject();
    const CPartFile* file = Download(result[u"hash"_s].toString());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileName(), result[u"name"_s].toString());
    EXPECT_EQ(qint64(file->GetFileSize()), result[u"size"_s].toInteger());
    EXPECT_EQ(GapText(MergedGaps(*file)), GapText(result[u"gaps"_s].toArray()));
    EXPECT_EQ(qint64(file->GetLostDueToCorruption()), result[u"lost_to_corruption"_s].toInteger());
    EXPECT_EQ(qint64(file->GetCompressionGain()), result[u"compression_gain"_s].toInteger());
    // The two flags are opposites: the builder tells whether the part hashes are complete, the
    // download whether they are still needed.
    EXPECT_EQ(file->ArePartHashesNeeded(), !result[u"part_hashes_complete"_s].toBool());
    // The new download lives in the temporary folder under its number, whatever its name holds.
    EXPECT_EQ(QFileInfo(file->GetFilePath()).absolutePath(), QFileInfo(temp).absoluteFilePath());
    EXPECT_EQ(QFileInfo(file->GetFilePath()).size(), result[u"data_length"_s].toInteger());
    EXPECT_EQ(Sha256Of(file->GetFilePath()), result[u"data_sha256"_s].toString().toLatin1());
    // The queue and the temporary folder start empty, so the download gets number 001. Comparing
    // the full sorted list also catches leftovers of the import.
    EXPECT_EQ(TempFiles(), (QStringList{u"001.part"_s, u"001.part.met"_s, u"001.part.met.bak"_s}));
}

// A download of 48644321 bytes: five full parts and a tail of 4321. Done are bytes 0 to 19456000
// (parts 1 and 2) and 38912000 to 48640000 (part 5). That leaves the gaps [19456000, 38912000) and
// [48640000, 48644321), one in the middle and one at the end.
const QStringList SPLIT_125 = {u"--size"_s, QString::number(5 * PART + 4321),      u"--done"_s, u"0:%1"_s.arg(2 * PART),
                               u"--done"_s, u"%1:%2"_s.arg(4 * PART).arg(5 * PART)};

// The sizes are picked to reach edges. Current lacks both its first 1000 bytes and its last
// million, CurrentWithPartHashes is 5 bytes longer than one part, and ForeignWith64BitGaps lacks
// just its last byte, the gap [1999999, 2000000). Case names become part of the test names, so
// they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, PartFileConvertFormTest,
    ::testing::Values(
        SFormCase{"Current", {u"met"_s, u"--size"_s, u"3000000"_s, u"--done"_s, u"1000:2000000"_s}},
        SFormCase{"CurrentWithPartHashes",
                  {u"met"_s, u"--size"_s, QString::number(PART + 5), u"--done"_s, u"0:9000000"_s}},
        SFormCase{
            "OldLayoutUnderTheCurrentVersion",
            {u"met-old"_s, u"--size"_s, u"2500000"_s, u"--done"_s, u"0:1000000"_s, u"--transferred"_s, u"1500000"_s}},
        // Parts 1, 2 and 5 are in files of their own; 3 and 4 stay holes of the new data file.
        SFormCase{"SplitPartsOneTwoAndFive", QStringList{u"split"_s} + SPLIT_125},
        SFormCase{"SplitWithZeroMarker",
                  {u"split"_s, u"--size"_s, u"2000000"_s, u"--done"_s, u"0:700000"_s, u"--e1-layout"_s, u"zero"_s}},
        SFormCase{"ForeignWith32BitGaps",
                  {u"sd"_s, u"--sd-version"_s, u"28"_s, u"--size"_s, u"2000000"_s, u"--done"_s, u"5:1500000"_s}},
        SFormCase{"ForeignWith64BitGaps",
                  {u"sd"_s, u"--sd-version"_s, u"31"_s, u"--size"_s, u"2000000"_s, u"--done"_s, u"0:1999999"_s}},
        SFormCase{"ForeignWithWideName",
                  {u"sd"_s, u"--name"_s, u"Ünïcödé 名前.bin"_s, u"--sd-string"_s, u"wide"_s, u"--size"_s, u"100000"_s,
                   u"--done"_s, u"0:50000"_s}}),
    ByCaseName());

// A suite of its own, so that the cases below run with the body for damaged input and the sound
// forms do not.
class PartFileConvertDamageTest : public PartFileConvertFormTest
{
};

TEST_P(PartFileConvertDamageTest, ImportsAsTheBuilderExpects)
{
    const QStringList arguments = GetParam().arguments;
    // The damage kind stands between the form and the output folder, which is why Make is not
    // used: {"met", "truncated", "--size", "100000"} becomes damaged met truncated --out <foreign>
    // --size 100000.
    const QJsonObject built = BuildForeignDownload(
        QStringList{u"damaged"_s, arguments[0], arguments[1], u"--out"_s, foreign} + arguments.mid(2));
    const QJsonObject expected = built[u"job"_s].toObject();
    const auto before = Snapshot(foreign);
    const ConvertJob job = Import(expected[u"folder"_s].toString());
    EXPECT_EQ(job.state, expected[u"state"_s].toInt()) << GetConvertStateText(job.state).toStdString();
    EXPECT_EQ(Snapshot(foreign), before);
    // Damage does not have to end in an error. Where the job still succeeds, the download it made
    // is checked below, and otherwise nothing may be left behind.
    if (job.state != CONV_OK)
    {
        EXPECT_EQ(queue->GetFileCount(), 0u);
        EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(u' ').toStdString();
        return;
    }
    const QJsonObject result = built[u"result"_s].toObject();
    const CPartFile* file = Download(result[u"hash"_s].toString());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(qint64(file->GetFileSize()), result[u"size"_s].toInteger());
    // One gap over the full size, for example [[0,100000]]. It replaces the builder's gaps where
    // the gap list was corrupted: bytes 0 to 50000 were written as done there, but nothing
    // reliable says so, and they must be downloaded again.
    const QJsonArray wholeFile{QJsonArray{0, result[u"size"_s]}};
    EXPECT_EQ(GapText(MergedGaps(*file)),
              GapText(GetParam().wholeFileMissing ? wholeFile : result[u"gaps"_s].toArray()));
    // The length on disk is a separate figure from the download's size, since a claimed size can
    // be far larger than the data that came with it.
    EXPECT_EQ(QFileInfo(file->GetFilePath()).size(), result[u"data_length"_s].toInteger());
    EXPECT_EQ(QFileInfo(file->GetFilePath()).absolutePath(), QFileInfo(temp).absoluteFilePath());
}

// The lies are added to the real size. 1000000 bytes with a lie of 100000000000 claim
// 100001000000, and with -400000 they claim 600000, still above the 500000 that are done, so that
// download stays incomplete. Only the corrupt gap list sets the last field, which makes the test
// expect the whole file as missing.
INSTANTIATE_TEST_SUITE_P(
    Damages, PartFileConvertDamageTest,
    ::testing::Values(SFormCase{"SizeLargerThanTheData",
                                {u"met"_s, u"size-lie"_s, u"--size"_s, u"1000000"_s, u"--done"_s, u"0:1000000"_s,
                                 u"--lie-by"_s, u"100000000000"_s}},
                      // Some of it missing: a complete one would go on to its hash check, which the lie fails.
                      SFormCase{"SizeSmallerThanTheData",
                                {u"met"_s, u"size-lie"_s, u"--size"_s, u"1000000"_s, u"--done"_s, u"0:500000"_s,
                                 u"--lie-by"_s, u"-400000"_s}},
                      SFormCase{"SplitSizeLargerThanTheData",
                                {u"split"_s, u"size-lie"_s, u"--size"_s, u"1000000"_s, u"--done"_s, u"0:1000000"_s,
                                 u"--lie-by"_s, u"100000000000"_s}},
                      SFormCase{"ForeignSizeLargerThanTheData",
                                {u"sd"_s, u"size-lie"_s, u"--size"_s, u"1000000"_s, u"--done"_s, u"0:1000000"_s,
                                 u"--lie-by"_s, u"100000000000"_s}},
                      SFormCase{"ForeignSizePastTheLimit",
                                {u"sd"_s, u"size-lie"_s, u"--size"_s, u"100000"_s, u"--lie-by"_s, u"274877906944"_s}},
                      // A part file numbered past the end adds nothing and asks for no room.
                      SFormCase{"SplitPartPastTheEnd",
                                {u"split"_s, u"part-beyond"_s, u"--size"_s, u"2000000"_s, u"--done"_s, u"0:1500000"_s}},
                      SFormCase{"NameWithPathSteps", {u"met"_s, u"bad-name"_s, u"--size"_s, u"100000"_s}},
                      SFormCase{"Truncated", {u"met"_s, u"truncated"_s, u"--size"_s, u"100000"_s}},
                      SFormCase{"NameOfTheWrongType", {u"met-old"_s, u"name-not-string"_s, u"--size"_s, u"100000"_s}},
                      SFormCase{"UnknownVersion", {u"split"_s, u"bad-version"_s, u"--size"_s, u"100000"_s}},
                      SFormCase{"NotAForeignFile", {u"sd"_s, u"not-sdl"_s, u"--size"_s, u"100000"_s}},
                      SFormCase{"ForeignWithoutHash", {u"sd"_s, u"no-hash"_s, u"--size"_s, u"100000"_s}},
                      SFormCase{"ForeignGapListCorrupt",
                                {u"sd"_s, u"gap-corrupt"_s, u"--size"_s, u"100000"_s, u"--done"_s, u"0:50000"_s},
                                true},
                      SFormCase{"NoDataFiles",
                                {u"split"_s, u"no-data"_s, u"--size"_s, u"100000"_s, u"--done"_s, u"0:50000"_s}}),
    ByCaseName());

// ---- The job list

TEST_F(PartFileConvertTest, ScanTakesNestedFoldersInOrderAndSkipsDotFolders)
{
    // The tree command prints several lines, and the last one carries the list of jobs in the
    // order the scan must find them.
    const std::vector<QJsonObject> built =
        BuildForeignDownloads({u"tree"_s, u"--out"_s, foreign, u"--size"_s, u"300000"_s, u"--done"_s, u"0:1000"_s});
    ASSERT_FALSE(built.empty());
    QStringList expected;
    for (const QJsonValue& path : built.back()[u"jobs"_s].toArray())
        expected.append(QFileInfo(path.toString()).absoluteFilePath());
    // Guards the comparison below: with a shorter list from the builder the test would prove less
    // than its name says.
    ASSERT_EQ(expected.size(), 4);

    // The scan returns the number of jobs it added, which must match the builder's list with the
    // dot folders left out.
    EXPECT_EQ(converter.ScanFolderToAdd(foreign, false), 4);
    QStringList folders;
    std::vector<int> states;
    for (const auto& [row, job] : WaitForImports(converter))
    {
        folders.append(job.folder);
        states.push_back(job.state);
    }
    EXPECT_EQ(folders, expected);
    // Every form holds the same data: the first job takes it, the rest find it downloading.
    EXPECT_EQ(states, (std::vector<int>{CONV_OK, CONV_ALREADYEXISTS, CONV_ALREADYEXISTS, CONV_ALREADYEXISTS}));
    EXPECT_EQ(queue->GetFileCount(), 1u);
}

TEST_F(PartFileConvertTest, MissingPathMakesNoJob)
{
    // A path that is missing when the job is added is refused at once and leaves no entry in the
    // list. This differs from a file that vanishes later, which gives a job with an error state.
    EXPECT_FALSE(converter.AddJob(QDir(foreign).filePath(u"gone.part.met"_s), false));
    EXPECT_EQ(converter.ScanFolderToAdd(dir.filePath(u"nowhere"_s), false), 0);
    EXPECT_TRUE(converter.GetJobs().empty());
}

TEST_F(PartFileConvertTest, MetadataGoneBeforeItsTurnIsNotFound)
{
    const QJsonObject built = BuildForeignDownload(Make(u"met"_s, {u"--size"_s, u"1000"_s}));
    const QString meta = built[u"job"_s][u"folder"_s].toString();
    // Held on the main thread, the worker cannot take the job before the file is gone.
    ASSERT_TRUE(converter.AddJob(meta, false));
    // Nothing between AddJob and this removal may hand control back to the event loop. A wait or a
    // processEvents call there would let the worker read the file first, and the job would end in
    // another state.
    ASSERT_TRUE(QFile::remove(meta));
    EXPECT_EQ(WaitForImports(converter).back().second.state, CONV_PARTMETNOTFOUND);
}

TEST_F(PartFileConvertTest, AlreadyDownloadingTouchesNoFile)
{
    const QJsonObject built =
        BuildForeignDownload(Make(u"met"_s, {u"--size"_s, u"2000000"_s, u"--done"_s, u"0:1000000"_s}));
    const QJsonObject expected = built[u"job"_s].toObject();
    // A link with the same name, size and hash puts the download into the queue before the import,
    // which must then recognise it by what the metadata holds.
    queue->AddFromLinkText(u"ed2k://|file|%1|%2|%3|/"_s.arg(expected[u"name"_s].toString())
                               .arg(expected[u"size"_s].toInteger())
                               .arg(expected[u"hash"_s].toString()),
                           0, 0);
    ASSERT_EQ(queue->GetFileCount(), 1u);
    // Taken once the queue has its download, so the snapshot covers that download's own files in
    // the temporary folder as well as the source.
    const auto before = Snapshot(dir.path());

    // With removeSource set the source must stay too: the flag applies to a successful import, and
    // this one took no data over.
    for (const bool removeSource : {false, true})
    {
        const ConvertJob job = Import(expected[u"folder"_s].toString(), removeSource);
        EXPECT_EQ(job.state, CONV_ALREADYEXISTS);
        EXPECT_EQ(GetConvertStateText(job.state), u"Already downloading"_s);
        EXPECT_EQ(Snapshot(dir.path()), before);
    }
    EXPECT_EQ(queue->GetFileCount(), 1u);
}

struct SRemoveSourceCase
{
    const char* name;
    QString form;
    bool removeSource;
};

class PartFileConvertRemoveSourceTest : public PartFileConvertTest,
                                        public ::testing::WithParamInterface<SRemoveSourceCase>
{
};

// One body for both settings: with the flag off the source folder must be identical afterwards,
// with it on exactly the files the builder wrote must be gone. In both cases the new data file is
// checked first, so sources are not counted as properly removed when their content was lost.
TEST_P(PartFileConvertRemoveSourceTest, ForeignFilesStayOrGoAfterSuccess)
{
    const SRemoveSourceCase& c = GetParam();
    // The split form uses the layout with three part files, so that removal has several files to
    // deal with. The other forms leave the last 1000000 of 3000000 bytes missing, which keeps the
    // download unfinished.
    const QJsonObject built = BuildForeignDownload(Make(c.form, c.form == u"split"_s ? SPLIT_125
                                                                                     : QStringList{
                                                                                           u"--size"_s,
                                                                                           u"3000000"_s,
                                                                                           u"--done"_s,
                                                                                           u"0:2000000"_s,
                                                                                       }));
    const QString meta = built[u"job"_s][u"folder"_s].toString();
    const QString metaFolder = QFileInfo(meta).absolutePath();
    // A file of the user's that only shares the stem with the download.
    const QString stem = QFileInfo(meta).fileName().section(u'.', 0, 0);
    // For metadata named x.part.met the stem is x and this file is x.nfo. A removal that matched
    // by stem instead of by the download's own files would take it along.
    const QString unrelated = QDir(metaFolder).filePath(stem + u".nfo"_s);
    WriteFile(unrelated, "notes");
    const auto before = Snapshot(foreign);

    const ConvertJob job = Import(meta, c.removeSource);
    ASSERT_EQ(job.state, CONV_OK);
    const CPartFile* file = Download(built[u"result"_s][u"hash"_s].toString());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Sha256Of(file->GetFilePath()), built[u"result"_s][u"data_sha256"_s].toString().toLatin1());
    if (!c.removeSource)
    {
        EXPECT_EQ(Snapshot(foreign), before);
        return;
    }
    // The builder lists its files relative to the output folder, so they are resolved against
    // foreign and not against the metadata's folder.
    for (const QJsonValue& written : built[u"files"_s].toArray())
        EXPECT_FALSE(QFileInfo::exists(QDir(foreign).filePath(written.toString()))) << written.toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(unrelated));
    if (c.form == u"split"_s)
    {
        // The split download's folder goes once empty; here the user's file keeps it.
        EXPECT_TRUE(QFileInfo::exists(metaFolder));
        ASSERT_TRUE(QFile::remove(unrelated));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFileConvertRemoveSourceTest,
                         ::testing::Values(SRemoveSourceCase{"CurrentKept", u"met"_s, false},
                                           SRemoveSourceCase{"CurrentRemoved", u"met"_s, true},
                                           SRemoveSourceCase{"ForeignRemoved", u"sd"_s, true},
                                           SRemoveSourceCase{"SplitKept", u"split"_s, false},
                                           SRemoveSourceCase{"SplitRemoved", u"split"_s, true}),
                         ByCaseName());

// Counterpart of the case with a user's file in the folder: here nothing else is left, so the
// split download's own folder goes too. The folder above it was not part of the download and
// stays.
TEST_F(PartFileConvertTest, SplitDownloadFolderGoesWithItsFiles)
{
    const QJsonObject built = BuildForeignDownload(Make(u"split"_s, SPLIT_125));
    const QString meta = built[u"job"_s][u"folder"_s].toString();
    ASSERT_EQ(Import(meta, true).state, CONV_OK);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(meta).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(foreign));
}

TEST_F(PartFileConvertTest, OutOfDiskSpaceTouchesNothingAndCanBeRetried)
{
    // Mounted over the temporary folder before the import: 2 MiB are 2097152 bytes, less than the
    // 3000000 the data needs, so the job fails.
    const CSmallFileSystem small(temp, "size=2m,mode=0700");
    if (!small.IsUsable())
        GTEST_SKIP() << "mounting a small file system over the temporary folder needs root";
    const QJsonObject built =
        BuildForeignDownload(Make(u"met"_s, {u"--size"_s, u"3000000"_s, u"--done"_s, u"0:3000000"_s}));
    const QString meta = built[u"job"_s][u"folder"_s].toString();
    const auto before = Snapshot(foreign);

    const ConvertJob failed = Import(meta);
    ASSERT_EQ(failed.state, CONV_OUTOFDISKSPACE);
    EXPECT_EQ(GetConvertStateText(failed.state), u"Error: Out of diskspace"_s);
    // The needed room is kept in the failed job, so that the user can be told how much to free.
    EXPECT_EQ(failed.spaceNeeded, 3000000u);
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(u' ').toStdString();
    EXPECT_EQ(queue->GetFileCount(), 0u);

    // The same file system is enlarged to 16 MiB, which holds the 3000000 bytes. The failed job is
    // still in the list and can be taken up again without adding it anew.
    ASSERT_TRUE(small.Remount("size=16m,mode=0700"));
    // The first half of a list entry is the pointer that identifies the job to RetryJob and
    // RemoveJob; the second half is a copy of its values for reading.
    converter.RetryJob(converter.GetJobs().back().first);
    EXPECT_EQ(WaitForImports(converter).back().second.state, CONV_OK);
    EXPECT_EQ(queue->GetFileCount(), 1u);
    EXPECT_EQ(Snapshot(foreign), before);
    // A finished job is not taken again.
    converter.RetryJob(converter.GetJobs().back().first);
    EXPECT_FALSE(converter.IsThreadRunning());
    EXPECT_EQ(converter.GetJobs().back().second.state, CONV_OK);
}

TEST_F(PartFileConvertTest, DiskFillingUpWhileCopyingIsOutOfDiskSpace)
{
    // 4 MiB are 4194304 bytes and the data is 4190208, which leaves one block of 4096. The two
    // metadata files need two blocks, so the copy runs out of room near its end although the check
    // beforehand passed.
    const CSmallFileSystem small(temp, "size=4m,mode=0700");
    if (!small.IsUsable())
        GTEST_SKIP() << "mounting a small file system over the temporary folder needs root";
    // The data fits the free space the check sees, but the new download's part.met and its copy take two of
    // its blocks before the data is copied.
    const QString length = QString::number((4 << 20) - 4096);
    const QJsonObject built =
        BuildForeignDownload(Make(u"met"_s, {u"--size"_s, length, u"--done"_s, u"0:"_s + length}));
    const ConvertJob job = Import(built[u"job"_s][u"folder"_s].toString());
    EXPECT_EQ(job.state, CONV_OUTOFDISKSPACE);
    // By now a data file and metadata existed, so this checks that the import takes back what it
    // had already written.
    EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(u' ').toStdString();
    EXPECT_EQ(queue->GetFileCount(), 0u);
}

TEST_F(PartFileConvertTest, RemovingEveryJobGivesTheRunningOneUpWithoutLeftovers)
{
    const QJsonObject built = BuildForeignDownload(Make(u"split"_s, SPLIT_125));
    const QString meta = built[u"job"_s][u"folder"_s].toString();
    const auto before = Snapshot(foreign);
    // The source is to be removed on success, which makes the check for an unchanged source
    // meaningful when the job is given up halfway.
    ASSERT_TRUE(converter.AddJob(meta, true));
    // The worker may be anywhere in the job, or done with it; either the download is whole or nothing is left.
    converter.RemoveAllJobs();
    // Checked without waiting: RemoveAllJobs must not return before the worker has ended, or the
    // file checks below would race with it.
    EXPECT_FALSE(converter.IsThreadRunning());
    EXPECT_TRUE(converter.GetJobs().empty());
    // Which branch runs depends on timing and both are right. A download in the queue must have
    // its full set of files, and an empty queue must go with an empty temporary folder and an
    // intact source.
    if (queue->GetFileCount() == 0)
    {
        EXPECT_TRUE(TempFiles().isEmpty()) << TempFiles().join(u' ').toStdString();
        EXPECT_EQ(Snapshot(foreign), before);
    }
    else
        EXPECT_EQ(TempFiles(), (QStringList{u"001.part"_s, u"001.part.met"_s, u"001.part.met.bak"_s}));

    // Jobs added afterwards run as before.
    const QJsonObject next =
        BuildForeignDownload(Make(u"met"_s, {u"--size"_s, u"1000"_s, u"--seed"_s, u"9"_s}, dir.filePath(u"next"_s)));
    EXPECT_EQ(Import(next[u"job"_s][u"folder"_s].toString()).state, CONV_OK);
}

// ---- The window

class CRecordingConvertView final : public IPartFileConvertView
{
public:
    void Open() override { ++opened; }
    void Close() override { ++closed; }
    // The job's address serves as the key, so a later update of the same job overwrites its row
    // instead of adding another. The values are copied and can be read without touching the
    // converter's own job.
    void UpdateJob(const ConvertJob* row, const ConvertJob& job) override { rows[row] = job; }
    void RemoveJob(const ConvertJob* row) override { rows.erase(row); }
    // Steps are appended and kept, not overwritten, because the window test checks their order as
    // well as the last one.
    void ShowProgress(const QString& name, const QString& text, double percent) override
    {
        progress.push_back({name, text, percent});
    }

    struct SProgress
    {
        QString name;
        QString text;
        double percent = 0;
    };
    int opened = 0;
    int closed = 0;
    std::map<const ConvertJob*, ConvertJob> rows;
    std::vector<SProgress> progress;
};

TEST_F(PartFileConvertTest, WindowShowsTheJobsAndTheRunningOnesProgress)
{
    // The converter receives ownership of the view through the factory, and this pointer just
    // looks at it. It is not used after CloseGUI, when the view may be gone.
    CRecordingConvertView* window = nullptr;
    CPartFileConvert::SetViewFactory(
        [&](CPartFileConvert&)
        {
            auto made = std::make_unique<CRecordingConvertView>();
            window = made.get();
            return made;
        });
    const QJsonObject first = BuildForeignDownload(Make(u"met"_s, {u"--size"_s, u"1000"_s}));
    const QString firstMeta = first[u"job"_s][u"folder"_s].toString();
    // Before the window opens nothing reaches it; opening shows the jobs there are.
    ASSERT_EQ(Import(firstMeta).state, CONV_OK);
    converter.ShowGUI();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->opened, 1);
    ASSERT_EQ(window->rows.size(), 1u);
    EXPECT_EQ(window->rows.begin()->second.state, CONV_OK);
    ASSERT_FALSE(window->progress.empty());
    // With no job running the progress line falls back to this text, which also tells that opening
    // the window sets it.
    EXPECT_EQ(window->progress.back().name, u"Waiting..."_s);

    const QJsonObject second = BuildForeignDownload(Make(u"split"_s, SPLIT_125));
    const QString secondMeta = second[u"job"_s][u"folder"_s].toString();
    ASSERT_EQ(Import(secondMeta).state, CONV_OK);
    ASSERT_EQ(window->rows.size(), 2u);
    QStringList texts;
    // Starts below 0 so that a first step at 0 percent counts as rising.
    double last = -1;
    bool rising = true;
    for (const auto& step : window->progress)
    {
        // Entries for other names, such as "Waiting...", are passed over, as their percentages do
        // not belong to this job's progress and would break the comparison.
        if (step.name == second[u"job"_s][u"name"_s].toString())
        {
            texts.append(step.text);
            rising = rising && step.percent >= last;
            last = step.percent;
        }
    }
    EXPECT_TRUE(rising);
    EXPECT_EQ(last, 100);
    // The count refers to the part files, not to the parts of the download: parts 1, 2 and 5 make
    // three files.
    EXPECT_TRUE(texts.contains(u"Loading data from old download file (3 of 3)"_s)) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(u"Adding download and save new part file"_s));
    EXPECT_EQ(window->progress.back().name, u"Waiting..."_s);

    // The window's remove takes a finished job; after closing, the window hears nothing.
    const ConvertJob* row = converter.GetJobs().front().first;
    EXPECT_TRUE(converter.RemoveJob(row));
    EXPECT_EQ(window->rows.count(row), 0u);
    converter.CloseGUI();
    // Of the two jobs one was removed above. Closing the window leaves the other in the list, as
    // the jobs belong to the converter and not to the view.
    EXPECT_EQ(converter.GetJobs().size(), 1u);
}

TEST_F(PartFileConvertTest, EachEndedJobIsLoggedWithItsState)
{
    const QJsonObject built = BuildForeignDownload(Make(u"met"_s, {u"--size"_s, u"1000"_s}));
    const QString meta = built[u"job"_s][u"folder"_s].toString();
    // Set up before the imports so that it is listening when their lines arrive.
    CLogCapture log;
    ASSERT_EQ(Import(meta).state, CONV_OK);
    // The source was kept by the first import, so the same path can be added again and now meets
    // its own download in the queue.
    ASSERT_EQ(Import(meta).state, CONV_ALREADYEXISTS);
    // The worker's lines reach the log through the main thread's queue.
    for (const QString& state : {u"Completed"_s, u"Already downloading"_s})
    {
        const QString line = u"Importing %1: %2"_s.arg(QFileInfo(meta).absoluteFilePath(), state);
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                // The test drains the log's queue by hand on each pass of the wait, and looks for
                // the line afterwards.
                CLogService::Instance().Queue().HandleLogQueues();
                return log.Contains(line);
            }))
            << line.toStdString();
    }
}
} // namespace
