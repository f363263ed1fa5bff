/*
 * Answers searches from the store: each Send method looks its id up in one map, filters what is
 * there, and hands results to a CAnswerPackets, which gathers them into datagrams for the
 * listener. A datagram goes out when the next result would not fit, or at Finish, without which
 * the last results would be lost. The maps are filled by the loading thread, so IsLoaded is
 * checked before they are touched. Keyword and source searches end with clean, called after Finish
 * because it may drop entries that the loops refer to.
 */
#include "core/io/Opcodes.h"
#include "core/log/Log.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/net/SearchTermNode.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"

namespace Kademlia
{
namespace
{
// The answers to one search request: results gathered into datagrams of at most ANSWER_DATAGRAM_SIZE bytes, each
// with the request's header and its own count, so that every datagram is complete in itself.
class CAnswerPackets final
{
public:
    CAnswerPackets(CKademliaUDPListener& udpListener, uint8_t opcode, const CKadUInt128* ownID,
                   const CKadUInt128& target, uint32_t toIP, uint16_t toPort, KadUDPKeyPair key)
        : listener(udpListener), out(buffer, sizeof buffer), ip(toIP), port(toPort), senderKey(key)
    {
        out.WriteUInt8(PROT_KAD);
        out.WriteUInt8(opcode);
        // The second-generation header has the node's own id before the target: 1 + 1 + 16 + 16
        // bytes put the count at position 34 and the first result at 36. Without ownID these are
        // 18 and 20.
        if (ownID)
            out.WriteUInt128(*ownID);
        out.WriteUInt128(target);
        countPosition = out.GetUsed();
        // A placeholder, since the number of results is known only when the datagram is closed;
        // Flush seeks back and fills it in.
        out.WriteUInt16(0);
        headerSize = out.GetUsed();
    }
    CAnswerPackets(const CAnswerPackets&) = delete;
    CAnswerPackets& operator=(const CAnswerPackets&) = delete;

    // One result: the answer ID and what write puts after it. A result that outgrew the scratch buffer is left
    // out; the others still go.
    template <typename Write> void Add(const CKadUInt128& answerID, Write write)
    {
        // The result is built apart from the datagram, so its size is known before it is placed,
        // and a write that throws halfway leaves nothing partial in out.
        uint8_t scratch[CEntry::ANSWER_BUFFER_SIZE];
        CByteIO result(scratch, sizeof scratch);
        try
        {
            result.WriteUInt128(answerID);
            write(result);
        }
        catch (const CIOException&)
        {
            return;
        }
        // With 1400 bytes used, a result of 20 still fits and one of 21 starts a new datagram. The
        // test of count lets a first result in whatever its size and keeps an empty datagram from
        // being sent.
        if (count > 0 && out.GetUsed() + result.GetUsed() > CIndexed::ANSWER_DATAGRAM_SIZE)
        {
            Flush();
            out.Seek(headerSize);
        }
        out.WriteArray(scratch, result.GetUsed());
        ++count;
    }

    // The last datagram, when it holds a result.
    void Finish()
    {
        if (count > 0)
            Flush();
    }

    uint32_t Count() const { return total; }

private:
    void Flush()
    {
        // Taken before the seek, which moves the position that GetUsed reports.
        const uint32_t used = out.GetUsed();
        out.Seek(countPosition);
        out.WriteUInt16(count);
        listener.SendPrebuiltPacket(buffer, used, ip, port, senderKey, nullptr);
        total += count;
        count = 0;
    }

    CKademliaUDPListener& listener;
    uint8_t buffer[CIndexed::ANSWER_PACKET_BUFFER];
    CByteIO out;
    const uint32_t ip;
    const uint16_t port;
    const KadUDPKeyPair senderKey;
    uint32_t countPosition = 0;
    uint32_t headerSize = 0;
    uint16_t count = 0;
    uint32_t total = 0;
};

// A request for a given size is answered with entries of that size or of none.
bool SizeFits(uint64_t wanted, uint64_t stored)
{
    // Zero on either side stands for an unknown size and fits: a request for 700 takes entries of
    // 700 and of 0, not of 701.
    return wanted == 0 || stored == 0 || wanted == stored;
}
} // namespace

void CIndexed::SendKeywordResults(CKademliaUDPListener& listener, const CKadUInt128& keyID, SearchTermNode* expression,
                                  uint32_t ip, uint16_t port, bool oldClient, bool kad2, uint16_t startPosition,
                                  KadUDPKeyPair senderKey)
{
    if (!IsLoaded())
        return;
    const auto keyword = keywordMap.find(keyID);
    if (keyword == keywordMap.end())
    {
        clean();
        return;
    }

    CAnswerPackets answers(listener, kad2 ? KADEMLIA2_SEARCH_RES : KADEMLIA_SEARCH_RES, kad2 ? &kadID : nullptr, keyID,
                           ip, port, senderKey);
    // Only entries that passed the filters are counted, and the count runs on through both passes.
    // With 120 trusted matches and a start position of 150, the answer begins at the 31st of the
    // others.
    uint32_t skipped = 0;
    uint32_t taken = 0;
    bool full = false;
    // Trusted entries first: a node that floods one keyword with fakes from one subnet cannot push them out.
    for (const bool trustedPass : {true, false})
    {
        for (auto& [fileID, file] : keyword->second.sourceMap)
        {
            for (const std::unique_ptr<CEntry>& stored : file.entryList)
            {
                auto& entry = static_cast<CKeyEntry&>(*stored);
                // A trust of exactly 1.0 belongs to the first pass, 0.99 to the second. This test
                // comes before the costlier expression match.
                if ((entry.GetTrustValue() >= 1.0f) != trustedPass)
                    continue;
                // Older clients cannot read sizes above the old large-file limit.
                if (oldClient && entry.size > OLD_MAX_FILE_SIZE)
                    continue;
                if (expression && !entry.MatchSearchTerms(*expression))
                    continue;
                if (skipped < startPosition)
                {
                    ++skipped;
                    continue;
                }
                if (taken >= MAX_SEARCH_RESULTS)
                {
                    // A break leaves one loop only, so the flag carries the stop out through the
                    // file and pass loops.
                    full = true;
                    break;
                }
                ++taken;
                // A file with entries of several sizes gives several results with the same fileID.
                // The lambda may hold entry by reference because Add runs it before returning.
                answers.Add(fileID,
                            [&entry, kad2](CDataIO& out)
                            {
                                if (kad2)
                                    entry.WriteKeywordResultTags(out);
                                else
                                    entry.WriteTagListWithPublishInfo(out, 0);
                            });
            }
            if (full)
                break;
        }
        if (full)
            break;
    }
    answers.Finish();
    clean();
}

void CIndexed::SendSourceResults(CKademliaUDPListener& listener, const CKadUInt128& fileID, uint32_t ip, uint16_t port,
                                 bool kad2, uint16_t startPosition, uint64_t fileSize, KadUDPKeyPair senderKey)
{
    if (!IsLoaded())
        return;
    const auto file = sourceMap.find(fileID);
    if (file == sourceMap.end())
    {
        clean();
        return;
    }

    CAnswerPackets answers(listener, kad2 ? KADEMLIA2_SEARCH_RES : KADEMLIA_SEARCH_RES, kad2 ? &kadID : nullptr, fileID,
                           ip, port, senderKey);
    uint32_t skipped = 0;
    uint32_t taken = 0;
    for (const Source& source : file->second.sourceList)
    {
        if (source.entryList.empty())
            continue;
        // One result for each publishing node, from its newest entry; the check above makes front
        // valid.
        const CEntry& newest = *source.entryList.front();
        if (!SizeFits(fileSize, newest.size))
            continue;
        if (skipped < startPosition)
        {
            ++skipped;
            continue;
        }
        if (taken >= MAX_SEARCH_RESULTS)
            break;
        // Counted before Add, so a result that Add leaves out still uses up a place.
        ++taken;
        answers.Add(source.sourceID, [&newest](CDataIO& out) { newest.WriteTagListWithPublishInfo(out, 0); });
    }
    answers.Finish();
    clean();
}

void CIndexed::SendValidNoteResult(CKademliaUDPListener& listener, const CKadUInt128& fileID, uint32_t ip,
                                   uint16_t port, bool kad2, uint64_t fileSize, KadUDPKeyPair senderKey)
{
    // Whatever is thrown ends in a log line; datagrams flushed before that have already been
    // handed to the listener.
    try
    {
        if (!IsLoaded())
            return;
        const auto file = notesMap.find(fileID);
        if (file == notesMap.end())
            return;

        CAnswerPackets answers(listener, kad2 ? KADEMLIA2_SEARCH_RES : KADEMLIA_SEARCH_NOTES_RES,
                               kad2 ? &kadID : nullptr, fileID, ip, port, senderKey);
        uint32_t taken = 0;
        for (const Source& note : file->second.sourceList)
        {
            if (note.entryList.empty())
                continue;
            const CEntry& newest = *note.entryList.front();
            if (!SizeFits(fileSize, newest.size))
                continue;
            if (taken >= MAX_NOTE_RESULTS)
                break;
            ++taken;
            answers.Add(note.sourceID, [&newest](CDataIO& out) { newest.WriteTagListWithPublishInfo(out, 0); });
        }
        answers.Finish();
    }
    catch (...)
    {
        WriteDebugLogError("Exception in CIndexed::SendValidNoteResult");
    }
}
} // namespace Kademlia
