#include "core/io/OpcodeNames.h"

#include "core/io/Opcodes.h"
#include "core/text/Printf.h"

#include <array>

namespace
{
struct OpcodeName
{
    uint8_t opcode;
    const char* name;
};

constexpr OpcodeName ED2K_NAMES[] = {
    {OP_HELLO, "OP_HELLO"},
    {OP_SENDINGPART, "OP_SENDINGPART"},
    {OP_REQUESTPARTS, "OP_REQUESTPARTS"},
    {OP_FILEREQANSNOFIL, "OP_FILEREQANSNOFIL"},
    {OP_END_OF_DOWNLOAD, "OP_END_OF_DOWNLOAD"},
    {OP_ASKSHAREDFILES, "OP_ASKSHAREDFILES"},
    {OP_ASKSHAREDFILESANSWER, "OP_ASKSHAREDFILESANSWER"},
    {OP_HELLOANSWER, "OP_HELLOANSWER"},
    {OP_CHANGE_CLIENT_ID, "OP_CHANGE_CLIENT_ID"},
    {OP_MESSAGE, "OP_MESSAGE"},
    {OP_SETREQFILEID, "OP_SETREQFILEID"},
    {OP_FILESTATUS, "OP_FILESTATUS"},
    {OP_HASHSETREQUEST, "OP_HASHSETREQUEST"},
    {OP_HASHSETANSWER, "OP_HASHSETANSWER"},
    {OP_STARTUPLOADREQ, "OP_STARTUPLOADREQ"},
    {OP_ACCEPTUPLOADREQ, "OP_ACCEPTUPLOADREQ"},
    {OP_CANCELTRANSFER, "OP_CANCELTRANSFER"},
    {OP_OUTOFPARTREQS, "OP_OUTOFPARTREQS"},
    {OP_REQUESTFILENAME, "OP_REQUESTFILENAME"},
    {OP_REQFILENAMEANSWER, "OP_REQFILENAMEANSWER"},
    {OP_CHANGE_SLOT, "OP_CHANGE_SLOT"},
    {OP_QUEUERANK, "OP_QUEUERANK"},
    {OP_ASKSHAREDDIRS, "OP_ASKSHAREDDIRS"},
    {OP_ASKSHAREDFILESDIR, "OP_ASKSHAREDFILESDIR"},
    {OP_ASKSHAREDDIRSANS, "OP_ASKSHAREDDIRSANS"},
    {OP_ASKSHAREDFILESDIRANS, "OP_ASKSHAREDFILESDIRANS"},
    {OP_ASKSHAREDDENIEDANS, "OP_ASKSHAREDDENIEDANS"},
};

constexpr OpcodeName EXTENDED_NAMES[] = {
    {OP_OVRIXINFO, "OP_OVRIXINFO"},
    {OP_OVRIXINFOANSWER, "OP_OVRIXINFOANSWER"},
    {OP_COMPRESSEDPART, "OP_COMPRESSEDPART"},
    {OP_QUEUERANKING, "OP_QUEUERANKING"},
    {OP_FILEDESC, "OP_FILEDESC"},
    {OP_REQUESTSOURCES, "OP_REQUESTSOURCES"},
    {OP_ANSWERSOURCES, "OP_ANSWERSOURCES"},
    {OP_REQUESTSOURCES2, "OP_REQUESTSOURCES2"},
    {OP_ANSWERSOURCES2, "OP_ANSWERSOURCES2"},
    {OP_PUBLICKEY, "OP_PUBLICKEY"},
    {OP_SIGNATURE, "OP_SIGNATURE"},
    {OP_SECIDENTSTATE, "OP_SECIDENTSTATE"},
    {OP_REQUESTPREVIEW, "OP_REQUESTPREVIEW"},
    {OP_PREVIEWANSWER, "OP_PREVIEWANSWER"},
    {OP_MULTIPACKET, "OP_MULTIPACKET"},
    {OP_MULTIPACKETANSWER, "OP_MULTIPACKETANSWER"},
    {OP_PEERCACHE_QUERY, "OP_PEERCACHE_QUERY"},
    {OP_PEERCACHE_ANSWER, "OP_PEERCACHE_ANSWER"},
    {OP_PEERCACHE_ACK, "OP_PEERCACHE_ACK"},
    {OP_PUBLICIP_REQ, "OP_PUBLICIP_REQ"},
    {OP_PUBLICIP_ANSWER, "OP_PUBLICIP_ANSWER"},
    {OP_CALLBACK, "OP_CALLBACK"},
    {OP_REASKCALLBACKTCP, "OP_REASKCALLBACKTCP"},
    {OP_AICHREQUEST, "OP_AICHREQUEST"},
    {OP_AICHANSWER, "OP_AICHANSWER"},
    {OP_AICHFILEHASHANS, "OP_AICHFILEHASHANS"},
    {OP_AICHFILEHASHREQ, "OP_AICHFILEHASHREQ"},
    {OP_BUDDYPING, "OP_BUDDYPING"},
    {OP_BUDDYPONG, "OP_BUDDYPONG"},
    {OP_COMPRESSEDPART_I64, "OP_COMPRESSEDPART_I64"},
    {OP_SENDINGPART_I64, "OP_SENDINGPART_I64"},
    {OP_REQUESTPARTS_I64, "OP_REQUESTPARTS_I64"},
    {OP_MULTIPACKET_EXT, "OP_MULTIPACKET_EXT"},
    {OP_CHATCAPTCHAREQ, "OP_CHATCAPTCHAREQ"},
    {OP_CHATCAPTCHARES, "OP_CHATCAPTCHARES"},
    {OP_FWCHECKUDPREQ, "OP_FWCHECKUDPREQ"},
    {OP_KAD_FWTCPCHECK_ACK, "OP_KAD_FWTCPCHECK_ACK"},
    {OP_PORTTEST, "OP_PORTTEST"},
};

// One lookup table of 256 entries per protocol, built once, so naming an opcode is a single index.
template <size_t N> std::array<const char*, 256> Index(const OpcodeName (&names)[N])
{
    std::array<const char*, 256> index{};
    for (const OpcodeName& entry : names)
        index[entry.opcode] = entry.name;
    return index;
}

QString Lookup(const std::array<const char*, 256>& index, uint8_t opcode)
{
    if (index[opcode] != nullptr)
        return QString::fromLatin1(index[opcode]);
    return FormatPrintf("0x%02x", unsigned(opcode));
}
} // namespace

QString GetEd2kOpcodeName(uint8_t opcode)
{
    static const auto index = Index(ED2K_NAMES);
    return Lookup(index, opcode);
}

QString GetExtendedOpcodeName(uint8_t opcode)
{
    static const auto index = Index(EXTENDED_NAMES);
    return Lookup(index, opcode);
}

QString FormatPacketDescription(uint8_t opcode, uint8_t protocol, uint32_t size)
{
    switch (protocol)
    {
    case PROT_EDONKEY:
        return FormatPrintf("protocol=eDonkey  opcode=%s  size=%u", GetEd2kOpcodeName(opcode), size);
    case PROT_PACKED:
        return FormatPrintf("protocol=Packed  opcode=%s  size=%u", GetExtendedOpcodeName(opcode), size);
    case PROT_EXTENDED:
        return FormatPrintf("protocol=Ovrix  opcode=%s  size=%u", GetExtendedOpcodeName(opcode), size);
    default:
        return FormatPrintf("protocol=0x%02x  opcode=0x%02x  size=%u", unsigned(protocol), unsigned(opcode), size);
    }
}
