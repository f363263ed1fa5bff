/*
 * Answers search requests from other nodes out of the local index and feeds the search answers
 * that come back to the search manager. The request handlers decode the datagram in wire order and
 * pass the target, the sender's address and the search options to CIndexed together with this
 * listener. Legacy handlers pass false for the protocol flag and an empty key pair, where the
 * KADEMLIA2 ones pass true and the sender's key. The response handlers share ProcessSearchResults.
 * A packet that is too short or holds an invalid expression leaves its handler by exception.
 */
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/net/SearchTermNode.h"
#include "kademlia/node/KadClientServices.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/ByteIO.h"

#include <QScopeGuard>

namespace Kademlia
{
namespace
{
// Bit 15 of a start position says that an expression follows; the rest counts the entries to skip.
constexpr uint16_t START_HAS_EXPRESSION = 0x8000;
constexpr uint16_t START_POSITION_MASK = 0x7FFF;
// A legacy search of exactly this many bytes carries no expression.
constexpr uint32_t LEGACY_SEARCH_PLAIN = 17;

// Never returns null: an invalid tree becomes a thrown QString before any results are sent. A null
// expression at SendKeywordResults therefore means that the request had none.
SearchTermPtr ReadExpression(CDataIO& in)
{
    SearchTermPtr expression = CreateSearchExpressionTree(in, 0);
    if (!expression)
        throw QStringLiteral("Invalid search expression");
    return expression;
}
} // namespace

void CKademliaUDPListener::Process_KADEMLIA_SEARCH_REQ(const SKadPacketIn& packet)
{
    CIndexed* indexed = engine.GetIndexed();
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    const uint8_t restrictive = in.ReadUInt8();
    // The 16-byte target and the flag byte fill these 17 bytes, so the flag chooses between
    // sources (nonzero) and keyword results (0). In a longer packet a nonzero flag announces an
    // expression instead.
    if (packet.length == LEGACY_SEARCH_PLAIN)
    {
        if (restrictive != 0)
            indexed->SendSourceResults(*this, target, packet.ip, packet.port, false, 0, 0, KadUDPKeyPair{});
        else
            indexed->SendKeywordResults(*this, target, nullptr, packet.ip, packet.port, true, false, 0,
                                        KadUDPKeyPair{});
        return;
    }
    SearchTermPtr expression;
    if (restrictive != 0)
        expression = ReadExpression(in);
    // Only a flag of 1 passes true here; a flag of 2 still has its expression read but passes
    // false. The tree stays owned by this function and is freed on return.
    indexed->SendKeywordResults(*this, target, expression.get(), packet.ip, packet.port, restrictive == 1, false, 0,
                                KadUDPKeyPair{});
}

void CKademliaUDPListener::Process_KADEMLIA2_SEARCH_KEY_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    const uint16_t start = in.ReadUInt16();
    SearchTermPtr expression;
    // A start of 0x8032 has bit 15 set, so an expression is read, and the masked rest, 0x32, skips
    // 50 entries.
    if (start & START_HAS_EXPRESSION)
        expression = ReadExpression(in);
    engine.GetIndexed()->SendKeywordResults(*this, target, expression.get(), packet.ip, packet.port, false, true,
                                            start & START_POSITION_MASK, packet.senderKey);
}

void CKademliaUDPListener::Process_KADEMLIA2_SEARCH_SOURCE_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    const uint16_t start = in.ReadUInt16();
    const uint64_t fileSize = in.ReadUInt64();
    // Bit 15 is masked off here too, but no expression is read for it: the file size follows the
    // start position directly.
    engine.GetIndexed()->SendSourceResults(*this, target, packet.ip, packet.port, true, start & START_POSITION_MASK,
                                           fileSize, packet.senderKey);
}

void CKademliaUDPListener::Process_KADEMLIA2_SEARCH_NOTES_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    const uint64_t fileSize = in.ReadUInt64();
    engine.GetIndexed()->SendValidNoteResult(*this, target, packet.ip, packet.port, true, fileSize, packet.senderKey);
}

void CKademliaUDPListener::Process_KADEMLIA_SEARCH_NOTES_REQ(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    const CKadUInt128 target = in.ReadUInt128();
    // The legacy form carries no file size, so 0 is passed in its place.
    engine.GetIndexed()->SendValidNoteResult(*this, target, packet.ip, packet.port, false, 0, KadUDPKeyPair{});
}
void CKademliaUDPListener::ProcessSearchResults(CDataIO& in)
{
    const CKadUInt128 target = in.ReadUInt128();
    IKadClientServices& services = engine.GetContext().GetClientServices();
    // Comes after the target is read, so a packet too short for that opens no batch. Once the
    // guard below exists, EndResults follows on every way out.
    services.BeginResults();
    // An answer cut short throws half-way: the results read before still go in.
    const auto endResults = qScopeGuard([&services] { services.EndResults(); });
    for (uint16_t count = in.ReadUInt16(); count > 0; --count)
    {
        const CKadUInt128 answer = in.ReadUInt128();
        // Older nodes answer with texts in their local code page: taken here, and only here.
        TagList tags;
        for (uint8_t tagCount = in.ReadUInt8(); tagCount > 0; --tagCount)
            tags.push_back(in.readTag(true));
        // Reached only when all tags of an answer were read: an answer cut off inside its tags is
        // not passed on, while those before it already were.
        engine.GetSearchManager().ProcessResult(target, answer, tags);
    }
}

void CKademliaUDPListener::Process_KADEMLIA_SEARCH_RES(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    ProcessSearchResults(in);
}

// This form puts one more ID in front of the target. It has to be consumed, or
// ProcessSearchResults would take it for the target.
void CKademliaUDPListener::Process_KADEMLIA2_SEARCH_RES(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    // The answering node's ID.
    in.ReadUInt128();
    ProcessSearchResults(in);
}

void CKademliaUDPListener::Process_KADEMLIA_SEARCH_NOTES_RES(const SKadPacketIn& packet)
{
    CByteIO in(packet.data, packet.length);
    // Notes arrive in the same layout as other results, and nothing passed on from here says that
    // they are notes.
    ProcessSearchResults(in);
}
} // namespace Kademlia
