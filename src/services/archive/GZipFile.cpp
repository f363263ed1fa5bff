#include "services/archive/GZipFile.h"

#include "platform/UniqueFd.h"
#include "services/archive/ArchiveDestination.h"

#include <QFileInfo>

#include <zlib.h>

#include <vector>

namespace
{
constexpr int BUFFER_SIZE = 32768;
}

bool GZipFile::Open(const QString& filePath)
{
    Close();
    // zlib takes over the descriptor, so the file is opened here with the flags of every other file of ours.
    CUniqueFd file(filePath, O_RDONLY);
    if (!file.IsValid())
        return false;
    stream = gzdopen(file.Get(), "rb");
    if (!stream)
        return false;
    file.Release();
    if (gzdirect(stream) != 0)
    {
        Close();
        return false;
    }
    path = filePath;
    return true;
}

bool GZipFile::Extract(const QString& destination)
{
    if (!stream)
        return false;
    CArchiveDestination output(destination);
    if (!output.IsOpen())
        return false;
    std::vector<char> buffer(BUFFER_SIZE);
    for (;;)
    {
        const int got = gzread(stream, buffer.data(), BUFFER_SIZE);
        if (got < 0)
            return false;
        if (got == 0)
        {
            // A stream cut short reads as its end too; only a clean end of the gzip data counts.
            int error = Z_OK;
            gzerror(stream, &error);
            return error == Z_OK && output.Commit();
        }
        if (!output.Write(buffer.data(), size_t(got)))
            return false;
    }
}

void GZipFile::Close()
{
    if (stream)
        gzclose(stream);
    stream = nullptr;
    path.clear();
}

QString GZipFile::GetUncompressedPath(const QString& filePath)
{
    if (filePath.endsWith(QLatin1String(".gz"), Qt::CaseInsensitive))
        return filePath.chopped(3);
    return {};
}

QString GZipFile::GetOriginalFileName() const
{
    const QString uncompressed = GetUncompressedPath(path);
    return uncompressed.isEmpty() ? QString() : QFileInfo(uncompressed).fileName();
}
