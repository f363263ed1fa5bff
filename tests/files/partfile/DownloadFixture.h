#pragma once

#include "core/crypto/MD4.h"
#include "core/crypto/HashCoding.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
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

// Downloads in a temporary folder, owned by a list that stands where the download queue will, with the settings
// at their defaults and the clock frozen.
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
        CClock::Freeze(1000, 1750000000);
        SDownloadServices& services = DownloadServices();
        services = {};
        services.view = &view;
        services.removeFile = [this](CPartFile& file) -> std::unique_ptr<CPartFile>
        {
            const auto found =
                std::find_if(queue.begin(), queue.end(), [&](const auto& held) { return held.get() == &file; });
            if (found == queue.end())
                return nullptr;
            std::unique_ptr<CPartFile> taken = std::move(*found);
            queue.erase(found);
            return taken;
        };
        services.startNextFileByPreference = [this](uint32_t category) { startNextCalls.push_back(category); };
        services.containsFile = [this](const CKnownFile& file)
        { return std::any_of(queue.begin(), queue.end(), [&](const auto& held) { return held.get() == &file; }); };
        services.shareReadyDownloads = [this]
        {
            for (const auto& held : queue)
                if (held->GetStatus(true) == StatusReady && DownloadServices().sharedFiles != nullptr)
                    DownloadServices().sharedFiles->AddFile(held.get());
        };
    }
    void TearDown() override
    {
        queue.clear();
        DownloadServices() = {};
        CClock::Release();
    }

    // A new download of `size` bytes with the MD4 of `data` (one part at most) or a fixed hash.
    CPartFile& Add(const QString& name, uint64_t size, const QByteArray& data = {})
    {
        uint8_t hash[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, uint8_t(queue.size())};
        if (!data.isEmpty())
            CMD4::Hash(data.constData(), size_t(data.size()), hash);
        const QString link =
            u"ed2k://|file|"_s + name + u'|' + QString::number(size) + u'|' + HashToHexString(hash) + u"|/"_s;
        queue.push_back(CPartFile::CreateFromLinkText(link, 0, context));
        return *queue.back();
    }

    QTemporaryDir dir;
    QString temp = dir.filePath(u"temp"_s);
    QString incoming = dir.filePath(u"incoming"_s);
    PartFileContext context;
    CRecordingListView view;
    std::vector<std::unique_ptr<CPartFile>> queue;
    std::vector<uint32_t> startNextCalls;
};
