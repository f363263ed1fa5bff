/*
 * Takes in keywords, sources and notes that other nodes publish to us, and handles the publishing
 * side's answers and source packets. Each request handler passes the target through
 * PublishTargetAccepted, builds an entry that carries the sender's address, fills it through
 * ReadEntryTags and offers it to the index. The index reports a load value, which goes back to the
 * publisher in the answer. Requests that fail the target check get no answer at all. In the other
 * direction, answers to our own publishes are passed to the search manager.
 */
#include "core/io/Opcodes.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadClock.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"

#include <QtEndian>

namespace Kademlia
{
namespace
{
// Nodes further from a publish's target than this (the top 32 bits of the distance) are not where it belongs.
constexpr uint32_t MAX_PUBLISH_DISTANCE = 16777216;
// A legacy note carries one to five tags, its name and size counted.
constexpr uint32_t MAX_LEGACY_NOTE_TAGS = 5;
// The fixed fields take at most 36 bytes (protocol, opcode, two IDs and the legacy item count),
// which leaves 988 for the tags.
constexpr uint32_t SOURCE_PUBLISH_BUFFER = 1024;
// From this version on a node takes the second-generation source publish, and from the next but one obfuscated.
constexpr uint8_t VERSION_PUBLISH_SOURCE2 = 4;

// What a request's tags mean to the entry they build.
enum class EIntake : uint8_t
{
    // Port and source type tags have no special meaning here and are stored like any other.
    Keyword,
    Source,
    // The legacy publish: a source type tag makes the item a source.
    LegacySource,
    // The size is read only as an integer; the eight-byte form is not decoded for notes.
    Note,
};

bool NamedAs(const CKadTag& tag, const char* name)
{
    return tag.CompareName(name) == 0;
}

// The tags of one published item into its entry: the name and size become the entry's fields, the source tags
// its ports; the rest is stored as it came. The address is always the sender's, whatever the tags claim.
void ReadEntryTags(CDataIO& in, CEntry& entry, EIntake intake, uint32_t senderIP, uint16_t senderPort)
{
    // The first valid tag of each kind wins and repeats are dropped, so a publisher cannot
    // overwrite a field or store the same tag twice.
    bool sourceTypeTaken = false;
    bool tcpPortTaken = false;
    bool udpPortTaken = false;
    const bool sourceRules = intake == EIntake::Source || intake == EIntake::LegacySource;
    for (uint8_t count = in.ReadUInt8(); count > 0; --count)
    {
        std::unique_ptr<CKadTag> tag = in.readTag();
        if (NamedAs(*tag, TAG_FILENAME))
        {
            // The first string that leaves a name in the entry counts. Name tags never reach the
            // tag list, whether used or not.
            if (tag->type == TagTypeString && entry.GetCommonFileName().isEmpty())
                entry.SetFileName(tag->GetStr());
            continue;
        }
        if (NamedAs(*tag, TAG_FILESIZE))
        {
            if (entry.size == 0)
            {
                // Sizes beyond 32 bits may come as eight little-endian bytes: 00 00 00 00 01 00 00
                // 00 is 4294967296. Any other form is read as an integer.
                if (intake != EIntake::Note && tag->type == TagTypeBsob && tag->GetBsobSize() == 8)
                    entry.size = qFromLittleEndian<uint64_t>(tag->GetBsob());
                else
                    entry.size = tag->GetInt();
            }
            continue;
        }
        // A claimed address is dropped for every kind of entry; for sources the true one is added
        // with the source type below.
        if (NamedAs(*tag, TAG_SOURCEIP))
            continue;
        if (sourceRules && NamedAs(*tag, TAG_SOURCETYPE))
        {
            if (sourceTypeTaken)
                continue;
            sourceTypeTaken = true;
            // The address tag is tied to the source type, so an item without that type gets
            // neither this tag nor the source mark the handlers test.
            entry.AddTag(std::make_unique<CKadTagUInt>(TAG_SOURCEIP, senderIP));
            if (intake == EIntake::LegacySource)
                entry.AddTag(std::make_unique<CKadTagUInt>(TAG_SOURCEUPORT, senderPort));
            // The move leaves tag empty, so each branch that stores it must continue: the later
            // name checks would dereference a null pointer.
            entry.AddTag(std::move(tag));
            entry.source = true;
            continue;
        }
        if (sourceRules && NamedAs(*tag, TAG_SOURCEPORT))
        {
            if (tcpPortTaken)
                continue;
            tcpPortTaken = true;
            entry.tcpPort = uint16_t(tag->GetInt());
            entry.AddTag(std::move(tag));
            continue;
        }
        if (intake == EIntake::Source && NamedAs(*tag, TAG_SOURCEUPORT))
        {
            // A useless port tag does not set the taken flag, so a later valid one still counts,
            // and failing that the sender's port is used below.
            if (udpPortTaken || !tag->IsInt() || tag->GetInt() == 0)
                continue;
            udpPortTaken = true;
            entry.udpPort = uint16_t(tag->GetInt());
            entry.AddTag(std::move(tag));
            continue;
        }
        entry.AddTag(std::move(tag));
    }
    // The entry's udpPort already holds the sender's port from NewEntry; this adds the matching
    // tag, so a source from this request has a port tag in any case.
    if (intake == EIntake::Source && !udpPortTaken)
        entry.AddTag(std::make_unique<CKadTagUInt>(TAG_SOURCEUPORT, senderPort));
}

// Fills in what the datagram and the leading IDs provide. The lifetime is left to the handlers, as
// it depends on the kind of entry.
template <typename Entry>
std::unique_ptr<Entry> NewEntry(uint32_t ip, uint16_t port, const CKadUInt128& keyID, const CKadUInt128& sourceID)
{
    auto entry = std::make_unique<Entry>();
    entry->ip = ip;
    entry->udpPort = port;
    entry->keyID = keyID;
    entry->sourceID = sourceID;
    return entry;
}
} // namespace

// On success the target has been consumed and the reader stands at the field after it, where the
// handlers go on. When we are firewalled it returns before reading, and target keeps its old
// value.
bool CKademliaUDPListener::PublishTargetAccepted(CDataIO& in, CKadUInt128& target)
{
    // A node others cannot reach must not take entries that others will ask it for.
    if (engine.GetUDPFirewallTester().IsUDPFirewalled(true))
        return false;
    target = in.ReadUInt128();
    if (!context.GetFilterBadIPs())
        return true;
    // Only the top 32 bits are compared. If our ID starts with 0x12345678, a target starting with
    // 0x12FFFFFF is 0x00CBA987 away and accepted, while one with 0x14000000 is 0x06345678 away and
    // refused.
    CKadUInt128 distance(Prefs().GetKadID());
    distance.Xor(target);
    return distance.GetChunk(0) <= MAX_PUBLISH_DISTANCE;
}

void CKademliaUDPListener::SendPublishAnswer(uint8_t opcode, const CKadUInt128& target, uint8_t load, uint32_t ip,
                                             uint16_t port, KadUDPKeyPair key)
{
    uint8_t answer[17];
    CByteIO out(answer, sizeof answer);
    out.WriteUInt128(target);
    out.WriteUInt8(load);
    SendPayload(answer, sizeof answer, opcode, ip, port, key, nullptr);
}

// One packet may publish many files under one keyword, and it gets a single answer. An empty list
// is answered too, with a load of 0.
void CKademliaUDPListener::Process_KADEMLIA2_PUBLISH_KEY_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    CKadUInt128 target;
    if (!PublishTargetAccepted(in, target))
        return;
    const uint32_t now = uint32_t(context.GetClock().GetTime());
    // Shared by all items, so the answer carries the value as it stands after the last store.
    uint8_t load = 0;
    for (uint16_t count = in.ReadUInt16(); count > 0; --count)
    {
        const CKadUInt128 fileID = in.ReadUInt128();
        // The entry belongs to this pass of the loop: whatever the index does not take over is
        // freed before the next item.
        auto entry = NewEntry<CKeyEntry>(packet.ip, packet.port, target, fileID);
        entry->lifetime = now + CIndexed::KEY_INDEX_EXPIRY_S;
        ReadEntryTags(in, *entry, EIntake::Keyword, packet.ip, packet.port);
        // A refusal is not reported: the load tells the publisher how full we are.
        engine.GetIndexed()->StoreKeyword(fileID, target, entry, load);
    }
    SendPublishAnswer(KADEMLIA2_PUBLISH_RES, target, load, packet.ip, packet.port, packet.senderKey);
}

// Carries exactly one source, so there is no item count between the target and the source ID.
void CKademliaUDPListener::Process_KADEMLIA2_PUBLISH_SOURCE_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    CKadUInt128 target;
    if (!PublishTargetAccepted(in, target))
        return;
    const CKadUInt128 sourceID = in.ReadUInt128();
    std::unique_ptr<CEntry> entry = NewEntry<CEntry>(packet.ip, packet.port, target, sourceID);
    entry->lifetime = uint32_t(context.GetClock().GetTime()) + CIndexed::SOURCE_INDEX_EXPIRY_S;
    ReadEntryTags(in, *entry, EIntake::Source, packet.ip, packet.port);
    uint8_t load = 0;
    // Without a source type tag the entry is not marked as a source and is never offered to the
    // index. The publisher then hears nothing, just as when the index refuses.
    if (entry->source && engine.GetIndexed()->StoreSource(target, sourceID, entry, load))
        SendPublishAnswer(KADEMLIA2_PUBLISH_RES, target, load, packet.ip, packet.port, packet.senderKey);
}

void CKademliaUDPListener::Process_KADEMLIA2_PUBLISH_NOTES_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    CKadUInt128 target;
    if (!PublishTargetAccepted(in, target))
        return;
    const CKadUInt128 sourceID = in.ReadUInt128();
    std::unique_ptr<CEntry> entry = NewEntry<CEntry>(packet.ip, packet.port, target, sourceID);
    ReadEntryTags(in, *entry, EIntake::Note, packet.ip, packet.port);
    uint8_t load = 0;
    if (engine.GetIndexed()->StoreNote(target, sourceID, entry, load))
        SendPublishAnswer(KADEMLIA2_PUBLISH_RES, target, load, packet.ip, packet.port, packet.senderKey);
}

// Reads the same layout as the newer request, but limits the tags and replies with the legacy
// opcode and no key.
void CKademliaUDPListener::Process_KADEMLIA_PUBLISH_NOTES_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    CKadUInt128 target;
    if (!PublishTargetAccepted(in, target))
        return;
    const CKadUInt128 sourceID = in.ReadUInt128();
    std::unique_ptr<CEntry> entry = NewEntry<CEntry>(packet.ip, packet.port, target, sourceID);
    ReadEntryTags(in, *entry, EIntake::Note, packet.ip, packet.port);
    const uint32_t tagCount = entry->GetTagCount();
    // The check comes before the store, so a rejected note leaves nothing in the index; the
    // exception frees the entry.
    if (tagCount == 0 || tagCount > MAX_LEGACY_NOTE_TAGS)
        throw QStringLiteral("CKademliaUDPListener::Process_KADEMLIA_PUBLISH_NOTES_REQ: pEntry->GetTagCount() == 0 || "
                             "pEntry->GetTagCount() > 5");
    uint8_t load = 0;
    if (engine.GetIndexed()->StoreNote(target, sourceID, entry, load))
        SendPublishAnswer(KADEMLIA_PUBLISH_NOTES_RES, target, load, packet.ip, packet.port, KadUDPKeyPair{});
}

// One legacy request may mix keywords and sources, and only the tags tell them apart. So every
// item is first read as a keyword entry and sorted afterwards.
void CKademliaUDPListener::Process_KADEMLIA_PUBLISH_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    CKadUInt128 target;
    if (!PublishTargetAccepted(in, target))
        return;
    const uint32_t now = uint32_t(context.GetClock().GetTime());
    CIndexed* indexed = engine.GetIndexed();
    uint8_t load = 0;
    bool answered = false;
    for (uint16_t count = in.ReadUInt16(); count > 0; --count)
    {
        const CKadUInt128 itemID = in.ReadUInt128();
        auto entry = NewEntry<CKeyEntry>(packet.ip, packet.port, target, itemID);
        ReadEntryTags(in, *entry, EIntake::LegacySource, packet.ip, packet.port);
        if (entry->source)
        {
            entry->lifetime = now + CIndexed::SOURCE_INDEX_EXPIRY_S;
            // The source store takes a plain CEntry, while the item was read into a CKeyEntry,
            // hence the copy.
            std::unique_ptr<CEntry> source = entry->Copy();
            if (indexed->StoreSource(target, itemID, source, load))
                answered = true;
        }
        else
        {
            entry->lifetime = now + CIndexed::KEY_INDEX_EXPIRY_S;
            indexed->StoreKeyword(itemID, target, entry, load);
            // A keyword item earns an answer even if the index refuses it, but a source only if it
            // was stored. A request with nothing but refused sources, or with no items, stays
            // unanswered.
            answered = true;
        }
    }
    if (answered)
        SendPublishAnswer(KADEMLIA_PUBLISH_RES, target, load, packet.ip, packet.port, KadUDPKeyPair{});
}

void CKademliaUDPListener::Process_KADEMLIA2_PUBLISH_RES(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    const uint8_t load = in.ReadUInt8();
    engine.GetSearchManager().ProcessPublishResult(target, load, true);
    // The options byte is optional. An answer that ends after the load is complete, and reading on
    // would run past its end.
    if (in.GetAvailable() == 0)
        return;
    const uint8_t options = in.ReadUInt8();
    // Bit 1 asks for an ack, which is sent only if the sender supplied a complete key to address
    // it with.
    if ((options & 0x01) && packet.senderKey.key != 0 && packet.senderKey.ip != 0)
        SendEmptyPacket(KADEMLIA2_PUBLISH_RES_ACK, packet.ip, packet.port, packet.senderKey, nullptr);
}

void CKademliaUDPListener::Process_KADEMLIA_PUBLISH_RES(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    // Tested before the read, since the legacy answer may stop after the target: 17 bytes give a
    // load, 16 bytes are passed on as load 0 marked as not given.
    const bool loadGiven = in.GetAvailable() > 0;
    engine.GetSearchManager().ProcessPublishResult(target, loadGiven ? in.ReadUInt8() : 0, loadGiven);
}

void CKademliaUDPListener::Process_KADEMLIA_PUBLISH_NOTES_RES(const SKadPacketIn& packet)
{
    // Both legacy answers share one layout, a target and an optional load.
    Process_KADEMLIA_PUBLISH_RES(packet);
}

void CKademliaUDPListener::SendSourcePublish(const CContact& contact, const CKadUInt128& fileID,
                                             const CKadUInt128& sourceID, const TagList& tags)
{
    uint8_t buffer[SOURCE_PUBLISH_BUFFER];
    CByteIO out(buffer, sizeof buffer);
    out.WriteUInt8(PROT_KAD);
    const bool kad2 = contact.GetVersion() >= VERSION_PUBLISH_SOURCE2;
    out.WriteUInt8(kad2 ? KADEMLIA2_PUBLISH_SOURCE_REQ : KADEMLIA_PUBLISH_REQ);
    out.WriteUInt128(fileID);
    // The legacy request is a list, so its receiver expects a 16-bit item count before the first
    // ID.
    if (!kad2)
        out.WriteUInt16(1);
    out.WriteUInt128(sourceID);
    out.WriteTagList(tags);
    if (contact.GetVersion() >= VERSION_OBFUSCATION)
        SendPrebuiltPacket(buffer, out.GetUsed(), contact.GetIPAddress(), contact.GetUDPPort(), contact.GetUDPKey(),
                           &contact.GetClientID());
    else
        SendPrebuiltPacket(buffer, out.GetUsed(), contact.GetIPAddress(), contact.GetUDPPort(), KadUDPKeyPair{},
                           nullptr);
}
} // namespace Kademlia
