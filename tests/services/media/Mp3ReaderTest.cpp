/*
 * Compares GetMp3Info with what independent tools say about the same files. lame, sox and ffmpeg
 * make the audio, mutagen reads the frame headers, and eyeD3, id3v2 and mutagen write the tags.
 * Results arrive in two places, the fields of SMediaInfo and the text report it points to, so the
 * report object is declared first and outlives the call. The last test brings its own damaged
 * bytes and needs none of the tools.
 */
#include "services/media/Mp3Reader.h"
#include "services/media/RichEditStream.h"
#include "MediaTools.h"
#include "TestTools.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// A full path, so that the check for the mutagen module and the later scripts use the same
// interpreter, even where another python3 comes first on the search path.
const QString DEBIAN_PYTHON = QStringLiteral("/usr/bin/python3");

// The defaults double as the sign of a failed probe: no real stream has a sample rate of zero.
struct SMutagenInfo
{
    QString version; // "1", "2", "2.5"
    int layer = 0;
    uint32_t bitRate = 0;
    uint32_t sampleRate = 0;
    int mode = -1; // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    double length = 0;
};

// The script prints six values on one line. Any other count of words, as after a Python error,
// returns the defaults, which the caller catches by the zero sample rate.
SMutagenInfo Mutagen(const QString& path)
{
    const QString line = QString::fromUtf8(
        RunTool(DEBIAN_PYTHON, {"-c",
                                "import sys\nfrom mutagen.mp3 import MP3\ni = MP3(sys.argv[1]).info\n"
                                "print(i.version, i.layer, i.bitrate, i.sample_rate, i.mode, i.length)",
                                path}));
    const QStringList parts = line.simplified().split(' ');
    if (parts.size() != 6)
        return {};
    SMutagenInfo info;
    // A version printed as "1.0" is cut to "1" while "2.5" stays whole, so that it fits the
    // "MPEG-%1" pattern in the comparison below.
    info.version = parts[0].endsWith(".0") ? parts[0].chopped(2) : parts[0];
    info.layer = parts[1].toInt();
    info.bitRate = parts[2].toUInt();
    info.sampleRate = parts[3].toUInt();
    info.mode = parts[4].toInt();
    info.length = parts[5].toDouble();
    return info;
}

QString Wave(const QTemporaryDir& folder, const char* name, int channels)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    // -n stands for no input file. The options ahead of the path set the output format, and the
    // effect after it makes four seconds of a 440 Hz tone.
    RunTool("sox",
            {"-n", "-r", "44100", "-c", QString::number(channels), "-b", "16", path, "synth", "4", "sine", "440"});
    return path;
}

QString Lame(const QTemporaryDir& folder, const QString& input, const char* name, const QStringList& options)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    RunTool("lame", QStringList{"--quiet"} + options + QStringList{input, path});
    return path;
}

bool HaveMp3Tools()
{
    // A Python module has no executable to look for, so the import itself is tried. The checks run
    // from left to right, and the interpreter is started only once its file is known to exist.
    return HaveTools({"lame", "sox", "ffmpeg", "eyeD3", "id3v2"}) && QFile::exists(DEBIAN_PYTHON) &&
           RunToolStatus(DEBIAN_PYTHON, {"-c", "import mutagen"}).exitCode == 0;
}
} // namespace

TEST(Mp3Reader, FrameHeadersAgreeWithMutagen)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "lame, sox, ffmpeg, eyeD3, id3v2 or mutagen missing";
    QTemporaryDir folder;
    const QString stereo = Wave(folder, "stereo.wav", 2);
    const QString mono = Wave(folder, "mono.wav", 1);
    // The files are made while the table is built. The sample rate decides the MPEG version: 44.1
    // kHz gives MPEG-1, 22.05 kHz MPEG-2 and 8 kHz MPEG-2.5. The last field turns off the check of
    // the printed bit rate for the variable-rate file.
    const struct
    {
        QString path;
        const char* codec;
        const char* mode;
        bool variable;
    } cases[] = {
        {Lame(folder, stereo, "cbr.mp3", {"-b", "128"}), "MPEG-1, Layer 3", "Joint Stereo", false},
        {Lame(folder, stereo, "vbr.mp3", {"-V", "2"}), "MPEG-1, Layer 3", "Joint Stereo", true},
        {Lame(folder, stereo, "stereo.mp3", {"-m", "s", "-b", "192"}), "MPEG-1, Layer 3", "Stereo", false},
        {Lame(folder, mono, "mono.mp3", {"-b", "64"}), "MPEG-1, Layer 3", "Mono", false},
        {Lame(folder, stereo, "low.mp3", {"--resample", "22.05", "-b", "64"}), "MPEG-2, Layer 3", "Joint Stereo",
         false},
        {Lame(folder, mono, "phone.mp3", {"--resample", "8", "-b", "16"}), "MPEG-2.5, Layer 3", "Mono", false},
        {Ffmpeg(folder, "layer2.mp2", {"-i", stereo, "-c:a", "mp2", "-b:a", "192k"}), "MPEG-1, Layer 2", "Stereo",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.toStdString());
        const SMutagenInfo expected = Mutagen(c.path);
        // Stops the test when mutagen gave no answer. Without this, the default mode of -1 would
        // index the modes array below out of range.
        ASSERT_GT(expected.sampleRate, 0u);
        CRichEditStream report;
        SMediaInfo info;
        info.report = &report;
        info.announceFileName = false;
        bool found = false;
        GetMp3Info(c.path, false, false, info, found);
        ASSERT_TRUE(found);
        EXPECT_EQ(info.fileFormat, "MPEG audio");
        EXPECT_EQ(info.mimeType, "audio/mpeg");
        EXPECT_EQ(info.audioFormat, c.codec);
        // The codec text is checked twice, against the table and against mutagen, so a fixture
        // that came out in another format than intended shows up too.
        EXPECT_EQ(info.audioFormat, QStringLiteral("MPEG-%1, Layer %2").arg(expected.version).arg(expected.layer));
        EXPECT_EQ(info.audioWaveFormat.formatTag, 0x0055);
        EXPECT_EQ(info.audioStreams, 1u);
        EXPECT_EQ(info.audioWaveFormat.samplesPerSec, expected.sampleRate);
        // Mode 3 is mono; the other three modes carry two channels.
        EXPECT_EQ(info.audioWaveFormat.channels, expected.mode == 3 ? 1 : 2);
        // A constant rate is the frame's; a variable one the average, which mutagen takes from the same header.
        EXPECT_NEAR(info.audioWaveFormat.avgBytesPerSec * 8.0, expected.bitRate, expected.bitRate * 0.02);
        EXPECT_NEAR(info.audioLengthSec, expected.length, 1.0);
        const QString modes[] = {"Stereo", "Joint Stereo", "Dual Channel", "Mono"};
        // Ties the table to mutagen, so that the mode text looked for in the report below rests on
        // the tool and not on the table alone.
        EXPECT_EQ(modes[expected.mode], c.mode);
        const QString text = report.Text();
        EXPECT_TRUE(text.startsWith("MP3 Header Info\n   Codec:\t" + QString::fromLatin1(c.codec) + "\n   Bitrate:\t"))
            << text.toStdString();
        // Dividing by 1000.0 keeps the fraction: 22050 becomes "22.050 kHz".
        EXPECT_TRUE(
            text.contains(QStringLiteral("   Samplerate:\t%1 kHz\n").arg(expected.sampleRate / 1000.0, 0, 'f', 3)));
        EXPECT_TRUE(text.contains("   Mode:\t" + QString::fromLatin1(c.mode) + "\n"));
        if (!c.variable)
        {
            // Adding 500 rounds to the nearest whole number: 128000 gives 128500 / 1000 = 128.
            EXPECT_TRUE(text.contains(QStringLiteral("   Bitrate:\t%1 kBit/s\n").arg((expected.bitRate + 500) / 1000)));
        }
    }

    // Alone on the page the header shows in the fields only: no section of its own.
    CRichEditStream report;
    SMediaInfo info;
    info.report = &report;
    info.announceFileName = false;
    bool found = false;
    // The second flag leaves out the header section, as the tag test also relies on. The first one
    // marks a part file, and the length then has to be flagged as estimated.
    GetMp3Info(cases[0].path, true, true, info, found);
    EXPECT_TRUE(found);
    EXPECT_TRUE(info.audioLengthEstimated) << "a part file's length is a guess";
    EXPECT_TRUE(report.IsEmpty()) << report.Text().toStdString();
}

TEST(Mp3Reader, TagFramesReadAsEyeD3ShowsThem)
{
    if (!HaveMp3Tools())
        GTEST_SKIP() << "lame, sox, ffmpeg, eyeD3, id3v2 or mutagen missing";
    QTemporaryDir folder;
    const QString source = Lame(folder, Wave(folder, "tone.wav", 2), "tone.mp3", {"-b", "128"});
    const QString cover = folder.filePath("cover.png");
    QImage picture(4, 4, QImage::Format_RGB32);
    // The pixels of a new QImage are uninitialised until they are filled.
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(cover));

    // UTF-16 texts, a comment described as the ID3v1 one, a picture, a rating and a length, by eyeD3.
    const QString wide = folder.filePath("wide.mp3");
    // Tags go on copies, so that the source stays untagged for the check at the end of this test.
    ASSERT_TRUE(QFile::copy(source, wide));
    RunTool("eyeD3", {"-Q", "--to-v2.3", "--encoding", "utf16", "-t", "Überfahrt ♪", "-a", "Zoë", "--add-comment",
                      "hello there:ID3v1 Comment:eng", "--add-image", cover + ":FRONT_COVER:Front", "--add-popularity",
                      "me@example.org:200:7", "--text-frame", "TLEN:185000", wide});
    // Latin-1 texts by id3v2, then involved people and a described text by mutagen.
    const QString latin = folder.filePath("latin.mp3");
    ASSERT_TRUE(QFile::copy(source, latin));
    RunTool("id3v2", {"-t", "Harbour", "-a", "Ann Other", "-A", "Rails", latin});
    RunTool(DEBIAN_PYTHON, {"-c",
                            "import sys\nfrom mutagen.id3 import ID3, IPLS, TXXX\nt = ID3(sys.argv[1])\n"
                            "t.add(IPLS(encoding=1, people=[['producer', 'John']]))\n"
                            "t.add(TXXX(encoding=0, desc='Mood', text=['  calm ']))\nt.save(v2_version=3)",
                            latin});

    // eyeD3 reads the tags back before the reader is tried. If a tool failed to write a frame, the
    // ASSERT lines below stop the test there and the reader does not get the blame.
    const QString eyeWide = QString::fromUtf8(RunTool("eyeD3", {"-v", "--no-color", wide}));
    const QString eyeLatin = QString::fromUtf8(RunTool("eyeD3", {"-v", "--no-color", latin}));
    const QRegularExpression imageSize(QStringLiteral("Image: \\[Size: (\\d+) bytes\\]"));
    // The size of the PNG depends on the encoder, so the expected number is taken from eyeD3's
    // listing. An empty capture would make the expected line meaningless and stops the test.
    const QString pictureBytes = imageSize.match(eyeWide).captured(1);
    ASSERT_FALSE(pictureBytes.isEmpty()) << eyeWide.toStdString();
    ASSERT_TRUE(eyeWide.contains("title: Überfahrt ♪")) << eyeWide.toStdString();
    ASSERT_TRUE(eyeWide.contains("[rating: 200] [play count: 7]"));
    ASSERT_TRUE(eyeLatin.contains("IPLS")) << eyeLatin.toStdString();

    // The expected lines show how values are turned into text. A TLEN of 185000 milliseconds is
    // 185 seconds and reads 3:05; the 3 after the picture's description is the ID3 type for a
    // front cover; and the spaces around "calm" are dropped. Values end in \r\n, while the heading
    // ends in \n alone.
    const struct
    {
        QString path;
        QStringList lines;
    } cases[] = {
        {wide,
         {"\tÜberfahrt ♪\r\n", "\tZoë\r\n", "\t[eng]: hello there\r\n",
          "\t(Front)[, 3]: image/png, " + pictureBytes + " bytes\r\n", "\tme@example.org, counter=7 rating=200\r\n",
          "\t3:05\r\n"}},
        {latin, {"\tHarbour\r\n", "\tAnn Other\r\n", "\tRails\r\n", "\tproducer, John\r\n", "\t(Mood): calm\r\n"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.toStdString());
        CRichEditStream report;
        SMediaInfo info;
        info.report = &report;
        info.announceFileName = false;
        bool found = false;
        // With the second flag set there is no header section, so the tag heading is the first
        // text in the report.
        GetMp3Info(c.path, false, true, info, found);
        EXPECT_TRUE(found);
        const QString text = report.Text();
        EXPECT_TRUE(text.startsWith("MP3 Tags\n")) << text.toStdString();
        for (const QString& line : c.lines)
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << " in\n" << text.toStdString();
    }

    // No tag, no heading; no MPEG frame, nothing found.
    CRichEditStream bare;
    SMediaInfo info;
    info.report = &bare;
    info.announceFileName = false;
    bool found = false;
    // Finding an MPEG stream does not depend on a tag: found is true here although the report has
    // no tag heading.
    GetMp3Info(source, false, true, info, found);
    EXPECT_TRUE(found);
    EXPECT_FALSE(bare.Text().contains("MP3 Tags"));
    const QString noise = folder.filePath("noise.mp3");
    QFile file(noise);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An MPEG frame starts with a byte of 0xFF, which a run of "x" never contains.
    file.write(QByteArray(4096, 'x'));
    file.close();
    // Still true from the call before. Clearing it lets the check below hold whether or not the
    // reader writes the flag on failure.
    found = false;
    SMediaInfo none;
    GetMp3Info(noise, false, true, none, found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(none.fileFormat.isEmpty());
}

// Tags on which id3lib itself loops or crashes: the reading runs apart from the program, which goes on unharmed.
TEST(Mp3Reader, DamagedTagsThatBreakId3libGiveNothing)
{
    const QByteArray loops = QByteArray::fromBase64(
        "SUQzAwAAAAABQ09NVDIAAAAJAAAASGFyYm91cgBUUEUxAAAACwAAAEFubiBPdGhlcgBUQUxCAAAABwAAAFJhaWxzAFRMRU4AAAAIAAAAMTg1MD"
        "AwAENPTU0AAAAJAAAAAAAAAGVuZwBDT01NAAAAFgAAAGVuZ0lEMHYxIENvbW1lbnQAZW5nAFRYWFgAAAAZAAAB//5NAG8AbwBkAAAA//5jAGEA"
        "bABtAAAASVBMUwAAACEAAAH//nAAcgBvAGQAHJQcjxpBF61h0h0i1TsTct/5eEEAAAAAQIIAmD4Pg4AAEAhLsGNjY2NjY2NjY2NjY2NjY2NjY5"
        "sdQGAAixZG8MAnAKjAqwKUwTwFKMJNCpTFSiBQ4mc=");
    // A frame marked compressed whose data is no zlib stream.
    const QByteArray compressed = QByteArray::fromBase64(
        "SUQzAwAAAAABclRJVDIAAAAJANoASGFyYm91cgBUUEUxAAAACwAAAEFubiBPdGhlcgBUQUxCAAAABwAAAFJhaWxzAFRMRU4AAAAIAAAAMTg1MD"
        "AwAENPTU0AAAAJAAAAAAAAAGVuZwBDT01NAAAAFgAAAGVuZ0lENnYxIENvbW1lbnQAZW5nAFRYWFgAAAAZAAAB//5NAG8AbwBkAAAA//5jAGEA"
        "bABtAElEMwMAAAAA");
    QTemporaryDir folder;
    for (const QByteArray& bytes : {loops, compressed})
    {
        const QString path = folder.filePath("damaged.mp3");
        QFile file(path);
        // Both rounds use the same file name; Truncate keeps the end of a longer earlier file from
        // trailing behind the new bytes.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closing writes out the buffered bytes, which the reader needs because it opens the path
        // itself.
        file.close();
        CRichEditStream report;
        SMediaInfo info;
        info.report = &report;
        bool found = false;
        // Called straight from the test program: if the damage reached this process, the test
        // would hang or crash and not merely fail.
        GetMp3Info(path, false, false, info, found);
        EXPECT_FALSE(found);
        EXPECT_EQ(info.audioStreams, 0u);
    }
}
