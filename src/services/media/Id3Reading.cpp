#include "services/media/Id3Reading.h"

#include "files/known/KnownFile.h"
#include "services/MediaInfo.h"
#include "platform/UniqueFd.h"
#include "services/media/Id3TagLink.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QStringList>

#include <id3/tag.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <memory>

#include <poll.h>
#include <sys/wait.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr auto CHILD_DEADLINE = std::chrono::seconds(3);
constexpr qsizetype MAX_ANSWER = 64 << 20;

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

SId3Reading ReadInThisProcess(const QString& path)
{
    SId3Reading reading;
    ID3_Tag tag;
    LinkId3Tag(tag, path);
    if (const Mp3_Headerinfo* header = tag.GetMp3HeaderInfo())
    {
        reading.hasHeader = true;
        reading.version = header->version;
        reading.layer = header->layer;
        reading.channelMode = header->channelmode;
        reading.bitRate = uint32_t(header->bitrate);
        reading.vbrBitRate = header->vbr_bitrate;
        reading.sampleRate = header->frequency;
        reading.seconds = header->time;
    }
    // id3lib's iterator type has no virtual destructor, and its object holds only positions in the frame list:
    // its memory goes back as it was taken, without a destructor of the wrong size.
    const auto release = [](ID3_Tag::Iterator* iterator) { ::operator delete(static_cast<void*>(iterator)); };
    const std::unique_ptr<ID3_Tag::Iterator, decltype(release)> frames(tag.CreateIterator(), release);
    while (const ID3_Frame* frame = frames->GetNext())
    {
        const char* description = frame->GetDescription();
        reading.frames.push_back(
            {int(frame->GetID()),
             description && *description ? QString::fromLatin1(description) : QString::fromLatin1(frame->GetTextID()),
             FrameText(*frame)});
    }
    return reading;
}

QByteArray Serialised(const SId3Reading& reading)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << reading.hasHeader << qint32(reading.version) << qint32(reading.layer) << qint32(reading.channelMode)
        << reading.bitRate << reading.vbrBitRate << reading.sampleRate << reading.seconds
        << quint32(reading.frames.size());
    for (const SId3Frame& frame : reading.frames)
        out << qint32(frame.id) << frame.label << frame.text;
    return bytes;
}

SId3Reading Deserialised(const QByteArray& bytes)
{
    SId3Reading reading;
    QDataStream in(bytes);
    qint32 version = 0, layer = 0, channelMode = 0;
    quint32 count = 0;
    in >> reading.hasHeader >> version >> layer >> channelMode >> reading.bitRate >> reading.vbrBitRate >>
        reading.sampleRate >> reading.seconds >> count;
    reading.version = version;
    reading.layer = layer;
    reading.channelMode = channelMode;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i)
    {
        SId3Frame frame;
        qint32 id = 0;
        in >> id >> frame.label >> frame.text;
        frame.id = id;
        reading.frames.push_back(std::move(frame));
    }
    return in.status() == QDataStream::Ok ? reading : SId3Reading{};
}

void WriteAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();)
    {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written <= 0)
            return;
        done += written;
    }
}

// The child's answer until it closes its end, the deadline passes (timedOut) or the answer grows beyond any real
// tag's.
QByteArray ReadAnswer(int fd, bool& timedOut)
{
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + CHILD_DEADLINE;
    char buffer[65536];
    while (answer.size() <= MAX_ANSWER)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&wait, 1, int(left.count())) : 0;
        if (ready == 0)
            timedOut = true;
        if (ready <= 0)
            return {};
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return answer;
        if (got < 0)
            return {};
        answer.append(buffer, got);
    }
    return {};
}

SId3Reading ReadInChild(const QString& path, bool& timedOut)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    CUniqueFd readEnd(ends[0]);
    CUniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0)
    {
        // Only this thread lives on in the child: it reads, answers and leaves without running any exit handler.
        WriteAll(writeEnd.Get(), Serialised(ReadInThisProcess(path)));
        ::_exit(0);
    }
    writeEnd = CUniqueFd();
    const QByteArray answer = ReadAnswer(readEnd.Get(), timedOut);
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return answer.isEmpty() ? SId3Reading{} : Deserialised(answer);
}
} // namespace

SId3Reading ReadId3(const QString& path)
{
    // A child forked while another thread held a lock it then needs can wait forever, whatever the tag; one that
    // ran out of time gets a second try, and a tag that makes id3lib loop ends the second as well.
    bool timedOut = false;
    SId3Reading reading = ReadInChild(path, timedOut);
    if (timedOut)
    {
        timedOut = false;
        reading = ReadInChild(path, timedOut);
    }
    return reading;
}
