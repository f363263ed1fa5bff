/*
 * Decodes pictures with Qt's readers, all under the same allocation limit. The static readers log
 * a failure and return a null image; both LoadImage overloads fill an object that is still empty.
 */
#include "platform/image/EnBitmap.h"

#include "core/log/Log.h"
#include "core/text/Localisation.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QPainter>

namespace
{
constexpr uint32_t IDS_PICTURE_REFUSED = 64401;
}

QImage CEnBitmap::ReadImageFile(const QString& path, int index)
{
    QImageReader reader(path);
    reader.setAllocationLimit(ALLOCATION_LIMIT_MB);
    // Index 0 reads without a jump, so formats that cannot jump still work. A failed jump gives a
    // null image and is logged like a failed read.
    QImage read = index == 0 || reader.jumpToImage(index) ? reader.read() : QImage();
    if (read.isNull())
        WriteLogWarning(ResText(IDS_PICTURE_REFUSED, path, reader.errorString()));
    return read;
}

QImage CEnBitmap::ReadImageData(const QByteArray& bytes, const QString& source)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(ALLOCATION_LIMIT_MB);
    QImage read = reader.read();
    if (read.isNull())
        WriteLogWarning(ResText(IDS_PICTURE_REFUSED, source, reader.errorString()));
    return read;
}

bool CEnBitmap::LoadImage(const QString& path)
{
    if (!image.isNull() || path.isEmpty())
        return false;
    image = ReadImageFile(path);
    return !image.isNull();
}

bool CEnBitmap::LoadImage(const QString& resourceName, const QString& resourceType, int64_t background)
{
    if (!image.isNull())
        return false;
    QImageReader reader(QStringLiteral(":/bitmaps/%1.%2").arg(resourceName.toLower(), resourceType.toLower()));
    reader.setAllocationLimit(ALLOCATION_LIMIT_MB);
    QImage read = reader.read();
    // Unlike the readers above, this failure writes no log line.
    if (read.isNull())
        return false;
    if (background != NO_BACKGROUND)
    {
        // Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
        const auto colour = uint32_t(background);
        QImage filled(read.size(), QImage::Format_RGB32);
        filled.fill(QColor(int(colour & 0xFF), int(colour >> 8 & 0xFF), int(colour >> 16 & 0xFF)));
        QPainter painter(&filled);
        painter.drawImage(0, 0, read);
        // The painter must let go of the picture before it is handed on.
        painter.end();
        read = filled;
    }
    image = read;
    return true;
}
