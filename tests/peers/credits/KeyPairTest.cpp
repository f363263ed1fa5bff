/*
 * Checks how the key pair behind secure identification is made, loaded and used, with the openssl
 * and base64 command line tools as a second opinion. A credits list made in the test's folder
 * leaves its private key in cryptkey.dat, and the fixture's helpers turn that file into the DER
 * forms openssl reads. Signatures are then tested in both directions: ours checked by openssl,
 * openssl's checked by VerifyIdent, and finally one list's against another's. In these tests a
 * record is given the other side's public key and a challenge before it signs or verifies, since
 * both are part of the signed message.
 */
#include "CreditsFixture.h"
#include "TestBytes.h"
#include "TestNames.h"
#include "TestTools.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Compared with the complete log in BrokenKeyFileTest, so it has to match the program's wording
// letter for letter.
const QString KEY_FILE_TEXT_1034 = QStringLiteral("Failed to initialize cryptokeys - secure ident disabled");

// Copies the bytes, so the result outlives the list that owns the buffer. RestartKeepsTheKey
// depends on this: it compares a key after its list is gone.
QByteArray AsBytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The message a signature covers, laid out by hand: key, challenge, and for a kind other than 0 the IP and kind.
QByteArray SignedMessage(const QByteArray& key, uint32_t challenge, uint32_t ip, uint8_t kind)
{
    // With the 76-byte key of SignatureTest this gives 80 bytes for kind 0 and 85 for the other
    // kinds. The order of the fields is part of what is tested.
    CFixtureBytes b;
    b.Raw(key).U32(challenge);
    if (kind != 0)
        b.U32(ip).U8(kind);
    return b.data;
}

// Reads the private key from the file instead of asking the list for it, so the openssl checks
// don't depend on the code under test.
class KeyPairTest : public CreditsTest
{
protected:
    QString KeyFile() const { return Path("cryptkey.dat"); }
    // The private key of a key file as DER, decoded by the system's tool.
    QByteArray PrivateKeyDer(const QString& keyFile) const
    {
        // The decoder skips line breaks, so the wrapped text of the key file can go in as it is.
        return RunTool(QStringLiteral("base64"), {QStringLiteral("-d"), keyFile});
    }
    // The file lands beside cryptkey.dat in the test's folder, so a test that lists this folder
    // has to do so before it calls a helper that writes here.
    QString WriteTemp(const char* name, const QByteArray& bytes) const
    {
        WriteFile(Path(name), bytes);
        return Path(name);
    }
    // Lets openssl derive the public half from the private key, which gives a value to compare
    // with the list's own encoding. Leaves private.der behind in the folder.
    QByteArray OpenSslPublicKey(const QString& keyFile) const
    {
        const QString der = WriteTemp("private.der", PrivateKeyDer(keyFile));
        return RunTool(QStringLiteral("openssl"),
                       {QStringLiteral("pkey"), QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                        der, QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")});
    }
};

TEST_F(KeyPairTest, FirstStartMakesAnOwnerOnlyKeyOfTheRightSizeAndExponent)
{
    // Started before the list is made, because the key is created while the list is constructed
    // and a message from there would otherwise be missed.
    CLogCapture log;
    auto list = MakeList();
    ASSERT_TRUE(list->IsSecureIdentAvailable());
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(u'\n').toStdString();

    struct stat info
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(KeyFile()).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Has to come before OpenSslPublicKey below, which adds private.der to the same folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cryptkey.dat")});

    const QByteArray text = ReadFile(KeyFile());
    for (const QByteArray& line : text.split('\n'))
        EXPECT_LE(line.size(), 72);
    // An empty file would pass the loop above as one empty line; this asks for text that is really
    // broken into lines.
    EXPECT_GT(text.count('\n'), 0);

    // The key goes to openssl through standard input here, so no extra file is written.
    const QString described =
        QString::fromLatin1(RunTool(QStringLiteral("openssl"),
                                    {QStringLiteral("pkey"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                     QStringLiteral("-text"), QStringLiteral("-noout")},
                                    PrivateKeyDer(KeyFile())));
    // The bracket is left open because openssl versions differ in what follows the bit count.
    EXPECT_TRUE(described.contains(QStringLiteral("Private-Key: (384 bit"))) << described.toStdString();
    EXPECT_TRUE(described.contains(QStringLiteral("publicExponent: 17 (0x11)"))) << described.toStdString();

    // Our public key is the X.509 form of that very key.
    EXPECT_EQ(AsBytes(list->GetPublicKey(), list->GetPublicKeyLength()), OpenSslPublicKey(KeyFile()));
    // A 384-bit modulus and the exponent 17 make 76 bytes in X.509 form: 48 for the modulus, the
    // rest for the exponent and the wrapping.
    EXPECT_LE(list->GetPublicKeyLength(), 80);
}

TEST_F(KeyPairTest, RestartKeepsTheKey)
{
    // Declared outside the block, which destroys the first list before the second is made. That
    // leaves the key file as the only way for the key to reach the second list.
    QByteArray firstKey;
    {
        auto list = MakeList();
        firstKey = AsBytes(list->GetPublicKey(), list->GetPublicKeyLength());
    }
    const QByteArray file = ReadFile(KeyFile());
    auto list = MakeList();
    EXPECT_EQ(AsBytes(list->GetPublicKey(), list->GetPublicKeyLength()), firstKey);
    // Loading must not write the file again, not even with the same key in another layout.
    EXPECT_EQ(ReadFile(KeyFile()), file);
}

// A file of zero length counts as no key yet. Any of the contents in BrokenKeyFileTest is treated
// differently: there the file stays and identification is off.
TEST_F(KeyPairTest, EmptyKeyFileIsReplacedByANewKey)
{
    WriteFile(KeyFile(), QByteArray());
    auto list = MakeList();
    EXPECT_TRUE(list->IsSecureIdentAvailable());
    EXPECT_FALSE(ReadFile(KeyFile()).isEmpty());
}

// One way to spoil a key file. The function is a plain pointer, so the lambdas below can't capture
// anything; each gets the text and the decoded bytes and uses the one it needs.
struct SBrokenKeyCase
{
    const char* what;
    // Made from a good key file's text.
    QByteArray (*damage)(const QByteArray& goodText, const QByteArray& goodDer);
};

class BrokenKeyFileTest : public KeyPairTest, public ::testing::WithParamInterface<SBrokenKeyCase>
{
};

TEST_P(BrokenKeyFileTest, TurnsSecureIdentificationOffWithOneLineAndKeepsTheFile)
{
    // The first list only serves to produce a good key file, and is gone before the damage is
    // written.
    QByteArray good;
    {
        auto list = MakeList();
        good = ReadFile(KeyFile());
    }
    const QByteArray broken = GetParam().damage(good, QByteArray::fromBase64(good));
    WriteFile(KeyFile(), broken);
    // Removes a credits file the first list may have left, so that the key file is all the second
    // list finds.
    QFile::remove(Path("clients.met"));

    // Starts after the first list is gone, so only lines from loading the broken file are counted.
    CLogCapture log;
    auto list = MakeList();
    EXPECT_FALSE(list->IsSecureIdentAvailable());
    EXPECT_EQ(list->GetPublicKeyLength(), 0);
    EXPECT_EQ(log.lines, QStringList{KEY_FILE_TEXT_1034});
    // The damaged bytes must survive unchanged: no new key may silently take the place of the old
    // identity.
    EXPECT_EQ(ReadFile(KeyFile()), broken);
    std::array<uint8_t, 250> signature{};
    EXPECT_EQ(list->GetCredit(TestUserHash(1).data())->CreateSignature(signature.data(), 250, 0, 0), 0);
}

// The cases fail at different depths: characters outside the base64 alphabet, a key that ends too
// early, proper base64 of something that is no key, and a complete key whose numbers contradict
// each other.
INSTANTIATE_TEST_SUITE_P(Credits, BrokenKeyFileTest,
                         ::testing::Values(SBrokenKeyCase{"not base64", [](const QByteArray&, const QByteArray&)
                                                          { return QByteArray("#!?~\n"); }},
                                           SBrokenKeyCase{"cut in half", [](const QByteArray& text, const QByteArray&)
                                                          { return text.left(text.size() / 2); }},
                                           SBrokenKeyCase{"other data", [](const QByteArray&, const QByteArray&)
                                                          { return QByteArray("just some words of text").toBase64(); }},
                                           SBrokenKeyCase{"prime changed",
                                                          [](const QByteArray&, const QByteArray& der)
                                                          {
                                                              // A byte inside the first prime: the numbers no longer
                                                              // fit together.
                                                              QByteArray changed = der;
                                                              // Flipping a single bit leaves the length and the
                                                              // DER structure as they were, so only a check of the
                                                              // numbers against each other can notice it.
                                                              changed[der.size() - 90] =
                                                                  char(changed[der.size() - 90] ^ 0x01);
                                                              return changed.toBase64();
                                                          }}),
                         ByCaseDescription{});

TEST_F(KeyPairTest, SecureIdentificationOffMakesNoKey)
{
    // Set before the list exists, because the constructor decides whether a key is made. TearDown
    // restores the default for the next test.
    thePrefs.SetValue(EPref::SecureIdent, 0);
    auto list = MakeList();
    EXPECT_FALSE(list->IsSecureIdentAvailable());
    EXPECT_FALSE(QFile::exists(KeyFile()));
    // Switching it on later is not enough: the key is loaded at start.
    thePrefs.SetValue(EPref::SecureIdent, 1);
    EXPECT_FALSE(list->IsSecureIdentAvailable());
}

struct SKindCase
{
    const char* what;
    // 0 signs the key and the challenge only; 10 adds the address at which the signer sees the
    // verifier; 20 adds the signer's own address.
    uint8_t kind;
};

class SignatureTest : public KeyPairTest, public ::testing::WithParamInterface<SKindCase>
{
};

// Our signature, judged by openssl over a message that the test put together itself.
TEST_P(SignatureTest, OursVerifiesWithOpenSslAndAChangedByteDoesNot)
{
    auto list = MakeList();
    CClientCredits* peer = list->GetCredit(TestUserHash(1).data());
    // Serves only as content of the signed message, so it needs the length of a key but not to be
    // one. The values wrap at 256: byte 75 is 525 - 512 = 13.
    QByteArray peerKey(76, '\0');
    for (int i = 0; i < peerKey.size(); ++i)
        peerKey[i] = char(i * 7);
    ASSERT_TRUE(peer->SetSecureIdent(reinterpret_cast<const uint8_t*>(peerKey.constData()), 76));
    peer->SetChallengeReceived(0xA1B2C3D4);

    std::array<uint8_t, 250> signature{};
    const uint8_t length = peer->CreateSignature(signature.data(), 250, 0x04030201, GetParam().kind);
    // An RSA signature is as long as the modulus: 384 / 8 = 48 bytes.
    ASSERT_EQ(length, 48);

    const QString publicKey = WriteTemp("public.der", AsBytes(list->GetPublicKey(), list->GetPublicKeyLength()));
    const QString signatureFile = WriteTemp("signature", AsBytes(signature.data(), length));
    const QByteArray message = SignedMessage(peerKey, 0xA1B2C3D4, 0x04030201, GetParam().kind);
    // With -rawin openssl hashes the message with SHA-1 itself, so it gets the whole message on
    // standard input and not a digest.
    const QStringList verify{QStringLiteral("pkeyutl"),
                             QStringLiteral("-verify"),
                             QStringLiteral("-pubin"),
                             QStringLiteral("-inkey"),
                             publicKey,
                             QStringLiteral("-keyform"),
                             QStringLiteral("DER"),
                             QStringLiteral("-rawin"),
                             QStringLiteral("-digest"),
                             QStringLiteral("sha1"),
                             QStringLiteral("-sigfile"),
                             signatureFile};
    const SToolRun good = RunToolStatus(QStringLiteral("openssl"), verify, message);
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_TRUE(good.output.contains("Signature Verified Successfully")) << good.output.toStdString();

    // Touches different fields depending on the kind. For kind 0 (80 bytes) the positions 0, 75
    // and 79 are the first and last byte of the key and the last of the challenge; otherwise (85
    // bytes) 0, 80 and 84 are the key, the first IP byte and the kind.
    for (const qsizetype at : {qsizetype(0), message.size() - 5, message.size() - 1})
    {
        QByteArray changed = message;
        changed[at] = char(changed[at] ^ 0x40);
        EXPECT_NE(RunToolStatus(QStringLiteral("openssl"), verify, changed).exitCode, 0) << "byte " << at;
    }
}

struct SVerifyCase
{
    const char* what;
    uint8_t kind;
    // As the cases below use it, the first value is the ID a server gave us, 0 without a server,
    // and the second is our local address.
    SServerIdentity server;
    uint32_t signedIP; // what the peer puts into the message
};

class OpenSslSignatureTest : public KeyPairTest, public ::testing::WithParamInterface<SVerifyCase>
{
};

// The opposite direction: openssl signs with the peer's private key, and VerifyIdent has to
// rebuild the same message from the record, the address and our own identity.
TEST_P(OpenSslSignatureTest, VerifiesWithUsAndAChangedByteFails)
{
    CTestPeer peer(Path("peer"));
    auto list = MakeList();
    const SServerIdentity server = GetParam().server;
    list->SetServerIdentitySource([server] { return server; });

    // OpenSSL signs with the peer's private key what the peer would sign for us.
    const QByteArray message = SignedMessage(AsBytes(list->GetPublicKey(), list->GetPublicKeyLength()), 0x11223344,
                                             GetParam().signedIP, GetParam().kind);
    const QString privateKey = WriteTemp("peer.der", PrivateKeyDer(Path("peer/cryptkey.dat")));
    const QByteArray signature = RunTool(QStringLiteral("openssl"),
                                         {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                                          privateKey, QStringLiteral("-keyform"), QStringLiteral("DER"),
                                          QStringLiteral("-rawin"), QStringLiteral("-digest"), QStringLiteral("sha1")},
                                         message);
    ASSERT_EQ(signature.size(), 48);

    // Each round uses a user hash of its own, so the failed check can't leave its mark on the
    // record that must succeed.
    for (const bool damaged : {true, false})
    {
        CClientCredits* credits = list->GetCredit(TestUserHash(damaged ? 1 : 2).data());
        ASSERT_TRUE(credits->SetSecureIdent(peer.Key(), peer.KeyLength()));
        credits->SetChallengeSent(0x11223344);
        QByteArray sent = signature;
        if (damaged)
            sent[20] = char(sent[20] ^ 0x01);
        EXPECT_EQ(
            list->VerifyIdent(credits, reinterpret_cast<const uint8_t*>(sent.constData()), 48, IP_B, GetParam().kind),
            !damaged);
        EXPECT_EQ(credits->GetIdentStateForIP(IP_B), damaged ? IDENT_FAILED : IDENT_IDENTIFIED);
    }
}

INSTANTIATE_TEST_SUITE_P(Credits, SignatureTest,
                         ::testing::Values(SKindCase{"without IP", 0}, SKindCase{"peers IP", 10},
                                           SKindCase{"signers IP", 20}),
                         ByCaseDescription{});

// For kind 10 the verifier has to work out which of its own addresses the peer saw. 0x5A5B5C5D is
// a high ID and is itself the IP; 0x00ABCDEF is below 0x01000000, so a low ID, and the local
// address counts, as it does with ID 0. Kind 20 expects the sender's address, IP_B, and kind 0
// leaves the IP out.
INSTANTIATE_TEST_SUITE_P(
    Credits, OpenSslSignatureTest,
    ::testing::Values(SVerifyCase{"without IP", 0, {}, 0}, SVerifyCase{"signers own IP", 20, {0x0A0B0C0D, 0}, IP_B},
                      SVerifyCase{"our high ID", 10, {0x5A5B5C5D, 0x0100000A}, 0x5A5B5C5D},
                      SVerifyCase{"our local address with a low ID", 10, {0x00ABCDEF, 0x0100000A}, 0x0100000A},
                      SVerifyCase{"our local address without a server", 10, {0, 0x0200000A}, 0x0200000A}),
    ByCaseDescription{});

// Here the peer signs with the program's own code instead of openssl. Each kind has its own record
// and challenge, 10000 and 20000.
TEST_F(KeyPairTest, TwoClientsIdentifyEachOtherInBothKinds)
{
    CTestPeer peer(Path("peer"));
    auto list = MakeList();
    // Without a server the local address is what we expect in a signature of kind 10, so IP_A is
    // the address the peer has to sign below.
    list->SetServerIdentitySource([] { return SServerIdentity{0, IP_A}; });
    for (const uint8_t kind : {uint8_t(10), uint8_t(20)})
    {
        CClientCredits* credits = list->GetCredit(TestUserHash(kind).data());
        ASSERT_TRUE(credits->SetSecureIdent(peer.Key(), peer.KeyLength()));
        credits->SetChallengeSent(kind * 1000u);
        // Kind 10: the peer signs with the address it sees us at; kind 20: with its own.
        const auto signature = peer.SignFor(*list, kind * 1000u, kind == 10 ? IP_A : IP_B, kind);
        EXPECT_TRUE(list->VerifyIdent(credits, signature.data(), uint8_t(signature.size()), IP_B, kind));
    }
}

TEST_F(KeyPairTest, AFailureUndoesAnIdentificationOnlyFromTheSameAddress)
{
    CTestPeer peer(Path("peer"));
    CTestPeer impostor(Path("impostor"));
    auto list = MakeList();
    CClientCredits* credits = list->GetCredit(TestUserHash(7).data());
    ASSERT_TRUE(credits->SetSecureIdent(peer.Key(), peer.KeyLength()));
    credits->SetChallengeSent(1000);
    // Kind 0 carries no address, so the same signature bytes can be presented from IP_A and from
    // IP_B. The impostor's signature below is used in just this way.
    const auto good = peer.SignFor(*list, 1000, 0, 0);
    ASSERT_TRUE(list->VerifyIdent(credits, good.data(), uint8_t(good.size()), IP_A, 0));

    // Someone elsewhere claiming the hash: it gains nothing, and the proven user keeps its standing.
    const auto other = impostor.SignFor(*list, 1000, 0, 0);
    EXPECT_FALSE(list->VerifyIdent(credits, other.data(), uint8_t(other.size()), IP_B, 0));
    EXPECT_EQ(credits->GetIdentStateForIP(IP_A), IDENT_IDENTIFIED);
    EXPECT_EQ(credits->GetIdentStateForIP(IP_B), IDENT_FROM_OTHER_IP);

    // The same address with another key: the proof no longer holds there.
    EXPECT_FALSE(list->VerifyIdent(credits, other.data(), uint8_t(other.size()), IP_A, 0));
    EXPECT_EQ(credits->GetIdentStateForIP(IP_A), IDENT_FAILED);
    EXPECT_EQ(credits->GetScoreRatio(IP_A), 1.0f);
}
} // namespace
