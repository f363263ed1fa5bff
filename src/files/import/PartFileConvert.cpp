/*
 * Imports unfinished downloads of other layouts into the download queue. The main thread keeps the
 * job list and drives the view, while one worker takes queued jobs and runs PerformConvert on
 * them: it reads the header, makes an empty new download, moves or copies the data in, replaces
 * the metadata and has the result loaded. The worker copies files itself but sends whatever
 * touches part files or the queue through OnMainThread. The mutex guards the job list, the current
 * job and the running flag.
 */
#include "files/import/PartFileConvert.h"

#include "core/crypto/HashCoding.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/ErrorText.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace
{
constexpr uint32_t STRING_WAITING = 1444;
constexpr uint32_t STRING_IMPORTING = 63009;
constexpr uint32_t STRING_READING_TEMP_FOLDER = 63010;
constexpr uint32_t STRING_RETRIEVING_BASIC_INFO = 63011;
constexpr uint32_t STRING_COPY = 63012;
constexpr uint32_t STRING_CREATING_DESTINATION = 63013;
constexpr uint32_t STRING_LOADING_OLD_PART = 63014;
constexpr uint32_t STRING_SAVING_DATA_BLOCK = 63015;
constexpr uint32_t STRING_RETRIEVING_SOURCE_INFO = 63016;
constexpr uint32_t STRING_ADDING_DOWNLOAD = 63017;
constexpr uint32_t STRING_FILE_ERROR = 63018;
constexpr uint32_t STRING_FETCHING_STATUS = 63019;

// The ED2K part length in bytes: part n of a split download begins at (n - 1) * PART_SIZE.
constexpr uint64_t PART_SIZE = 9728000;
// Also the most that is copied between two looks at the stop flag.
constexpr size_t COPY_CHUNK = 1u << 20;

// Writes the whole buffer at the offset; 0 or the errno of the failure.
int WriteAt(int fd, const char* data, size_t length, uint64_t offset)
{
    // pwrite may take fewer bytes than it was given, so pointer, length and offset move on by what
    // was really written.
    while (length > 0)
    {
        const ssize_t written = ::pwrite(fd, data, length, off_t(offset));
        if (written < 0)
        {
            // A signal came before anything was written: the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        length -= size_t(written);
        offset += uint64_t(written);
    }
    return 0;
}

int ResultOfWriteError(int error)
{
    // A used-up disk quota is reported like a full disk.
    return error == ENOSPC || error == EDQUOT ? CONV_OUTOFDISKSPACE : CONV_IOERROR;
}

// Ends the writing of a new data file: it is flushed to disk and closed; the first error wins and is logged, unless
// it is a stop that was asked for.
int FinishDataFile(CUniqueFd& out, int error)
{
    // Some write errors show only at the flush or the close. They have to be known before the
    // import counts as done, because the source files may be deleted after that.
    if (error == 0 && ::fdatasync(out.Get()) != 0)
        error = errno;
    if (out.Close() != 0 && error == 0)
        error = errno;
    if (error != 0 && error != ECANCELED)
        WriteLogError("%s - %s", LoadResourceString(STRING_FILE_ERROR), GetSystemErrorMessage(error));
    return error;
}

// The new download's files, when the import does not go through.
void DeleteNewDownload(const QString& metPath, const QString& dataPath)
{
    for (const QString& path : {metPath, metPath + u".bak"_s, metPath + u".backup"_s, dataPath})
        if (!path.isEmpty())
            QFile::remove(path);
}
} // namespace

// What the worker needs to know of the foreign metadata, filled in on the main thread by
// ReadHeader and passed on to the later steps, so that they all work with the same values.
struct CPartFileConvert::SHeader
{
    int result = PartMetFailed;
    int format = PartMetFormatUnknown;
    QString name;
    uint64_t size = 0;
    std::array<uint8_t, 16> hash{};
    bool alreadyDownloading = false;
    QString tempFolder;
};

// The event is non-blocking, so the read that drains it in RemoveAllJobs returns even when nothing
// was signalled.
CPartFileConvert::CPartFileConvert() : stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CPartFileConvert::~CPartFileConvert()
{
    // The view goes first, so the jobs are removed without updating rows of a closing window.
    // RemoveAllJobs then joins the worker before the members it uses are destroyed.
    CloseGUI();
    RemoveAllJobs();
}

// ---- The job list

int CPartFileConvert::ScanFolderToAdd(const QString& folder, bool removeSource)
{
    // The count covers this folder and, through the recursion, the folders below it. Hidden files
    // are taken, but folders whose name begins with a dot are not entered.
    int count = 0;
    const QDir dir(folder);
    for (const QString& pattern : {u"*.part.met"_s, u"*.sd"_s})
        for (const QFileInfo& info : dir.entryInfoList({pattern}, QDir::Files | QDir::Hidden, QDir::Name))
            if (AddJob(info.absoluteFilePath(), removeSource))
                ++count;
    // Links to folders are not followed: one pointing upwards would never end.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
        if (!info.fileName().startsWith(u'.'))
            count += ScanFolderToAdd(info.absoluteFilePath(), removeSource);
    return count;
}

bool CPartFileConvert::AddJob(const QString& path, bool removeSource)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    auto job = std::make_unique<ConvertJob>();
    job->folder = info.absoluteFilePath();
    job->removeSource = removeSource;
    // Taken before the move below empties the owning pointer. From here on the address serves as
    // the key of the job, and UpdateJobInfo looks it up in the list before reading through it.
    const ConvertJob* added = job.get();
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
    }
    // Called after the lock is released, as UpdateJobInfo takes the same mutex when it runs on the
    // main thread.
    UpdateJobInfo(added);
    StartThread();
    return true;
}

void CPartFileConvert::StartThread()
{
    {
        std::lock_guard lock(mutex);
        // A running worker searches the list again after each job and so finds the new one by
        // itself.
        if (running)
            return;
        running = true;
    }
    // A worker that ended is joined before the next one starts; only the main thread starts them.
    if (worker.joinable())
        worker.join();
    // Written before the thread starts and left alone while it runs, so the worker reads it
    // without a lock.
    threadGeneration = generation;
    worker = std::thread(&CPartFileConvert::ThreadProc, this);
}

bool CPartFileConvert::RemoveJob(const ConvertJob* job)
{
    {
        std::lock_guard lock(mutex);
        const auto found =
            std::find_if(jobs.begin(), jobs.end(), [job](const auto& item) { return item.get() == job; });
        // The worker holds a bare pointer to its current job. That job therefore stays until the
        // worker has moved on, even in the moment after its state has changed from CONV_INPROGRESS
        // to a result.
        if (found == jobs.end() || job == currentJob || (*found)->state == CONV_INPROGRESS)
            return false;
        jobs.erase(found);
    }
    // The job is destroyed by now: the pointer only names the row and must not be read through.
    if (view)
        view->RemoveJob(job);
    return true;
}

void CPartFileConvert::RetryJob(const ConvertJob* job)
{
    {
        std::lock_guard lock(mutex);
        ConvertJob* found = FindJob(job);
        // A finished or running job is left alone. One that is still queued passes, which merely
        // makes sure that a worker runs.
        if (found == nullptr || found->state == CONV_OK || found->state == CONV_INPROGRESS)
            return;
        found->state = CONV_QUEUE;
    }
    UpdateJobInfo(job);
    StartThread();
}

void CPartFileConvert::RemoveAllJobs()
{
    // The worker's waits for the main thread end, its queued calls are dropped, and it gives its job up.
    stopping = true;
    ++generation;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t signalled = ::write(stopEvent.Get(), &one, sizeof one);
    // This thread serves the worker's calls. Joining without the signals given above could leave
    // the two waiting for each other.
    if (worker.joinable())
        worker.join();

    // The list is emptied under the lock, but the jobs live on here until the view has dropped
    // their rows.
    std::vector<std::unique_ptr<ConvertJob>> removed;
    {
        std::lock_guard lock(mutex);
        removed.swap(jobs);
        currentJob = nullptr;
        running = false;
    }
    if (view)
        for (const auto& job : removed)
            view->RemoveJob(job.get());

    // Reading sets the event's counter back to zero. Left readable, it would end the waits of the
    // next worker at once.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(stopEvent.Get(), &count, sizeof count);
    stopping = false;
}

// Compares addresses only, so the pointer may belong to a job that has been destroyed. Call with
// the mutex held.
ConvertJob* CPartFileConvert::FindJob(const ConvertJob* job) const
{
    const auto found = std::find_if(jobs.begin(), jobs.end(), [job](const auto& item) { return item.get() == job; });
    return found == jobs.end() ? nullptr : found->get();
}

// Meant for the worker's current job: the pointer is used without a lookup, which works because
// RemoveJob refuses to erase that job. The change runs under the mutex and must not lock it again.
void CPartFileConvert::SetJob(ConvertJob* job, const std::function<void(ConvertJob&)>& change)
{
    {
        std::lock_guard lock(mutex);
        change(*job);
    }
    UpdateJobInfo(job);
}

// Pairs each job's address, the key of its row, with a copy of its contents, so that the view can
// be filled without holding the mutex.
std::vector<std::pair<const ConvertJob*, ConvertJob>> CPartFileConvert::GetJobs() const
{
    std::lock_guard lock(mutex);
    std::vector<std::pair<const ConvertJob*, ConvertJob>> copies;
    for (const auto& job : jobs)
        copies.emplace_back(job.get(), *job);
    return copies;
}

// ---- The window

void CPartFileConvert::ShowGUI()
{
    if (view)
    {
        view->Open();
        return;
    }
    view = viewFactory ? viewFactory(*this) : std::make_unique<CHeadlessPartFileConvertView>();
    view->Open();
    const ConvertJob* current = nullptr;
    QString currentName;
    {
        std::lock_guard lock(mutex);
        // The name is copied under the lock, as the worker may be changing the job. Afterwards the
        // pointer is only compared with null.
        current = currentJob;
        if (current != nullptr)
            currentName = current->GetDisplayName();
    }
    for (const auto& [row, job] : GetJobs())
        view->UpdateJob(row, job);
    // Progress reports are not stored, so a window opened in the middle of a job shows 50 percent
    // until the next report arrives.
    if (current == nullptr)
        UpdateJobInfo(nullptr);
    else
        UpdateProgress(50, LoadResourceString(STRING_FETCHING_STATUS), currentName);
}

void CPartFileConvert::CloseGUI()
{
    // Only the window goes: worker and jobs carry on, and updates that find no view do nothing.
    if (!view)
        return;
    view->Close();
    view.reset();
}

void CPartFileConvert::UpdateJobInfo(const ConvertJob* job)
{
    // Away from the main thread the call is only posted and no lock is taken. That is why the
    // worker may call this while it holds the mutex.
    if (QThread::currentThread() != mainThread->thread())
    {
        mainThread->Post([this, job] { UpdateJobInfo(job); });
        return;
    }
    if (!view)
        return;
    if (job == nullptr)
    {
        view->ShowProgress(LoadResourceString(STRING_WAITING), QString(), 0);
        return;
    }
    // The view gets a copy, so the mutex is not held while it draws and the worker can change the
    // job meanwhile.
    ConvertJob copy;
    {
        std::lock_guard lock(mutex);
        // A job removed meanwhile has no row any more.
        const ConvertJob* found = FindJob(job);
        if (found == nullptr)
            return;
        copy = *found;
    }
    view->UpdateJob(job, copy);
}

void CPartFileConvert::UpdateProgress(double percent, const QString& text, const QString& name)
{
    if (QThread::currentThread() != mainThread->thread())
    {
        // The strings are captured by value, since those of the caller may have changed or gone
        // when the call runs.
        mainThread->Post([this, percent, text, name] { UpdateProgress(percent, text, name); });
        return;
    }
    if (view)
        view->ShowProgress(name, text, percent);
}

// ---- The worker

void CPartFileConvert::ThreadProc()
{
    int completed = 0;
    for (;;)
    {
        ConvertJob* job = nullptr;
        {
            std::lock_guard lock(mutex);
            // A stop is treated like an empty queue: the worker leaves by the same exit, and the
            // remaining jobs are left to RemoveAllJobs.
            if (!IsStopping())
            {
                // The search starts at the front each time, so a retried job is taken at its old
                // place, ahead of queued jobs behind it.
                const auto queued =
                    std::find_if(jobs.begin(), jobs.end(), [](const auto& item) { return item->state == CONV_QUEUE; });
                job = queued == jobs.end() ? nullptr : queued->get();
            }
            // Set in the same locked step that picks the job, so RemoveJob cannot erase it in
            // between.
            currentJob = job;
            if (job == nullptr)
            {
                // The last calls are queued before the worker counts as ended, so that whoever sees it ended
                // finds them queued; the flag changes under the lock, so that a job added meanwhile starts a new
                // worker.
                UpdateJobInfo(nullptr);
                // One request serves the whole run of the worker, however many jobs it completed.
                if (completed > 0)
                    mainThread->Post(
                        []
                        {
                            if (CSharedFileIndex* shared = DownloadServices().sharedFiles)
                                shared->SetReofferWanted();
                        });
                running = false;
                break;
            }
            job->state = CONV_INPROGRESS;
        }
        UpdateJobInfo(job);
        const int result = PerformConvert(job);
        if (result == CONV_OK)
            ++completed;
        QString path;
        {
            std::lock_guard lock(mutex);
            // The current job is never removed, so it is still there.
            job->state = result;
            path = job->folder;
        }
        UpdateJobInfo(job);
        WriteLogFlags(LogFlagStatusBar, ResText(STRING_IMPORTING, path, GetConvertStateText(result)));
    }
}

// Runs the call on the main thread and waits for it. False means that it may not have run or that
// a stop came in meanwhile, so callers start from values that mean failure.
bool CPartFileConvert::OnMainThread(const std::function<void()>& call)
{
    if (IsStopping())
        return false;
    // A stopped worker does not wait for its call any more, and what the call would fill in is gone: the
    // generation it was made in tells the main thread to drop it.
    const uint32_t madeIn = threadGeneration;
    // For example, a worker started in generation 3 makes its calls with 3. Once RemoveAllJobs has
    // raised the generation to 4, a call still in the queue does nothing, and so does not write
    // into variables that are gone.
    return mainThread->Run(
               [this, madeIn, call]
               {
                   if (madeIn == generation)
                       call();
               },
               stopEvent.Get()) &&
           !IsStopping();
}

CPartFileConvert::SHeader CPartFileConvert::ReadHeader(const QString& folder, const QString& metName)
{
    SHeader header;
    OnMainThread(
        [&]
        {
            const CDownloadQueue* queue = DownloadServices().downloadQueue;
            CPartFile file(queue != nullptr ? queue->MakePartFileContext() : PartFileContext{});
            // With a format pointer the outcome hoped for is PartMetHeaderRead; without one, as in
            // AddConvertedDownload, it is PartMetLoaded.
            header.result = file.LoadPartMet(folder, metName, &header.format);
            header.name = file.GetFileName();
            header.size = file.GetFileSize();
            std::copy_n(file.GetFileHash().data(), header.hash.size(), header.hash.begin());
            header.alreadyDownloading = queue != nullptr && queue->FindFileByHash(header.hash.data()) != nullptr;
            // Kept with the header so that the volume test, the space check and the creation use
            // one folder, even if the setting changes in between.
            header.tempFolder = CPreferenceStore::GetTempDirectory(0);
        });
    return header;
}

bool CPartFileConvert::CreateDownload(const QString& folder, const QString& metName, const SHeader& header,
                                      SNewDownload& created)
{
    bool made = false;
    OnMainThread(
        [&]
        {
            const CDownloadQueue* queue = DownloadServices().downloadQueue;
            PartFileContext context = queue != nullptr ? queue->MakePartFileContext() : PartFileContext{};
            context.tempFolder = header.tempFolder;
            context.intoTempFolder = true;
            CPartFile file(context);
            // Read again here, where the new download is made: the file must still be the one looked at.
            int format = PartMetFormatUnknown;
            if (file.LoadPartMet(folder, metName, &format) != PartMetHeaderRead || file.GetFileSize() != header.size ||
                std::memcmp(file.GetFileHash().data(), header.hash.data(), header.hash.size()) != 0)
                return;
            // Numbered in the temporary folder on this thread, where new downloads from links take their numbers.
            const QString foreignPath = file.GetFullName();
            file.CreateNewPartFiles(0);
            file.GetReceiving().Writer().Close();
            // Until the creation has picked its number the paths are still the foreign ones: never taken back.
            if (file.GetFullName() == foreignPath)
                return;
            // Noted before the status is tested, so that a creation that failed halfway can be
            // cleared away by these paths.
            created.metPath = file.GetFullName();
            created.dataPath = file.GetFilePath();
            made = file.GetStatus(true) != StatusError;
            if (!made)
                DeleteNewDownload(created.metPath, created.dataPath);
        });
    return made;
}

int CPartFileConvert::AddConvertedDownload(const SNewDownload& created, const SHeader& header, uint8_t format)
{
    // Stays like this when a stop drops the call or when there is no queue.
    int result = CONV_FAILED;
    OnMainThread(
        [&]
        {
            CDownloadQueue* queue = DownloadServices().downloadQueue;
            if (queue == nullptr)
                return;
            // A link may have started the same download while the data was copied.
            if (queue->FindFileByHash(header.hash.data()) != nullptr)
            {
                result = CONV_ALREADYEXISTS;
                return;
            }
            auto file = std::make_unique<CPartFile>(queue->MakePartFileContext());
            const QFileInfo met(created.metPath);
            // The new metadata file holds a copy of the foreign one by now. Its hash is compared
            // with the header read at the start, because the source may have been rewritten while
            // the data was copied.
            if (file->LoadPartMet(met.path(), met.fileName()) != PartMetLoaded ||
                std::memcmp(file->GetFileHash().data(), header.hash.data(), header.hash.size()) != 0)
            {
                result = CONV_BADFORMAT;
                return;
            }
            if (format == PartMetFormatSplitted || format == PartMetFormatNativeAsSplitted)
                file->ResetImportedCounters();
            // The queue takes ownership in the next line, which empties the local pointer; the
            // file is reached through this reference from then on.
            CPartFile& added = *file;
            queue->AddDownload(std::move(file), CPreferenceStore::GetBool(EPref::AddNewFilesPaused));
            added.SavePartMet();
            if (added.GetStatus(true) == StatusReady && DownloadServices().sharedFiles != nullptr)
                DownloadServices().sharedFiles->AddFile(&added);
            result = CONV_OK;
        });
    return result;
}

std::vector<CPartFileConvert::SSplitPart> CPartFileConvert::FindSplitParts(const QString& folder, const QString& stem)
{
    std::vector<SSplitPart> parts;
    const QString prefix = stem + u'.';
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
    {
        const QString name = info.fileName();
        // The length test asks for at least one character between the stem and the ending. With
        // the stem "12", "12.3.part" has 9 characters and passes, while "12.part" has 7, not more
        // than 8, and is passed over although its single dot satisfies both other tests.
        if (!name.startsWith(prefix, Qt::CaseInsensitive) || !name.endsWith(u".part"_s, Qt::CaseInsensitive) ||
            name.size() <= prefix.size() + 5)
            continue;
        // The number is the text up to the next dot: "12.3.part" gives 3. Text that is no number
        // gives 0, which AssembleSplitParts skips.
        const qsizetype second = name.indexOf(u'.', prefix.size());
        bool ok = false;
        const uint32_t number = name.mid(prefix.size(), second - prefix.size()).toUInt(&ok);
        parts.push_back({info.absoluteFilePath(), ok ? number : 0});
    }
    return parts;
}

// Copies from the start of the source to the given offset of the target. Gives 0, the errno of the
// failure, or ECANCELED after a stop.
int CPartFileConvert::CopyRange(const QString& source, int target, uint64_t offset, uint64_t length) const
{
    const CUniqueFd in(source, O_RDONLY);
    if (!in.IsValid())
        return errno;
    std::vector<char> buffer(size_t(std::min<uint64_t>(length, COPY_CHUNK)));
    uint64_t done = 0;
    while (done < length)
    {
        // A stop gives the job up at once, also in the middle of a large file.
        if (IsStopping())
            return ECANCELED;
        // A range of 2,500,000 bytes goes in steps of 1,048,576, 1,048,576 and 402,848.
        const size_t want = size_t(std::min<uint64_t>(length - done, buffer.size()));
        const ssize_t got = ::pread(in.Get(), buffer.data(), want, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        // A source shorter than the range ends the copy without an error.
        if (got == 0)
            break;
        if (const int error = WriteAt(target, buffer.data(), size_t(got), offset + done))
            return error;
        done += uint64_t(got);
    }
    return 0;
}

int CPartFileConvert::CopyDataFile(const QString& source, const QString& target, uint64_t length, bool canMove,
                                   bool& moved)
{
    if (!QFileInfo::exists(source))
        return CONV_OK; // the new download starts from its empty data file
    // The rename puts the source in place of the empty data file in one step, without copying. If
    // it fails, the copy below is tried instead.
    if (canMove && ::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
    {
        // Tells giveUp in PerformConvert to take the data back should a later step fail.
        moved = true;
        return CONV_OK;
    }
    // Opened without O_CREAT: CreateDownload must have made the file before.
    CUniqueFd out(target, O_WRONLY | O_TRUNC);
    const int error = FinishDataFile(out, out.IsValid() ? CopyRange(source, out.Get(), 0, length) : errno);
    if (error == 0)
        return CONV_OK;
    return error == ENOSPC || error == EDQUOT ? CONV_OUTOFDISKSPACE : CONV_FAILED;
}

int CPartFileConvert::AssembleSplitParts(const std::vector<SSplitPart>& parts, uint64_t size, uint64_t length,
                                         const QString& target, const Progress& progress)
{
    CUniqueFd out(target, O_WRONLY);
    // The file gets its length first, so the parts can be written in any order and the gaps of
    // absent ones read as zeros.
    int error = out.IsValid() && ::ftruncate(out.Get(), off_t(length)) == 0 ? 0 : errno;
    const uint32_t count = uint32_t(parts.size());
    // Progress runs from 10 to 90 percent: with 4 parts the step is 20, so the first shows 30 and
    // the last 90.
    const double step = count > 0 ? 80.0 / count : 80.0;
    for (uint32_t i = 1; i <= count && error == 0; ++i)
    {
        const SSplitPart& part = parts[i - 1];
        progress(10 + i * step, ResText(STRING_LOADING_OLD_PART, i, count));
        // Numbers beyond the download's parts would write past its end.
        const uint64_t offset = uint64_t(part.number - 1) * PART_SIZE;
        // A number of 0 wraps around in the subtraction above and is caught here. With a size of
        // 20,000,000, part 3 starts at 19,456,000 and gets at most the 544,000 bytes left; part 4
        // would start at 29,184,000 and is skipped.
        if (part.number == 0 || offset >= size)
            continue;
        progress(10 + i * step, ResText(STRING_SAVING_DATA_BLOCK, i, count));
        error = CopyRange(part.path, out.Get(), offset, std::min(PART_SIZE, size - offset));
    }
    error = FinishDataFile(out, error);
    if (error == 0)
        return CONV_OK;
    return error == ECANCELED ? CONV_FAILED : ResultOfWriteError(error);
}

// Takes one job from the foreign metadata to a download in the queue. Nothing is created before
// format, duplicates and free space have been checked, and no source is deleted before the queue
// has the download. Once CreateDownload has succeeded, failures leave through giveUp.
int CPartFileConvert::PerformConvert(ConvertJob* job)
{
    QString path;
    bool removeSource = false;
    {
        std::lock_guard lock(mutex);
        path = job->folder;
        removeSource = job->removeSource;
    }
    // For "/in/012.part.met" the folder is "/in", the metadata name "012.part.met" and the stem
    // "012".
    const qsizetype cut = path.lastIndexOf(u'/');
    const QString folder = path.left(std::max<qsizetype>(cut, 0));
    const QString metName = path.mid(cut + 1);
    const QString stem = metName.left(metName.indexOf(u'.'));
    // The progress function below refers to this variable, so reports carry the path at first and
    // the download's name once it is known.
    QString shownName = path;
    const Progress progress = [&](double percent, const QString& text) { UpdateProgress(percent, text, shownName); };
    progress(0, LoadResourceString(STRING_READING_TEMP_FOLDER));

    progress(4, LoadResourceString(STRING_RETRIEVING_BASIC_INFO));
    const QFileInfo metInfo(path);
    if (!metInfo.isFile())
        return CONV_PARTMETNOTFOUND;
    // Tested before ReadHeader, which loads the file on the main thread and would hold that up
    // with an oversized one.
    if (metInfo.size() > MAX_METADATA_FILE_SIZE)
        return CONV_BADFORMAT;
    const SHeader header = ReadHeader(folder, metName);
    // Comes before the other tests: a read dropped by a stop leaves the header's starting values,
    // which would pass for a bad format.
    if (IsStopping())
        return CONV_FAILED;
    if (header.result == PartMetCannotOpen)
        return CONV_PARTMETNOTFOUND;
    if (header.result != PartMetHeaderRead || header.format == PartMetFormatUnknown || header.size == 0 ||
        header.size >= MAX_HASHED_FILE_SIZE)
        return CONV_BADFORMAT;
    const uint8_t format = uint8_t(header.format);

    // Cutting four characters turns "012.part.met" into "012.part"; the foreign layout loses
    // three, as "film.sd" becomes "film".
    const QString dataPath = folder + u'/' + metName.chopped(format == PartMetFormatForeign ? 3 : 4);
    SetJob(job,
           [&](ConvertJob& j)
           {
               j.format = format;
               j.size = header.size;
               j.fileName = header.name;
               j.fileHash = HashToHexString(header.hash.data()).toUpper();
           });
    shownName = header.name;
    // Tested after SetJob, so the row of a refused job already shows its name and hash.
    if (header.alreadyDownloading)
        return CONV_ALREADYEXISTS;

    SNewDownload created;
    bool moved = false;
    std::vector<SSplitPart> splitParts;
    // Whatever a failure leaves behind goes, and a data file moved in goes back.
    const auto giveUp = [&](int result)
    {
        // The data must be back at its old path before DeleteNewDownload removes whatever lies at
        // the new one.
        if (moved)
            ::rename(QFile::encodeName(created.dataPath).constData(), QFile::encodeName(dataPath).constData());
        DeleteNewDownload(created.metPath, created.dataPath);
        return result;
    };

    if (format != PartMetFormatSplitted)
    {
        // Never more than the download's size: a data file longer than its metadata says is cut at loading anyway.
        const QFileInfo data(dataPath);
        const uint64_t length = data.isFile() ? std::min<uint64_t>(uint64_t(data.size()), header.size) : 0;
        const uint64_t sourceVolume = GetVolumeID(dataPath);
        // An ID of 0 never counts as a match, so two paths that both give 0 are not taken for one
        // volume. A move within a volume needs no further space.
        const bool canMove = removeSource && sourceVolume != 0 && sourceVolume == GetVolumeID(header.tempFolder);
        const uint64_t spaceNeeded = canMove ? 0 : length;
        SetJob(job, [&](ConvertJob& j) { j.spaceNeeded = spaceNeeded; });
        if (GetFreeDiskSpace(header.tempFolder) < spaceNeeded)
            return CONV_OUTOFDISKSPACE;
        if (!CreateDownload(folder, metName, header, created))
            return IsStopping() ? CONV_FAILED : giveUp(CONV_FAILED);
        progress(92, LoadResourceString(STRING_COPY));
        const int copied = CopyDataFile(dataPath, created.dataPath, length, canMove, moved);
        if (copied != CONV_OK)
            return giveUp(copied);
    }
    else
    {
        splitParts = FindSplitParts(folder, stem);
        // Rounded up: 20,000,000 bytes give 29,727,999 / 9,728,000, which is 3 parts.
        const uint64_t partCount = (header.size + PART_SIZE - 1) / PART_SIZE;
        // Numbers beyond the last part are left out, so that a stray file cannot raise the space
        // asked for.
        uint64_t highest = 0;
        for (const SSplitPart& part : splitParts)
            if (part.number <= partCount)
                highest = std::max<uint64_t>(highest, part.number);
        // Reaches to the end of the highest part present. With a size of 20,000,000 and parts 1
        // and 2 it is 19,456,000; with part 3 the product of 29,184,000 is cut to 20,000,000. The
        // new data file gets this length too.
        const uint64_t spaceNeeded = std::min(highest * PART_SIZE, header.size);
        SetJob(job, [&](ConvertJob& j) { j.spaceNeeded = spaceNeeded; });
        if (GetFreeDiskSpace(header.tempFolder) < spaceNeeded)
            return CONV_OUTOFDISKSPACE;
        if (!CreateDownload(folder, metName, header, created))
            return IsStopping() ? CONV_FAILED : giveUp(CONV_FAILED);
        progress(8, LoadResourceString(STRING_CREATING_DESTINATION));
        const int assembled = AssembleSplitParts(splitParts, header.size, spaceNeeded, created.dataPath, progress);
        if (assembled != CONV_OK)
            return giveUp(assembled);
    }

    // The new download takes the foreign metadata; the loader turns it into its own.
    progress(94, LoadResourceString(STRING_RETRIEVING_SOURCE_INFO));
    // QFile::copy does not overwrite, so the metadata file made by CreateDownload has to go first.
    QFile::remove(created.metPath);
    if (IsStopping() || !QFile::copy(path, created.metPath))
        return giveUp(IsStopping() ? CONV_FAILED : CONV_IOERROR);

    progress(100, LoadResourceString(STRING_ADDING_DOWNLOAD));
    const int added = AddConvertedDownload(created, header, format);
    if (added != CONV_OK)
        return giveUp(added);

    // Reached only after the queue has taken the download; a failed import returns earlier and
    // keeps its sources.
    if (removeSource)
    {
        // Only what belongs to this download: its metadata with its backups, its data and its per-part files.
        // Other files of the same stem are the user's.
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            if (info.fileName().startsWith(metName + u'.'))
                QFile::remove(info.absoluteFilePath());
        QFile::remove(path);
        // After a move there is nothing left at this path, and the call has no effect.
        QFile::remove(dataPath);
        for (const SSplitPart& part : splitParts)
            QFile::remove(part.path);
        // rmdir removes an empty folder only, so one that still holds other files stays.
        if (format == PartMetFormatSplitted)
            QDir().rmdir(folder);
    }
    return CONV_OK;
}
