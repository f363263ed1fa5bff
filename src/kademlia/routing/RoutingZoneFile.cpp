/*
 * Loads and saves the routing table as nodes.dat. readFile brings the whole file into memory and
 * has ReadNodes parse it, which passes contacts through the filters into Add, or leaves a
 * bootstrap edition to ReadBootstrapNodes, which fills the engine's list instead of the table.
 * Damage comes back as a text or as a CIOException and ends in SetAsideNodesFile, whose
 * keepNodesFile flag can stop a later writeFile. The writer emits version 2, while the reader
 * takes versions 0 to 3.
 */
#include "core/fs/AtomicFile.h"
#include "core/log/Log.h"
#include "core/net/NetworkHelpers.h"
#include "core/text/Localisation.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/routing/RoutingTable.h"
#include "kademlia/routing/RoutingZone.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadAddress.h"

#include <QFile>
#include <QScopeGuard>
#include <QtEndian>

#include <list>

namespace Kademlia
{
namespace
{
constexpr uint32_t STRING_READ_CONTACTS = 1236;
constexpr uint32_t STRING_NO_CONTACTS = 1237;
constexpr uint32_t FILE_VERSION_WRITTEN = 2;
constexpr uint32_t BOOTSTRAP_EDITION = 1;
// Every announced entry takes at least this much of the file.
constexpr uint64_t SHORT_ENTRY_SIZE = 25;
// The ID takes 16 bytes, the address 4, the ports 2 each and the version 1, which makes the short
// 25; the two key words and the verified byte add 9.
constexpr uint32_t WRITTEN_ENTRY_SIZE = 34;
// The cap also keeps the size within the uint32_t that CByteIO takes, so the cast in readFile
// cannot cut it.
constexpr qint64 MAX_FILE_SIZE = 64 * 1024 * 1024;
} // namespace

void CRoutingZone::readFile(const QString& specificFile)
{
    // Many contacts arrive at once: the views need not follow each one while they come.
    IKadView& view = table.GetEngine().GetView();
    // The guard below undoes this on each way out, the early returns for an unreadable file
    // included.
    view.HideContactViews();
    const auto showAgain = qScopeGuard([&view] { view.ShowContactViews(); });
    const QString path = specificFile.isEmpty() ? table.GetFileName() : specificFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        // A file that exists but cannot be opened may still hold contacts, so it is set aside; a
        // missing one only leaves a log line.
        if (file.exists())
            SetAsideNodesFile(path, file.errorString());
        else
            WriteDebugLogWarning("Unable to read Kad file: %s", path);
        return;
    }
    // No table comes near this size; anything larger is not read into memory.
    if (file.size() > MAX_FILE_SIZE)
    {
        SetAsideNodesFile(path, QStringLiteral("larger than any contact list"));
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so only the error state tells a partial
    // read from a complete one.
    if (file.error() != QFileDevice::NoError)
    {
        SetAsideNodesFile(path, file.errorString());
        return;
    }
    file.close();
    try
    {
        CByteIO in(reinterpret_cast<const uint8_t*>(bytes.constData()), uint32_t(bytes.size()));
        if (const QString damage = ReadNodes(in); !damage.isEmpty())
            SetAsideNodesFile(path, damage);
    }
    catch (const CIOException&)
    {
        // The size check in ReadNodes counts 25 bytes an entry, so a version 2 file can pass it
        // and still run out: 10 entries with 300 bytes left pass at 250, eight are read in full,
        // and the ninth, which would end at 306, throws.
        SetAsideNodesFile(path, QStringLiteral("it ends within a contact"));
    }
}

// The contacts read before the damage stay in the table; the file is kept for a look at what happened.
void CRoutingZone::SetAsideNodesFile(const QString& path, const QString& reason)
{
    const QString lost = GetNumContacts() == 0 ? QStringLiteral("the Kademlia contacts")
                                               : QStringLiteral("the Kademlia contacts after the damage");
    // Another file (a downloaded one) belongs to whoever gave it and is only reported.
    if (path != table.GetFileName())
    {
        WriteLogWarningFlags(LogFlagStatusBar, "\"%s\" could not be read (%s); not loaded: %s", path, reason, lost);
        return;
    }
    // A failed set-aside turns the flag on, and writeFile then returns before it gathers any
    // contact.
    keepNodesFile = !SetAsideUnreadableStateFile(path, reason, lost) && path == table.GetFileName();
}

// A first word other than zero is the entry count of the oldest layout, version 0. Zero announces
// a header: the version, an edition word for version 3 alone, then the real count. An empty result
// means no damage, not that contacts were found.
QString CRoutingZone::ReadNodes(CDataIO& file)
{
    uint32_t numEntries = file.ReadUInt32();
    uint32_t version = 0;
    if (numEntries == 0)
    {
        if (file.GetAvailable() < 4)
        {
            WriteDebugLog(LoadResourceString(STRING_NO_CONTACTS));
            return {};
        }
        version = file.ReadUInt32();
        // The short circuit reads the edition word for version 3 only; with another edition the
        // next word is the count, as in versions 1 and 2.
        if (version == 3 && file.ReadUInt32() == BOOTSTRAP_EDITION)
            return ReadBootstrapNodes(file);
        if (version < 1 || version > 3)
            return QStringLiteral("unknown version %1").arg(version);
        numEntries = file.ReadUInt32();
        if (numEntries == 0)
            return {};
    }
    // A count the rest of the file cannot hold is no table at all.
    if (uint64_t(file.GetAvailable()) < SHORT_ENTRY_SIZE * numEntries)
        return QStringLiteral("%1 contacts announced, the file holds fewer").arg(numEntries);

    uint32_t valid = 0;
    bool anyVerified = false;
    for (uint32_t i = 0; i < numEntries; ++i)
    {
        const CKadUInt128 id = file.ReadUInt128();
        const uint32_t ip = file.ReadUInt32();
        const uint16_t udpPort = file.ReadUInt16();
        const uint16_t tcpPort = file.ReadUInt16();
        const uint8_t last = file.ReadUInt8();
        // In a version 0 file the last byte is a contact type, tested below, and the contact
        // enters with version 0.
        const uint8_t contactVersion = version >= 1 ? last : 0;
        KadUDPKeyPair key;
        bool verified = false;
        if (version >= 2)
        {
            key.key = file.ReadUInt32();
            key.ip = file.ReadUInt32();
            verified = file.ReadUInt8() != 0;
            anyVerified = anyVerified || verified;
        }
        if (version == 0 && last >= CContact::TYPE_DROPPING)
            continue;
        // PassesFilters takes the address in host order, IsRoutableIPPort in network order. The
        // whole entry has been read by now, so skipping it leaves the stream at the next one.
        if (!IsRoutableIPPort(qToBigEndian(ip), udpPort) || !PassesFilters(ip, udpPort, contactVersion, true))
            continue;
        if (Add(id, ip, udpPort, tcpPort, contactVersion, key, verified, false, true, false))
            ++valid;
    }
    WriteLog(FormatPrintf(LoadResourceString(STRING_READ_CONTACTS), valid));
    // Files of versions 0 and 1 carry no verified flag and so take this branch. A read that throws
    // does not get this far.
    if (!anyVerified)
    {
        WriteDebugLogWarning("No verified contacts found in nodes.dat - might be an old file version. Setting all "
                             "contacts verified for this time to speed up Kad bootstrapping");
        SetAllContactsVerified();
    }
    return {};
}

// A file made only to join the network: its nearest nodes become the engine's bootstrap list, not contacts.
QString CRoutingZone::ReadBootstrapNodes(CDataIO& file)
{
    std::list<std::unique_ptr<CContact>>& bootstrap = table.GetEngine().GetBootstrapList();
    // A list filled earlier stays as it is, and this file is not reported as damaged.
    if (!bootstrap.empty())
        return {};
    const uint32_t numEntries = file.ReadUInt32();
    // Unlike in ReadNodes the size must match exactly, as these entries have a single layout: 3
    // contacts mean 75 bytes.
    if (uint64_t(file.GetAvailable()) != SHORT_ENTRY_SIZE * numEntries)
        return QStringLiteral("%1 bootstrap contacts announced, the file holds others").arg(numEntries);
    uint32_t valid = 0;
    for (uint32_t i = 0; i < numEntries; ++i)
    {
        const CKadUInt128 id = file.ReadUInt128();
        const uint32_t ip = file.ReadUInt32();
        const uint16_t udpPort = file.ReadUInt16();
        const uint16_t tcpPort = file.ReadUInt16();
        const uint8_t version = file.ReadUInt8();
        if (!IsRoutableIPPort(qToBigEndian(ip), udpPort) || !PassesFilters(ip, udpPort, version, true) || version < 2)
            continue;
        ++valid;
        auto contact = std::make_unique<CContact>(table.GetContext().GetClock(), id, table.GetOwnID(), ip, udpPort,
                                                  tcpPort, version, KadUDPKeyPair{}, false);
        // Walking past equal distances keeps the list sorted nearest first, with the earlier of
        // two equals in front.
        auto place = bootstrap.begin();
        while (place != bootstrap.end() && (*place)->GetDistance() <= contact->GetDistance())
            ++place;
        // A full list takes only a contact nearer than its last one; the insert then makes 51
        // entries and the farthest goes.
        if (bootstrap.size() >= BOOTSTRAP_CONTACTS && place == bootstrap.end())
            continue;
        bootstrap.insert(place, std::move(contact));
        if (bootstrap.size() > BOOTSTRAP_CONTACTS)
            bootstrap.pop_back();
    }
    WriteLog(FormatPrintf(LoadResourceString(STRING_READ_CONTACTS), uint32_t(bootstrap.size())));
    WriteDebugLog("Loaded Bootstrap nodes.dat, selected %u out of %u valid contacts", uint32_t(bootstrap.size()),
                  valid);
    return {};
}

// The table replaces nodes.dat as a whole: a crash or a full disk while writing leaves the previous file.
void CRoutingZone::writeFile()
{
    if (keepNodesFile)
        return;
    // Writing here would replace the bootstrap nodes on disk with an empty table.
    if (!table.GetEngine().GetBootstrapList().empty() && GetNumContacts() == 0)
    {
        WriteDebugLogWarning("Skipped storing nodes.dat, because we have an unfinished bootstrap of the nodes.dat "
                             "version and no contacts in our routing table");
        return;
    }
    ContactArray contacts;
    getBoostStrapContacts(contacts, FILE_CONTACTS);
    // The header is three words, 12 bytes, so 200 contacts take 6812. The size has to match the
    // writes below, because the buffer is stored whole.
    QByteArray bytes(int(12 + WRITTEN_ENTRY_SIZE * contacts.size()), '\0');
    CByteIO out(reinterpret_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    // This zero tells ReadNodes that a version follows; the oldest layout has its count here.
    out.WriteUInt32(0);
    out.WriteUInt32(FILE_VERSION_WRITTEN);
    out.WriteUInt32(uint32_t(contacts.size()));
    for (const CContact* contact : contacts)
    {
        out.WriteUInt128(contact->GetClientID());
        out.WriteUInt32(contact->GetIPAddress());
        out.WriteUInt16(contact->GetUDPPort());
        out.WriteUInt16(contact->GetTCPPort());
        out.WriteUInt8(contact->GetVersion());
        out.WriteUInt32(contact->GetUDPKey().key);
        out.WriteUInt32(contact->GetUDPKey().ip);
        out.WriteUInt8(contact->IsIpVerified() ? 1 : 0);
    }
    QString error;
    if (!WriteFileAtomically(table.GetFileName(), bytes, &error))
    {
        WriteDebugLogError("Unable to store Kad file: %s (%s)", table.GetFileName(), error);
        return;
    }
    WriteDebugLog("Wrote %ld contact%s to file.", long(contacts.size()), contacts.size() == 1 ? "" : "s");
}
} // namespace Kademlia
