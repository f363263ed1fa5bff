/*
 * Keeps the credit records of all known users in memory, loads and saves them as clients.met, and
 * does the RSA work of the secure identification. Records live on the heap, and the map's keys
 * point into them, so a record and its entry must come and go together. For identification,
 * CClientCredits holds the keys, challenges and state of one user, while the signing and verifying
 * happen here with the key pair from cryptkey.dat. Both sides build the signed bytes with
 * SignedMessage, so its layout is part of the protocol. Loading the key pair may fail without harm
 * to the credits: identification then stays off.
 */
#include "peers/credits/ClientCreditsList.h"

#include "core/fs/AtomicFile.h"
#include "core/io/FileException.h"
#include "core/io/LittleEndian.h"
#include "core/io/SafeMemFile.h"
#include "core/log/Log.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
constexpr uint8_t CREDITFILE_VERSION = 0x12;
constexpr uint8_t CREDITFILE_VERSION_WITHOUT_KEY = 0x11;
constexpr uint32_t RSA_KEY_BITS = 384;
constexpr long RSA_PUBLIC_EXPONENT = 17;
constexpr unsigned KEY_FILE_LINE_LENGTH = 72;
// A key file of ours is a few hundred bytes; anything far larger is not one.
constexpr qint64 MAX_KEY_FILE_SIZE = 16384;

constexpr uint8_t IP_KIND_OURS = 10;
constexpr uint8_t IP_KIND_SIGNERS = 20;

constexpr uint32_t STRING_LOAD_FAILED = 318;
constexpr uint32_t STRING_OUT_OF_DATE = 319;
constexpr uint32_t STRING_LOADED = 320;
constexpr uint32_t STRING_CORRUPT = 321;
constexpr uint32_t STRING_READ_ERROR = 322;
constexpr uint32_t STRING_SAVE_FAILED = 323;
constexpr uint32_t STRING_BACKUP_FAILED = 785;
constexpr uint32_t STRING_KEYS_FAILED = 1034;
constexpr uint32_t STRING_EXPIRED = 1092;

} // namespace

// The layout is the key, the challenge in 4 bytes, then optionally the IP in 4 bytes and its kind
// in 1, with numbers stored lowest byte first. A 76-byte key thus gives 80 bytes for kind 0 and 85
// for the other kinds. A changed byte here makes signatures fail at the other side.
std::vector<uint8_t> CClientCreditsList::SignedMessage(const uint8_t* key, size_t keyLength, uint32_t challenge,
                                                       uint32_t ip, uint8_t ipType)
{
    std::vector<uint8_t> message(key, key + keyLength);
    message.resize(keyLength + 4);
    StoreLittleEndian(challenge, message.data() + keyLength);
    if (ipType != 0)
    {
        message.resize(keyLength + 9);
        StoreLittleEndian(ip, message.data() + keyLength + 4);
        message.back() = ipType;
    }
    return message;
}

// Wrapping the Crypto++ signer in a type defined here keeps that library's headers out of the
// class header.
struct CClientCreditsList::SSigner
{
    CryptoPP::RSASSA_PKCS1v15_SHA_Signer key;
};

CClientCreditsList::CClientCreditsList(const QString& configFolder) : configDir(configFolder), lastSaved(GetTickCount())
{
    LoadList();
    LoadKeyPair();
}

// The destructor must be defined where SSigner is complete, because it destroys the unique_ptr
// that owns one.
CClientCreditsList::~CClientCreditsList()
{
    SaveList();
}

QString CClientCreditsList::PathOf(const char* name) const
{
    return QDir(configDir).filePath(QString::fromLatin1(name));
}

CClientCredits* CClientCreditsList::GetCredit(const uint8_t* userHash)
{
    auto found = clients.find(CCKey(userHash));
    if (found == clients.end())
    {
        auto record = std::make_unique<CClientCredits>(*this, userHash);
        // The map key must point at the hash inside the record, not at the caller's buffer, which
        // may be gone later. Moving the unique_ptr leaves the record at its address, so the key
        // stays valid.
        const CCKey key(record->GetKey());
        found = clients.emplace(key, std::move(record)).first;
    }
    found->second->SetLastSeen();
    return found->second.get();
}

void CClientCreditsList::InsertRecord(std::unique_ptr<CClientCredits> record)
{
    // A hash stored twice keeps its last record; the key points into the record, so the old entry goes first.
    clients.erase(CCKey(record->GetKey()));
    const CCKey key(record->GetKey());
    clients.emplace(key, std::move(record));
}

void CClientCreditsList::SaveIfDue()
{
    // The unsigned difference stays right when the tick counter wraps past 32 bits. The interval
    // of 780000 ms is 13 minutes.
    if (GetTickCount() - lastSaved > SAVE_INTERVAL_MS)
        SaveList();
}

bool CClientCreditsList::SaveList()
{
    if (CPreferenceStore::GetVerbose())
        WriteDebugLog("Saving clients credit list file \"%s\"", "clients.met");
    // Set before the outcome is known, so after a failed write SaveIfDue waits a full interval
    // instead of trying again at each call.
    lastSaved = GetTickCount();

    CSafeMemFile file(SCreditData::RECORD_SIZE * (clients.size() + 1));
    file.WriteUInt8(CREDITFILE_VERSION);
    // Holds the place of the record count, which is known only after the loop has skipped the
    // empty records. It sits at offset 1, behind the version byte, where the Seek below returns to
    // fill it in.
    file.WriteUInt32(0);
    uint32_t count = 0;
    for (const auto& [key, record] : clients)
    {
        // A user nothing was exchanged with has nothing worth keeping.
        if (record->GetUploadedTotal() == 0 && record->GetDownloadedTotal() == 0)
            continue;
        record->credits.Write(file);
        ++count;
    }
    file.Seek(1, CFileDataIO::begin);
    file.WriteUInt32(count);

    // Written beside the old file and renamed over it: a failed save keeps every user's credits of the last one.
    const QByteArray bytes(reinterpret_cast<const char*>(file.GetBuffer()), qsizetype(file.GetLength()));
    return WriteStateFile(PathOf("clients.met"), bytes, LoadResourceString(STRING_SAVE_FAILED));
}

void CClientCreditsList::LoadList()
{
    const QString path = PathOf("clients.met");
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
    {
        // A missing file is normal on a first start and passes silently; only a file that exists
        // but cannot be opened is reported.
        if (source.exists())
            WriteLogErrorFlags(LogFlagStatusBar,
                               LoadResourceString(STRING_LOAD_FAILED) + QStringLiteral(" - ") + source.errorString());
        return;
    }
    const QByteArray data = source.readAll();
    if (source.error() != QFileDevice::NoError)
    {
        WriteLogError(FormatPrintf(LoadResourceString(STRING_READ_ERROR), source.errorString()));
        return;
    }
    source.close();

    CSafeMemFile file(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    try
    {
        const uint8_t version = file.ReadUInt8();
        if (version != CREDITFILE_VERSION && version != CREDITFILE_VERSION_WITHOUT_KEY)
        {
            WriteLogError(LoadResourceString(STRING_OUT_OF_DATE));
            return;
        }

        // The backup follows the file while it grows; a file that shrank below it (damaged, or emptied by a run
        // without credits) leaves the larger backup alone.
        const QString backupPath = path + QStringLiteral(".bak");
        // Reached only after the version check, so a file of an unknown format cannot replace a
        // good backup.
        const QFileInfo backup(backupPath);
        if (!backup.exists() || backup.size() <= data.size())
        {
            if (!WriteFileAtomically(backupPath, data))
                WriteLogError(LoadResourceString(STRING_BACKUP_FAILED));
        }

        const uint32_t count = file.ReadUInt32();
        const size_t recordSize =
            version == CREDITFILE_VERSION ? SCreditData::RECORD_SIZE : SCreditData::RECORD_SIZE_WITHOUT_KEY;
        // The stored count is only a claim: the table is sized for the records the file can hold.
        const size_t recordsInFile = size_t(file.GetLength() - file.GetPosition()) / recordSize;
        // If a file of 1195 bytes claims a million records, the 1190 bytes behind its header hold
        // 1190 / 119 = 10, so room for 5010 is reserved. The extra 5000 leave space for new users
        // before the table has to rehash.
        clients.reserve(std::min<size_t>(count, recordsInFile) + 5000);

        // Signed 64-bit arithmetic keeps the limit correct with a clock set close to 1970: it
        // turns negative and no record expires, where an unsigned value would wrap and expire them
        // all.
        const int64_t expired = int64_t(CClock::GetTime()) - EXPIRY_SECONDS;
        uint32_t deleted = 0;
        uint32_t damagedKeys = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            SCreditData record;
            // Reads past the end throw, which ends the loop when the count claims too much; the
            // records inserted until then stay in the table.
            record.Read(file, recordSize);
            // The length byte can say up to 255, but the key array holds 80. Such a record must
            // not get in, as its length is later used to read from that array. The whole record
            // has been consumed already, so the next one still starts at the right place.
            if (record.keySize > SCreditData::MAX_KEY_SIZE)
            {
                ++damagedKeys;
                continue;
            }
            if (int64_t(record.lastSeen) < expired)
            {
                ++deleted;
                continue;
            }
            InsertRecord(std::make_unique<CClientCredits>(*this, record));
        }

        if (damagedKeys > 0)
            WriteDebugLogWarning("clients.met: %u records with a key length above %u were skipped", damagedKeys,
                                 unsigned(SCreditData::MAX_KEY_SIZE));
        QString text = FormatPrintf(LoadResourceString(STRING_LOADED), unsigned(clients.size()));
        if (deleted > 0)
            text += FormatPrintf(LoadResourceString(STRING_EXPIRED), deleted);
        WriteLog(text);
    }
    catch (const CFileException& error)
    {
        if (error.GetCause() == CFileException::endOfFile)
            WriteLogError(LoadResourceString(STRING_CORRUPT));
        else
            WriteLogError(FormatPrintf(LoadResourceString(STRING_READ_ERROR), GetSystemErrorText(error.GetOsError())));
    }
}

bool CClientCreditsList::CreateKeyPair()
{
    try
    {
        CryptoPP::AutoSeededRandomPool rng;
        CryptoPP::InvertibleRSAFunction key;
        key.Initialize(rng, RSA_KEY_BITS, CryptoPP::Integer(RSA_PUBLIC_EXPONENT));
        std::string der;
        CryptoPP::StringSink derSink(der);
        key.DEREncode(derSink);
        std::string text;
        // The filters own the objects attached to them by pointer and delete them, so nothing is
        // freed here. The argument true pumps all the data through at once, which leaves text
        // complete after this statement.
        CryptoPP::StringSource(der, true,
                               new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), true, KEY_FILE_LINE_LENGTH));

        // The private key proves who we are: it never exists, not even half written, in a file others can read.
        QString error;
        if (!WriteFileAtomically(PathOf("cryptkey.dat"), QByteArray::fromStdString(text), &error,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw std::runtime_error(error.toStdString());
        if (CPreferenceStore::GetLogSecureIdent())
            WriteDebugLog("Created new RSA keypair");
        return true;
    }
    catch (const std::exception&)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog("Failed to create new RSA keypair");
        return false;
    }
}

void CClientCreditsList::LoadKeyPair()
{
    // Clearing first means that switching the preference off and loading again also drops a key
    // pair loaded earlier.
    publicKey.fill(0);
    publicKeyLength = 0;
    signer.reset();
    if (!thePrefs.GetBool(EPref::SecureIdent))
        return;

    const QString path = PathOf("cryptkey.dat");
    const QFileInfo info(path);
    // Only a missing or empty file leads to a new pair. A damaged one is left as it is and fails
    // below, since a new key would no longer match the one other users have bound to our hash. A
    // failed creation needs no check here, because opening or decoding the file then fails.
    if (!info.exists() || info.size() == 0)
        CreateKeyPair();

    try
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_KEY_FILE_SIZE)
            throw std::runtime_error("unreadable key file");
        const std::string text = file.readAll().toStdString();

        auto loaded = std::make_unique<SSigner>();
        CryptoPP::StringSource source(text, true, new CryptoPP::Base64Decoder);
        loaded->key.AccessKey().Load(source);
        // A key whose numbers do not fit together would sign what no peer can verify.
        CryptoPP::AutoSeededRandomPool rng;
        if (!loaded->key.GetKey().Validate(rng, 1))
            throw std::runtime_error("inconsistent key");

        std::string encoded;
        CryptoPP::StringSink sink(encoded);
        CryptoPP::RSASSA_PKCS1v15_SHA_Verifier verifier(loaded->key);
        verifier.GetKey().Save(sink);
        // The check comes before the copy, which would otherwise run past the 80 bytes of the
        // array.
        if (encoded.size() > publicKey.size())
            throw std::runtime_error("public key too long");
        std::copy(encoded.begin(), encoded.end(), publicKey.begin());
        publicKeyLength = uint8_t(encoded.size());
        // Handed over last, when nothing can throw any more, so the public key and the signer are
        // set together or not at all.
        signer = std::move(loaded);
    }
    catch (const std::exception&)
    {
        publicKey.fill(0);
        publicKeyLength = 0;
        signer.reset();
        WriteLogErrorFlags(LogFlagStatusBar, LoadResourceString(STRING_KEYS_FAILED));
    }
}

bool CClientCreditsList::IsSecureIdentAvailable() const
{
    // The preference is read on each call, so switching it off takes effect at once. Switching it
    // on needs a LoadKeyPair call if no key was loaded before.
    return publicKeyLength > 0 && signer && thePrefs.GetBool(EPref::SecureIdent);
}

uint8_t CClientCreditsList::Sign(const std::vector<uint8_t>& message, uint8_t* output, uint8_t maxSize) const
{
    if (!signer)
        return 0;
    try
    {
        // SignMessage is not told the size of output, so the length has to be checked beforehand.
        // A 384-bit key gives 48 bytes. The limit of 250 also makes sure that the returned length
        // fits into 8 bits.
        if (signer->key.SignatureLength() > std::min(maxSize, MAX_SIGNATURE_SIZE))
            return 0;
        CryptoPP::AutoSeededRandomPool rng;
        return uint8_t(signer->key.SignMessage(rng, message.data(), message.size(), output));
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

// With a high id, the id is our public address as the server sees it. A low id is no address, so
// the local one is used. Without a source or a connection both are 0, and the result is 0.
uint32_t CClientCreditsList::GetOwnIPForIdent() const
{
    const SServerIdentity identity = serverIdentity ? serverIdentity() : SServerIdentity{};
    if (!IsLowID(identity.clientID))
        return identity.clientID;
    if (CPreferenceStore::GetLogSecureIdent())
        WriteDebugLog("Warning: Maybe SecureHash Ident fails because LocalIP is unknown");
    return identity.localIP;
}

bool CClientCreditsList::VerifyIdent(CClientCredits* target, const uint8_t* signature, uint8_t signatureLength,
                                     uint32_t forIP, uint8_t ipType)
{
    if (!IsSecureIdentAvailable())
    {
        target->identState = IDENT_NOT_AVAILABLE;
        return false;
    }

    bool verified = false;
    try
    {
        // The bytes come from the other user. If they do not decode as a public key, the
        // constructor below throws and the check counts as failed.
        CryptoPP::StringSource keySource(target->receivedKey.data(), target->receivedKeyLength, true);
        CryptoPP::RSASSA_PKCS1v15_SHA_Verifier verifier(keySource);
        uint32_t ip = 0;
        // The signer must have put in the same address. Kind 10 covers our address as the signer
        // sees it, kind 20 the signer's own, which for us is forIP. Kind 0 leaves the address out
        // of the message, and other kinds are checked with address 0.
        if (ipType == IP_KIND_OURS)
            ip = GetOwnIPForIdent();
        else if (ipType == IP_KIND_SIGNERS)
            ip = forIP;
        const std::vector<uint8_t> message =
            SignedMessage(publicKey.data(), publicKeyLength, target->challengeSent, ip, ipType);
        verified = verifier.VerifyMessage(message.data(), message.size(), signature, signatureLength);
    }
    catch (const std::exception&)
    {
        if (CPreferenceStore::GetVerbose())
            WriteDebugLog("Error: Unknown exception in %s", "CClientCreditsList::VerifyIdent");
        verified = false;
    }

    // A failure from the address the user was proven at puts the proof in doubt; one from elsewhere does not, or
    // anyone could take a proven user's credits away by claiming its hash.
    if (verified)
        target->Verified(forIP);
    else if (target->identState == IDENT_NEEDED || (target->identState == IDENT_IDENTIFIED && target->identIP == forIP))
        target->identState = IDENT_FAILED;
    return verified;
}
