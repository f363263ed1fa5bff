/*
 * Decides whether a fetched descriptor holds for this client. Check splits the body into text and
 * trailing signature, then runs the text checks, the version headers and the signature in that
 * order, and returns the first failure as a message. An empty string means success throughout.
 * Addresses arrive in network order and are compared in host order, where a range of addresses is
 * a plain numeric interval.
 */
#include "services/peercache/PeerCacheDescriptor.h"

#include "core/crypto/MD5.h"
#include "core/net/AddressText.h"
#include "services/peercache/ClientVersionInfo.h"
#include "services/peercache/PeerCacheServiceKey.h"
#include "services/peercache/PeerCacheVersionRules.h"

#include <QRegularExpression>

#include <cryptopp/integer.h>

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr uint32_t NO_ADDRESS = 0xFFFFFFFF;

// Host order; an unreadable address counts as the highest one.
uint32_t HostOrderAddress(const QString& text)
{
    const std::optional<uint32_t> address = ParseDottedIPv4(text.trimmed());
    return address ? ntohl(*address) : NO_ADDRESS;
}

// "YYYYMMDD" whose local midnight is not before now.
bool ExpiryHolds(const QString& value, time_t now)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch())
        return false;
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // Month and day have upper bounds only; mktime carries a day past the month's end forward, so
    // 31 April counts as 1 May.
    if (year > 3000 || month > 12 || day > 31)
        return false;
    tm midnight{};
    midnight.tm_year = year - 1900;
    midnight.tm_mon = month - 1;
    midnight.tm_mday = day;
    // -1 has mktime work out whether daylight saving applies on that day; a fixed 0 would put
    // midnight an hour off in summer time.
    midnight.tm_isdst = -1;
    const time_t expiry = mktime(&midnight);
    // The named day is the first one on which the descriptor no longer holds: its midnight is
    // already past once that day is under way.
    return expiry != time_t(-1) && expiry >= now;
}

// Both ends belong to the range and are in host order.
struct SRange
{
    uint32_t first = 0;
    uint32_t last = 0;
};
} // namespace

// Reads "key=value" lines, gathering addresses and ranges as it goes and judging them after the
// loop, so the order and number of those lines do not matter. One matching CacheIP and one
// matching ClientIPRange are enough, and both are required. ExpireDate and EnableED2K are judged
// where they stand and end the check at once when they fail; unknown keys are passed over.
QString CPeerCacheDescriptor::CheckText(const QByteArray& text, const SInput& input)
{
    std::vector<uint32_t> cacheIPs;
    std::vector<SRange> ranges;
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]"));
    const QStringList lines = QString::fromLatin1(text).split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString& line : lines)
    {
        const qsizetype equals = line.indexOf(u'=');
        // Lines without "=", or with nothing before or after it, are skipped and not treated as
        // errors.
        if (line.size() < 2 || equals < 1 || equals + 1 >= line.size())
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("CacheIP"))
            cacheIPs.push_back(HostOrderAddress(value));
        else if (key == QLatin1String("ClientIPRange"))
        {
            const qsizetype dash = value.indexOf(u'-');
            if (value.size() > 7 && dash >= 7 && value.size() - dash - 1 >= 7)
                ranges.push_back({HostOrderAddress(value.left(dash)), HostOrderAddress(value.mid(dash + 1))});
        }
        else if (key == QLatin1String("ExpireDate"))
        {
            if (!ExpiryHolds(value, input.now))
                return QStringLiteral("ExpireDate \"%1\" has passed or is malformed").arg(value);
        }
        else if (key == QLatin1String("EnableED2K"))
        {
            if (value != QLatin1String("1"))
                return QStringLiteral("EnableED2K is \"%1\"").arg(value);
        }
    }
    const uint32_t cacheIP = ntohl(input.cacheIP);
    if (std::find(cacheIPs.begin(), cacheIPs.end(), cacheIP) == cacheIPs.end())
        return QStringLiteral("CacheIP does not name the cache's address");
    const uint32_t publicIP = ntohl(input.publicIP);
    if (std::none_of(ranges.begin(), ranges.end(),
                     [publicIP](const SRange& range) { return range.first <= publicIP && publicIP <= range.last; }))
        return QStringLiteral("no ClientIPRange holds our public address");
    return {};
}

bool CPeerCacheDescriptor::SignatureMatches(const QByteArray& text, const QByteArray& signature,
                                            const CPeerCacheServiceKey& key)
{
    if (signature.size() != SIGNATURE_BYTES)
        return false;
    // The signature is stored with its lowest byte first, while CryptoPP::Integer reads the
    // highest byte first.
    QByteArray reversed(signature);
    std::reverse(reversed.begin(), reversed.end());
    const CryptoPP::Integer number(reinterpret_cast<const CryptoPP::byte*>(reversed.constData()),
                                   size_t(reversed.size()));
    if (number >= key.modulus)
        return false;
    // The RSA public-key operation: the signature raised to the exponent, modulo the key's
    // modulus, gives back the number that was signed.
    const CryptoPP::Integer result = a_exp_b_mod_c(number, key.exponent, key.modulus);
    CryptoPP::byte encoded[SIGNATURE_BYTES];
    // Encode writes the highest byte first and pads with zeros on the left, so the lowest byte
    // always lands in encoded[255].
    result.Encode(encoded, sizeof encoded);
    CMD5 digest;
    digest.ConstructFromBytes(text.constData(), size_t(text.size()));
    // The digest sits in the number with its first byte lowest: digest byte 0 is compared with
    // encoded[255], byte 1 with encoded[254].
    for (size_t i = 0; i < CMD5::HASHSIZE; ++i)
        if (encoded[SIGNATURE_BYTES - 1 - i] != digest.GetRawHash()[i])
            return false;
    return true;
}

QString CPeerCacheDescriptor::Check(const SInput& input, const CPeerCacheServiceKey& key, CPeerCacheVersionRules& rules)
{
    // At least one byte of text has to precede the signature; a body of 300 bytes splits into 44
    // of text and 256 of signature.
    if (input.body.size() <= SIGNATURE_BYTES)
        return QStringLiteral("descriptor of %1 bytes is too short").arg(input.body.size());
    const QByteArray text = input.body.left(input.body.size() - SIGNATURE_BYTES);
    if (QString failure = CheckText(text, input); !failure.isEmpty())
        return failure;
    for (const QByteArray& line : input.headerLines)
    {
        // Only the first colon separates name from value, so a value may contain more of them.
        const qsizetype colon = line.indexOf(':');
        if (colon < 1 || colon + 1 >= line.size())
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QString value = QString::fromLatin1(line.mid(colon + 1)).trimmed();
        if (name == "X-Ovrix-Require-Version")
            rules.AddRequired(value);
        else if (name == "X-Ovrix-Reject-Version")
            rules.AddRejected(value);
    }
    // This has to come after the header loop, since the rules this response brings are added
    // there.
    if (!rules.IsVersionCompatible(CClientVersionInfo::Own()))
        return QStringLiteral("the cache does not take our version");
    if (!SignatureMatches(text, input.body.right(SIGNATURE_BYTES), key))
        return QStringLiteral("signature does not match");
    return {};
}
