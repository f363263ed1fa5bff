/*
 * Builds the tool-tip text of a file on disk from its name, size, type and folder; the two helpers
 * prepare folder and type for display and leave the stored values unchanged.
 */
#include "files/known/ShareableFile.h"

#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"

QString CShareableFile::FolderWithoutTrailingSeparator() const
{
    QString path = folder;
    // The size test keeps a root folder: "/" stays "/", while "/share//" becomes "/share".
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

QString CShareableFile::TypeTextOrDash() const
{
    const QString type = GetFileTypeDisplayName();
    return type.isEmpty() ? QStringLiteral("-") : type;
}

QString CShareableFile::BuildInfoText() const
{
    const QString format = QStringLiteral("%s\n") + LoadResourceString(439) + QStringLiteral(" %s\n<br_head>\n") +
                           LoadResourceString(196) + QStringLiteral(": %s\n") + LoadResourceString(821) +
                           QStringLiteral(": %s");
    // The arguments must keep the order of the placeholders above: name, size, type, folder.
    return FormatPrintf(format.toUtf8().constData(), GetFileName(), FormatByteSize64(GetFileSize()), TypeTextOrDash(),
                        FolderWithoutTrailingSeparator());
}
