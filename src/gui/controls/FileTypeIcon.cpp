#include "gui/controls/FileTypeIcon.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QStyle>

QIcon GetFileTypeIcon(const QString& fileName)
{
    static QHash<QString, QIcon> byExtension;
    const QString extension = QFileInfo(fileName).suffix().toLower();
    auto found = byExtension.find(extension);
    if (found == byExtension.end())
    {
        // The provider goes by the name's type; a path that cannot exist keeps it from reading anything.
        static QFileIconProvider provider;
        provider.setOptions(QFileIconProvider::DontUseCustomDirectoryIcons);
        QIcon icon = provider.icon(QFileInfo(QStringLiteral("/nonexistent/x.") + extension));
        // One plain icon for every extension the desktop does not know: the style reads its images each time it
        // is asked, and a list's first paint meets many such extensions at once.
        static const QIcon plainFile = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        if (icon.isNull())
            icon = plainFile;
        found = byExtension.insert(extension, icon);
    }
    return found.value();
}
