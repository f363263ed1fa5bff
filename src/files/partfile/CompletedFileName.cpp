/*
 * Turns a download's name into one the file system can store and finds a path in the target folder
 * that is not taken. Both jobs split a name at its last dot and rejoin it in FitName, which
 * shortens the base and measures in UTF-8 bytes, not characters. The search only looks and
 * reserves nothing, so another program can take the path before it is used.
 */
#include "files/partfile/CompletedFileName.h"

#include "core/fs/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace
{
struct SNameParts
{
    QString base;
    QString extension; // without the dot; empty when the name has none
};

// A leading dot marks a hidden file on Linux, not an extension.
SNameParts SplitExtension(const QString& name)
{
    // A dot at index 0 does not split, so ".profile" is all base, while "a.tar.gz" gives "a.tar"
    // and "gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, {}};
    return {name.left(dot), name.mid(dot + 1)};
}

QString JoinName(const QString& base, const QString& extension)
{
    return extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
}

qsizetype Utf8Length(const QString& text)
{
    return text.toUtf8().size();
}

// Cuts the base (whole characters, never half a surrogate pair) until base + suffix + extension fits.
QString FitName(QString base, const QString& suffix, QString extension)
{
    const auto fits = [&] { return Utf8Length(JoinName(base + suffix, extension)) <= MAX_FILE_NAME_BYTES; };
    // The threshold is 255 / 2 = 127 bytes. ".avi" with "(4)" takes 7, so the extension is kept.
    if (Utf8Length(QLatin1Char('.') + extension) + Utf8Length(suffix) >= MAX_FILE_NAME_BYTES / 2)
    {
        // An extension that long is no real extension: it goes before the base is cut.
        base = JoinName(base, extension);
        extension.clear();
    }
    while (!base.isEmpty() && !fits())
    {
        base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
    }
    return JoinName(base + suffix, extension);
}

// "name(12)" gives 12 and "name"; anything else -1.
qint64 TrailingNumber(const QString& base, QString& stem)
{
    if (!base.endsWith(QLatin1Char(')')))
        return -1;
    const qsizetype open = base.lastIndexOf(QLatin1Char('('));
    if (open < 0 || base.size() - open - 2 < 1)
        return -1;
    const QStringView digits = QStringView(base).mid(open + 1, base.size() - open - 2);
    for (QChar c : digits)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    // From 2147483647 up the digits count as part of the name, and a new number is put behind
    // them.
    if (!ok || number >= std::numeric_limits<int32_t>::max())
        return -1;
    stem = base.left(open);
    return number;
}
} // namespace

QString MakeStorableFileName(const QString& name)
{
    QString cleaned = StripInvalidFilenameChars(name);
    cleaned.remove(QChar(0));
    // An empty name and "." both become "_", and ".." becomes "__".
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        cleaned.fill(QLatin1Char('_'), std::max<qsizetype>(cleaned.size(), 1));
    if (Utf8Length(cleaned) <= MAX_FILE_NAME_BYTES)
        return cleaned;
    const SNameParts parts = SplitExtension(cleaned);
    return FitName(parts.base, {}, parts.extension);
}

QString SelectIncomingFolder(const QString& categoryFolder, const QString& defaultFolder)
{
    if (!categoryFolder.isEmpty() && QFileInfo(categoryFolder).isDir())
        return categoryFolder;
    return defaultFolder;
}

SCompletionTarget FindCompletionTarget(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    const QString direct = dir.filePath(name);
    // exists follows a link and is false when its target is gone, yet the link itself still
    // occupies the name. isSymLink catches that case.
    if (!QFileInfo::exists(direct) && !QFileInfo(direct).isSymLink())
        return {direct, false};

    const SNameParts parts = SplitExtension(name);
    QString base = parts.base;
    // The digits are read as a value, so "movie(007).avi" goes on with "movie(8).avi". "movie.avi"
    // has no number, starts from 0 and gives "movie(1).avi".
    qint64 number = TrailingNumber(parts.base, base);
    if (number < 0)
    {
        base = parts.base;
        number = 0;
    }
    for (;;)
    {
        ++number;
        // The name is fitted anew for each number, because "(10)" is a byte longer than "(9)" and
        // may cost the base another character.
        const QString candidate = dir.filePath(FitName(base, QStringLiteral("(%1)").arg(number), parts.extension));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return {candidate, true};
    }
}
