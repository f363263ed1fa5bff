/*
 * Holds GetMimeType against the file tool on real fixtures, against fixed heads that the sniffer
 * leaves open, and against short byte heads with the sniffer's database out of reach. The tests go
 * through Answer, which turns a failed call into "-", so that one string comparison covers both
 * the type and the lack of one. The fixture class owns a temporary folder into which the helpers
 * write their files. The last test changes the process environment and therefore asks from new
 * threads.
 */
#include "services/media/MimeType.h"
#include "TestFiles.h"
#include "TestTools.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace
{
QString FfmpegFixture(const QTemporaryDir& folder, const char* name, const QStringList& input, const QStringList& codec)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    // The input comes from lavfi, so what follows -i in the lists describes a generated signal and
    // not a file. The codec options stand after the input and thus apply to the output, whose
    // format ffmpeg takes from the extension in the name.
    RunTool(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                  QStringLiteral("-f"), QStringLiteral("lavfi")} +
                                          input + codec + QStringList{path});
    return path;
}

// A file made by a packer that reads the input file and writes to standard output.
QString PackedFixture(const QTemporaryDir& folder, const char* name, const QString& tool, const QStringList& arguments,
                      const QString& input)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    // The input path goes last on the command line. For zip and tar the "-" ahead of it is the
    // archive name and stands for standard output.
    WriteFile(path, RunTool(tool, arguments + QStringList{input}));
    return path;
}

// What GetMimeType answers, "-" when it finds nothing.
QString Answer(const QString& path)
{
    QString mime = QStringLiteral("-");
    // The returned bool decides; whatever a failed call may have left in mime is not looked at.
    return GetMimeType(path, mime) ? mime : QStringLiteral("-");
}

// The same, asked from a thread of its own so that the sniffer loads its database anew there.
QString AnswerFromNewThread(const QString& path)
{
    QString answer;
    // The lambda writes to a local variable by reference, so the thread must be joined before
    // answer is read or goes out of scope.
    std::thread([&] { answer = Answer(path); }).join();
    return answer;
}

class MimeType : public ::testing::Test
{
protected:
    QString Head(const char* name, const QByteArray& bytes) const
    {
        const QString path = folder.filePath(QString::fromLatin1(name));
        WriteFile(path, bytes);
        return path;
    }

    // googletest builds a new fixture object for each test, so no files carry over, and the folder
    // is removed with the object.
    QTemporaryDir folder;
};

TEST_F(MimeType, AgreesWithTheFileToolOnFilesOfDebianTools)
{
    const QStringList tone{QStringLiteral("-i"), QStringLiteral("sine=duration=1:sample_rate=8000")};
    // One second at five frames a second makes five pictures; the PNG and JPEG cases below cut
    // that to one with -frames:v 1.
    const QStringList picture{QStringLiteral("-i"), QStringLiteral("testsrc=duration=1:size=64x48:rate=5")};
    // Must exist before the list below is built, since the packers read this same file.
    const QString text = Head("words.txt", QByteArray("plain words of a small note\n").repeated(20));
    const QStringList fixtures{
        FfmpegFixture(folder, "tone.wav", tone, {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}),
        FfmpegFixture(folder, "tone.mp3", tone, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}),
        FfmpegFixture(folder, "clip.avi", picture, {QStringLiteral("-c:v"), QStringLiteral("mpeg4")}),
        FfmpegFixture(folder, "clip.mkv", picture, {QStringLiteral("-c:v"), QStringLiteral("mpeg4")}),
        FfmpegFixture(folder, "frame.png", picture, {QStringLiteral("-frames:v"), QStringLiteral("1")}),
        FfmpegFixture(folder, "frame.jpg", picture, {QStringLiteral("-frames:v"), QStringLiteral("1")}),
        text,
        PackedFixture(folder, "words.gz", QStringLiteral("gzip"), {QStringLiteral("-c")}, text),
        PackedFixture(folder, "words.bz2", QStringLiteral("bzip2"), {QStringLiteral("-c")}, text),
        PackedFixture(folder, "words.xz", QStringLiteral("xz"), {QStringLiteral("-c")}, text),
        PackedFixture(folder, "words.zip", QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-")}, text),
        PackedFixture(folder, "words.tar", QStringLiteral("tar"), {QStringLiteral("-cf"), QStringLiteral("-")}, text),
        Head("noise.bin", QByteArray::fromHex("8f1c02e4a97b30d5c6e2117f9a0b4c3d5e6f708192a3b4c5d6e7f8091a2b3c4d")),
    };
    for (const QString& path : fixtures)
    {
        QString expected = QString::fromLatin1(
            RunTool(QStringLiteral("file"), {QStringLiteral("-b"), QStringLiteral("--mime-type"), path}).trimmed());
        // For data it cannot name the tool prints this general type, where GetMimeType reports
        // nothing. Mapping it to "-" lets the noise file be compared like the others.
        if (expected == QLatin1String("application/octet-stream"))
            expected = QStringLiteral("-");
        EXPECT_EQ(Answer(path), expected) << path.toStdString();
    }
}

// Heads with NUL bytes need their length spelled out, or QByteArray would stop at the first NUL.
// The LHA head counts 2 zeros, 5 characters of method id and 4 zeros, which makes 11.
TEST_F(MimeType, ArchiveHeadsDecideWhereTheSnifferSeesOnlyBytes)
{
    // The sniffer does not know a bare LHA level-0 method id.
    EXPECT_EQ(Answer(Head("bare.lzh", QByteArray("\x00\x00-lh5-\x00\x00\x00\x00", 11))),
              QStringLiteral("application/x-lha-compressed"));
    // Five bytes of the RAR marker are not enough, for either.
    EXPECT_EQ(Answer(Head("short.rar", QByteArray("Rar!\x1A", 5))), QStringLiteral("-"));
    // An empty file, a path with nothing behind it and a folder count as no type found.
    EXPECT_EQ(Answer(Head("empty", {})), QStringLiteral("-"));
    EXPECT_EQ(Answer(folder.filePath(QStringLiteral("missing"))), QStringLiteral("-"));
    EXPECT_EQ(Answer(folder.path()), QStringLiteral("-"));
}

TEST_F(MimeType, WithoutTheSniffersDatabaseTheArchiveHeadsAloneDecide)
{
    // Several rows sit on either side of a limit. Seven bytes of the old RAR head are enough and
    // six are not; the digit after "BZh" may be 9 but not 0; and the ACE mark is refused once its
    // last star is cut off, at 7 + 6 = 13 bytes.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* mime;
    } cases[] = {
        {"marker.rar", QByteArray("Rar!\x1A\x07\x00\x01", 8), "application/x-rar-compressed"},
        {"old.rar", QByteArray("RE~^\x00\x01\x02", 7), "application/x-rar-compressed"},
        {"six.rar", QByteArray("RE~^\x00\x01", 6), "-"},
        {"nine.bz2", QByteArray("BZh9"), "application/x-bzip-compressed"},
        {"zero.bz2", QByteArray("BZh0\x31\x41", 6), "-"},
        {"packed.ace", QByteArray("\x00\x00\x00\x00\x00\x00\x00**ACE**\x00", 15), "application/x-ace-compressed"},
        {"cut.ace", QByteArray("\x00\x00\x00\x00\x00\x00\x00**ACE*", 13), "-"},
        {"packed.lzh", QByteArray("\x00\x00-lh5-\x00", 8), "application/x-lha-compressed"},
        {"words.txt", QByteArray("plain words\n"), "-"},
    };
    // libmagic looks up its database through MAGIC. The variable has to be set before the threads
    // below start, because a thread that has already loaded the database would go on using it. The
    // path names a file that is never created.
    qputenv("MAGIC", folder.filePath(QStringLiteral("no-such-database")).toLocal8Bit());
    for (const auto& c : cases)
        EXPECT_EQ(AnswerFromNewThread(Head(c.name, c.bytes)), QString::fromLatin1(c.mime)) << c.name;
}
} // namespace
