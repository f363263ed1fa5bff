#include "core/fs/FileHelpers.h"
#include "core/fs/FileNames.h"
#include "FuzzCheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// Paths come from settings files and from the folder lists; whatever they hold, the helpers end and give a
// clean absolute path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString canonical = CanonicalizePath(text);
    if (text.isEmpty())
        Check(canonical.isEmpty());
    else
    {
        Check(canonical.startsWith(QLatin1Char('/')));
        Check(canonical.size() == 1 || !canonical.endsWith(QLatin1Char('/')));
        Check(!canonical.contains(QLatin1String("//")) && !canonical.contains(QLatin1String("/./")));
        Check(CanonicalizePath(canonical) == canonical);
        Check(CompareDirectoryPaths(canonical, canonical + QLatin1Char('/')) == 0);
    }
    Check(CompareDirectoryPaths(text, text) == 0);
    if (IsAbsolutePath(text))
        Check(!text.contains(QChar(u'\0')));
    Check(!StripInvalidFilenameChars(text).contains(QLatin1Char('/')));
    RemoveFileExtension(text);
    return 0;
}
