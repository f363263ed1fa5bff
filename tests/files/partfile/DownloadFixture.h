#pragma once

#include "TestServices.h"
#include "core/crypto/MD4.h"
#include "core/crypto/HashCoding.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "platform/Clock.h"
#include "core/settings/PreferenceStoreFixture.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// Records what downloads ask of the download list.
class CRecordingListView final : public IDownloadListView
{
public:
    void UpdateFileVisibility(CPartFile&) override { ++visibilityUpdates; }
    void RefreshRow(CPartFile&) override { ++rowRefreshes; }
    void RemoveRow(CPartFile&) override { ++rowsRemoved; }
    void ShowNotifier(int kind, const QString& text, const QString& path) override
    {
        notifierKind = kind;
        notifierText = text;
        notifierPath = path;
    }

    int visibilityUpdates = 0;
    int rowRefreshes = 0;
    int rowsRemoved = 0;
    int notifierKind = 0;
    QString notifierText;
    QString notifierPath;
};

// Downloads in a temporary folder, owned by a download queue, with the settings at their defaults and the clock
// frozen.
class DownloadTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(temp));
        ASSERT_TRUE(QDir().mkpath(incoming));
        CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, incoming);
        while (CPreferenceStore::GetCategoryCount() > 0)
            CPreferenceStore::RemoveCategory(0);
        context.tempFolder = temp;
        CPreferenceStore::SetTempDirectories({temp});
        CClock::Freeze(1000, 1750000000);
        SDownloadServices& downloads = DownloadServices();
        downloads = {};
        downloads.view = &view;
        queue = std::make_unique<CDownloadQueue>();
        downloads.downloadQueue = queue.get();
    }
    void TearDown() override
    {
        services.TakeDown();
        queue.reset();
        DownloadServices() = {};
        CClock::Release();
    }

    // A new download of `size` bytes with the MD4 of `data` (one part at most) or a fixed hash.
    CPartFile& Add(const QString& name, uint64_t size, const QByteArray& data = {})
    {
        uint8_t hash[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, uint8_t(queue->GetFileCount())};
        if (!data.isEmpty())
            CMD4::Hash(data.constData(), size_t(data.size()), hash);
        const QString link =
            u"ed2k://|file|"_s + name + u'|' + QString::number(size) + u'|' + HashToHexString(hash) + u"|/"_s;
        std::unique_ptr<CPartFile> created = CPartFile::CreateFromLinkText(link, 0, context);
        CPartFile& file = *created;
        queue->AddDownload(std::move(created), false);
        // The pop-up announcing the new download is no part of what a test looks at.
        view.notifierKind = 0;
        view.notifierText.clear();
        view.notifierPath.clear();
        return file;
    }

    // The download the queue holds at the index, by its order.
    CPartFile& At(size_t index) { return *queue->GetFileByIndex(index); }

    QTemporaryDir dir;
    QString temp = dir.filePath(u"temp"_s);
    QString incoming = dir.filePath(u"incoming"_s);
    PartFileContext context;
    CRecordingListView view;
    std::unique_ptr<CDownloadQueue> queue;
    // Declared last: what a test puts into the registry may hold on to the members above.
    CTestServices services;
};
