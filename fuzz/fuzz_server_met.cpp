/*
 * Takes the input through the catalog's reader and writer, then loads the saved file into a second
 * catalog.
 */
#include "servers/catalog/ServerCatalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// Every input is a server.met: read into a catalog, written back and read again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(u"input.met"_s);
    QFile met(path);
    if (!met.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    met.write(reinterpret_cast<const char*>(data), qint64(size));
    met.close();
    CServerCatalog catalog(dir.path());
    // The folder outlives one input, so a server.met saved for an earlier one may still be there;
    // it is read back only after this input was both read and saved.
    if (catalog.AddServerMetToList(path, false) && catalog.SaveServermetToFile())
    {
        CServerCatalog reread(dir.path());
        reread.AddServerMetToList(QDir(dir.path()).filePath(u"server.met"_s), true);
    }
    return 0;
}
