#include "servers/search/SearchResults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// Every input is a StoredSearches.met: loaded into a result store, stored again and loaded once more.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    QFile stored(QDir(dir.path()).filePath(u"StoredSearches.met"_s));
    if (!stored.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    stored.write(reinterpret_cast<const char*>(data), qint64(size));
    stored.close();
    {
        CSearchResults store(dir.path());
        store.LoadSearches();
        store.StoreSearches();
    }
    CSearchResults reread(dir.path());
    reread.LoadSearches();
    return 0;
}
