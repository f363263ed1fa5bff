#include "peers/client/UpDownClient.h"

#include "core/registry/ServiceRegistry.h"
#include "core/io/Packet.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/CommentFilter.h"
#include "core/settings/PreferenceStore.h"
#include "core/stats/Statistics.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "kademlia/net/KadOpcodes.h"
#include "kademlia/net/KademliaUDPListener.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/node/KadPrefs.h"
#include "kademlia/routing/RoutingZone.h"
#include "peers/sockets/ClientReqSocket.h"
#include "platform/image/EnBitmap.h"
#include "servers/search/SearchResults.h"

#include <QBuffer>
#include <QtEndian>

#include <cstring>

namespace
{
constexpr uint32_t STRING_BAD_REQUEST_SIZE = 151;
constexpr uint32_t STRING_RATING_RECEIVED = 756;
constexpr uint32_t STRING_DESCRIPTION_RECEIVED = 757;
constexpr uint32_t STRING_PREVIEW_PENDING = 1106;
constexpr uint32_t STRING_PREVIEW_FAILED = 1107;
constexpr uint32_t MAX_DESCRIPTION_BYTES = 512;
constexpr qsizetype MAX_DESCRIPTION_CHARS = 128;
constexpr uint8_t PREVIEW_FRAMES = 4;
constexpr uint16_t PREVIEW_WIDTH = 450;

} // namespace

bool CUpDownClient::ProcessUploadPartStatus(CSafeMemFile& data, CKnownFile* file)
{
    upPartStatus.clear();
    if (extendedRequestsVersion == 0)
        return true;
    const uint16_t count = data.ReadUInt16();
    if (count == 0)
        upPartStatus.assign(file->GetED2KPartCount(), false);
    else
    {
        if (count != file->GetED2KPartCount())
            return false;
        upPartStatus.resize(count);
        for (uint16_t part = 0; part < count;)
        {
            const uint8_t bits = data.ReadUInt8();
            for (int bit = 0; bit < 8 && part < count; ++bit, ++part)
                upPartStatus[part] = (bits >> bit) & 1;
        }
    }
    if (extendedRequestsVersion > 1)
    {
        const uint16_t completeSources = data.ReadUInt16();
        if (completeSources != upCompleteSourcesCount)
        {
            upCompleteSourcesCount = completeSources;
            file->UpdatePartAvailability();
        }
    }
    return true;
}

void CUpDownClient::ProcessFileCommentPacket(const uint8_t* data, uint32_t size)
{
    if (!reqFile)
        return;
    CSafeMemFile in(data, size);
    uint8_t rating = in.ReadUInt8();
    if (thePrefs.VerboseAnd(EPref::LogRatingDescReceived) && rating != 0)
        WriteLog(FormatPrintf(LoadResourceString(STRING_RATING_RECEIVED), reqFile->GetFileName(), unsigned(rating)));
    const uint32_t length = in.ReadUInt32();
    QString description = in.ReadString(unicodeSupport, std::min(length, MAX_DESCRIPTION_BYTES));
    description.truncate(MAX_DESCRIPTION_CHARS);
    if (thePrefs.VerboseAnd(EPref::LogRatingDescReceived) && !description.isEmpty())
        WriteLog(FormatPrintf(LoadResourceString(STRING_DESCRIPTION_RECEIVED), reqFile->GetFileName(), description));

    if (HitsCommentFilter(description, CommentFilterWords()))
    {
        description.clear();
        rating = 0;
        SetSpammer(true);
    }
    if (description.isEmpty() && rating == 0)
        return;
    fileComment = description;
    fileRating = rating;
    reqFile->UpdateRatingCommentAvailability(false);
}

void CUpDownClient::SendFileComment(CKnownFile* file)
{
    if (!commentDirty || !file || !ExtProtocolAvailable() || acceptCommentVersion == 0)
        return;
    commentDirty = false;
    const uint32_t rating = file->GetFileRating();
    const QString& comment = file->GetFileComment();
    if (rating == 0 && comment.isEmpty())
        return;
    CSafeMemFile data(256);
    data.WriteUInt8(uint8_t(rating));
    data.WriteLongString(comment, GetUnicodeSupport() ? StrEncodingRawUtf8 : StrEncodingLocal);
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_FILEDESC);
    theStats.AddUpOverheadFileRequest(packet->GetSize());
    SendPacket(std::move(packet), true);
}

void CUpDownClient::SendPublicIPRequest()
{
    if (!IsSocketConnected())
        return;
    auto packet = std::make_unique<Packet>(OP_PUBLICIP_REQ, 0, PROT_EXTENDED);
    theStats.AddUpOverheadOther(packet->GetSize());
    SendPacket(std::move(packet), true);
    SetFlag(FLAG_REQUESTED_PUBLIC_IP, true);
}

void CUpDownClient::ProcessPublicIPAnswer(const uint8_t* data, uint32_t size)
{
    if (size != 4)
        throw LoadResourceString(STRING_BAD_REQUEST_SIZE);
    // Only the answer to our own question counts.
    if (!GetFlag(FLAG_REQUESTED_PUBLIC_IP))
        return;
    SetFlag(FLAG_REQUESTED_PUBLIC_IP, false);
    uint32_t ip = 0;
    std::memcpy(&ip, data, 4);
    ip = qFromLittleEndian(ip);
    if (theApp.GetPublicIP() == 0 && !IsLowID(ip))
        theApp.SetPublicIP(ip);
}

void CUpDownClient::RequestPreview(const CAbstractFile& file)
{
    if (GetFlag(FLAG_PREVIEW_REQ_PENDING))
    {
        WriteLogFlags(LogFlagStatusBar, LoadResourceString(STRING_PREVIEW_PENDING));
        return;
    }
    SetFlag(FLAG_PREVIEW_REQ_PENDING, true);
    auto packet = std::make_unique<Packet>(OP_REQUESTPREVIEW, 16, PROT_EXTENDED);
    std::copy_n(file.GetFileHash().data(), 16, packet->GetPayload());
    theStats.AddUpOverheadOther(packet->GetSize());
    SafeConnectAndSendPacket(std::move(packet));
}

void CUpDownClient::ProcessPreviewRequest(const uint8_t* data, uint32_t size)
{
    if (size < 16)
        throw LoadResourceString(STRING_BAD_REQUEST_SIZE);
    if (GetFlag(FLAG_PREVIEW_ANS_PENDING) || !MaySeeSharedFiles())
        return;
    SetFlag(FLAG_PREVIEW_ANS_PENDING, true);
    CKnownFile* file = theApp.sharedfiles ? theApp.sharedfiles->FindFileByHash(data) : nullptr;
    // The frame grab answers when it is done; a file that is no video gets the answer without frames now.
    if (!file || !file->StartFrameGrab(PREVIEW_FRAMES, 0.0, true, PREVIEW_WIDTH, this))
        SendPreviewAnswer(file, {});
}

void CUpDownClient::SendPreviewAnswer(const CKnownFile& file, const std::vector<QImage>& frames)
{
    SendPreviewAnswer(&file, frames);
}

void CUpDownClient::SendPreviewAnswer(const CKnownFile* file, const std::vector<QImage>& frames)
{
    SetFlag(FLAG_PREVIEW_ANS_PENDING, false);
    CSafeMemFile data(1024);
    const uint8_t none[16] = {};
    data.WriteHash16(file ? file->GetFileHash().data() : none);
    data.WriteUInt8(uint8_t(frames.size()));
    for (const QImage& frame : frames)
    {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !frame.save(&buffer, "PNG"))
            return;
        data.WriteUInt32(uint32_t(png.size()));
        data.Write(png.constData(), size_t(png.size()));
    }
    auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_PREVIEWANSWER);
    theStats.AddUpOverheadOther(packet->GetSize());
    SafeConnectAndSendPacket(std::move(packet));
}

void CUpDownClient::ProcessPreviewAnswer(const uint8_t* data, uint32_t size)
{
    if (!GetFlag(FLAG_PREVIEW_REQ_PENDING))
        return;
    SetFlag(FLAG_PREVIEW_REQ_PENDING, false);
    CSafeMemFile in(data, size);
    uint8_t hash[16];
    in.ReadHash16(hash);
    const uint8_t count = in.ReadUInt8();
    if (count == 0)
    {
        WriteLogFlags(LogFlagStatusBar,
                      FormatPrintf(LoadResourceString(STRING_PREVIEW_FAILED), userName ? *userName : QString()));
        return;
    }
    CSearchFile* result = theApp.searchlist ? theApp.searchlist->GetSearchFileByHash(hash) : nullptr;
    if (!result)
        return;
    const QString source = FormatPrintf("the preview of %s", DbgGetClientInfo());
    for (uint8_t i = 0; i < count; ++i)
    {
        if (in.GetLength() - in.GetPosition() < 4)
            break;
        const uint32_t length = in.ReadUInt32();
        if (length > in.GetLength() - in.GetPosition())
        {
            WriteDebugLogWarning("A preview frame of %u bytes goes past the end of its packet (%s)", length,
                                 DbgGetClientInfo());
            break;
        }
        QByteArray png(int(length), Qt::Uninitialized);
        in.Read(png.data(), length);
        if (QImage image = CEnBitmap::ReadImageData(png, source); !image.isNull())
            result->AddPreview(std::move(image));
    }
    if (!result->GetPreviews().empty())
        CSearchResults::ShowPreviews(*result);
}

void CUpDownClient::ProcessFirewallCheckUDPRequest(CSafeMemFile& data)
{
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    Kademlia::CKademliaUDPListener* listener = kad.GetUDPListener();
    if (!kad.IsRunning() || !listener)
    {
        WriteDebugLogWarning("Ignored Kad Firewallrequest UDP because Kad is not running (%s)", DbgGetClientInfo());
        return;
    }
    const uint32_t kadIP = qFromBigEndian(connectIP);
    // A peer we already talk to, or know from the table, could reach our port anyway: the result says so.
    const bool alreadyKnown = uploadState != US_NONE || downloadState != DS_NONE || chatState != 0 ||
                              kad.GetRoutingZone()->GetContact(kadIP, 0, false) != nullptr;
    const uint16_t internPort = data.ReadUInt16();
    const uint16_t externPort = data.ReadUInt16();
    const uint32_t senderKey = data.ReadUInt32();
    if (internPort == 0)
    {
        WriteDebugLogError("UDP Firewallcheck requested with Intern Port == 0 (%s)", DbgGetClientInfo());
        return;
    }
    if (senderKey == 0)
        WriteDebugLogWarning("UDP Firewallcheck requested with SenderKey == 0 (%s)", DbgGetClientInfo());
    const Kademlia::KadUDPKeyPair key{senderKey, theApp.GetPublicIP()};
    uint8_t payload[3] = {uint8_t(alreadyKnown ? 1 : 0), uint8_t(internPort), uint8_t(internPort >> 8)};
    listener->SendPayload(payload, sizeof payload, Kademlia::KADEMLIA2_FIREWALLUDP, kadIP, internPort, key, nullptr);
    if (externPort != 0 && externPort != internPort)
    {
        payload[1] = uint8_t(externPort);
        payload[2] = uint8_t(externPort >> 8);
        listener->SendPayload(payload, sizeof payload, Kademlia::KADEMLIA2_FIREWALLUDP, kadIP, externPort, key,
                              nullptr);
    }
    WriteDebugLog("Answered UDP Firewallcheck request (%s)", DbgGetClientInfo());
}

void CUpDownClient::SendFirewallCheckUDPRequest()
{
    Kademlia::CKadEngine& kad = theApp.kademlia->GetEngine();
    if (!kad.IsRunning())
        return;
    const bool idle = uploadState == US_NONE && downloadState == DS_NONE && chatState == 0;
    if (idle && kadVersion > 5 && kadPort != 0)
    {
        CSafeMemFile data(2 + 2 + 4);
        data.WriteUInt16(kad.GetPrefs()->GetInternKadPort());
        data.WriteUInt16(kad.GetPrefs()->GetExternalKadPort());
        data.WriteUInt32(kad.GetPrefs()->GetUDPVerifyKey(qFromBigEndian(connectIP)));
        auto packet = Packet::PacketFromMemFile(data, PROT_EXTENDED, OP_FWCHECKUDPREQ);
        theStats.AddUpOverheadKad(packet->GetSize());
        kadState = KS_NONE;
        SafeConnectAndSendPacket(std::move(packet));
        return;
    }
    kadState = KS_NONE;
    kad.GetUDPFirewallTester().ProcessCheckResult(false, true, qFromBigEndian(userIP), 0);
}
