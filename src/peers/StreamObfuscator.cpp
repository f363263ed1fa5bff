#include "peers/StreamObfuscator.h"

#include "core/crypto/MD5.h"
#include "core/io/LittleEndian.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/net/NetworkHelpers.h"
#include "core/settings/PreferenceStore.h"
#include "peers/SocketErrorCode.h"
#include "peers/StreamObfuscatorHost.h"

#include <cryptopp/nbtheory.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
// Upper bound for what one step may ask for. The largest request made here is 255, a padding
// length read from a single byte.
constexpr size_t MAX_STEP_BYTES = 512;
constexpr int MARKER_DRAWS = 128;
constexpr uint8_t MARKER_FALLBACK = 0x01;
constexpr uint8_t SERVER_PADDING_BOUND = 16;

// Big-endian, as CryptoPP::Integer reads a byte array. Both ends must compute with the same
// modulus, so a changed byte would break the server handshake.
constexpr uint8_t DH_PRIME[CStreamObfuscator::PRIMESIZE_BYTES] = {
    0xF2, 0xBF, 0x52, 0xC5, 0x5F, 0x58, 0x7A, 0xDD, 0x53, 0x71, 0xA9, 0x36, 0xE8, 0x86, 0xEB, 0x3C,
    0x62, 0x17, 0xA3, 0x3E, 0xC3, 0x4C, 0xB4, 0x0D, 0xC7, 0x3A, 0x41, 0xA6, 0x43, 0xAF, 0xFC, 0xE7,
    0x21, 0xFC, 0x28, 0x63, 0x66, 0x53, 0x5B, 0xDB, 0xCE, 0x25, 0x9F, 0x22, 0x86, 0xDA, 0x4A, 0x91,
    0xB2, 0x07, 0xCB, 0xAA, 0x52, 0x55, 0xD4, 0xF6, 0x1C, 0xCE, 0xAE, 0xD4, 0x5A, 0xD5, 0xE0, 0x74,
    0x7D, 0xF7, 0x78, 0x18, 0x28, 0x10, 0x5F, 0x34, 0x0F, 0x76, 0x23, 0x87, 0xF8, 0x8B, 0x28, 0x91,
    0x42, 0xFB, 0x42, 0x68, 0x8F, 0x05, 0x15, 0x0F, 0x54, 0x8B, 0x5F, 0x43, 0x6A, 0xF7, 0x0D, 0xF3,
};

bool IsPlainProtocolByte(uint8_t value)
{
    return value == 0xC5 || value == 0xD4 || value == 0xE3;
}

// Padding steps complete with zero bytes: a peer may send no padding at all.
bool IsPaddingStep(int step)
{
    return step == 4 || step == 7 || step == 11;
}


std::unique_ptr<RC4_Key_Struct> KeyFromMaterial(const std::vector<uint8_t>& material)
{
    CMD5 md5;
    md5.ConstructFromBytes(material.data(), material.size());
    return RC4CreateKey(md5.GetRawHash());
}
} // namespace

// The setting is read once, here; a later change does not affect a connection that already exists.
CStreamObfuscator::CStreamObfuscator(IStreamObfuscatorHost& socketHost)
    : host(socketHost), random(GetRandomBytes),
      streamState(CPreferenceStore::GetBool(EPref::CryptLayerSupported) ? ECS_UNKNOWN : ECS_NONE)
{
}

CStreamObfuscator::~CStreamObfuscator() = default;

const CryptoPP::Integer& CStreamObfuscator::Prime()
{
    static const CryptoPP::Integer prime(DH_PRIME, sizeof DH_PRIME);
    return prime;
}

uint8_t CStreamObfuscator::DrawMarkerByte(const RandomSource& source)
{
    // Only 3 of 256 values are rejected, so a real source succeeds almost at once. The bound is
    // for a fixed source that keeps giving, say, 0xC5: after 128 draws the fallback is returned
    // instead of looping forever.
    for (int i = 0; i < MARKER_DRAWS; ++i)
    {
        uint8_t value = 0;
        source(&value, 1);
        if (!IsPlainProtocolByte(value))
            return value;
    }
    return MARKER_FALLBACK;
}

uint8_t CStreamObfuscator::RandomByte() const
{
    uint8_t value = 0;
    random(&value, 1);
    return value;
}

QString CStreamObfuscator::PeerText() const
{
    return IPToString(host.GetPeerIP());
}

void CStreamObfuscator::SetObfuscation(bool enabled, const uint8_t* targetUserHash, bool isServer)
{
    std::lock_guard guard(lock);
    // Once a handshake is pending, running or finished the call is ignored, because new keys or a
    // new state would no longer match what the peer expects.
    if (streamState != ECS_NONE && streamState != ECS_UNKNOWN)
        return;
    // A server needs no hash and gets no keys yet; they come from the Diffie-Hellman exchange in
    // step 8. Client keys can be made at once from the target's hash. Enabled without a hash ends
    // as a plain connection.
    if (enabled && isServer)
    {
        serverCrypt = true;
        streamState = ECS_PENDING_SERVER;
    }
    else if (enabled && targetUserHash != nullptr)
    {
        streamState = ECS_PENDING;
        uint8_t keyPart[4];
        random(keyPart, sizeof keyPart);
        // Kept because BeginHandshake must send the same four bytes the keys are made from.
        randomKeyPart = LoadLittleEndian<uint32_t>(keyPart);
        SetClientKeys(targetUserHash, keyPart, true);
    }
    else
        streamState = ECS_NONE;
}

// Hashes 21 bytes per key: the user hash at 0 to 15, the direction byte at 16 and the key part at
// 17 to 20. Both sides use the hash of the connection's target, so the initiator passes the peer's
// and the receiver its own. They get the same two keys and take them in opposite roles.
void CStreamObfuscator::SetClientKeys(const uint8_t* userHash, const uint8_t* keyPart, bool asInitiator)
{
    std::vector<uint8_t> material(userHash, userHash + 16);
    material.push_back(0);
    material.insert(material.end(), keyPart, keyPart + 4);
    material[16] = MAGICVALUE_REQUESTER;
    auto requesterKey = KeyFromMaterial(material);
    material[16] = MAGICVALUE_SERVER;
    auto answerKey = KeyFromMaterial(material);
    sendKey = asInitiator ? std::move(requesterKey) : std::move(answerKey);
    receiveKey = asInitiator ? std::move(answerKey) : std::move(requesterKey);
}

void CStreamObfuscator::SetServerKeys(const uint8_t* peerValue)
{
    const CryptoPP::Integer b(peerValue, PRIMESIZE_BYTES);
    const CryptoPP::Integer shared = a_exp_b_mod_c(b, dhPrivate, Prime());
    // The private exponent serves for one agreement and is dropped as soon as the shared value
    // exists.
    dhPrivate = CryptoPP::Integer::Zero();
    // The shared value keeps its leading zero bytes: both sides hash all 96.
    std::vector<uint8_t> material(PRIMESIZE_BYTES + 1);
    shared.Encode(material.data(), PRIMESIZE_BYTES);
    material[PRIMESIZE_BYTES] = MAGICVALUE_REQUESTER;
    // No initiator flag is needed as in SetClientKeys: towards a server this side is the
    // requester.
    sendKey = KeyFromMaterial(material);
    material[PRIMESIZE_BYTES] = MAGICVALUE_SERVER;
    receiveKey = KeyFromMaterial(material);
}

bool CStreamObfuscator::IsReadyForPayload() const
{
    std::lock_guard guard(lock);
    return IsReadyLocked();
}

// Payload must wait during a handshake and also while handshake bytes are unsent, or it would
// overtake them on the wire. The exception is step 12, where the final message to a server is held
// back on purpose to travel with the first payload.
bool CStreamObfuscator::IsReadyLocked() const
{
    if (streamState != ECS_NONE && streamState != ECS_UNKNOWN && streamState != ECS_ENCRYPTING)
        return false;
    return pendingSend.empty() || (serverCrypt && negotiationStep == STEP_SERVER_FINAL_WAITS);
}

void CStreamObfuscator::EncryptOutgoing(uint8_t* buffer, size_t length)
{
    std::lock_guard guard(lock);
    // When not ready, the buffer stays as it is and the key does not advance.
    if (!IsReadyLocked())
        return;
    // Sending before the peer's first byte settles the question: there are no keys yet, so the
    // connection becomes plain for good.
    if (streamState == ECS_UNKNOWN)
    {
        streamState = ECS_NONE;
        WriteDebugLogError(QStringLiteral("CEncryptedStreamSocket: Overwriting State ECS_UNKNOWN with ECS_NONE "
                                          "because of premature Send() (%1)")
                               .arg(PeerText()));
    }
    else if (streamState == ECS_ENCRYPTING)
        RC4Crypt(sendKey.get(), buffer, buffer, length);
}

// Expects a buffer that EncryptOutgoing has already handled and does not encrypt it again.
int CStreamObfuscator::Send(const uint8_t* buffer, int length)
{
    std::lock_guard guard(lock);
    if (!IsReadyLocked())
        return 0;
    if (serverCrypt && streamState == ECS_ENCRYPTING && !pendingSend.empty())
    {
        // The payload is encrypted already; it rides behind the final handshake message.
        WriteHandshakeBytes(buffer, static_cast<size_t>(length), static_cast<size_t>(length), false);
        // The full length is reported even if the socket took less, because the remainder now sits
        // in pendingSend. The caller must not send it again.
        return length;
    }
    if (streamState == ECS_UNKNOWN)
    {
        streamState = ECS_NONE;
        WriteDebugLogError(QStringLiteral("CEncryptedStreamSocket: Overwriting State ECS_UNKNOWN with ECS_NONE "
                                          "because of premature Send() (%1)")
                               .arg(PeerText()));
    }
    return host.SendRaw(buffer, length);
}

void CStreamObfuscator::OnSend()
{
    std::lock_guard guard(lock);
    if (streamState == ECS_PENDING || streamState == ECS_PENDING_SERVER)
        BeginHandshake(false);
    else
        WriteHandshakeBytes(nullptr, 0, 0, false);
}

// With one method and 5 bytes of padding this appends 4 + 1 + 1 + 5 = 11 bytes. The receiving
// steps read the fields in this order.
void CStreamObfuscator::AppendHandshakeTail(std::vector<uint8_t>& message, std::initializer_list<uint8_t> methods,
                                            uint8_t paddingLength) const
{
    AppendLittleEndian<uint32_t>(message, MAGICVALUE_SYNC);
    message.insert(message.end(), methods);
    message.push_back(paddingLength);
    const size_t start = message.size();
    message.resize(start + paddingLength);
    if (paddingLength > 0)
        random(message.data() + start, paddingLength);
}

void CStreamObfuscator::BeginHandshake(bool incoming)
{
    if (incoming)
    {
        // The caller has already taken the marker byte, so the peer's four-byte key part comes
        // next.
        negotiationStep = 1;
        streamState = ECS_NEGOTIATING;
        bytesWanted = 4;
        return;
    }
    const uint8_t paddingBound = static_cast<uint8_t>(CPreferenceStore::GetInt(EPref::CryptTCPPaddingLength));
    std::vector<uint8_t> message;
    if (streamState == ECS_PENDING)
    {
        message.push_back(DrawMarkerByte(random));
        AppendLittleEndian<uint32_t>(message, randomKeyPart);
        // The preference is an inclusive maximum: 10 gives % 11 and thus 0 to 10. The sum is
        // computed as int, so 255 becomes 256 and does not wrap to a division by zero.
        const uint8_t paddingLength = static_cast<uint8_t>(RandomByte() % (paddingBound + 1));
        AppendHandshakeTail(message, {ENM_OBFUSCATION, ENM_OBFUSCATION}, paddingLength);
        negotiationStep = 5;
        streamState = ECS_NEGOTIATING;
        bytesWanted = 4;
        // The marker and key part, 5 bytes, go out in the clear because the peer needs them to
        // derive the keys. The tail is encrypted. With 3 bytes of padding that is 5 plain and 4 +
        // 2 + 1 + 3 = 10 encrypted bytes.
        WriteHandshakeBytes(message.data(), message.size(), 5, false);
        return;
    }
    uint8_t exponent[DHAGREEMENT_A_BITS / 8];
    random(exponent, sizeof exponent);
    dhPrivate = CryptoPP::Integer(exponent, sizeof exponent);
    const CryptoPP::Integer ownValue = a_exp_b_mod_c(CryptoPP::Integer::Two(), dhPrivate, Prime());
    message.push_back(DrawMarkerByte(random));
    message.resize(1 + PRIMESIZE_BYTES);
    // Encode fills the fixed width with leading zeros, so a small value still takes the 96 bytes
    // the server reads.
    ownValue.Encode(message.data() + 1, PRIMESIZE_BYTES);
    const uint8_t paddingLength = RandomByte() % SERVER_PADDING_BOUND;
    message.push_back(paddingLength);
    message.resize(message.size() + paddingLength);
    if (paddingLength > 0)
        random(message.data() + message.size() - paddingLength, paddingLength);
    negotiationStep = 8;
    streamState = ECS_NEGOTIATING;
    bytesWanted = PRIMESIZE_BYTES;
    // The whole message is plain, since no key exists before the server's value arrives. It has at
    // most 1 + 96 + 1 + 15 = 113 bytes.
    WriteHandshakeBytes(message.data(), message.size(), message.size(), false);
}

// Encrypts what follows plainPrefix, puts it behind bytes still waiting, then writes or, with
// delay, stores the result. Stored bytes are in their final wire form and must not be encrypted
// again. Returns the number of bytes written, older waiting ones included, or the last SendRaw
// result if none went out.
int CStreamObfuscator::WriteHandshakeBytes(const uint8_t* data, size_t length, size_t plainPrefix, bool delay)
{
    std::vector<uint8_t> out;
    if (data != nullptr)
    {
        out.assign(data, data + length);
        if (length > plainPrefix)
            RC4Crypt(sendKey.get(), out.data() + plainPrefix, out.data() + plainPrefix, length - plainPrefix);
        if (!pendingSend.empty())
        {
            // Something now follows the held message, so the exception in IsReadyLocked ends. If
            // the write below is incomplete, further payload is refused until the rest is out.
            if (negotiationStep == STEP_SERVER_FINAL_WAITS)
                negotiationStep = STEP_COMPLETE;
            // Older bytes stay in front: the new ones are appended to the queue, and the joined
            // queue becomes the output.
            pendingSend.insert(pendingSend.end(), out.begin(), out.end());
            out.swap(pendingSend);
            pendingSend.clear();
        }
    }
    else
    {
        if (pendingSend.empty())
            return 0;
        out.swap(pendingSend);
    }
    if (delay)
    {
        pendingSend = std::move(out);
        return 0;
    }
    // A partial write brings no write notification; only a refused one does. So write until all is out or the
    // socket refuses, and keep the rest for that notification.
    size_t written = 0;
    int result = 0;
    while (written < out.size())
    {
        result = host.SendRaw(out.data() + written, static_cast<int>(out.size() - written));
        if (result <= 0)
            break;
        written += static_cast<size_t>(result);
    }
    if (written < out.size())
        pendingSend.assign(out.begin() + static_cast<ptrdiff_t>(written), out.end());
    return written > 0 ? static_cast<int>(written) : result;
}

int CStreamObfuscator::Receive(uint8_t* buffer, int count, int length)
{
    int result = 0;
    int error = 0;
    {
        std::lock_guard guard(lock);
        result = ReceiveLocked(buffer, count, length);
        // The exchange clears the error, so one failure is reported once.
        error = std::exchange(pendingError, 0);
    }
    // Reported outside the lock: the socket disconnects, which takes its own send lock.
    if (error != 0)
        host.OnObfuscationError(error);
    return result;
}

// A result of 0 after a positive count means the handshake used up the bytes, or an error is
// pending; there is no payload to parse.
int CStreamObfuscator::ReceiveLocked(uint8_t* buffer, int count, int length)
{
    obfuscationBytesReceived = count > 0 ? static_cast<uint32_t>(count) : 0;
    fullReceive = count == length;
    // Zero and -1 go back unchanged, before buffer[0] is looked at.
    if (count <= 0)
        return count;
    switch (streamState)
    {
    case ECS_NONE:
        return count;
    case ECS_UNKNOWN:
    {
        if (IsPlainProtocolByte(buffer[0]))
        {
            streamState = ECS_NONE;
            // With encryption required, a plain connection is refused except for an expected
            // server port test or a Kad firewall check.
            if (CPreferenceStore::IsClientCryptLayerRequired())
            {
                const uint32_t ip = host.GetPeerIP();
                if (!host.IsExpectingServerPortTest(ip) && !host.IsKadFirewallCheckIP(ip))
                {
                    pendingError = ERR_ENCRYPTION_NOTALLOWED;
                    return 0;
                }
                WriteLog(QStringLiteral("Incoming unencrypted firewallcheck connection permitted despite "
                                        "RequireEncryption setting  - %1")
                             .arg(PeerText()));
            }
            return count;
        }
        BeginHandshake(true);
        // The marker byte at index 0 only told the connection apart from a plain one and is
        // skipped, hence the offset and count - 1.
        const int consumed = ProcessHandshakeBytes(buffer + 1, static_cast<size_t>(count - 1));
        if (consumed == -1)
            return 0;
        // The initiator has to wait for our answer before it sends payload, so bytes beyond its
        // handshake are an error here.
        if (consumed != count - 1)
        {
            WriteDebugLogError(QStringLiteral("CEncryptedStreamSocket: Client %1 sent more data then expected "
                                              "while negotiating, disconnecting (1)")
                                   .arg(PeerText()));
            pendingError = ERR_ENCRYPTION;
        }
        return 0;
    }
    case ECS_PENDING:
    case ECS_PENDING_SERVER:
        WriteDebugLogError(QStringLiteral("CEncryptedStreamSocket Received data before sending on outgoing "
                                          "connection"));
        // Our handshake has not gone out, so the peer cannot be answering it. The connection falls
        // back to plain and the bytes are passed on as they came.
        streamState = ECS_NONE;
        return count;
    case ECS_NEGOTIATING:
    {
        const int consumed = ProcessHandshakeBytes(buffer, static_cast<size_t>(count));
        if (consumed == -1 || consumed == count)
            return 0;
        if (streamState != ECS_ENCRYPTING)
        {
            WriteDebugLogError(QStringLiteral("CEncryptedStreamSocket: Client %1 sent more data then expected "
                                              "while negotiating, disconnecting (2)")
                                   .arg(PeerText()));
            pendingError = ERR_ENCRYPTION;
            return 0;
        }
        WriteDebugLogWarning(QStringLiteral("CEncryptedStreamSocket: Client %1 has finished the handshake but also "
                                            "sent payload on a outgoing connection")
                                 .arg(PeerText()));
        // Bytes after the last handshake step are payload. With 100 read and 30 consumed, 70 move
        // to the front and are decrypted with the key state the handshake left behind. The ranges
        // may overlap, hence memmove.
        const int rest = count - consumed;
        std::memmove(buffer, buffer + consumed, static_cast<size_t>(rest));
        RC4Crypt(receiveKey.get(), buffer, buffer, static_cast<size_t>(rest));
        return rest;
    }
    case ECS_ENCRYPTING:
        RC4Crypt(receiveKey.get(), buffer, buffer, static_cast<size_t>(count));
        return count;
    }
    return count;
}

// Works with input split at any point. If step 1 wants 4 bytes and a read brings 3, they are kept
// in receiveBuffer, bytesWanted drops to 1 and the next call goes on from there. Returns the bytes
// consumed, or -1 when a step failed.
int CStreamObfuscator::ProcessHandshakeBytes(const uint8_t* data, size_t length)
{
    size_t consumed = 0;
    // Without the second condition a padding length of 0 would end the loop before steps 4, 7 or
    // 11 ran, and the handshake would never complete.
    while (bytesWanted > 0 || IsPaddingStep(negotiationStep))
    {
        if (bytesWanted > MAX_STEP_BYTES)
            return 0;
        const size_t take = std::min<size_t>(length - consumed, bytesWanted);
        receiveBuffer.insert(receiveBuffer.end(), data + consumed, data + consumed + take);
        consumed += take;
        bytesWanted -= static_cast<uint32_t>(take);
        if (bytesWanted > 0)
            return static_cast<int>(consumed);
        std::vector<uint8_t> stepData;
        stepData.swap(receiveBuffer);
        // Steps 1 and 8 carry the values the keys are made from, so they arrive in the clear. The
        // rest is decrypted, padding too although it is thrown away, to keep the key in step with
        // the peer.
        if (negotiationStep != 1 && negotiationStep != 8)
            RC4Crypt(receiveKey.get(), stepData.data(), stepData.data(), stepData.size());
        if (!ProcessStep(stepData.data()))
            return -1;
    }
    receiveBuffer = {};
    return static_cast<int>(consumed);
}

// Only records the error and leaves streamState alone; Receive reports it to the host after
// releasing the lock.
void CStreamObfuscator::Fail(const QString& debugText)
{
    WriteDebugLogError(debugText);
    receiveBuffer = {};
    pendingError = ERR_ENCRYPTION;
}

// Handles one complete, decrypted step and sets the next step with its byte count. The count is 0
// on entry, so a step that ends the handshake need not touch it. False stops the loop in
// ProcessHandshakeBytes.
bool CStreamObfuscator::ProcessStep(const uint8_t* stepData)
{
    switch (negotiationStep)
    {
    case 1:
        randomKeyPart = LoadLittleEndian<uint32_t>(stepData);
        // The peer made its keys from our user hash as its target, so our own hash goes in here,
        // in the receiver's role.
        SetClientKeys(CPreferenceStore::GetUserHash().data(), stepData, false);
        negotiationStep = 2;
        bytesWanted = 4;
        return true;
    case 2:
        // This value comes out right only if both sides derived the same key; an initiator that
        // used another user hash fails here.
        if (LoadLittleEndian<uint32_t>(stepData) != MAGICVALUE_SYNC)
        {
            Fail(QStringLiteral("CEncryptedStreamSocket: Received wrong magic value from clientIP %1 on a supposly "
                                "encrytped stream / Wrong Header")
                     .arg(PeerText()));
            return false;
        }
        negotiationStep = 3;
        bytesWanted = 3;
        return true;
    case 3:
        dbgMethodsSupported = stepData[0];
        dbgMethodPreferred = stepData[1];
        if (dbgMethodPreferred != ENM_OBFUSCATION)
            WriteDebugLog(QStringLiteral("CEncryptedStreamSocket: Client %1 preffered unsupported encryption method "
                                         "(%2)")
                              .arg(PeerText())
                              .arg(dbgMethodPreferred));
        bytesWanted = stepData[2];
        negotiationStep = 4;
        return true;
    case 4:
    {
        // A server testing our port gets a short answer: servers read at most 16 bytes of padding.
        const uint32_t bound = host.IsExpectingServerPortTest(host.GetPeerIP())
                                   ? SERVER_PADDING_BOUND
                                   : static_cast<uint32_t>(CPreferenceStore::GetInt(EPref::CryptTCPPaddingLength)) + 1;
        std::vector<uint8_t> message;
        AppendHandshakeTail(message, {ENM_OBFUSCATION}, static_cast<uint8_t>(RandomByte() % bound));
        // The prefix is 0 because the keys exist on both sides by now. If the socket refuses part
        // of the answer, the remainder in pendingSend holds payload back.
        WriteHandshakeBytes(message.data(), message.size(), 0, false);
        negotiationStep = STEP_COMPLETE;
        streamState = ECS_ENCRYPTING;
        return true;
    }
    case 5:
        if (LoadLittleEndian<uint32_t>(stepData) != MAGICVALUE_SYNC)
        {
            Fail(QStringLiteral("CEncryptedStreamSocket: EncryptedstreamSyncError: Client sent wrong Magic Value as "
                                "answer, cannot complete handshake (%1)")
                     .arg(PeerText()));
            return false;
        }
        negotiationStep = 6;
        bytesWanted = 2;
        return true;
    case 6:
        dbgMethodSelected = stepData[0];
        // Fatal here, unlike the preference in step 3: this is the peer's final choice, and no
        // other method is implemented.
        if (dbgMethodSelected != ENM_OBFUSCATION)
        {
            Fail(QStringLiteral("CEncryptedStreamSocket: Client %1 set unsupported encryption method (%2), handshake "
                                "failed")
                     .arg(PeerText())
                     .arg(dbgMethodSelected));
            return false;
        }
        bytesWanted = stepData[1];
        negotiationStep = 7;
        return true;
    case 7:
        negotiationStep = STEP_COMPLETE;
        streamState = ECS_ENCRYPTING;
        return true;
    case 8:
        SetServerKeys(stepData);
        negotiationStep = 9;
        bytesWanted = 4;
        return true;
    case 9:
        // A match shows that both sides computed the same shared value.
        if (LoadLittleEndian<uint32_t>(stepData) != MAGICVALUE_SYNC)
        {
            Fail(QStringLiteral("CEncryptedStreamSocket: Received wrong magic value after DH-Agreement from "
                                "Serverconnection"));
            return false;
        }
        WriteDebugLog(QStringLiteral("Received proper magic value after DH-Agreement from Serverconnection IP: %1")
                          .arg(PeerText()));
        negotiationStep = 10;
        bytesWanted = 3;
        return true;
    case 10:
        dbgMethodsSupported = stepData[0];
        dbgMethodPreferred = stepData[1];
        if (dbgMethodPreferred != ENM_OBFUSCATION)
            WriteDebugLog(QStringLiteral("CEncryptedStreamSocket: Server %1 preffered unsupported encryption method "
                                         "(%2)")
                              .arg(PeerText())
                              .arg(dbgMethodPreferred));
        bytesWanted = stepData[2];
        // A longer padding is logged but still read in full; skipping it would leave its bytes to
        // be taken for payload.
        if (bytesWanted > SERVER_PADDING_BOUND)
            WriteDebugLog(QStringLiteral("CEncryptedStreamSocket: Server %1 sent more than 16 (%2) padding bytes")
                              .arg(PeerText())
                              .arg(bytesWanted));
        negotiationStep = 11;
        return true;
    case 11:
    {
        std::vector<uint8_t> message;
        AppendHandshakeTail(message, {ENM_OBFUSCATION}, RandomByte() % SERVER_PADDING_BOUND);
        negotiationStep = STEP_SERVER_FINAL_WAITS;
        // Held back, yet encrypted now, so its key stream comes before that of the payload
        // EncryptOutgoing handles later. Step 12 together with ECS_ENCRYPTING lets Send add the
        // first payload; if OnSend comes first, the message goes out alone.
        WriteHandshakeBytes(message.data(), message.size(), 0, true);
        streamState = ECS_ENCRYPTING;
        return true;
    }
    default:
        return false;
    }
}
