#include "LiveProgram.h"
#include "ServerRunHelpers.h"
#include "files/known/KnownFile.h"
#include "files/links/CollectionFile.h"
#include "files/links/FileCollection.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/dialogs/collection/CollectionCreateDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
const char* CHILD_VARIABLE = "OVRIX_TEST_COLLECTION_SAVE_CHILD";

// Whether the shared files hold the file at the path, hashed.
bool IsShared(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (size_t i = 0; i < theApp.sharedfiles->GetCount(); ++i)
        if (theApp.sharedfiles->GetFileByIndex(i)->GetFilePath() == canonical)
            return true;
    return false;
}

// The whole program runs in this process, in a network of its own so that its ports are free; run only as the
// child of the test below.
TEST(CollectionSaveRun, DISABLED_ChildSharesTheCollectionItSaves)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(CHILD_VARIABLE)) << "run by CollectionSaveRun.ASavedCollectionIsShared";
    QTemporaryDir home;
    CLiveProgram program(home.path());
    const QString incoming = home.filePath(u"incoming"_s);
    ASSERT_TRUE(QDir().mkpath(incoming));
    CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, incoming + u'/');
    thePrefs.SetValue(EPref::Autoconnect, 0);
    thePrefs.SetValue(EPref::ConfirmExit, 0);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(WaitUntil([] { return theApp.sharedfiles->GetHashingCount() == 0; }, 60000));

    CFileCollection collection;
    auto entry = std::make_unique<CCollectionFile>();
    ASSERT_TRUE(entry->InitFromLink(u"ed2k://|file|song.ogg|700|0123456789ABCDEF0123456789ABCDEF|/"_s));
    ASSERT_EQ(collection.AddEntry(entry.get(), false), entry.get());
    entry.release();
    CCollectionCreateDialog dialog;
    dialog.SetCollection(&collection, true);
    dialog.GetNameEdit()->setText(u"Songs"_s);
    dialog.show();
    dialog.OnSave();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const QString saved = incoming + u"/Songs.ovrixcollection"_s;
    ASSERT_TRUE(QFile::exists(saved));
    EXPECT_TRUE(WaitUntil([&] { return IsShared(saved); }, 60000)) << "the saved collection is shared";
}

// A collection saved in the collection editor of a running program is shared by it at once.
TEST(CollectionSaveRun, ASavedCollectionIsShared)
{
    CTestNetwork network(1);
    if (!network.IsReady())
        GTEST_SKIP() << "no network namespace can be made here (needs root)";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(QString::fromLatin1(CHILD_VARIABLE), u"1"_s);
    EXPECT_TRUE(RunChildTests(network.Launcher(), environment, u"CollectionSaveRun.DISABLED_*"_s, 240000));
}
} // namespace
