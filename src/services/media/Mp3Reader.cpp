/*
 * Turns what ReadId3 found in an MPEG audio file into record fields and report text. GetMp3Info
 * first lets TakeHeader store the frame header, then lets ReportFrames list the tags, which are
 * written even for a file without a header. The record is filled regardless of the selection,
 * while the header's report lines appear only when several files are selected.
 */
#include "services/media/Mp3Reader.h"

#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "services/media/Id3Reading.h"
#include "services/media/RichEditStream.h"

#include <QRegularExpression>

#include <id3/globals.h>

namespace
{
QString CodecText(const SId3Reading& header, SWaveFormat& wave)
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
    // Any known version sets the tag, whatever the layer; an unknown one leaves it as it was.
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

void TakeHeader(const SId3Reading& header, bool isPartFile, bool singleFile, SMediaInfo& info)
{
    // Guards the report lines only; the fields below are set either way.
    const bool reporting = info.report && !singleFile;
    info.fileFormat = QStringLiteral("MPEG audio");
    info.OutputFileName();
    if (reporting)
        info.OutputSection(QStringLiteral("MP3 Header Info"));
    SWaveFormat& wave = info.audioWaveFormat;
    info.audioFormat = CodecText(header, wave);
    // A variable bit rate, when there is one, replaces the frame's own. The report rounds to the
    // nearest thousand: 191700 becomes 192. The record stores bytes instead, so 128000 bits become
    // 16000.
    const uint32_t bitRate = header.vbrBitRate != 0 ? header.vbrBitRate : header.bitRate;
    if (reporting)
    {
        info.OutputLine(LoadResourceString(660), info.audioFormat);
        info.OutputLine(LoadResourceString(661), QString::number((uint64_t(bitRate) + 500) / 1000) + QLatin1Char(' ') +
                                                     LoadResourceString(1077));
        info.OutputLine(LoadResourceString(665),
                        FormatPrintf("%.3f", header.sampleRate / 1000.0) + QStringLiteral(" kHz"));
    }
    ++info.audioStreams;
    wave.avgBytesPerSec = header.vbrBitRate != 0 ? header.vbrBitRate >> 3 : header.bitRate / 8;
    wave.samplesPerSec = header.sampleRate;
    QString mode;
    switch (header.channelMode)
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
    // Zero means the length is unknown, and the record's length then stays untouched. For a
    // download the value is marked as an estimate.
    if (header.seconds != 0)
    {
        if (reporting)
            info.OutputLengthLine(header.seconds, isPartFile);
        info.audioLengthSec = header.seconds;
        info.audioLengthEstimated = isPartFile;
    }
    // A type sniffed earlier from the content takes precedence.
    if (info.mimeType.isEmpty())
        info.mimeType = QStringLiteral("audio/mpeg");
}

void ReportFrames(const SId3Reading& reading, bool singleFile, SMediaInfo& info)
{
    if (!info.report || reading.frames.empty())
        return;
    // Separates the tags from the header section, which was written only under this same
    // condition.
    if (reading.hasHeader && !singleFile)
        *info.report << QStringLiteral("\n");
    info.OutputFileName();
    info.report->SetFormat(CRichEditStream::EFormat::Heading);
    *info.report << QStringLiteral("MP3 Tags\n");
    info.report->SetFormat(CRichEditStream::EFormat::Normal);
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]"));
    for (const SId3Frame& frame : reading.frames)
    {
        if (frame.text.isEmpty())
            continue;
        QString line = QStringLiteral("   ") + frame.label + QLatin1Char(':');
        // Each line of a tag's text gets its own tabbed line after the label: "a\r\nb" gives "a"
        // and "b", and the empty piece between the two break characters is dropped.
        for (const QString& piece : frame.text.split(lineBreaks, Qt::SkipEmptyParts))
            line += QLatin1Char('\t') + piece + QStringLiteral("\r\n");
        *info.report << line;
    }
}
} // namespace

void GetMp3Info(const QString& path, bool isPartFile, bool singleFile, SMediaInfo& info, bool& found)
{
    const SId3Reading reading = ReadId3(path);
    if (reading.hasHeader)
    {
        TakeHeader(reading, isPartFile, singleFile, info);
        // Set before the tags are reported, and never cleared here, so the caller must pass it in
        // as false.
        found = true;
    }
    ReportFrames(reading, singleFile, info);
}
