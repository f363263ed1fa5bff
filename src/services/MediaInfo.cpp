#include "services/MediaInfo.h"

#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "services/media/RichEditStream.h"

#include "core/text/Printf.h"
#include "services/media/MediaFormatNames.h"

void SMediaInfo::FillLengthFromStreams()
{
    if (lengthSec != 0)
        return;
    // A guessed stream length stays a guess as the play length.
    if (videoLengthSec > 0)
    {
        lengthSec = videoLengthSec;
        lengthEstimated = videoLengthEstimated;
    }
    else if (audioLengthSec > 0)
    {
        lengthSec = audioLengthSec;
        lengthEstimated = audioLengthEstimated;
    }
}

void SMediaInfo::OutputFileName()
{
    if (!report || !announceFileName)
        return;
    announceFileName = false;
    if (!report->IsEmpty())
        *report << QStringLiteral("\n");
    report->SetFormat(CRichEditStream::EFormat::Heading);
    *report << LoadResourceString(198) + QStringLiteral(": ") + fileName + QStringLiteral("\n");
    report->SetFormat(CRichEditStream::EFormat::Normal);
}

void SMediaInfo::OutputSection(const QString& heading)
{
    if (!report)
        return;
    if (!report->IsEmpty())
        *report << QStringLiteral("\n");
    OutputFileName();
    report->SetFormat(CRichEditStream::EFormat::Heading);
    *report << heading + QStringLiteral("\n");
    report->SetFormat(CRichEditStream::EFormat::Normal);
}

void SMediaInfo::OutputLine(const QString& label, const QString& value)
{
    if (report)
        *report << QStringLiteral("   ") + label + QStringLiteral(":\t") + value + QStringLiteral("\n");
}

void SMediaInfo::OutputAudioFormatLines(const SWaveFormat& wave)
{
    OutputLine(LoadResourceString(660), GetWaveFormatDisplayName(wave.formatTag));
    if (wave.avgBytesPerSec != 0)
        OutputLine(LoadResourceString(661), FormatAudioBitRate(wave.avgBytesPerSec));
    if (wave.channels != 0)
        OutputLine(LoadResourceString(664), GetChannelsText(wave.channels));
    if (wave.samplesPerSec != 0)
        OutputLine(LoadResourceString(665), FormatPrintf("%.3f", wave.samplesPerSec / 1000.0) + QStringLiteral(" kHz"));
    if (wave.bitsPerSample != 0)
        OutputLine(QStringLiteral("Bit/sample"), QString::number(wave.bitsPerSample) + QStringLiteral(" Bit"));
}

void SMediaInfo::OutputLengthLine(double seconds, bool estimated)
{
    if (!report)
        return;
    *report << QStringLiteral("   ") + LoadResourceString(656) + QStringLiteral(":\t") + FormatMediaLength(seconds);
    if (estimated)
    {
        report->SetFormat(CRichEditStream::EFormat::Warning);
        *report << QStringLiteral(" (") + LoadResourceString(1492) + QStringLiteral(")");
        report->SetFormat(CRichEditStream::EFormat::Normal);
    }
    *report << QStringLiteral("\n");
}

void SMediaInfo::OutputWarning(const QString& text)
{
    if (!report)
        return;
    if (!report->IsEmpty())
        *report << QStringLiteral("\r\n");
    report->SetFormat(CRichEditStream::EFormat::Warning);
    *report << text;
    report->SetFormat(CRichEditStream::EFormat::Normal);
}

void SMediaInfo::ReportExtensionMismatch(const QString& extensions)
{
    OutputWarning(ResText(1494, fileName, extensions));
}

QString GetChannelsText(unsigned channels)
{
    switch (channels)
    {
    case 1:
        return QStringLiteral("1 (Mono)");
    case 2:
        return QStringLiteral("2 (Stereo)");
    case 5:
        return QStringLiteral("5.1 (Surround)");
    default:
        return QString::number(channels);
    }
}

QString FormatAudioBitRate(uint32_t avgBytesPerSec)
{
    if (avgBytesPerSec == 0xFFFFFFFF)
        return QStringLiteral("Variable");
    return FormatPrintf("%u %s", unsigned((uint64_t(avgBytesPerSec) * 8 + 500) / 1000), LoadResourceString(1077));
}

QString FormatMediaLength(double seconds)
{
    return FormatSecondsAsTime(seconds >= 4294967295.0 ? UINT32_MAX : seconds > 0 ? uint32_t(seconds) : 0u);
}
