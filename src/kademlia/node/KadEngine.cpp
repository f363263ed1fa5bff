#include "kademlia/node/KadEngine.h"

#include "core/crypto/MD4.h"
#include "core/log/Log.h"
#include "core/text/Utf8Conversion.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/store/Indexed.h"

namespace Kademlia
{
CKadEngine::CKadEngine(const IKadNodeContext& nodeContext) : context(nodeContext) {}

CKadEngine::~CKadEngine()
{
    Stop();
}

void CKadEngine::StartNew()
{
    Start(std::make_unique<CKadPrefs>(context));
}

void CKadEngine::Start(std::unique_ptr<CKadPrefs> newPrefs)
{
    if (prefs || !newPrefs)
        return;
    WriteDebugLog("Starting Kademlia");
    prefs = std::move(newPrefs);
    indexed = std::make_unique<CIndexed>(context, prefs->GetKadID());
    running = true;
}

void CKadEngine::Stop()
{
    if (!running)
        return;
    WriteDebugLog("Stopping Kademlia");
    running = false;
    // The store writes its index files as it goes, before the preferences write theirs.
    indexed.reset();
    prefs.reset();
}

bool CKadEngine::IsConnected() const
{
    return running && prefs->IsConnected();
}

bool CKadEngine::IsFirewalled() const
{
    return !running || prefs->GetFirewalled();
}

uint32_t CKadEngine::GetIPAddress() const
{
    return running ? prefs->GetIPAddress() : 0;
}

void CKadEngine::Bootstrap(uint32_t /*ip*/, uint16_t /*port*/, bool /*kad2*/)
{
    // Bootstrap requests leave through the UDP listener, which is not part of the node yet.
}

CKadUInt128 CKadEngine::GetKeywordHash(const QString& keyword)
{
    const QByteArray utf8 = WideToUtf8(keyword);
    uint8_t digest[CMD4::HASHSIZE];
    CMD4::Hash(utf8.constData(), size_t(utf8.size()), digest);
    return CKadUInt128(digest);
}
} // namespace Kademlia
