#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

// A picture loaded from an image file (BMP, JPEG, GIF, PNG and whatever Qt's readers take) or from a built-in
// resource. Image files come from skins and the user's folders: a picture that would need more memory than the
// reader's allocation limit, or that is cut short, is refused with a log line instead of being decoded.
class CEnBitmap final
{
public:
    // Bigger than any skin picture needs, far below what a forged header could ask for.
    static constexpr int ALLOCATION_LIMIT_MB = 64;
    // No background for a resource's transparent parts.
    static constexpr int64_t NO_BACKGROUND = -1;

    // False when this already holds a picture (delete it first) or the file does not read.
    bool LoadImage(const QString& path);
    // The built-in resource of that name and type (":/bitmaps/<name>.<type>", lower case); transparent parts are
    // filled with the background 0x00BBGGRR unless it is NO_BACKGROUND.
    bool LoadImage(const QString& resourceName, const QString& resourceType, int64_t background);

    bool IsNull() const { return image.isNull(); }
    const QImage& GetImage() const { return image; }
    QImage TakeImage() { return std::exchange(image, QImage()); }

    // Reads one picture (of a file that holds several, the one at the index) under the allocation limit; a null
    // image, with a log line naming the file, when it fails.
    static QImage ReadImageFile(const QString& path, int index = 0);
    // The same for a picture that came as bytes; the source names it in the log line.
    static QImage ReadImageData(const QByteArray& bytes, const QString& source);

private:
    QImage image;
};
