#include "kademlia/node/KadProgramContext.h"

#include "core/app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "servers/catalog/ServerCatalog.h"

namespace Kademlia
{
QString CKadProgramContext::GetPrefsFilePath() const
{
    return GetConfigDir() + QStringLiteral("preferencesKad.dat");
}

QString CKadProgramContext::GetConfigDir() const
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR);
}

CKadUInt128 CKadProgramContext::GetClientHash() const
{
    return CKadUInt128(CPreferenceStore::GetUserHash().data());
}

uint16_t CKadProgramContext::GetInternKadPort() const
{
    return uint16_t(CPreferenceStore::GetInt(EPref::UDPPort));
}

QByteArray CKadProgramContext::GetUDPVerifySecret() const
{
    return QByteArray::fromHex(CPreferenceStore::GetText(EPref::KadUDPKey).toLatin1());
}

uint32_t CKadProgramContext::GetServerAverageFiles() const
{
    return theApp.serverlist ? theApp.serverlist->GetAvgFile() : 0;
}
} // namespace Kademlia
