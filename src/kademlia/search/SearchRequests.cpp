/*
 * Sends the one request a search has for a contact and turns the tag lists that come back into
 * results for the client. StorePacket picks the request by search type and contact version, and
 * reads the shared file, download or source state afresh for each contact. When that data is gone
 * or the search has had enough answers, it calls PrepareToStop and sends nothing. ProcessResult
 * hands file, keyword and note answers to their handlers, which check them before passing them to
 * the client services. Both directions share target, searchTermData and the answers counter, which
 * sets when the store searches end.
 */
#include "kademlia/search/Search.h"

#include "core/crypto/HashCoding.h"
#include "core/log/Log.h"
#include "core/settings/CommentFilter.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/net/SearchTermNode.h"
#include "kademlia/node/KadClientSearcher.h"
#include "kademlia/node/KadClientServices.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNodeContext.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/node/KadUDPFirewallTester.h"
#include "kademlia/routing/Contact.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Entry.h"
#include "kademlia/store/Indexed.h"
#include "kademlia/store/KeyEntry.h"
#include "kademlia/utils/ByteIO.h"
#include "kademlia/utils/IOException.h"
#include "kademlia/utils/KadLowerCase.h"
#include "kademlia/utils/KadTagBsob.h"
#include "kademlia/utils/KadTagInt.h"
#include "kademlia/utils/KadTagNames.h"
#include "kademlia/utils/KadTagStr.h"

#include <QtEndian>

#include <vector>

namespace Kademlia
{
namespace
{
// Nodes whose distance to the target has a larger top word are too far to hold what we look for.
constexpr uint32_t MAX_REQUEST_DISTANCE = 0x1000000;
// Tested with a plain greater-than, so a search still sends at 10 answers and stops from 11 on.
constexpr uint32_t MAX_STORE_ANSWERS = 10;
constexpr uint32_t MAX_FINDSOURCE_ANSWERS = 20;
// With KEYWORD_FILES_PER_PACKET this makes at most three full packets for each contact: 50 + 50 +
// 50 files.
constexpr uint32_t MAX_KEYWORD_FILES_PER_CONTACT = 150;
constexpr uint32_t KEYWORD_FILES_PER_PACKET = 50;
// Must hold a whole packet of 50 files: after the 18 bytes of target and count, about 1023 bytes
// are left for each file's ID and tags.
constexpr uint32_t KEYWORD_PUBLISH_BUFFER = 51200;
constexpr uint32_t NOTE_PUBLISH_BUFFER = 2048;
// For the requests of fixed length. The longest of them has two 16-byte IDs and a port, 34 bytes;
// keyword requests vary with their expression and get their own buffer.
constexpr uint32_t SEARCH_REQUEST_BUFFER = 1024;
// Set in the 16-bit field after the target when a search expression follows it.
constexpr uint16_t START_WITH_EXPRESSION = 0x8000;
// Availabilities from here on are bogus.
constexpr uint64_t MAX_AVAILABILITY = 65500;
constexpr int MAX_NOTE_COMMENT = 128;
// Versions: the second-generation searches, sizes in note publishes and the first generation of publishes.
constexpr uint8_t VERSION_SEARCH2 = 3;
constexpr uint8_t VERSION_PUBLISH2 = 2;
// Source types of a source publish.
constexpr uint8_t SOURCE_OPEN = 1;
constexpr uint8_t SOURCE_BUDDY = 3;
constexpr uint8_t SOURCE_OPEN_LARGE = 4;
constexpr uint8_t SOURCE_BUDDY_LARGE = 5;
constexpr uint8_t SOURCE_DIRECT_CALLBACK = 6;

inline constexpr char TAG_SOURCES[] = "\x15";
inline constexpr char TAG_DESCRIPTION[] = "\x0B";
inline constexpr char TAG_FILERATING[] = "\xF7";
inline constexpr char TAG_BUDDYHASH[] = "\xF8";
inline constexpr char TAG_SERVERPORT[] = "\xFA";
inline constexpr char TAG_SERVERIP[] = "\xFB";
inline constexpr char TAG_ENCRYPTION[] = "\xF3";
// The media tags a keyword publish carries and a keyword answer gives back, in their order.
inline constexpr char TAG_MEDIA_ARTIST[] = "\xD0";
inline constexpr char TAG_MEDIA_ALBUM[] = "\xD1";
inline constexpr char TAG_MEDIA_TITLE[] = "\xD2";
inline constexpr char TAG_MEDIA_LENGTH[] = "\xD3";
inline constexpr char TAG_MEDIA_BITRATE[] = "\xD4";
inline constexpr char TAG_MEDIA_CODEC[] = "\xD5";

bool IsLargeFile(uint64_t size)
{
    return size > CIndexed::OLD_MAX_FILE_SIZE;
}

bool Named(const CKadTag& tag, const char* name)
{
    return tag.CompareName(name) == 0;
}

// The size tag of a keyword publish: large files as the 8-byte form, which first-generation readers skip.
std::unique_ptr<CKadTag> SizeTag(uint64_t size)
{
    // The limit itself still counts as small, so a file of exactly OLD_MAX_FILE_SIZE bytes goes
    // out as a plain integer tag.
    if (!IsLargeFile(size))
        return std::make_unique<CKadTagUInt>(TAG_FILESIZE, size);
    uint8_t bytes[8];
    // The byte order is fixed here and undone in ReadSize, so the blob reads the same on any host.
    qToLittleEndian(size, bytes);
    return std::make_unique<CKadTagBsob>(TAG_FILESIZE, bytes, uint8_t(sizeof bytes));
}

// A size as either form.
uint64_t ReadSize(const CKadTag& tag)
{
    // Only a blob of exactly 8 bytes is taken as a large size; anything else is read through
    // GetInt.
    if (tag.type == TagTypeBsob && tag.GetBsobSize() == 8)
        return qFromLittleEndian<uint64_t>(tag.GetBsob());
    return tag.GetInt();
}

// The name's words as the media tags are held against them: split at the separators, empty pieces left out.
QStringList NameWords(const QString& text)
{
    QStringList words;
    QString word;
    for (const QChar c : text)
    {
        if (CSearchManager::IsKeywordSeparator(c))
        {
            // Two separators in a row, or one at the start, leave word empty here, and no empty
            // piece may get into the list.
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        }
        else
            word.append(c);
    }
    // The last word has no separator after it, so the loop has not added it yet.
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// An artist, album or title made only of the name's words tells nothing new.
bool AllWordsInName(const QString& value, const QStringList& nameWords)
{
    // Order, repeats and case do not matter. A value without any words, such as one made of
    // separators alone, also gives true and is therefore left out by the caller.
    for (const QString& word : NameWords(value))
        if (!nameWords.contains(word, Qt::CaseInsensitive))
            return false;
    return true;
}
} // namespace

// Builds the whole tag list for one file of a keyword publish and writes it at the current
// position of out, right after the file ID that StorePacket wrote. Exceptions end here in the log
// and do not reach the packet loop.
void CSearch::PreparePacketForTags(CDataIO& out, const IKadClientServices::SSharedFile& file)
{
    try
    {
        TagList tags;
        tags.push_back(std::make_unique<CKadTagStr>(TAG_FILENAME, file.name));
        tags.push_back(SizeTag(file.size));
        tags.push_back(std::make_unique<CKadTagUInt>(TAG_SOURCES, file.completeSources));
        if (!file.fileType.isEmpty())
            tags.push_back(std::make_unique<CKadTagStr>(TAG_FILETYPE, file.fileType));
        const QStringList nameWords = NameWords(file.name);
        // The outer loop runs over the names and not over the file's tags, so the media tags go
        // out in this order however metaTags is sorted, and at most one of each name.
        for (const char* name :
             {TAG_MEDIA_ARTIST, TAG_MEDIA_ALBUM, TAG_MEDIA_TITLE, TAG_MEDIA_LENGTH, TAG_MEDIA_BITRATE, TAG_MEDIA_CODEC})
        {
            // This compares addresses, not text. It works because name is taken from the very
            // constants it is compared with; a name from elsewhere would need Named.
            const bool numeric = name == TAG_MEDIA_LENGTH || name == TAG_MEDIA_BITRATE;
            for (const std::unique_ptr<CKadTag>& tag : file.metaTags)
            {
                // A tag of the right name but the wrong type is passed over, and a later one of
                // the same name may still be used.
                if (!Named(*tag, name) || tag->IsInt() != numeric || (!numeric && tag->type != TagTypeString))
                    continue;
                // A zero or empty value ends the search for this name, unlike a wrong type.
                if (numeric ? tag->GetInt() == 0 : tag->GetStr().isEmpty())
                    break;
                // Only artist, album and title are held against the file name. The codec is text
                // too, but goes out even when the name contains it.
                if (name != TAG_MEDIA_CODEC && !numeric && AllWordsInName(tag->GetStr(), nameWords))
                    break;
                // The file keeps its own tags; the list being built needs copies it can own.
                tags.push_back(tag->Copy());
                break;
            }
        }
        out.WriteTagList(tags);
    }
    catch (const CIOException& error)
    {
        WriteDebugLogError("Exception in CSearch::PreparePacketForTags (IO error(%i))", error.cause);
    }
    catch (...)
    {
        WriteDebugLogError("Exception in CSearch::PreparePacketForTags");
    }
}

// Called with a contact and its distance to the target; sends at most one kind of request, in the
// form the contact's version understands. Each case checks its own preconditions first, so a
// return after PrepareToStop leaves requestsSent as it was.
void CSearch::StorePacket(CContact& contact, const CKadUInt128& distance)
{
    // Zero stands for no distance yet. The record is updated before the filter below, so contacts
    // that are then skipped count for it too.
    if (closestDistanceFound == 0u || distance < closestDistanceFound)
        closestDistanceFound = distance;
    const IKadNodeContext& context = engine.GetContext();
    // Applies only while bad IPs are filtered. A top word of exactly 0x1000000 still passes; any
    // smaller one means that the contact's ID and the target agree in their first 8 bits.
    if (context.GetFilterBadIPs() && distance.GetChunk(0) > MAX_REQUEST_DISTANCE)
        return;

    CKademliaUDPListener& listener = *engine.GetUDPListener();
    IKadClientServices& services = context.GetClientServices();
    const uint8_t version = contact.GetVersion();
    const bool obfuscate = version >= VERSION_OBFUSCATION;
    const KadUDPKeyPair key = obfuscate ? contact.GetUDPKey() : KadUDPKeyPair{};
    const CKadUInt128* keyID = obfuscate ? &contact.GetClientID() : nullptr;
    // Sends what has been written to out so far. The buffer passed must be the one that out writes
    // into, as only the length is taken from out.
    const auto send = [&](const CByteIO& out, const uint8_t* buffer, uint8_t opcode, bool withKey)
    {
        listener.SendPayload(buffer, out.GetUsed(), opcode, contact.GetIPAddress(), contact.GetUDPPort(),
                             withKey ? key : KadUDPKeyPair{}, withKey ? keyID : nullptr);
    };
    uint8_t buffer[SEARCH_REQUEST_BUFFER];

    switch (type)
    {
    case FILE:
    {
        CByteIO out(buffer, sizeof buffer);
        out.WriteUInt128(target);
        // The older form is the target and a byte 1, 17 bytes in all. The newer one is the target,
        // a zero 16-bit field and the file size, 26 bytes.
        if (version < VERSION_SEARCH2)
        {
            out.WriteUInt8(1);
            WriteDebugLog("Kad: KADEMLIA_SEARCH_REQ(File) to %s", contact.GetClientIDString());
            send(out, buffer, KADEMLIA_SEARCH_REQ, false);
        }
        else
        {
            uint64_t size = 0;
            // The newer request must state the size, which only the running download knows.
            // Without that download there is nothing left to find sources for, so the search ends.
            if (!services.GetDownloadSize(target, size))
            {
                PrepareToStop();
                return;
            }
            out.WriteUInt16(0);
            out.WriteUInt64(size);
            WriteDebugLog("Kad: KADEMLIA2_SEARCH_SOURCE_REQ to %s", contact.GetClientIDString());
            send(out, buffer, KADEMLIA2_SEARCH_SOURCE_REQ, true);
        }
        ++requestsSent;
        break;
    }
    case KEYWORD:
    {
        // Room for the target, the longest header and the expression. For a 40-byte expression
        // that is 59 bytes, of which the newer form uses 58 and the older one 57; send goes by the
        // bytes written, so the spare ones stay behind.
        std::vector<uint8_t> payload(16 + 3 + searchTermData.size());
        CByteIO out(payload.data(), uint32_t(payload.size()));
        out.WriteUInt128(target);
        const bool terms = !searchTermData.empty();
        if (version < VERSION_SEARCH2)
        {
            // Here a byte 2 announces the expression; without one, two zero bytes follow the
            // target.
            if (terms)
            {
                out.WriteUInt8(2);
                out.WriteArray(searchTermData.data(), uint32_t(searchTermData.size()));
            }
            else
                out.WriteUInt16(0);
            WriteDebugLog("Kad: KADEMLIA_SEARCH_REQ(KEYWORD) to %s", contact.GetClientIDString());
            send(out, payload.data(), KADEMLIA_SEARCH_REQ, false);
        }
        else
        {
            // The newer form has this field in both cases, and its top bit tells whether an
            // expression comes next.
            out.WriteUInt16(terms ? START_WITH_EXPRESSION : 0);
            if (terms)
                out.WriteArray(searchTermData.data(), uint32_t(searchTermData.size()));
            WriteDebugLog("Kad: KADEMLIA2_SEARCH_KEY_REQ to %s", contact.GetClientIDString());
            send(out, payload.data(), KADEMLIA2_SEARCH_KEY_REQ, true);
        }
        ++requestsSent;
        break;
    }
    case NOTES:
    {
        CByteIO out(buffer, sizeof buffer);
        out.WriteUInt128(target);
        if (version < VERSION_SEARCH2)
        {
            // Older contacts get our own ID after the target, newer ones the file size, so only
            // the newer form needs the file to be shared still.
            out.WriteUInt128(engine.GetPrefs()->GetKadID());
            send(out, buffer, KADEMLIA_SEARCH_NOTES_REQ, false);
        }
        else
        {
            IKadClientServices::SSharedFile file;
            if (!services.GetSharedFile(target, file))
            {
                PrepareToStop();
                return;
            }
            out.WriteUInt64(file.size);
            send(out, buffer, KADEMLIA2_SEARCH_NOTES_REQ, true);
        }
        ++requestsSent;
        break;
    }
    case STOREFILE:
    {
        IKadClientServices::SSharedFile file;
        // The answer limit is tested first, so a finished search does not look the file up again.
        if (answers > MAX_STORE_ANSWERS || !services.GetSharedFile(target, file))
        {
            PrepareToStop();
            return;
        }
        // Taken again for each contact, so the name shown follows a rename of the shared file.
        guiName = file.name;
        TagList tags;
        // False means that we are firewalled and have neither a direct callback nor a buddy to
        // offer. Others could not reach us then, so publishing ourselves as a source would be of
        // no use.
        if (!SourceTags(file, version, tags))
        {
            PrepareToStop();
            return;
        }
        listener.SendSourcePublish(contact, target, context.GetClientHash(), tags);
        ++requestsSent;
        break;
    }
    case STOREKEYWORD:
    {
        // An empty list would leave nothing to publish under this keyword.
        if (answers > MAX_STORE_ANSWERS || fileIDs.empty())
        {
            PrepareToStop();
            return;
        }
        std::vector<uint8_t> payload(KEYWORD_PUBLISH_BUFFER);
        uint32_t remaining = MAX_KEYWORD_FILES_PER_CONTACT;
        auto fileID = fileIDs.begin();
        // Each pass fills one packet. The iterator and remaining carry over between passes, so 180
        // shared files give three packets of 50, and the last 30 are not sent to this contact.
        while (remaining > 0 && fileID != fileIDs.end())
        {
            CByteIO out(payload.data(), uint32_t(payload.size()));
            out.WriteUInt128(target);
            // Holds the place of the file count, which is known only after the files have been
            // written.
            out.WriteUInt16(0);
            uint16_t count = 0;
            for (; fileID != fileIDs.end() && count < KEYWORD_FILES_PER_PACKET && remaining > 0; ++fileID)
            {
                IKadClientServices::SSharedFile file;
                // Files no longer shared are skipped and use up neither the packet's count nor the
                // contact's quota.
                if (!services.GetSharedFile(*fileID, file))
                    continue;
                out.WriteUInt128(*fileID);
                PreparePacketForTags(out, file);
                ++count;
                --remaining;
            }
            // Happens when none of the IDs left is shared any more; a packet without files is not
            // sent.
            if (count == 0)
                break;
            const uint32_t used = out.GetUsed();
            // Offset 16 is just behind the target, where the placeholder is. The position goes
            // back to the end afterwards, before send asks for the length.
            out.Seek(16);
            out.WriteUInt16(count);
            out.Seek(used);
            send(out, payload.data(), version < VERSION_PUBLISH2 ? KADEMLIA_PUBLISH_REQ : KADEMLIA2_PUBLISH_KEY_REQ,
                 version >= VERSION_PUBLISH2);
        }
        // Counted once for the contact, however many packets it was sent.
        ++requestsSent;
        break;
    }
    case STORENOTES:
    {
        IKadClientServices::SSharedFile file;
        if (!services.GetSharedFile(target, file))
        {
            PrepareToStop();
            return;
        }
        uint8_t note[NOTE_PUBLISH_BUFFER];
        CByteIO out(note, sizeof note);
        out.WriteUInt128(target);
        out.WriteUInt128(engine.GetPrefs()->GetKadID());
        TagList tags;
        tags.push_back(std::make_unique<CKadTagStr>(TAG_FILENAME, file.name));
        // A rating of 0 and an empty comment mean not given, so they get no tag.
        if (file.rating != 0)
            tags.push_back(std::make_unique<CKadTagUInt>(TAG_FILERATING, file.rating));
        if (!file.comment.isEmpty())
            tags.push_back(std::make_unique<CKadTagStr>(TAG_DESCRIPTION, file.comment));
        // Only contacts from this version on are sent the size with a note.
        if (version >= VERSION_PUBLISH2)
            tags.push_back(std::make_unique<CKadTagUInt>(TAG_FILESIZE, file.size));
        out.WriteTagList(tags);
        // Unlike the file and keyword requests, the older form of this one is sent with the key as
        // well.
        send(out, note, version < VERSION_PUBLISH2 ? KADEMLIA_PUBLISH_NOTES_REQ : KADEMLIA2_PUBLISH_NOTES_REQ, true);
        ++requestsSent;
        break;
    }
    case FINDBUDDY:
    {
        // In this case and the next, answers is raised for each request sent and not for each
        // reply, so the limit bounds how many contacts are asked; requestsSent stays untouched.
        if (answers > MAX_STORE_ANSWERS)
        {
            PrepareToStop();
            return;
        }
        CByteIO out(buffer, sizeof buffer);
        out.WriteUInt128(target);
        out.WriteUInt128(context.GetClientHash());
        out.WriteUInt16(context.GetClientTCPPort());
        send(out, buffer, KADEMLIA_FINDBUDDY_REQ, true);
        ++answers;
        break;
    }
    case FINDSOURCE:
    {
        if (answers > MAX_FINDSOURCE_ANSWERS)
        {
            PrepareToStop();
            return;
        }
        // The request has room for one file ID, and front() on an empty list would be undefined.
        // What is thrown is a QString, so a handler for std::exception does not catch it.
        if (fileIDs.size() != 1)
            throw QStringLiteral("Kademlia.CSearch.ProcessResponse: m_listFileIDs.size() != 1");
        CByteIO out(buffer, sizeof buffer);
        out.WriteUInt128(target);
        out.WriteUInt128(fileIDs.front());
        out.WriteUInt16(context.GetClientTCPPort());
        send(out, buffer, KADEMLIA_CALLBACK_REQ, true);
        ++answers;
        break;
    }
    case NODESPECIAL:
        // Sends nothing. The search looks for one node, and distance 0 means that this contact's
        // ID is the target itself.
        if (distance == 0u)
        {
            if (CKadClientSearcher* waiting = requester)
            {
                // Cleared before the call, so the requester is told once only, even if the call
                // leads back into this search.
                requester = nullptr;
                // The contact's address is a number with the first octet on top; the conversion
                // puts the octets in memory in network order.
                waiting->KadSearchIPByNodeIDResult(CKadClientSearcher::FOUND, qToBigEndian(contact.GetIPAddress()),
                                                   contact.GetTCPPort());
            }
            PrepareToStop();
        }
        break;
    default:
        break;
    }
}

// Fills tags with how others can reach us as a source of the file. There are three ways, tried in
// this order: direct callback, buddy, open. Returns false with tags untouched when we are
// firewalled and neither of the first two is possible.
bool CSearch::SourceTags(const IKadClientServices::SSharedFile& file, uint8_t version, TagList& tags) const
{
    const IKadClientServices::SSourceState state = engine.GetContext().GetClientServices().GetSourceState();
    CKadUDPFirewallTester& tester = engine.GetUDPFirewallTester();
    const bool large = IsLargeFile(file.size);
    const CKadPrefs& prefs = *engine.GetPrefs();
    // The part that all three ways share. It runs after the tags of the chosen way, so the source
    // type comes first in the list.
    const auto ports = [&]
    {
        tags.push_back(std::make_unique<CKadTagUInt>(TAG_SOURCEPORT, state.tcpPort));
        // Left out when the external port is in use, so a receiver finds no UDP port tag in that
        // case.
        if (!prefs.GetUseExternKadPort())
            tags.push_back(std::make_unique<CKadTagUInt>(TAG_SOURCEUPORT, prefs.GetInternKadPort()));
        if (version >= VERSION_PUBLISH2)
            tags.push_back(std::make_unique<CKadTagUInt>(TAG_FILESIZE, file.size));
    };
    // Needs a UDP test that is verified and not firewalled, not merely the absence of a bad
    // result. It comes before the buddy branch, so a node that has both publishes the direct
    // callback, which has one type for all file sizes.
    if (state.firewalled && engine.IsRunning() && !tester.IsUDPFirewalled(false) && tester.IsVerified())
    {
        tags.push_back(std::make_unique<CKadTagUInt>(TAG_SOURCETYPE, SOURCE_DIRECT_CALLBACK));
        ports();
    }
    else if (state.firewalled)
    {
        if (!state.hasBuddy)
            return false;
        // Type 5 for files above the old size limit, otherwise 3; the open case below likewise
        // chooses between 4 and 1.
        tags.push_back(std::make_unique<CKadTagUInt8>(TAG_SOURCETYPE, large ? SOURCE_BUDDY_LARGE : SOURCE_BUDDY));
        tags.push_back(std::make_unique<CKadTagUInt>(TAG_SERVERIP, state.buddyIP));
        tags.push_back(std::make_unique<CKadTagUInt>(TAG_SERVERPORT, state.buddyPort));
        // Our buddy knows us by our ID with every bit inverted.
        CKadUInt128 buddyID(true);
        buddyID.Xor(prefs.GetKadID());
        uint8_t wire[16];
        // The ID is put into its 16 wire bytes first and then written as 32 hex digits, the form
        // that ProcessResultFile decodes.
        CByteIO out(wire, sizeof wire);
        out.WriteUInt128(buddyID);
        tags.push_back(std::make_unique<CKadTagStr>(TAG_BUDDYHASH, HashToHexString(wire)));
        ports();
    }
    else
    {
        tags.push_back(std::make_unique<CKadTagUInt>(TAG_SOURCETYPE, large ? SOURCE_OPEN_LARGE : SOURCE_OPEN));
        ports();
    }
    tags.push_back(std::make_unique<CKadTagUInt8>(TAG_ENCRYPTION, state.connectOptions));
    return true;
}

// Entry point for one answer. Types without a case here ignore it.
void CSearch::ProcessResult(const CKadUInt128& answer, TagList& info)
{
    switch (type)
    {
    case FILE:
        ProcessResultFile(answer, info);
        break;
    case KEYWORD:
        ProcessResultKeyword(answer, info);
        break;
    case NOTES:
        ProcessResultNotes(answer, info);
        break;
    default:
        break;
    }
    // The caller's list is emptied whatever the type, so a handler must copy each tag it wants to
    // keep.
    info.clear();
    ShowProgress();
}

void CSearch::ProcessResultFile(const CKadUInt128& answer, const TagList& info)
{
    // These defaults stay for tags that the answer lacks, so zero tells the client services that a
    // value was not given. If a tag comes twice, the later one wins.
    uint8_t sourceType = 0;
    uint32_t ip = 0;
    uint16_t tcpPort = 0;
    uint16_t udpPort = 0;
    uint32_t buddyIP = 0;
    uint16_t buddyPort = 0;
    uint8_t buddyID[16] = {};
    uint8_t options = 0;
    for (const std::unique_ptr<CKadTag>& tag : info)
    {
        if (Named(*tag, TAG_SOURCETYPE))
            sourceType = uint8_t(tag->GetInt());
        else if (Named(*tag, TAG_SOURCEIP))
            ip = uint32_t(tag->GetInt());
        else if (Named(*tag, TAG_SOURCEPORT))
            tcpPort = uint16_t(tag->GetInt());
        else if (Named(*tag, TAG_SOURCEUPORT))
            udpPort = uint16_t(tag->GetInt());
        else if (Named(*tag, TAG_SERVERIP))
            buddyIP = uint32_t(tag->GetInt());
        else if (Named(*tag, TAG_SERVERPORT))
            buddyPort = uint16_t(tag->GetInt());
        else if (Named(*tag, TAG_BUDDYHASH))
        {
            // Clears all 16 bytes, so nothing that a failed decode may have left there is passed
            // on.
            if (tag->type != TagTypeString || !DecodeHashFromHex(tag->GetStr(), buddyID))
                std::fill(std::begin(buddyID), std::end(buddyID), uint8_t(0));
        }
        else if (Named(*tag, TAG_ENCRYPTION))
            options = uint8_t(tag->GetInt());
    }
    // An answer without a type tag still has 0 here. It is dropped like any unknown type and does
    // not count as an answer.
    switch (sourceType)
    {
    case SOURCE_OPEN:
    case SOURCE_BUDDY:
    case SOURCE_OPEN_LARGE:
    case SOURCE_BUDDY_LARGE:
    case SOURCE_DIRECT_CALLBACK:
        ++answers;
        engine.GetContext().GetClientServices().SourceResult(searchID, answer, sourceType, ip, tcpPort, udpPort,
                                                             buddyIP, buddyPort, buddyID, options);
        break;
    default:
        break;
    }
}

// Takes one found file in stages: read the tags, require name and size, require each searched word
// in the name, test the search expression, then report. An answer that fails a stage is dropped
// without a message.
void CSearch::ProcessResultKeyword(const CKadUInt128& answer, const TagList& info)
{
    QString name;
    uint64_t size = 0;
    QString fileType;
    uint32_t publishInfo = 0;
    std::vector<CTag> tags;
    const auto text = [&](uint8_t id, const CKadTag& tag) { tags.push_back(CTag::CTagString(id, tag.GetStr())); };
    const auto number = [&](uint8_t id, uint64_t value) { tags.push_back(CTag::CTagIntById(id, uint32_t(value))); };
    for (const std::unique_ptr<CKadTag>& tag : info)
    {
        // Tags with longer names are not reported to the client, but the expression check further
        // down still sees them.
        if (tag->name.size() != 1)
            continue;
        const uint8_t id = uint8_t(tag->name.at(0));
        switch (id)
        {
        case 0x01:
            name = tag->GetStr();
            break;
        case 0x02:
            size = ReadSize(*tag);
            break;
        case 0x03:
            fileType = tag->GetStr();
            break;
        case 0x04:
        case 0xD0:
        case 0xD1:
        case 0xD2:
        case 0xD5:
            // A text tag sent with another type is left out, and the rest of the answer is still
            // used.
            if (tag->type == TagTypeString)
                text(id, *tag);
            break;
        case 0xD3:
        case 0xD4:
            if (tag->IsInt())
                number(id, tag->GetInt());
            break;
        case 0x15:
            // 65500 is kept as it is, while 65501 is reported as 0.
            number(id, tag->GetInt() > MAX_AVAILABILITY ? 0 : tag->GetInt());
            break;
        case 0x33:
            publishInfo = uint32_t(tag->GetInt());
            break;
        default:
            break;
        }
    }
    // Neither a missing name nor a zero size can be shown or downloaded, so such an answer does
    // not count.
    if (name.isEmpty() || size == 0)
        return;
    // Every word looked for must be one of the name's words: nodes may answer with anything.
    QStringList nameWords;
    CSearchManager::GetWords(name, nameWords);
    for (const QString& word : words)
    {
        bool found = false;
        for (const QString& nameWord : nameWords)
            found = found || KadTagStrCompareNoCase(nameWord, word) == 0;
        if (!found)
            return;
    }
    // The expression is parsed with the first answer that gets this far, and the tree is kept for
    // the later ones. If parsing ends in CIOException, searchTerms stays null and the answer goes
    // on without the expression check.
    if (!searchTerms && !searchTermData.empty())
    {
        CByteIO in(searchTermData.data(), uint32_t(searchTermData.size()));
        try
        {
            searchTerms = CreateSearchExpressionTree(in, 0);
        }
        catch (const CIOException&)
        {
        }
    }
    // Counted before the expression is tested, so answers that fail it still bring the search
    // nearer to its limit.
    ++answers;
    // The answer must also hold what the expression asks for, as the storing node should have checked.
    if (searchTerms)
    {
        // A temporary entry lets the answer be matched by the same code as stored entries. Name
        // and size are set as fields, so their tags are left out of the copy.
        CKeyEntry entry;
        entry.SetFileName(name);
        entry.size = size;
        for (const std::unique_ptr<CKadTag>& tag : info)
            if (!Named(*tag, TAG_FILENAME) && !Named(*tag, TAG_FILESIZE))
                entry.AddTag(tag->Copy());
        if (!entry.MatchSearchTerms(*searchTerms))
            return;
    }
    // Sorts the collected tags into a fixed order whatever order the node sent: 0x15 before 0xD0
    // comes out as 0xD0, 0x15. An ID collected in the switch above but missing from this list
    // would be lost.
    std::vector<CTag> ordered;
    for (uint8_t id : {0x04, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0x15})
        for (const CTag& tag : tags)
            if (tag.GetNameID() == id)
                ordered.push_back(tag);
    engine.GetContext().GetClientServices().KeywordResult(searchID, answer, name, size, fileType, publishInfo, ordered);
}

// Builds a note entry from the answer and offers it to the client services, unless its file name
// or description hits the comment filter.
void CSearch::ProcessResultNotes(const CKadUInt128& answer, const TagList& info)
{
    IKadClientServices& services = engine.GetContext().GetClientServices();
    auto entry = std::make_unique<CEntry>();
    entry->keyID = target;
    entry->sourceID = answer;
    const QStringList filter = services.GetCommentFilterWords();
    bool filtered = false;
    // Once a text has hit the filter, filtered stays true and later texts are not tested.
    const auto check = [&](const QString& value) { filtered = filtered || HitsCommentFilter(value, filter); };
    for (const std::unique_ptr<CKadTag>& tag : info)
    {
        if (Named(*tag, TAG_SOURCEIP))
            entry->ip = uint32_t(tag->GetInt());
        else if (Named(*tag, TAG_SOURCEPORT))
            entry->tcpPort = uint16_t(tag->GetInt());
        else if (Named(*tag, TAG_FILENAME))
        {
            check(tag->GetStr());
            entry->SetFileName(tag->GetStr());
        }
        else if (Named(*tag, TAG_DESCRIPTION))
        {
            // The full description is tested before it is cut to 128 characters, so a filtered
            // word behind the cut still counts.
            check(tag->GetStr());
            entry->AddTag(std::make_unique<CKadTagStr>(TAG_DESCRIPTION, tag->GetStr().left(MAX_NOTE_COMMENT)));
        }
        else if (Named(*tag, TAG_FILERATING))
            entry->AddTag(tag->Copy());
    }
    // One hit drops the whole note, and it does not count as an answer.
    if (filtered)
        return;
    bool resultsTook = false;
    // The entry is handed over by reference, so it must not be used after this call. Either the
    // return value or resultsTook is enough to count the note.
    if (services.NoteResult(target, entry, resultsTook) || resultsTook)
        ++answers;
}
} // namespace Kademlia
