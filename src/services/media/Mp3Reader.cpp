#include "services/media/Mp3Reader.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "services/media/RichEditStream.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <id3/tag.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// The leading decimal integer of a text, as the C library's conversion reads it; 0 without one.
long LeadingInteger(const QString& text)
{
    return std::strtol(text.toLatin1().constData(), nullptr, 10);
}

// The units of a UTF-16 field: id3lib keeps the tag's big-endian order; a byte-order mark settles it.
QString FromId3Units(const unicode_t* units, size_t count)
{
    std::vector<char16_t> text(units, units + count);
    bool swap = true;
    if (!text.empty() && (text.front() == 0xFEFF || text.front() == 0xFFFE))
    {
        swap = text.front() == 0xFFFE;
        text.erase(text.begin());
    }
    if (swap)
        for (char16_t& unit : text)
            unit = char16_t(unit << 8 | unit >> 8);
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

// The texts of a field, one per item; most fields hold one.
QStringList GetID3FieldText(const ID3_Field* field)
{
    QStringList texts;
    if (!field)
        return texts;
    if (ID3TE_IS_DOUBLE_BYTE_ENC(field->GetEncoding()))
    {
        // id3lib's copying reads count as units what its size gives in bytes, and a field read from a file need not
        // end in a zero unit: the raw units are taken within the size, items apart at zero units.
        const unicode_t* units = field->GetRawUnicodeText();
        const size_t count = units ? field->Size() / 2 : 0;
        size_t start = 0;
        for (size_t i = 0; i <= count; ++i)
            if (i == count || units[i] == 0)
            {
                if (i > start || texts.isEmpty())
                    texts << FromId3Units(units + start, i - start);
                start = i + 1;
            }
        return texts;
    }
    const size_t items = std::max<size_t>(field->GetNumTextItems(), 1);
    for (size_t i = 0; i < items; ++i)
    {
        const char* text = items > 1 ? field->GetRawTextItem(i) : field->GetRawText();
        if (text)
            texts << (field->GetEncoding() == ID3TE_UTF8 ? QString::fromUtf8(text) : QString::fromLatin1(text));
    }
    return texts;
}

QString Text(const ID3_Frame& frame, ID3_FieldID id)
{
    const QStringList texts = frame.Contains(id) ? GetID3FieldText(frame.GetField(id)) : QStringList();
    return texts.isEmpty() ? QString() : texts.front();
}

uint32_t Number(const ID3_Frame& frame, ID3_FieldID id)
{
    const ID3_Field* field = frame.Contains(id) ? frame.GetField(id) : nullptr;
    return field ? field->Get() : 0;
}

size_t DataSize(const ID3_Frame& frame)
{
    const ID3_Field* field = frame.Contains(ID3FN_DATA) ? frame.GetField(ID3FN_DATA) : nullptr;
    return field ? field->BinSize() : 0;
}

QString Described(const QString& description, const QString& text)
{
    return description.isEmpty() ? text : QStringLiteral("(") + description + QStringLiteral("): ") + text;
}

QString SyncedLyricsKind(uint32_t type)
{
    static const char* const KINDS[] = {"Other",  "Lyrics", "Text transcription",         "Movement/part name",
                                        "Events", "Chord",  "Trivia/'pop up' information"};
    return type < std::size(KINDS) ? QString::fromLatin1(KINDS[type]) : QString();
}

// The report text of one frame; empty for the kinds that show nothing.
QString FrameText(const ID3_Frame& frame)
{
    switch (frame.GetID())
    {
    case ID3FID_PICTURE:
        return QStringLiteral("(%1)[%2, %3]: %4, %5 bytes")
            .arg(Text(frame, ID3FN_DESCRIPTION), Text(frame, ID3FN_IMAGEFORMAT))
            .arg(Number(frame, ID3FN_PICTURETYPE))
            .arg(Text(frame, ID3FN_MIMETYPE))
            .arg(DataSize(frame));
    case ID3FID_COMMENT:
    case ID3FID_UNSYNCEDLYRICS:
    {
        const QString text = Text(frame, ID3FN_TEXT).trimmed();
        if (text.isEmpty())
            return {};
        QString description = Text(frame, ID3FN_DESCRIPTION).trimmed();
        if (description == QLatin1String("ID3v1 Comment"))
            description.clear();
        const QString language = Text(frame, ID3FN_LANGUAGE).trimmed();
        QString line;
        if (!description.isEmpty())
            line += QStringLiteral("(") + description + QStringLiteral(")");
        if (!language.isEmpty())
            line += QStringLiteral("[") + language + QStringLiteral("]");
        if (!line.isEmpty())
            line += QStringLiteral(": ");
        return line + text;
    }
    case ID3FID_CRYPTOREG:
    case ID3FID_GROUPINGREG:
        return QStringLiteral("(%1): %2, %3 bytes")
            .arg(Number(frame, ID3FN_ID))
            .arg(Text(frame, ID3FN_OWNER))
            .arg(DataSize(frame));
    case ID3FID_GENERALOBJECT:
        return QStringLiteral("(%1)[%2]: %3, %4 bytes")
            .arg(Text(frame, ID3FN_DESCRIPTION), Text(frame, ID3FN_FILENAME), Text(frame, ID3FN_MIMETYPE))
            .arg(DataSize(frame));
    case ID3FID_INVOLVEDPEOPLE:
        return frame.Contains(ID3FN_TEXT) ? GetID3FieldText(frame.GetField(ID3FN_TEXT)).join(QStringLiteral(", "))
                                          : QString();
    case ID3FID_PLAYCOUNTER:
        return QString::number(Number(frame, ID3FN_COUNTER));
    case ID3FID_POPULARIMETER:
        return QStringLiteral("%1, counter=%2 rating=%3")
            .arg(Text(frame, ID3FN_EMAIL))
            .arg(Number(frame, ID3FN_COUNTER))
            .arg(Number(frame, ID3FN_RATING));
    case ID3FID_SYNCEDLYRICS:
        return QStringLiteral("(%1)[%2]: %3")
            .arg(Text(frame, ID3FN_DESCRIPTION), Text(frame, ID3FN_LANGUAGE),
                 SyncedLyricsKind(Number(frame, ID3FN_CONTENTTYPE)));
    case ID3FID_ALBUM:
    case ID3FID_COMPOSER:
    case ID3FID_CONTENTTYPE:
    case ID3FID_COPYRIGHT:
    case ID3FID_DATE:
    case ID3FID_PLAYLISTDELAY:
    case ID3FID_ENCODEDBY:
    case ID3FID_LYRICIST:
    case ID3FID_FILETYPE:
    case ID3FID_TIME:
    case ID3FID_CONTENTGROUP:
    case ID3FID_TITLE:
    case ID3FID_SUBTITLE:
    case ID3FID_INITIALKEY:
    case ID3FID_LANGUAGE:
    case ID3FID_MEDIATYPE:
    case ID3FID_ORIGALBUM:
    case ID3FID_ORIGFILENAME:
    case ID3FID_ORIGLYRICIST:
    case ID3FID_ORIGARTIST:
    case ID3FID_ORIGYEAR:
    case ID3FID_FILEOWNER:
    case ID3FID_LEADARTIST:
    case ID3FID_BAND:
    case ID3FID_CONDUCTOR:
    case ID3FID_MIXARTIST:
    case ID3FID_PARTINSET:
    case ID3FID_PUBLISHER:
    case ID3FID_TRACKNUM:
    case ID3FID_RECORDINGDATES:
    case ID3FID_NETRADIOSTATION:
    case ID3FID_NETRADIOOWNER:
    case ID3FID_SIZE:
    case ID3FID_ISRC:
    case ID3FID_ENCODERSETTINGS:
    case ID3FID_YEAR:
        return Text(frame, ID3FN_TEXT).trimmed();
    case ID3FID_BPM:
    {
        const QString text = Text(frame, ID3FN_TEXT);
        return LeadingInteger(text) != 0 ? text : QString();
    }
    case ID3FID_SONGLEN:
    {
        const long seconds = LeadingInteger(Text(frame, ID3FN_TEXT)) / 1000;
        return seconds > 0 ? FormatMediaLength(double(seconds)) : QString();
    }
    case ID3FID_USERTEXT:
    {
        const QString text = Text(frame, ID3FN_TEXT).trimmed();
        return text.isEmpty() ? text : Described(Text(frame, ID3FN_DESCRIPTION).trimmed(), text);
    }
    case ID3FID_UNIQUEFILEID:
        return QStringLiteral("%1, %2 bytes").arg(Text(frame, ID3FN_OWNER)).arg(DataSize(frame));
    case ID3FID_WWWCOMMERCIALINFO:
    case ID3FID_WWWCOPYRIGHT:
    case ID3FID_WWWAUDIOFILE:
    case ID3FID_WWWARTIST:
    case ID3FID_WWWAUDIOSOURCE:
    case ID3FID_WWWRADIOPAGE:
    case ID3FID_WWWPAYMENT:
    case ID3FID_WWWPUBLISHER:
        return Text(frame, ID3FN_URL).trimmed();
    case ID3FID_WWWUSER:
    {
        const QString url = Text(frame, ID3FN_URL).trimmed();
        return url.isEmpty() ? url : Described(Text(frame, ID3FN_DESCRIPTION).trimmed(), url);
    }
    default:
        return {};
    }
}

QString CodecText(const Mp3_Headerinfo& header, SWaveFormat& wave)
{
    QString text;
    switch (header.version)
    {
    case MPEGVERSION_2_5:
        text = QStringLiteral("MPEG-2.5,");
        break;
    case MPEGVERSION_2:
        text = QStringLiteral("MPEG-2,");
        break;
    case MPEGVERSION_1:
        text = QStringLiteral("MPEG-1,");
        break;
    default:
        break;
    }
    if (!text.isEmpty())
        wave.formatTag = 0x0055;
    text += QLatin1Char(' ');
    switch (header.layer)
    {
    case MPEGLAYER_III:
        return text + QStringLiteral("Layer 3");
    case MPEGLAYER_II:
        return text + QStringLiteral("Layer 2");
    case MPEGLAYER_I:
        return text + QStringLiteral("Layer 1");
    default:
        return text;
    }
}

void TakeHeader(const Mp3_Headerinfo& header, bool isPartFile, bool singleFile, SMediaInfo& info)
{
    const bool reporting = info.report && !singleFile;
    info.fileFormat = QStringLiteral("MPEG audio");
    info.OutputFileName();
    if (reporting)
        info.OutputSection(QStringLiteral("MP3 Header Info"));
    SWaveFormat& wave = info.audioWaveFormat;
    info.audioFormat = CodecText(header, wave);
    const uint32_t bitRate = header.vbr_bitrate != 0 ? header.vbr_bitrate : uint32_t(header.bitrate);
    if (reporting)
    {
        info.OutputLine(LoadResourceString(660), info.audioFormat);
        info.OutputLine(LoadResourceString(661), QString::number((uint64_t(bitRate) + 500) / 1000) + QLatin1Char(' ') +
                                                     LoadResourceString(1077));
        info.OutputLine(LoadResourceString(665),
                        FormatPrintf("%.3f", header.frequency / 1000.0) + QStringLiteral(" kHz"));
    }
    ++info.audioStreams;
    wave.avgBytesPerSec = header.vbr_bitrate != 0 ? header.vbr_bitrate >> 3 : uint32_t(header.bitrate) / 8;
    wave.samplesPerSec = header.frequency;
    QString mode;
    switch (header.channelmode)
    {
    case MP3CHANNELMODE_STEREO:
        mode = QStringLiteral("Stereo");
        wave.channels = 2;
        break;
    case MP3CHANNELMODE_JOINT_STEREO:
        mode = QStringLiteral("Joint Stereo");
        wave.channels = 2;
        break;
    case MP3CHANNELMODE_DUAL_CHANNEL:
        mode = QStringLiteral("Dual Channel");
        wave.channels = 2;
        break;
    case MP3CHANNELMODE_SINGLE_CHANNEL:
        mode = QStringLiteral("Mono");
        wave.channels = 1;
        break;
    default:
        break;
    }
    if (reporting)
        info.OutputLine(QStringLiteral("Mode"), mode);
    if (header.time != 0)
    {
        if (reporting)
            info.OutputLengthLine(header.time, isPartFile);
        info.audioLengthSec = header.time;
        info.audioLengthEstimated = isPartFile;
    }
    if (info.mimeType.isEmpty())
        info.mimeType = QStringLiteral("audio/mpeg");
}

void ReportFrames(ID3_Tag& tag, bool hasHeader, bool singleFile, SMediaInfo& info)
{
    if (!info.report)
        return;
    // id3lib's iterator type has no virtual destructor, and its object holds only positions in the frame list:
    // its memory goes back as it was taken, without a destructor of the wrong size.
    const auto release = [](ID3_Tag::Iterator* iterator) { ::operator delete(static_cast<void*>(iterator)); };
    const std::unique_ptr<ID3_Tag::Iterator, decltype(release)> frames(tag.CreateIterator(), release);
    bool first = true;
    while (const ID3_Frame* frame = frames->GetNext())
    {
        if (std::exchange(first, false))
        {
            if (hasHeader && !singleFile)
                *info.report << QStringLiteral("\n");
            info.OutputFileName();
            info.report->SetFormat(CRichEditStream::EFormat::Heading);
            *info.report << QStringLiteral("MP3 Tags\n");
            info.report->SetFormat(CRichEditStream::EFormat::Normal);
        }
        const QString text = FrameText(*frame);
        if (text.isEmpty())
            continue;
        const char* description = frame->GetDescription();
        const QString label =
            description && *description ? QString::fromLatin1(description) : QString::fromLatin1(frame->GetTextID());
        QString line = QStringLiteral("   ") + label + QLatin1Char(':');
        for (const QString& piece : text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts))
            line += QLatin1Char('\t') + piece + QStringLiteral("\r\n");
        *info.report << line;
    }
}
} // namespace

void GetMp3Info(const QString& path, bool isPartFile, bool singleFile, SMediaInfo& info, bool& found)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    ID3_Tag tag;
    if (tag.Link(encodedPath.constData(), ID3TT_ID3V2) == 0)
    {
        tag.Clear();
        tag.Link(encodedPath.constData(), ID3TT_ID3V1);
    }
    const Mp3_Headerinfo* header = tag.GetMp3HeaderInfo();
    if (header)
    {
        TakeHeader(*header, isPartFile, singleFile, info);
        found = true;
    }
    ReportFrames(tag, header != nullptr, singleFile, info);
}
