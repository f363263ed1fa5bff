// The packed-file readers on arbitrary bytes: the first byte picks ZIP, gzip or RAR; every entry found is
// extracted. A failed extraction must leave no file behind.
#include "services/archive/GZipFile.h"
#include "services/archive/RarArchive.h"
#include "services/archive/ZipArchive.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace
{
constexpr int MAX_ENTRIES = 16;

void ExpectExtraction(bool extracted, const QString& target)
{
    Check(extracted == QFile::exists(target));
    QFile::remove(target);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static QTemporaryDir dir;
    const QString input = QDir(dir.path()).filePath(u"input"_s);
    const QString target = QDir(dir.path()).filePath(u"out"_s);
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data) + 1, qint64(size - 1));
    file.close();

    switch (data[0] % 3)
    {
    case 0:
    {
        ZipArchive zip;
        if (!zip.Open(input))
            return 0;
        for (int32_t i = 0; i < zip.GetEntryCount() && i < MAX_ENTRIES; ++i)
        {
            const ZipArchiveEntry* entry = zip.GetEntry(i);
            Check(entry != nullptr && zip.FindEntry(entry->GetName()) != nullptr);
            // Keeps a bomb's output small: the extraction writes no more than the directory announces.
            if (entry->GetUncompressedSize() < (1u << 22))
                ExpectExtraction(entry->Extract(target), target);
        }
        Check(zip.GetEntry(zip.GetEntryCount()) == nullptr);
        break;
    }
    case 1:
    {
        GZipFile gzip;
        if (gzip.Open(input))
            ExpectExtraction(gzip.Extract(target), target);
        break;
    }
    default:
    {
        RarArchive rar;
        if (!rar.Open(input))
            return 0;
        QString name;
        for (int i = 0; i < MAX_ENTRIES && rar.ReadNextHeader(name); ++i)
            ExpectExtraction(rar.ExtractCurrent(target), target);
        break;
    }
    }
    return 0;
}
