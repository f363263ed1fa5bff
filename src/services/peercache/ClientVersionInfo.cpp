/*
 * Builds client version records from text or from the program's own numbers and compares two of
 * them with wildcards. FromText starts with every version part at ANY and overwrites just what the
 * text names, so a shorter version is a broader pattern. Matches then accepts a field when either
 * record holds the wildcard.
 */
#include "services/peercache/ClientVersionInfo.h"

#include "core/log/Log.h"

#include <QStringList>

namespace
{
template <typename T> bool FieldMatches(T a, T b, T any)
{
    return a == b || a == any || b == any;
}
} // namespace

CClientVersionInfo CClientVersionInfo::FromText(const QString& text)
{
    CClientVersionInfo info;
    const qsizetype slash = text.indexOf(u'/');
    // At least one character has to stand on each side of the slash: "Ovrix/" has size 6 and slash
    // 5, which leaves 1, and is turned down.
    if (slash < 1 || text.size() - slash < 2)
    {
        WriteDebugLog("PeerCache Error: Bad Version info in PeerCache Descriptor found: %s", text);
        return info;
    }
    const QString type = text.left(slash).trimmed();
    if (type.compare(QLatin1String("Ovrix"), Qt::CaseInsensitive) == 0)
        info.clientType = TYPE_OVRIX;
    else if (type.compare(QLatin1String("eDonkey"), Qt::CaseInsensitive) == 0)
        info.clientType = TYPE_EDONKEY;
    else
    {
        WriteDebugLog("PeerCache Warning: Unknown Clienttype in descriptor file found");
        info.clientType = TYPE_OTHER;
    }
    const QStringList parts = text.mid(slash + 1).trimmed().split(u'.');
    uint32_t* fields[] = {&info.major, &info.minor, &info.update, &info.build};
    // "eDonkey/1.2" sets major to 1 and minor to 2 and leaves update and build at ANY; parts past
    // the fourth are ignored.
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i)
    {
        const QString part = parts[i].trimmed();
        *fields[i] = part == QLatin1String("*") ? ANY : part.toUInt();
    }
    return info;
}

CClientVersionInfo CClientVersionInfo::Own()
{
    CClientVersionInfo info;
    info.major = OVRIX_VERSION_MAJOR;
    info.minor = OVRIX_VERSION_MINOR;
    info.update = OVRIX_VERSION_UPDATE;
    info.build = OVRIX_VERSION_BUILD;
    info.clientType = TYPE_OVRIX;
    return info;
}

bool CClientVersionInfo::Matches(const CClientVersionInfo& other) const
{
    return FieldMatches(major, other.major, ANY) && FieldMatches(minor, other.minor, ANY) &&
           FieldMatches(update, other.update, ANY) && FieldMatches(build, other.build, ANY) &&
           FieldMatches(clientType, other.clientType, ANY_TYPE) &&
           FieldMatches(secondClientCode, other.secondClientCode, ANY_TYPE);
}

// index must lie within 0 (major) to 3 (build).
uint32_t CClientVersionInfo::Part(int index) const
{
    const uint32_t parts[] = {major, minor, update, build};
    return parts[index];
}
