#include "integration/OvrixProcess.h"
#include "integration/XDisplay.h"

#include "TestPaths.h"
#include "TestTools.h"
#include "TestWait.h"
#include "core/settings/PreferenceStore.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "files/links/CollectionFile.h"
#include "files/links/FileCollection.h"
#include "gui/dialogs/collection/CollectionKey.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cryptopp/cryptlib.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>

using namespace Qt::StringLiterals;

namespace
{
const QString VIEWER_TITLE = u"View Collection...: "_s;

// A running program on a display of its own, to which later starts hand collection files, as a user's file manager
// would; the test answers the viewer that opens with the keyboard.
class CollectionViewRun : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        ASSERT_TRUE(made.isValid());
        ASSERT_TRUE(QDir().mkpath(made.filePath(u"incoming"_s)));
        CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, made.filePath(u"incoming"_s) + u'/');
        if (QStandardPaths::findExecutable(u"xclip"_s).isEmpty())
            GTEST_SKIP() << "xclip is not installed (scripts/install-deps installs it)";
        if (!display.Start())
            GTEST_SKIP() << display.SkipReason().toStdString();
        program.SetEnvironment(u"DISPLAY"_s, display.Name());
        program.SetEnvironment(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        program.SetEnvironment(u"LSAN_OPTIONS"_s, QStringLiteral("suppressions=" OVRIX_SOURCE_DIR "/tests/lsan.supp"));
        // Not the first start of this version, which would ask its wizard first.
        program.SetPreference(u"Ovrix"_s, u"AppVersion"_s, CPreferenceStore::GetAppVersionText());
        program.SetPreference(u"Ovrix"_s, u"IncomingDir"_s, Folder(u"incoming"_s));
        program.SetPreference(u"Ovrix"_s, u"TempDir"_s, Folder(u"temp"_s));
        program.SetPreference(u"Ovrix"_s, u"ConfirmExit"_s, u"0"_s);
        // The splash screen would stand over the viewer in its screenshot.
        program.SetPreference(u"Ovrix"_s, u"Splashscreen"_s, u"0"_s);
        // The user's categories: the default one and "Music".
        program.WriteConfigFile(u"Category.ini"_s,
                                u"[General]\r\nCount=1\r\n[Cat#0]\r\nTitle=All\r\n[Cat#1]\r\nTitle=Music\r\n"_s.toUtf8());
    }
    void TearDown() override
    {
        if (program.IsRunning())
            EXPECT_TRUE(program.Stop(SIGTERM));
        CPreferenceStore::SetDefaults();
    }
    QString Folder(const QString& name) const
    {
        const QString folder = QDir(program.Home()).filePath(name);
        QDir().mkpath(folder);
        return folder;
    }

    // A collection saved by this process as the collection editor saves one; signed by the key given.
    QString Save(const QString& name, const QStringList& links, const SCollectionKey* key = nullptr)
    {
        CFileCollection collection;
        collection.SetCollectionName(name);
        for (const QString& link : links)
        {
            auto entry = std::make_unique<CCollectionFile>();
            EXPECT_TRUE(entry->InitFromLink(link)) << link.toStdString();
            if (collection.AddEntry(entry.get(), false) == entry.get())
                entry.release();
        }
        if (key)
        {
            collection.SetCollectionAuthorName(u"Alice"_s);
            collection.SetAuthorKey(uint32_t(key->publicKey.size()),
                                    reinterpret_cast<const uint8_t*>(key->publicKey.constData()));
            keyHash = collection.GetAuthorKeyHashString();
        }
        EXPECT_TRUE(collection.SaveToDisk(key ? key->signer.get() : nullptr));
        return collection.GetFilePath();
    }

    // The viewer a later start opens for the file; empty when none came.
    QString HandOver(const QString& path, const QString& name)
    {
        EXPECT_EQ(program.RunAgain({path}), 0);
        const QStringList windows = display.WaitForWindows(VIEWER_TITLE + name, COvrixProcess::DEFAULT_WAIT_MS);
        return windows.isEmpty() ? QString() : windows.first();
    }
    QString ActiveWindow() const
    {
        return QString::fromLatin1(display.Run(u"xdotool"_s, {u"getactivewindow"_s}).output.trimmed());
    }
    bool WaitUntilActive(const QString& window) const
    {
        const QDeadlineTimer deadline(30000);
        while (ActiveWindow() != window && !deadline.hasExpired())
            QThread::msleep(100);
        return ActiveWindow() == window;
    }
    void Keys(const QStringList& keys) const
    {
        for (const QString& key : keys)
            display.Run(u"xdotool"_s, {u"key"_s, u"--delay"_s, u"60"_s, key});
    }
    // The viewable windows that are splash screens by their window type.
    QStringList ViewableSplashes() const
    {
        QStringList splashes;
        for (const QString& window : display.WaitForWindows(QString(), 0))
            if (display.Run(u"xprop"_s, {u"-id"_s, window, u"_NET_WM_WINDOW_TYPE"_s})
                    .output.contains("_NET_WM_WINDOW_TYPE_SPLASH"))
                splashes.append(window);
        return splashes;
    }
    // Tab to the next field and copy it as a user would; what the clipboard then holds.
    QString CopyNextField() const
    {
        display.Run(u"xdotool"_s, {u"key"_s, u"--delay"_s, u"60"_s, u"Tab"_s, u"ctrl+a"_s, u"ctrl+c"_s});
        return QString::fromUtf8(display.Run(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}).output);
    }
    // The rows start selected and the list has the focus: Tab passes the author and the key to the box, then
    // to Download.
    void Download(const QString& window, bool tickCategoryBox) const
    {
        Keys({u"Tab"_s, u"Tab"_s, u"Tab"_s});
        if (tickCategoryBox)
            Keys({u"space"_s});
        Keys({u"Tab"_s, u"space"_s});
        const QDeadlineTimer deadline(30000);
        while (!display.NoViewableWindow(VIEWER_TITLE) && !deadline.hasExpired())
            QThread::msleep(100);
        EXPECT_TRUE(display.NoViewableWindow(VIEWER_TITLE)) << "the viewer closed after Download, " << window.toStdString();
    }
    // The category of every download's metadata file, by file hash.
    std::map<QString, int> DownloadCategories() const
    {
        std::map<QString, int> categories;
        const QDir temp(QDir(program.Home()).filePath(u"temp"_s));
        for (const QString& name : temp.entryList({u"*.part.met"_s}, QDir::Files))
        {
            const QJsonObject met = QJsonDocument::fromJson(
                                        RunTool(u"python3"_s,
                                                {QStringLiteral(OVRIX_SOURCE_DIR "/tests/integration/peers/partmet.py"),
                                                 u"read"_s, temp.filePath(name)}))
                                        .object();
            categories[met[u"hash"_s].toString()] = met[u"category"_s].toInt();
        }
        return categories;
    }

    QTemporaryDir made;
    CXDisplay display;
    COvrixProcess program;
    QString keyHash;
};

QString Link(const QString& name, int size, char digit)
{
    return u"ed2k://|file|%1|%2|%3|/"_s.arg(name).arg(size).arg(QString(32, QLatin1Char(digit)));
}

// Three collections handed to the running program one after the other: each opens the viewer over the main window,
// with the focus, every row selected and a signed one's author and key shown. Download with the box ticked makes
// the collection's category once, and the part files carry it; a category of the name in another case takes the
// downloads of a collection without the box.
TEST_F(CollectionViewRun, CollectionsFromLaterStartsOpenTheViewerAndDownloadIntoTheirCategory)
{
    QString error;
    const SCollectionKey key = CollectionKey::LoadOrCreate(error);
    ASSERT_TRUE(key.signer) << error.toStdString();
    const QString holiday = Save(u"Holiday"_s, {Link(u"beach.avi"_s, 3000, '1'), Link(u"hotel.jpg"_s, 2000, '2'),
                                                Link(u"map.pdf"_s, 1000, '3')},
                                 &key);
    const QString again = Save(u"HOLIDAY"_s, {Link(u"dinner.jpg"_s, 500, '4'), Link(u"pool.jpg"_s, 600, '5')});
    const QString music = Save(u"music"_s, {Link(u"song.ogg"_s, 700, '6')});

    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.WaitUntilReady());
    const QStringList mains = display.WaitForWindows(u"Ovrix v"_s, COvrixProcess::DEFAULT_WAIT_MS);
    ASSERT_FALSE(mains.isEmpty()) << program.StandardError().toStdString();
    const QRect main = display.WindowGeometry(mains.first());

    const QString viewer = HandOver(holiday, u"Holiday"_s);
    ASSERT_FALSE(viewer.isEmpty()) << program.ReadLog().right(3000).toStdString();
    EXPECT_TRUE(WaitUntilActive(viewer)) << "the active window is " << ActiveWindow().toStdString();
    const QRect placed = display.WindowGeometry(viewer);
    EXPECT_TRUE(main.contains(placed.center())) << "the viewer lies over the main window";
    EXPECT_EQ(CopyNextField(), u"Alice"_s);
    EXPECT_EQ(CopyNextField(), keyHash);
    ASSERT_EQ(keyHash.size(), 32);
    // The copies went through the program's event loop: the viewer is painted by now.
    EXPECT_TRUE(display.Screenshot(viewer, CXDisplay::ScreenshotFolder() + u"/collection-view-run.png"_s));
    Keys({u"shift+Tab"_s, u"shift+Tab"_s});
    Download(viewer, true);
    ASSERT_TRUE(WaitUntil([&] { return DownloadCategories().size() == 3; }, 60000));
    EXPECT_TRUE(program.ReadConfigFile(u"Category.ini"_s).contains("Title=Holiday"));

    ASSERT_FALSE(HandOver(again, u"HOLIDAY"_s).isEmpty());
    Download(viewer, true);
    ASSERT_FALSE(HandOver(music, u"music"_s).isEmpty());
    Download(viewer, false);
    ASSERT_TRUE(WaitUntil([&] { return DownloadCategories().size() == 6; }, 60000));

    const std::map<QString, int> expected = {
        {QString(32, u'1'), 2}, {QString(32, u'2'), 2}, {QString(32, u'3'), 2},
        {QString(32, u'4'), 2}, {QString(32, u'5'), 2}, {QString(32, u'6'), 1},
    };
    EXPECT_EQ(DownloadCategories(), expected);
    ASSERT_TRUE(program.Stop(SIGTERM));
    const QString categories = QString::fromUtf8(program.ReadConfigFile(u"Category.ini"_s));
    EXPECT_EQ(categories.count(u"Title=Holiday"_s, Qt::CaseInsensitive), 1) << categories.toStdString();
    EXPECT_TRUE(categories.contains(u"Count=2"_s)) << categories.toStdString();
}

// A collection given to the program with its start opens the viewer while the splash may still stand: the splash
// goes before the viewer shows, so that the viewer is on top with the focus, nothing over it.
TEST_F(CollectionViewRun, ACollectionGivenAtTheStartOpensItsViewerWithNoSplashOverIt)
{
    const QString trip = Save(u"Trip"_s, {Link(u"tent.jpg"_s, 800, '7')});
    program.SetPreference(u"Ovrix"_s, u"Splashscreen"_s, u"1"_s);
    ASSERT_TRUE(program.Start({trip}));
    QStringList viewers;
    bool splashSeen = false;
    const QDeadlineTimer deadline(COvrixProcess::DEFAULT_WAIT_MS);
    while (viewers.isEmpty() && !deadline.hasExpired())
    {
        splashSeen = splashSeen || !ViewableSplashes().isEmpty();
        viewers = display.WaitForWindows(VIEWER_TITLE + u"Trip"_s, 0);
    }
    ASSERT_FALSE(viewers.isEmpty()) << program.ReadLog().right(3000).toStdString();
    EXPECT_EQ(ViewableSplashes(), QStringList()) << "splash seen before the viewer: " << splashSeen;
    EXPECT_TRUE(WaitUntilActive(viewers.first())) << "the active window is " << ActiveWindow().toStdString();
    EXPECT_TRUE(display.Screenshot(u"root"_s, CXDisplay::ScreenshotFolder() + u"/collection-view-start.png"_s));
    Keys({u"Escape"_s});
    ASSERT_TRUE(program.Stop(SIGTERM));
}
} // namespace
