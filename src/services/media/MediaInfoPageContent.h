#pragma once

#include "services/MediaInfo.h"
#include "platform/MainThreadCalls.h"
#include "services/media/GetMediaInfoThread.h"
#include "services/media/RichEditStream.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class CKnownFile;

// The values of the media-information page, as its fields show them: "-" before a result, "Waiting..." during a
// read, empty where the selected files disagree.
struct SMediaInfoPageTexts
{
    QString format;
    QString size;
    QString length;
    QString videoGroup;
    QString videoCodec;
    QString videoBitRate;
    QString pictureSize;
    QString aspectRatio;
    QString frameRate;
    QString audioGroup;
    QString audioCodec;
    QString audioBitRate;
    QString channels;
    QString sampleRate;
    QString language;
    std::vector<CRichEditStream::SRun> report;

    static SMediaInfoPageTexts Filled(const QString& value);
};

// What the media-information page computes for its selection, without a window: each activation after a change
// reads the files on a worker; its result, merged over the files, becomes the texts. Results of a run that a later
// one replaced are dropped; a selection changed during a run blanks the values.
class CMediaInfoPageContent final : public QObject
{
    Q_OBJECT

public:
    CMediaInfoPageContent();
    ~CMediaInfoPageContent() override;

    // The sheet's files; they stay the sheet's. Marks the shown information stale.
    void SetFiles(std::vector<const CKnownFile*> selection);
    // The sheet's selection changed: a run still going reads files no longer selected.
    void OnDetailDataChanged()
    {
        stale = true;
        selectionJob = lastJob + 1;
    }
    // Starts a reading when the information is stale.
    bool OnSetActive();
    const SMediaInfoPageTexts& Texts() const { return texts; }
    bool IsReading() const;

    // The merged record of several files' records, as the page shows it.
    static SMediaInfoPageTexts MergeRecords(const std::vector<SMediaInfo>& records);

Q_SIGNALS:
    void TextsChanged();

private:
    void OnMediaInfoReady(const std::shared_ptr<SMediaInfoReport>& result);

    std::vector<const CKnownFile*> files;
    bool stale = false;
    uint64_t lastJob = 0;
    uint64_t selectionJob = 0; // the first job that read the current selection
    SMediaInfoPageTexts texts = SMediaInfoPageTexts::Filled(QStringLiteral("-"));
    CMainThreadCalls mainThread; // outlives the workers, which are stopped and waited for first
    std::vector<std::unique_ptr<CGetMediaInfoThread>> workers;
};
