#include "core/settings/PreferenceStore.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>

using namespace Qt::StringLiterals;

namespace
{
// The input holds the side files in this order, split at SEPARATOR lines.
constexpr std::array FILES = {"preferences.ini", "preferences.dat", "shareddir.dat",
                              "addresses.dat",   "Category.ini",    "statistics.ini"};
const QByteArray SEPARATOR = "%%next file%%";

QString Home()
{
    static QTemporaryDir home;
    return home.path();
}

// Folders named in the settings are created at start: every value of such a key is moved below the temporary home
// (with ".." broken up) so that no input makes folders elsewhere on the machine. A UTF-16 file is handed on as
// UTF-8 for that; the INI reader's own decoding has a target of its own.
QByteArray KeepFoldersAtHome(const QByteArray& ini)
{
    static const QRegularExpression folderKey(u"^\\s*[^=;#]*(dir|folder|path|incoming|file|log)[^=]*="_s,
                                              QRegularExpression::CaseInsensitiveOption);
    const QString home = Home();
    QStringList lines =
        (ini.startsWith("\xFF\xFE") ? QString(QStringDecoder(QStringDecoder::Utf16LE).decode(ini.mid(2)))
                                    : QString::fromUtf8(ini))
            .split(u'\n');
    for (QString& line : lines)
    {
        if (!folderKey.match(line).hasMatch())
            continue;
        const qsizetype equals = line.indexOf(u'=');
        const QString value = line.mid(equals + 1).replace(u".."_s, u"_."_s).replace(u'|', u"|"_s + home + u'/');
        line = line.left(equals + 1) + home + u'/' + value;
    }
    return lines.join(u'\n').toUtf8();
}
} // namespace

// Every side file of the configuration folder, as the start-up reads them: whatever they hold, the start ends,
// and what it kept of the shared folders and server addresses is saved and read back the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool environment = []
    {
        qputenv("HOME", Home().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        return true;
    }();
    (void)environment;

    const QString config = CPreferenceStore::GetDefaultDirectory(OV_CONFIGDIR, true);
    QDir folder(config);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
    QList<QByteArrayList> contents(1);
    for (const QByteArray& line : QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n'))
    {
        if (line == SEPARATOR)
            contents.append(QByteArrayList());
        else
            contents.last().append(line);
    }
    for (size_t i = 0; i < FILES.size() && qsizetype(i) < contents.size(); ++i)
    {
        const QString name = QString::fromLatin1(FILES[i]);
        QFile file(config + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        const QByteArray content = contents[qsizetype(i)].join('\n');
        file.write(name.endsWith(u".ini"_s) ? KeepFoldersAtHome(content) : content);
    }

    CPreferenceStore::SetDefaults();
    CPreferenceStore::Init();
    const QStringList sharedDirs = CPreferenceStore::GetSharedDirectories();
    const QStringList addresses = CPreferenceStore::GetServerListAddresses();
    const UserHash userHash = CPreferenceStore::GetUserHash();
    Check(!CPreferenceStore::Save());

    CPreferenceStore::SetDefaults();
    CPreferenceStore::Init();
    Check(CPreferenceStore::GetSharedDirectories() == sharedDirs);
    Check(CPreferenceStore::GetServerListAddresses() == addresses);
    Check(CPreferenceStore::GetUserHash() == userHash);
    CPreferenceStore::Uninit();
    return 0;
}
