/*
 * Parses eD2k links into objects and writes them back as text. ParseLink splits the text at "|",
 * checks the overall shape and hands the pieces to the constructor of the matching link class,
 * which checks the values. A refused link is reported by throwing a QString with the message, so
 * no half-built link reaches the caller. Options and sources of a file link are optional extras: a
 * malformed one is dropped while the link stands. GetLink writes the basic fields only, so those
 * extras are not carried over.
 */
#include "files/links/ED2KLink.h"

#include "core/crypto/HashCoding.h"
#include "core/net/AddressText.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "core/io/SafeMemFile.h"
#include "core/text/UrlCoding.h"
#include "core/text/Utf8Conversion.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QUrl>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace
{
constexpr uint64_t MAX_LINK_FILE_SIZE = 274877906944ULL; // 2^38
constexpr uint64_t OLD_MAX_FILE_SIZE = 4290048000ULL;
constexpr int MAX_LINK_SOURCES = 32767;
constexpr int MAX_HOSTNAME_LENGTH = 512;

enum : uint32_t
{
    IDS_ERR_NOSLLINK = 150,
    IDS_ERR_NOTAFILELINK = 479,
    IDS_ERR_ILLFORMEDHASH = 148,
    IDS_ERR_TOOLARGEFILE = 896,
    IDS_ERR_FSCANTHANDLEFILE = 1466,
    IDS_ERR_BADPORT = 474
};

[[noreturn]] void ThrowText(uint32_t id)
{
    throw LoadResourceString(id);
}

// The C runtime's reading of an unsigned decimal: leading blanks, digits up to the first other character, 0 for
// no digits, all ones on overflow (and for a leading minus, as the runtime negates).
uint64_t ParseUnsigned(const QString& text)
{
    // Reading stops at the first other character, so "4662abc" gives 4662.
    return std::strtoull(text.toLatin1().constData(), nullptr, 10);
}

// Splits at "|"; a field past the last one reads as empty.
class CLinkFields final
{
public:
    explicit CLinkFields(const QString& text) : fields(text.trimmed().split(u'|')) {}

    QString At(qsizetype index) const { return index < fields.size() ? fields[index] : QString(); }
    qsizetype Count() const { return fields.size(); }

private:
    QStringList fields;
};

// An expiry "@YYMMDD" right after "sources": returns false when the section is to be discarded, else sets the
// position where the entries begin.
bool ReadSourceExpiry(const QString& section, qsizetype afterKeyword, qsizetype& entriesStart)
{
    entriesStart = afterKeyword + 1;
    // Eight characters are needed: the "@", six digits and the separator behind them. Anything
    // shorter is not taken as an expiry.
    if (afterKeyword >= section.size() || section[afterKeyword] != u'@' || section.size() - afterKeyword < 8)
        return true;
    bool okYear = false;
    bool okMonth = false;
    bool okDay = false;
    const int year = section.mid(afterKeyword + 1, 2).toInt(&okYear);
    const int month = section.mid(afterKeyword + 3, 2).toInt(&okMonth);
    const int day = section.mid(afterKeyword + 5, 2).toInt(&okDay);
    const QDate date(2000 + year, month, day);
    // Rejects non-digits as well as impossible dates such as month 13, and the whole source
    // section with them.
    if (!okYear || !okMonth || !okDay || !date.isValid())
        return false;
    // The expiry is the start of that day in local time, so "@301231" has run out as soon as 31
    // December 2030 begins.
    const QDateTime expiry(date, QTime(0, 0), Qt::LocalTime);
    if (CClock::GetTime() >= expiry.toSecsSinceEpoch())
        return false;
    entriesStart = afterKeyword + 8;
    return true;
}
} // namespace

std::unique_ptr<CED2KLink> CED2KLink::ParseLink(const QString& text, bool canStoreLargeFiles)
{
    const CLinkFields fields(text);
    // The scheme may be in any case, but the kind words below must be in lower case.
    if (fields.At(0).compare(u"ed2k://", Qt::CaseInsensitive) != 0)
        ThrowText(IDS_ERR_NOSLLINK);

    const QString kind = fields.At(1);
    if (kind == u"file")
    {
        const QString name = fields.At(2);
        const QString size = fields.At(3);
        const QString hash = fields.At(4);
        if (name.isEmpty() || size.isEmpty() || hash.isEmpty())
            ThrowText(IDS_ERR_NOSLLINK);

        QStringList options;
        QStringList sources;
        bool inSources = false;
        QString lastRead;
        for (qsizetype i = 5; i < fields.Count(); ++i)
        {
            const QString field = fields.At(i);
            if (field.isEmpty())
                break;
            lastRead = field;
            if (field == u"/")
            {
                if (inSources)
                    break;
                inSources = true;
            }
            else if (inSources)
                sources.append(field);
            else
                options.append(field);
        }
        // The last field read must be a "/", so a link that breaks off within its options or
        // sources is refused as a whole.
        if (lastRead != u"/")
            ThrowText(IDS_ERR_NOSLLINK);

        // Rejoining with "|" restores the section as it stood in the link. Null tells the
        // constructor that there is none; the pointer is used only while the constructor runs.
        const QString sourceSection = sources.join(u'|');
        return std::make_unique<CED2KFileLink>(name, size, hash, options,
                                               sourceSection.isEmpty() ? nullptr : &sourceSection, canStoreLargeFiles);
    }
    if (kind == u"serverlist" || kind == u"nodeslist")
    {
        const QString address = fields.At(2);
        if (address.isEmpty() || fields.At(3) != u"/")
            ThrowText(IDS_ERR_NOSLLINK);
        if (kind == u"serverlist")
            return std::make_unique<CED2KServerListLink>(address);
        return std::make_unique<CED2KNodesListLink>(address);
    }
    if (kind == u"server")
    {
        const QString host = fields.At(2);
        const QString port = fields.At(3);
        if (host.isEmpty() || port.isEmpty() || fields.At(4) != u"/")
            ThrowText(IDS_ERR_NOSLLINK);
        return std::make_unique<CED2KServerLink>(host, port);
    }
    ThrowText(IDS_ERR_NOSLLINK);
}

CED2KServerLink::CED2KServerLink(const QString& hostName, const QString& portText) : host(hostName)
{
    const uint64_t value = ParseUnsigned(portText);
    // Tested before the cast, which would turn 65537 into port 1. A number too long for 64 bits
    // reads as all ones and is refused here too.
    if (value > 0xFFFF)
        ThrowText(IDS_ERR_BADPORT);
    port = static_cast<uint16_t>(value);
    defaultName = u"Server "_s + hostName + u':' + portText;
}

// Writes the parsed number, so a port given as 04661 comes back as 4661, while the default name
// keeps the text as given.
void CED2KServerLink::GetLink(QString& link) const
{
    link = FormatPrintf("ed2k://|server|%s|%u|/", host, static_cast<unsigned>(port));
}

void CED2KServerListLink::GetLink(QString& link) const
{
    link = FormatPrintf("ed2k://|serverlist|%s|/", address);
}

void CED2KNodesListLink::GetLink(QString& link) const
{
    link = FormatPrintf("ed2k://|nodeslist|%s|/", address);
}

CED2KFileLink::CED2KFileLink(const QString& nameText, const QString& sizeText, const QString& hashText,
                             const QStringList& options, const QString* sourceSection, bool canStoreLargeFiles)
    : name(DecodeUtf8InWideString(DecodeUrlEscapes(nameText, false)).trimmed()), size(sizeText)
{
    if (name.isEmpty())
        ThrowText(IDS_ERR_NOTAFILELINK);
    if (hashText.size() != 32)
        ThrowText(IDS_ERR_ILLFORMEDHASH);
    // The limits work on the parsed number. Overflowing text reads as all ones and fails the first
    // test; text without digits reads as 0 and fails the second. The upper limit is exclusive, so
    // 2^38 itself is refused.
    const uint64_t fileSize = GetFileSize();
    if (fileSize >= MAX_LINK_FILE_SIZE)
        ThrowText(IDS_ERR_TOOLARGEFILE);
    if (fileSize == 0)
        ThrowText(IDS_ERR_NOTAFILELINK);
    // Exactly 4290048000 bytes still passes; one byte more needs a caller that can store large
    // files.
    if (fileSize > OLD_MAX_FILE_SIZE && !canStoreLargeFiles)
        ThrowText(IDS_ERR_FSCANTHANDLEFILE);
    if (!DecodeHashFromHex(hashText, hash.data()))
        ThrowText(IDS_ERR_ILLFORMEDHASH);

    // The hash must be decoded by now, because the part-hash buffer built from the options starts
    // with it.
    ReadOptions(options);
    if (sourceSection != nullptr)
        ReadSources(*sourceSection);
}

CED2KFileLink::~CED2KFileLink() = default;

uint64_t CED2KFileLink::GetFileSize() const
{
    return ParseUnsigned(size);
}

void CED2KFileLink::ReadOptions(const QStringList& options)
{
    for (const QString& option : options)
    {
        // Only the first "=" separates key and value, so a URL may contain more of them. An option
        // without "=" gets an empty key and matches nothing below.
        const qsizetype equals = option.indexOf(u'=');
        const QString key = equals < 0 ? QString() : option.left(equals);
        const QString value = equals < 0 ? QString() : option.mid(equals + 1);
        if (key == u"s")
        {
            if (value.isEmpty())
                continue;
            const QUrl url(value, QUrl::StrictMode);
            const QString host = url.host();
            // Port 0 together with the full URL marks this kind of entry; the host names from
            // ReadSources go into the same list with a real port and an empty URL.
            if (url.isValid() && !url.scheme().isEmpty() && !host.isEmpty() && host.size() <= 255)
                hostNames.push_back({host, 0, value});
        }
        else if (key == u"p")
        {
            if (hashSetBuffer)
            {
                // Two part-hash lists contradict each other: trust neither.
                hashSetBuffer.reset();
                return;
            }
            // The layout is the file hash in bytes 0 to 15, the count in 16 and 17, then the part
            // hashes. It is built aside and becomes the member only when every piece has decoded,
            // so a partial list is never kept.
            auto buffer = std::make_unique<CSafeMemFile>(256);
            buffer->WriteHash16(hash.data());
            buffer->WriteUInt16(0);
            uint16_t count = 0;
            // Text from a second "=" on is cut off, and empty pieces, as from a trailing ":", are
            // skipped.
            for (const QString& piece : value.section(u'=', 0, 0).split(u':', Qt::SkipEmptyParts))
            {
                std::array<uint8_t, 16> partHash{};
                if (!DecodeHashFromHex(piece, partHash.data()))
                    return;
                buffer->WriteHash16(partHash.data());
                ++count;
            }
            // The count is known only now: it replaces the zero at offset 16, and the position
            // then returns to the start for whoever reads the buffer.
            buffer->Seek(16, CFileDataIO::begin);
            buffer->WriteUInt16(count);
            buffer->Seek(0, CFileDataIO::begin);
            hashSetBuffer = std::move(buffer);
        }
        else if (key == u"h")
        {
            // 32 characters carry the 160 bits: 31 would also "decode" to 20 bytes with a zero last byte. A
            // malformed field leaves an earlier good one in place.
            std::array<uint8_t, 20> decoded{};
            if (value.size() == 32 && DecodeBase32(decoded.data(), value, decoded.size()) == decoded.size())
            {
                aichHash = decoded;
                aichHashValid = true;
            }
        }
    }
}

void CED2KFileLink::ReadSources(const QString& section)
{
    const qsizetype keyword = section.indexOf(u"sources");
    if (keyword < 0)
        return;
    qsizetype position = 0;
    // 7 is the length of "sources". An expired or invalid date drops the section but not the link.
    if (!ReadSourceExpiry(section, keyword + 7, position))
        return;
    if (position >= section.size())
        return;

    auto buffer = std::make_unique<CSafeMemFile>(256);
    buffer->WriteUInt16(0);
    uint16_t count = 0;
    for (const QString& entry : section.mid(position).split(u','))
    {
        // Only entries with a usable address count toward the limit; host names do not. The limit
        // also keeps the count within its 16 bits.
        if (count >= MAX_LINK_SOURCES)
            break;
        const qsizetype colon = entry.indexOf(u':');
        if (colon < 0)
            continue;
        const QString host = entry.left(colon);
        const uint64_t port = ParseUnsigned(entry.mid(colon + 1));
        // A port that is 0, has no digits or is too large costs this entry only; the rest of the
        // list is still read.
        if (port == 0 || port > 0xFFFF)
            continue;
        const std::optional<uint32_t> address = ParseDottedIPv4(host);
        if (!address)
        {
            if (host.size() <= MAX_HOSTNAME_LENGTH)
                hostNames.push_back({host, static_cast<uint16_t>(port), QString()});
            continue;
        }
        // The client ID is the address, first byte lowest: a last octet of 0 makes it a low ID, which a link
        // cannot reach.
        const uint32_t clientId = *address;
        if (IsLowID(clientId))
            continue;
        // Each entry takes 12 bytes: ID, port, server address and server port. This is the version
        // 1 layout that CSourceExchangeAnswer writes; a link names no server, so those two are
        // zero.
        buffer->WriteUInt32(clientId);
        buffer->WriteUInt16(static_cast<uint16_t>(port));
        buffer->WriteUInt32(0);
        buffer->WriteUInt16(0);
        ++count;
    }
    // With nothing but host names no buffer is made, so a source buffer holds at least one entry.
    if (count == 0)
        return;
    buffer->Seek(0, CFileDataIO::begin);
    buffer->WriteUInt16(count);
    buffer->Seek(0, CFileDataIO::begin);
    sourceBuffer = std::move(buffer);
}

// The size is written as the text it was given, not as the parsed number.
void CED2KFileLink::GetLink(QString& link) const
{
    link = u"ed2k://|file|"_s + EscapeNonAsciiUtf8(name) + u'|' + size + u'|' + HashToHexString(hash.data()) + u"|/"_s;
}
