/*
 * Checks how a skin profile, an INI file, is turned into colours, icons, bitmaps and page paths.
 * SetUp puts real image files into a temporary folder, Profile() writes the INI beside them, and
 * the tests then ask the resulting CSkinProfile for entries by name. File names in the INI are
 * resolved against the folder it lies in. Entries that are missing or unusable must give an empty
 * result or leave the caller's value alone.
 */
#include "app/SkinProfile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace
{
// An icon file of two images, a PNG each (blue, then green), laid out as the format's header and directory give.
QByteArray TwoImageIcon()
{
    std::vector<QByteArray> images;
    for (const QColor colour : {QColor(Qt::blue), QColor(Qt::green)})
    {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        images.push_back(png);
    }
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    // Icon files are little-endian, whereas QDataStream writes big-endian unless told otherwise.
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    // The image data starts behind the 6-byte header and one 16-byte directory entry per image, so
    // at 6 + 32 = 38 for two images. Each entry then moves the offset on by the size of its PNG.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const QByteArray& png : images)
    {
        out << quint8(8) << quint8(8) << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(png.size())
            << offset;
        offset += quint32(png.size());
    }
    // The bytes are written raw, because streaming a QByteArray with << would put its length in
    // front and shift the images away from their offsets.
    for (const QByteArray& png : images)
        out.writeRawData(png.constData(), int(png.size()));
    return file;
}

// A profile folder with the INI the test writes, a red PNG and an icon file of two images.
class SkinProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("icons")));
        // At 32 by 32 the picture is larger than the 16 by 16 icon asked for later, so the tests
        // can see that the icon comes in the requested size.
        QImage red(32, 32, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(folder.filePath(QStringLiteral("icons/red.png"))));
        QFile icon(folder.filePath(QStringLiteral("two.ico")));
        ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
        icon.write(TwoImageIcon());
    }

    CSkinProfile Profile(const QByteArray& ini)
    {
        const QString path = folder.filePath(QStringLiteral("skin.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini);
        return CSkinProfile(path);
    }

    // The middle pixel, (8, 8) for size 16, is enough to identify these single-coloured pictures
    // and keeps clear of their edges.
    static QRgb Centre(const QIcon& icon, int size)
    {
        return icon.pixmap(size, size).toImage().pixel(size / 2, size / 2);
    }

    QTemporaryDir folder;
};

TEST_F(SkinProfileTest, ColoursAreTakenOnlyAsThreeComponentsOfAByte)
{
    const CSkinProfile skin =
        Profile("[Colors]\nGood = 255 , 0 , 10\nTwo=1,2\nHigh=256,0,0\nWord=a,b,c\nFour=1,2,3,4\n");
    // Red sits in the lowest byte: 255, 0, 10 becomes 0x000A00FF, with blue 10 as 0x0A in the
    // third byte. Spaces around the numbers are accepted, and the key is found regardless of case.
    const struct
    {
        const char* key;
        bool found;
        uint32_t colour;
    } cases[] = {{"Good", true, 0x000A00FFu},    {"good", true, 0x000A00FFu},  {"Two", false, 0x12345678u},
                 {"High", false, 0x12345678u},   {"Word", false, 0x12345678u}, {"Four", false, 0x12345678u},
                 {"Missing", false, 0x12345678u}};
    for (const auto& c : cases)
    {
        // A recognisable starting value shows that a failed look-up leaves the caller's colour
        // untouched.
        uint32_t colour = 0x12345678u;
        EXPECT_EQ(skin.LoadColor(QString::fromLatin1(c.key), colour), c.found) << c.key;
        EXPECT_EQ(colour, c.colour) << c.key;
    }
}

TEST_F(SkinProfileTest, AnIconComesFromTheProfileFolderAtTheAskedSize)
{
    // The variable must be set before the icons are loaded, as the Expanded entry names its folder
    // through it.
    qputenv("OVRIX_SKIN_TEST_DIR", "icons");
    const CSkinProfile skin = Profile("[Icons]\nRelative=icons\\red.png\nExpanded=%OVRIX_SKIN_TEST_DIR%/red.png\n"
                                      "First=two.ico\nSecond=two.ico, 1\nMissingFile=nothing.png\n");
    for (const char* name : {"Relative", "relative", "Expanded"})
    {
        const QIcon icon = skin.LoadIcon(QString::fromLatin1(name), 16, 16);
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_EQ(icon.availableSizes().value(0), QSize(16, 16)) << name;
        EXPECT_EQ(Centre(icon, 16), qRgb(255, 0, 0)) << name;
    }
    // Without an index the first image of the icon file is used, which is blue. The index counts
    // from zero, so ", 1" selects the second, green one.
    EXPECT_EQ(Centre(skin.LoadIcon(QStringLiteral("First"), 8, 8), 8), qRgb(0, 0, 255));
    EXPECT_EQ(Centre(skin.LoadIcon(QStringLiteral("Second"), 8, 8), 8), qRgb(0, 255, 0));
    // Neither the profile's file nor a built-in icon of that name: nothing, not a blank picture.
    EXPECT_TRUE(skin.LoadIcon(QStringLiteral("MissingFile"), 16, 16).isNull());
    EXPECT_TRUE(skin.LoadIcon(QStringLiteral("NoSuchIconAnywhere"), 16, 16).isNull());
    // A profile without a path can still be asked, and simply finds nothing.
    EXPECT_TRUE(CSkinProfile(QString()).LoadIcon(QStringLiteral("NoSuchIconAnywhere"), 16, 16).isNull());
}

TEST_F(SkinProfileTest, BitmapsAndPagesAreTheProfilesFilesByName)
{
    const CSkinProfile skin = Profile("[Bitmaps]\nMainToolBarBk=icons/red.png\n[HTML]\nAbout=pages\\about.html\n");
    // Unlike the icon, the bitmap keeps the size it has in its file.
    EXPECT_EQ(skin.LoadBitmap(QStringLiteral("MainToolBarBk"), QStringLiteral("BMP")).size(), QSize(32, 32));
    EXPECT_TRUE(skin.LoadBitmap(QStringLiteral("NoSuchBitmap"), QStringLiteral("BMP")).isNull());
    // No such page is created in the folder, so the path comes from the entry alone, with the
    // backslash turned into a slash and no check that the file exists.
    EXPECT_EQ(skin.GetHtmlFile(QStringLiteral("About")), folder.filePath(QStringLiteral("pages/about.html")));
    EXPECT_TRUE(skin.GetHtmlFile(QStringLiteral("Missing")).isEmpty());
    EXPECT_TRUE(CSkinProfile(QString()).GetHtmlFile(QStringLiteral("About")).isEmpty());
}
} // namespace
