#include "peers/credits/ClientCreditsList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// Every input is a clients.met, loaded and saved again; the key pair stays off so that no key is made per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    QFile met(QDir(dir.path()).filePath(u"clients.met"_s));
    if (!met.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    met.write(reinterpret_cast<const char*>(data), qint64(size));
    met.close();
    QFile::remove(QDir(dir.path()).filePath(u"clients.met.bak"_s));
    CClientCreditsList list(dir.path());
    return 0;
}
