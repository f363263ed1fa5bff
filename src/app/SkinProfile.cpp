#include "app/SkinProfile.h"

#include "core/settings/Ini.h"
#include "core/text/TextHelpers.h"
#include "platform/image/EnBitmap.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>

CSkinProfile::CSkinProfile(const QString& path) : profilePath(path) {}

QString CSkinProfile::ProfilePath(const QString& section, const QString& key) const
{
    if (profilePath.isEmpty())
        return {};
    CIni ini(profilePath, section);
    QString value = ini.GetString(key).trimmed();
    if (value.isEmpty())
        return {};
    ExpandEnvironmentVariables(value);
    value.replace(u'\\', u'/');
    return QDir(QFileInfo(profilePath).absolutePath()).absoluteFilePath(value);
}

bool CSkinProfile::LoadColor(const QString& key, uint32_t& colour) const
{
    if (profilePath.isEmpty())
        return false;
    CIni ini(profilePath, QStringLiteral("Colors"));
    const QStringList parts = ini.GetString(key).split(u',');
    if (parts.size() != 3)
        return false;
    uint32_t value = 0;
    for (int i = 0; i < 3; ++i)
    {
        bool ok = false;
        const uint32_t component = parts[i].trimmed().toUInt(&ok);
        if (!ok || component > 255)
            return false;
        value |= component << (8 * i);
    }
    colour = value;
    return true;
}

QIcon CSkinProfile::LoadIcon(const QString& name, int width, int height) const
{
    QString file = ProfilePath(QStringLiteral("Icons"), name);
    int index = 0;
    // "file,index" picks one image of a file that holds several; a comma in the file's own name stays.
    if (const qsizetype comma = file.lastIndexOf(u','); comma > 0 && !QFileInfo::exists(file))
    {
        bool ok = false;
        index = file.mid(comma + 1).trimmed().toInt(&ok);
        if (!ok || index < 0)
            index = 0;
        file.truncate(comma);
    }
    // Skin pictures are outside input: read under the picture reader's limits.
    QImage image = file.isEmpty() ? QImage() : CEnBitmap::ReadImageFile(file, index);
    if (image.isNull())
        image = QImage(QStringLiteral(":/icons/%1.png").arg(name.toLower()));
    if (image.isNull())
        return {};
    if (image.width() != width || image.height() != height)
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QIcon(QPixmap::fromImage(image));
}

QImage CSkinProfile::LoadBitmap(const QString& name, const QString& type) const
{
    if (const QString file = ProfilePath(QStringLiteral("Bitmaps"), name); !file.isEmpty())
        if (QImage image = CEnBitmap::ReadImageFile(file); !image.isNull())
            return image;
    return QImage(QStringLiteral(":/bitmaps/%1.%2").arg(name.toLower(), type.toLower()));
}

QString CSkinProfile::GetHtmlFile(const QString& key) const
{
    return ProfilePath(QStringLiteral("HTML"), key);
}
