#pragma once

#include "platform/MainThreadCalls.h"
#include "services/archive/ArchiveScanInfo.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CKnownFile;

// One row of the archive's table of contents, as the content page shows it.
struct SArchivePreviewRow
{
    QString name;
    QString size;
    QString crc;
    QString attributes;
    QString time;
    QString comment;
    bool directory = false;
    bool incomplete = false;
    // What the size and time columns sort by.
    uint64_t sizeBytes = 0;
    int64_t timeValue = 0;
};

// What the content page shows: the type, the status, the properties, the file count and the rows.
struct SArchivePreviewTexts
{
    QString type;
    QString status;
    QString properties;
    QString fileCount;
    std::vector<SArchivePreviewRow> rows;
    // ISO images have neither CRCs nor comments: those columns are hidden while one is shown.
    bool isoShown = false;
    bool canCreatePreview = false;
};

// Whether the inclusive byte range of the scanned file is on disk.
using ArchiveRangeComplete = std::function<bool(uint64_t start, uint64_t end)>;

// The table of contents of the one selected archive or image, without a window: a scan reads what has arrived on a
// worker thread and its result becomes the texts. A new scan or the object's end abandons the running one, whose
// result is never shown.
class CArchivePreviewContent final : public QObject
{
    Q_OBJECT

public:
    CArchivePreviewContent();
    ~CArchivePreviewContent() override;

    // The sheet's selection, scanned at the next activation; it stays the sheet's. Only a single file is scanned.
    void SetFiles(std::vector<CKnownFile*> selection);
    // Scans again after a change, started only when the user wants archives previewed at once.
    void OnSetActive();
    // Without start only the type is shown; "Update" starts.
    void StartScan(bool start);
    // Rebuilds the partly downloaded archive into a preview file; true when the recovery started.
    bool CreatePreviewFile();
    bool IsScanning() const { return job != nullptr; }
    const SArchivePreviewTexts& Texts() const { return texts; }
    int GetProgress() const { return progress; }

    // The rows and texts of one scan's result (scanResult 0: the scan failed).
    static void ShowZipEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                               SArchivePreviewTexts& texts);
    static void ShowRarEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                               bool partFile, SArchivePreviewTexts& texts);
    static void ShowAceEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                               bool partFile, SArchivePreviewTexts& texts);
    static void ShowIsoEntries(ArchiveScanInfo& info, int scanResult, const ArchiveRangeComplete& complete,
                               bool partFile, SArchivePreviewTexts& texts);
    // The Unicode name a RAR header stores after its 8-bit name and a zero byte.
    static QString DecodeRarUnicodeName(const QByteArray& nameField);
    // Runs the scanner of the context's type over the file: -1 when it cannot be opened, 0 when the scan failed.
    static int ScanThreadProc(const QString& path, ArchiveScanContext& context);

Q_SIGNALS:
    void TextsChanged();
    void ProgressChanged(int perMille);

private:
    struct SScanJob;
    // A worker's thread with the mark it sets as its last step.
    struct SWorker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void AbandonScan();
    // Joins the workers that have ended, so that a page left open keeps no ended threads.
    void ReapWorkers();
    void OnScanDone(const std::shared_ptr<SScanJob>& done, int scanResult);
    CKnownFile* SelectedFile() const { return files.size() == 1 ? files.front() : nullptr; }

    std::vector<CKnownFile*> files;
    bool dataChanged = false;
    std::shared_ptr<SScanJob> job;
    SArchivePreviewTexts texts;
    int progress = 0;
    CMainThreadCalls mainThread; // outlives the workers, which are cancelled and waited for first
    std::vector<SWorker> workers;
};
