#include "core/text/LanguageModule.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

// A language module comes from whoever made the translation. Whatever it holds, the version check and the load
// end, a module that loads has a version the check reads the same, and a failed load says why.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(u"fuzz.lang"_s);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    uint64_t version = 0;
    const bool versionRead = CLanguageModule::ReadVersion(path, version);
    CLanguageModule::IsLanguageModuleValid(path);
    CLanguageModule module;
    QString error;
    if (module.Load(path, error))
    {
        Check(versionRead);
        for (const uint32_t id : {0u, 1u, 329u, 1399u, 4294967295u})
            module.Get(id);
    }
    else
        Check(!error.isEmpty());
    return 0;
}
