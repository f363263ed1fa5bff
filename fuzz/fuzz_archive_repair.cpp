// The archive recovery scanners on arbitrary bytes. The first byte picks the scanner and how the bytes are split
// into filled ranges; each scan must end, read only inside the filled ranges (the input stops there) and, when
// rebuilding, leave a file no larger than what it read could make.
#include "services/archive/ArchiveInput.h"
#include "services/archive/ArchiveOutput.h"
#include "services/archive/ArchiveRepair.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static QTemporaryDir dir;
    const QString inputPath = QDir(dir.path()).filePath(u"input"_s);
    const QString outputPath = QDir(dir.path()).filePath(u"output"_s);
    const uint8_t mode = data[0];
    const uint64_t length = size - 1;
    QFile file(inputPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data) + 1, qint64(length));
    file.close();

    // Whole, or with a hole in the middle whose place the mode's high bits pick.
    std::vector<Gap_Struct> filled;
    const uint64_t hole = length * ((mode >> 4) + 1) / 18;
    if ((mode & 0x08) == 0 || hole + 8 >= length)
        filled.push_back({0, length - 1});
    else
    {
        if (hole > 0)
            filled.push_back({0, hole - 1});
        filled.push_back({hole + 8, length - 1});
    }

    CArchiveInput input;
    if (!input.Open(inputPath, &filled))
        return 0;
    ArchiveScanContext context;
    context.filledRanges = filled;
    context.fileSize = length;
    const bool whole = filled.back().end + 1 == length;
    const uint8_t scanner = mode & 0x07;
    if (scanner == 0 || scanner == 3 || scanner == 5 || scanner == 7)
    {
        if (scanner == 0)
            CArchiveRepair::RecoverZip(input, nullptr, &context, filled, whole);
        else if (scanner == 3)
            CArchiveRepair::RecoverRar(input, nullptr, &context, filled);
        else if (scanner == 5)
            CArchiveRepair::RecoverAce(input, nullptr, &context, filled);
        else
            CArchiveRepair::ReadIsoVolumeDescriptors(filled, context, input);
        // Each record stands for bytes of the input: a scan cannot find more of them than it read.
        const ArchiveScanInfo& info = context.info;
        Check(info.centralDirectoryEntries.size() + info.rarFileBlocks.size() + info.aceFileBlocks.size() <= length);
        // Each folder is read once, and its blocks may overlap another's at most.
        const uint64_t blocks = length / 2048 + 1;
        Check(info.isoEntries.size() <= blocks * blocks * 62);
        return 0;
    }
    CArchiveOutput output;
    if (!output.Create(outputPath))
        return 0;
    if (scanner == 1 || scanner == 2)
        CArchiveRepair::RecoverZip(input, &output, nullptr, filled, whole && scanner == 1);
    else if (scanner == 4)
        CArchiveRepair::RecoverRar(input, &output, nullptr, filled);
    else
        CArchiveRepair::RecoverAce(input, &output, nullptr, filled);
    output.Close();
    // Every member written was read from the input, and a ZIP's directory repeats little more than its headers.
    Check(uint64_t(QFileInfo(outputPath).size()) <= 3 * length + 64 * 1024);
    return 0;
}
