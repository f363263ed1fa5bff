/*
 * Checks CIni against real files in a temporary folder: a test writes raw bytes or lets CIni
 * write, then compares the values read or the exact bytes left on disk. Names match without regard
 * to case, a default stands in for a missing key, and a section passed to a call stays current for
 * later calls, so the order of calls in a test matters. To prove that a value reached the disk,
 * several tests open the file again with a new object.
 */
#include "core/settings/Ini.h"

#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
class IniTest : public testing::Test
{
protected:
    QString Path(const QString& name = QStringLiteral("test.ini")) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(IniTest, ReadsValuesLikeTheCLibraryConversions)
{
    // Longer than the 255 characters GetString returns, so GetString and GetStringLong give
    // different results for the same key.
    const QByteArray longValue(600, 'x');
    WriteFile(Path(), "; kept comment\r\n"
              "[Ovrix]\r\n"
              "Number= -12ab\r\n"
              "Letters=abc\r\n"
              "True=7\r\n"
              "Huge=99999999999\r\n"
              "Colour=RGB(255,0,10)\r\n"
              "Colour2=RGB(255,0)\r\n"
              "Array=1, 2,,4\r\n"
              "Big=18446744073709551615\r\n"
              "BadBig=x1\r\n"
              "Float=2.5\r\n"
              "Language=65537\r\n"
              "Long=" +
              longValue +
              "\r\n"
              "[Other]\r\n"
              "Number=5\r\n");
    CIni ini(Path());
    EXPECT_EQ(ini.GetSection(), QStringLiteral("Ovrix"));
    // The conversion skips the leading space and stops at the first character that is no digit, so
    // " -12ab" gives -12; 99 would mean the key was not found.
    EXPECT_EQ(ini.GetInt(QStringLiteral("number"), 99), -12);
    // A value that is there but not numeric counts as 0; the default true is for a missing key.
    EXPECT_FALSE(ini.GetBool(QStringLiteral("Letters"), true));
    EXPECT_TRUE(ini.GetBool(QStringLiteral("TRUE"), false));
    EXPECT_EQ(ini.GetInt(QStringLiteral("Huge"), 0), INT32_MAX);
    EXPECT_EQ(ini.GetInt(QStringLiteral("Missing"), 42), 42);
    // Red sits in the lowest byte: 255, 0, 10 becomes 0x0A00FF. Colour2 has two parts instead of
    // three and falls back to the default as a whole.
    EXPECT_EQ(ini.GetColour(QStringLiteral("Colour"), 0x123456), 255u | 0u << 8 | 10u << 16);
    EXPECT_EQ(ini.GetColour(QStringLiteral("Colour2"), 0x123456), 0x123456u);
    EXPECT_EQ(ini.GetColour(QStringLiteral("NoColour"), 0x123456), 0x123456u);
    int array[5] = {};
    // true reads, false writes. Of "1, 2,,4" the empty third entry and the absent fifth both take
    // the default -1, while the 4 after the gap keeps its position.
    ini.SerializeIntArray(true, QStringLiteral("Array"), 5, -1, array);
    EXPECT_EQ(std::vector<int>(array, array + 5), (std::vector<int>{1, 2, -1, 4, -1}));
    EXPECT_EQ(ini.GetUInt64(QStringLiteral("Big")), UINT64_MAX);
    EXPECT_EQ(ini.GetUInt64(QStringLiteral("BadBig")), 0u);
    EXPECT_FLOAT_EQ(ini.GetFloat(QStringLiteral("Float"), 1.0f), 2.5f);
    EXPECT_FLOAT_EQ(ini.GetFloat(QStringLiteral("NoFloat"), 1.25f), 1.25f);
    // 65537 is 0x10001; the low 16 bits come back, which is 1.
    EXPECT_EQ(ini.GetLanguageId(), 1);
    EXPECT_EQ(ini.GetStringLong(QStringLiteral("Long")), QString::fromLatin1(longValue));
    EXPECT_EQ(ini.GetString(QStringLiteral("Long")).size(), 255);
    EXPECT_EQ(ini.GetString(QStringLiteral("Missing"), QStringLiteral("dflt")), QStringLiteral("dflt"));

    // A section argument stays current for the calls after it.
    EXPECT_EQ(ini.GetInt(QStringLiteral("Number"), 0, QStringLiteral("other")), 5);
    EXPECT_EQ(ini.GetInt(QStringLiteral("Number"), 0), 5);
}

TEST_F(IniTest, MissingFileReadsDefaults)
{
    CIni ini(Path(QStringLiteral("absent.ini")), QStringLiteral("S"));
    EXPECT_EQ(ini.GetInt(QStringLiteral("k"), 3), 3);
    // Starts filled to show that a failed read empties the vector instead of leaving old bytes in
    // it.
    std::vector<uint8_t> bytes{1};
    EXPECT_FALSE(ini.GetBinary(QStringLiteral("k"), bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("absent.ini"))));
}

TEST_F(IniTest, WritesTakeEffectAtOnceAndKeepUnknownLines)
{
    WriteFile(Path(), "; comment\n[ovrix]\nnot a key line\nOld=1\n\n[Tail]\nx=y\n");
    CIni writer(Path());
    // Replaces the value in its line and keeps the spelling of the key in the file, Old.
    ASSERT_TRUE(writer.WriteInt(QStringLiteral("OLD"), -7));
    ASSERT_TRUE(writer.WriteBool(QStringLiteral("Flag"), true));
    ASSERT_TRUE(writer.WriteString(QStringLiteral("Name"), QString::fromUtf8("caf\u00E9 \u4E2D")));
    ASSERT_TRUE(writer.WriteUInt64(QStringLiteral("Big"), UINT64_MAX));
    ASSERT_TRUE(writer.WriteFloat(QStringLiteral("F"), 0.5f));
    ASSERT_TRUE(writer.WriteColour(QStringLiteral("C"), 0x0A00FF));
    ASSERT_TRUE(writer.WriteString(QStringLiteral("New"), QStringLiteral("v"), QStringLiteral("Fresh")));

    // Text is stored as UTF-8 without a byte order mark. New keys stand ahead of the blank line
    // that closes their section, and a new section goes to the end.
    EXPECT_EQ(ReadFile(Path()).toStdString(),
              std::string("; comment\n[ovrix]\nnot a key line\nOld=-7\nFlag=1\nName=caf\xC3\xA9 \xE4\xB8\xAD\n"
                          "Big=18446744073709551615\nF=0.5\nC=RGB(255,0,10)\n\n[Tail]\nx=y\n\n[Fresh]\nNew=v\n"));

    CIni reader(Path());
    EXPECT_EQ(reader.GetInt(QStringLiteral("old"), 0), -7);
    EXPECT_TRUE(reader.GetBool(QStringLiteral("flag"), false));
    EXPECT_EQ(reader.GetStringUTF8(QStringLiteral("Name")), QString::fromUtf8("caf\u00E9 \u4E2D"));
    EXPECT_EQ(reader.GetColour(QStringLiteral("C"), 0), 0x0A00FFu);

    ASSERT_TRUE(reader.DeleteKey(QStringLiteral("FLAG")));
    EXPECT_EQ(reader.GetInt(QStringLiteral("Flag"), 9), 9);
    EXPECT_TRUE(reader.DeleteKey(QStringLiteral("NeverThere")));
}

TEST_F(IniTest, ArraysAndBinaryRoundTrip)
{
    CIni ini(Path());
    int ints[3] = {-1, 0, 300};
    ASSERT_TRUE(ini.SerializeIntArray(false, QStringLiteral("Ints"), 3, 0, ints));
    QString texts[2] = {QStringLiteral("a"), QStringLiteral("b c")};
    ASSERT_TRUE(ini.SerializeStringArray(false, QStringLiteral("Texts"), 2, texts));
    uint8_t font[92];
    for (int i = 0; i < 92; ++i)
        font[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(ini.WriteBinary(QStringLiteral("Font"), font, 92));
    // Each byte takes two letters, A to P for 0 to 15, low half first: 0, 7, 14 and 21 give AA,
    // HA, OA and FB.
    EXPECT_TRUE(ReadFile(Path()).contains("Ints=-1,0,300\nTexts=a,b c\nFont=AAHAOAFB"));

    int back[4] = {};
    ini.SerializeIntArray(true, QStringLiteral("Ints"), 4, 77, back);
    EXPECT_EQ(std::vector<int>(back, back + 4), (std::vector<int>{-1, 0, 300, 77}));
    QString textsBack[3];
    ini.SerializeStringArray(true, QStringLiteral("Texts"), 3, textsBack);
    EXPECT_EQ(textsBack[1], QStringLiteral("b c"));
    EXPECT_TRUE(textsBack[2].isEmpty());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ini.GetBinary(QStringLiteral("Font"), bytes));
    ASSERT_EQ(bytes.size(), 92u);
    EXPECT_EQ(0, memcmp(bytes.data(), font, 92));
}

TEST_F(IniTest, FailedWritesAreReportedAndChangeNothing)
{
    CIni noFolder(Path(QStringLiteral("missing/sub.ini")));
    EXPECT_FALSE(noFolder.WriteInt(QStringLiteral("k"), 1));

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    CIni folder(Path(QStringLiteral("folder.ini")));
    EXPECT_FALSE(folder.WriteInt(QStringLiteral("k"), 1));

    WriteFile(Path(), "[Ovrix]\nk=1\n");
    CIni ini(Path());
    // Such lines could not be read back: a line break would start a new line, an equals sign in
    // the key would move the split, and a blank key has no name to look up.
    EXPECT_FALSE(ini.WriteString(QStringLiteral("k"), QStringLiteral("two\nlines")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral("a=b"), QStringLiteral("v")));
    EXPECT_FALSE(ini.WriteString(QStringLiteral(" "), QStringLiteral("v")));
    EXPECT_EQ(ReadFile(Path()), QByteArray("[Ovrix]\nk=1\n"));
}

TEST_F(IniTest, BatchWritesTheFileOnceAndReportsItsFailure)
{
    WriteFile(Path(), "[Ovrix]\nk=1\nkeep me\n");
    CIni ini(Path());
    ini.BeginBatch();
    ASSERT_TRUE(ini.WriteInt(QStringLiteral("k"), 2));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("n"), QStringLiteral("v"), QStringLiteral("Other")));
    // Refused at once, not at the end; the batch goes on and its other two writes are saved.
    EXPECT_FALSE(ini.WriteString(QStringLiteral("bad"), QStringLiteral("two\nlines")));
    // Reads within the batch see its writes; the file is untouched until the end.
    EXPECT_EQ(ini.GetInt(QStringLiteral("k"), 0, QStringLiteral("Ovrix")), 2);
    EXPECT_EQ(ReadFile(Path()), QByteArray("[Ovrix]\nk=1\nkeep me\n"));
    ASSERT_TRUE(ini.EndBatch());
    EXPECT_EQ(ReadFile(Path()), QByteArray("[Ovrix]\nk=2\nkeep me\n\n[Other]\nn=v\n"));

    CIni noFolder(Path(QStringLiteral("missing/sub.ini")));
    noFolder.BeginBatch();
    // Inside a batch a write changes memory and can succeed without a folder; the failure shows
    // when EndBatch writes the file, so its result must be checked.
    EXPECT_TRUE(noFolder.WriteInt(QStringLiteral("k"), 1));
    EXPECT_FALSE(noFolder.EndBatch());
}

TEST_F(IniTest, ReadsUtf16FilesWithByteOrderMark)
{
    const QString text = QStringLiteral("[Ovrix]\r\nNick=\u00E9t\u00E9\r\n");
    QByteArray content("\xFF\xFE");
    content.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    WriteFile(Path(), content);
    EXPECT_EQ(CIni(Path()).GetString(QStringLiteral("nick")), QStringLiteral("\u00E9t\u00E9"));
}

TEST_F(IniTest, LoneSurrogatesOfUtf16FilesReadTheSameBeforeAndAfterAWrite)
{
    // A surrogate without its partner has no UTF-8 form, so the first write changes how it reads unless it is
    // read as U+FFFD from the start; a proper pair stays what it is.
    const QString pair = QStringLiteral("\U0001F600");
    // Puts a lone surrogate in a section name, inside a value, at the end of a key, right behind a
    // complete pair and as the last unit of the file, where no unit follows to be looked at.
    const QString text = QStringLiteral("[St") + QChar(0xD800) + QStringLiteral("ats]\r\nTotal=1") + QChar(0xDC00) +
                         QStringLiteral("2\r\nK") + QChar(0xDBFF) + QStringLiteral("=v\r\n[Ovrix]\r\nNick=") + pair +
                         QChar(0xDE00) + QStringLiteral("\r\nLast=x") + QChar(0xD801);
    QByteArray content("\xFF\xFE");
    content.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    WriteFile(Path(), content);

    const QString lone(QChar::ReplacementCharacter);
    const QString stats = QStringLiteral("St") + lone + QStringLiteral("ats");
    const struct
    {
        QString section;
        QString key;
        QString value;
    } cases[] = {
        {stats, QStringLiteral("Total"), QStringLiteral("1") + lone + QStringLiteral("2")},
        {stats, QStringLiteral("K") + lone, QStringLiteral("v")},
        {QStringLiteral("Ovrix"), QStringLiteral("Nick"), pair + lone},
        {QStringLiteral("Ovrix"), QStringLiteral("Last"), QStringLiteral("x") + lone},
    };
    // The first round reads the UTF-16 file, the second reads it after a write to an unrelated
    // section has stored the file anew.
    for (const bool written : {false, true})
    {
        if (written)
        {
            ASSERT_TRUE(CIni(Path(), QStringLiteral("Other")).WriteString(QStringLiteral("Probe"), QStringLiteral("1")));
        }
        for (const auto& entry : cases)
            EXPECT_EQ(CIni(Path(), entry.section).GetString(entry.key, QStringLiteral("<missing>")), entry.value)
                << entry.key.toStdString() << (written ? " after the write" : " before the write");
    }
}

TEST_F(IniTest, LoneCarriageReturnEndsALineSoEveryValueReadCanBeWrittenBack)
{
    // Mixes lone carriage returns, CR LF and a lone line feed. After x the first return ends the
    // value and the second belongs to an empty line.
    WriteFile(Path(), "[Ovrix]\rNick=a\rPort=4662\r\nName=x\r\r\n[Other]\rKey=1\n");
    CIni ini(Path());
    EXPECT_EQ(ini.GetString(QStringLiteral("Nick")), QStringLiteral("a"));
    EXPECT_EQ(ini.GetInt(QStringLiteral("Port"), 0), 4662);
    EXPECT_EQ(ini.GetString(QStringLiteral("Name")), QStringLiteral("x"));
    EXPECT_EQ(ini.GetInt(QStringLiteral("Key"), 0, QStringLiteral("Other")), 1);
    // The read before made Other current, so the section has to be set back.
    ini.SetSection(QStringLiteral("Ovrix"));
    // Were the lone return part of the value, Nick would hold a line break and this write would be
    // refused.
    EXPECT_TRUE(ini.WriteString(QStringLiteral("Nick"), ini.GetString(QStringLiteral("Nick"))));
    EXPECT_EQ(CIni(Path()).GetInt(QStringLiteral("Port"), 0), 4662);
}

TEST_F(IniTest, ReadsBackWithPythonConfigparser)
{
    CIni ini(Path());
    ASSERT_TRUE(ini.WriteInt(QStringLiteral("Port"), 4662));
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Nick"), QString::fromUtf8("n\u00E9 100%"), QStringLiteral("Proxy")));
    // Lands in Proxy, which the call before made current; the next call must name Ovrix to replace
    // the first Port.
    ASSERT_TRUE(ini.WriteString(QStringLiteral("Empty"), QString()));
    ASSERT_TRUE(ini.WriteInt(QStringLiteral("Port"), 4663, QStringLiteral("Ovrix")));

    // An independent parser checks the format. It is strict by default, so a section or key
    // written twice would raise an error and give a non-zero exit code; interpolation is off
    // because the value holds a percent sign.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import configparser,sys\n"
                                 "c=configparser.ConfigParser(interpolation=None)\n"
                                 "c.read(sys.argv[1],encoding='utf-8')\n"
                                 "print(c['Ovrix']['port'],c['Proxy']['nick'],repr(c['Proxy']['empty']),sep='|')"),
                  Path()});
    ASSERT_TRUE(python.waitForFinished());
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), QString::fromUtf8("4663|n\u00E9 100%|''"));
}

TEST(IniNames, RelativeNamesLandBelowTheProgramFolder)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    EXPECT_EQ(CIni::MakeAbsolute(QStringLiteral("x.ini")), programDir + QStringLiteral("/x.ini"));
    EXPECT_EQ(CIni::MakeAbsolute(QStringLiteral("sub/x.ini")), programDir + QStringLiteral("/sub/x.ini"));
    EXPECT_EQ(CIni::MakeAbsolute(QStringLiteral("/etc/x.ini")), QStringLiteral("/etc/x.ini"));
    // An empty name stands for the default file in the program folder.
    EXPECT_EQ(CIni(QString()).GetFileName(), programDir + QStringLiteral("/ovrix_tests.ini"));
}
} // namespace
