#include "services/mail/SmimeEncryptor.h"

#include "core/fs/UserFolders.h"
#include "core/log/Log.h"
#include "core/settings/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace
{
template <auto Free> struct SOpenSslFree
{
    template <typename T> void operator()(T* object) const { Free(object); }
};
using CertPtr = std::unique_ptr<X509, SOpenSslFree<X509_free>>;
using BioPtr = std::unique_ptr<BIO, SOpenSslFree<BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, SOpenSslFree<CMS_ContentInfo_free>>;
// sk_X509_free is a macro over a typed inline function; the stack does not own the certificates it lists.
void FreeCertStack(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);
}
using CertStackPtr = std::unique_ptr<STACK_OF(X509), SOpenSslFree<FreeCertStack>>;

constexpr int MAX_NAME_CHARS = 512;

QString OpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The name in the X.500 form, most specific part first: "CN=Test Recipient, O=Example, C=DE".
QString X500Text(const X509_NAME* name)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(out.get(), name, 0,
                       (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV |
                           XN_FLAG_FN_SN);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QString::fromUtf8(data, size).left(MAX_NAME_CHARS);
}

// The values of the name's parts, as a subject search compares them: "Test Recipient, Example, DE".
QString SubjectValues(const X509_NAME* name)
{
    QStringList values;
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i)
    {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
        if (length < 0)
            continue;
        values.append(QString::fromUtf8(reinterpret_cast<const char*>(utf8), length));
        OPENSSL_free(utf8);
    }
    return values.join(QStringLiteral(", "));
}

// The serial number's bytes, most significant first, each as "%02x ".
QString SerialText(const X509* certificate)
{
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    QString text;
    for (const char byte : bytes)
        text += QStringLiteral("%1 ").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    return text;
}

void DescribeCertificate(const X509* certificate)
{
    WriteDebugLog("E-Mail Encryption: Found certificate");
    WriteDebugLog("E-Mail Encryption: Subject: %s", X500Text(X509_get_subject_name(certificate)));
    WriteDebugLog("E-Mail Encryption: Issuer: %s", X500Text(X509_get_issuer_name(certificate)));
    WriteDebugLog("E-Mail Encryption: Serial nr.: %s", SerialText(certificate));
}

// The first certificate of the folder whose subject holds the text; why none, when none does.
CertPtr FindCertificate(const QString& folder, const QString& certSubject, QString& error)
{
    const QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& info : files)
    {
        if (info.size() > CSmimeEncryptor::MAX_FILE_BYTES)
        {
            WriteDebugLog("E-Mail Encryption: Skipped '%s' - larger than %u bytes", info.fileName(),
                          unsigned(CSmimeEncryptor::MAX_FILE_BYTES));
            continue;
        }
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray pem = file.read(CSmimeEncryptor::MAX_FILE_BYTES);
        BioPtr in(BIO_new_mem_buf(pem.constData(), int(pem.size())));
        int read = 0;
        while (CertPtr certificate{PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)})
        {
            ++read;
            if (SubjectValues(X509_get_subject_name(certificate.get())).contains(certSubject, Qt::CaseInsensitive))
            {
                ERR_clear_error();
                return certificate;
            }
        }
        ERR_clear_error();
        if (read == 0)
            WriteDebugLog("E-Mail Encryption: Skipped '%s' - no PEM certificate in it", info.fileName());
    }
    error = QStringLiteral("no certificate of %1 matches").arg(QDir::toNativeSeparators(folder));
    return nullptr;
}
} // namespace

QString CSmimeEncryptor::DefaultFolder()
{
    return CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QLatin1String(FOLDER_NAME);
}

bool CSmimeEncryptor::EncryptMessage(const QByteArray& entity, QByteArray& encrypted, const QString& certSubject,
                                     const QString& folder)
{
    encrypted.clear();
    if (!QFileInfo(folder).isDir())
    {
        WriteDebugLogWarning("E-Mail Encryption: Failed to open certificate store '%s' - %s",
                             QDir::toNativeSeparators(folder), QStringLiteral("no such folder"));
        return false;
    }
    QString error;
    CertPtr certificate = FindCertificate(folder, certSubject, error);
    if (!certificate)
    {
        WriteDebugLogWarning("E-Mail Encryption: Failed to find certificate with subject '%s' - %s", certSubject,
                             error);
        return false;
    }
    if (CPreferenceStore::GetBool(EPref::Verbose))
        DescribeCertificate(certificate.get());

    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
    {
        WriteDebugLogWarning("E-Mail Encryption: Failed to encrypt message - %s",
                             QStringLiteral("the certificate holds no RSA key"));
        return false;
    }
    CertStackPtr recipients(sk_X509_new_null());
    sk_X509_push(recipients.get(), certificate.get());
    BioPtr in(BIO_new_mem_buf(entity.constData(), int(entity.size())));
    // The entity is already in canonical form with CRLF line ends: it is taken byte for byte.
    CmsPtr envelope(CMS_encrypt(recipients.get(), in.get(), EVP_des_ede3_cbc(), CMS_BINARY));
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!envelope || i2d_CMS_bio(out.get(), envelope.get()) != 1)
    {
        WriteDebugLogWarning("E-Mail Encryption: Failed to encrypt message - %s", OpenSslError());
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    encrypted = QByteArray(data, size);
    return !encrypted.isEmpty();
}
