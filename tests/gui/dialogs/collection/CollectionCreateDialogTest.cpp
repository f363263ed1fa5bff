/*
 * Saves a two-entry collection through the create dialog and checks the written file, the signing
 * key and the state of the controls. The key and signature are checked with openssl and the text
 * form's links with rhash, so the expected values do not come from the code under test. The tests
 * share one collection object, which a save or a removal changes in place, and a key file that is
 * removed before and after each test.
 */
#include "gui/dialogs/collection/CollectionCreateDialog.h"

#include "TestFiles.h"
#include "TestTools.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "core/text/Localisation.h"
#include "files/links/CollectionFile.h"
#include "files/links/FileCollection.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/dialogs/collection/CollectionKey.h"
#include "gui/dialogs/collection/CollectionListCtrl.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// Each line is one link with name, size and hash; the tests count on there being two and compare
// the first with the saved text.
const QByteArray LINKS = "ed2k://|file|one.txt|11|0123456789ABCDEF0123456789ABCD01|/\n"
                         "ed2k://|file|two.txt|22|0123456789ABCDEF0123456789ABCD02|/\n";

// Points the incoming folder at a temporary directory, so saved collections land there, and starts
// each test without a key file, so that a test can tell whether its own save made one.
class CollectionCreateDialogTest : public PreferenceStoreTest
{
protected:
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        ASSERT_TRUE(work.isValid());
        CPreferenceStore::SetFolderPath(OV_INCOMINGDIR, work.path() + u"/"_s);
        CPreferenceStore::SetValue(EPref::Nick, u"Signer"_s);
        QFile::remove(CollectionKey::KeyFilePath());
        const QString source = work.filePath(u"source.txt"_s);
        WriteFile(source, LINKS);
        ASSERT_TRUE(collection.LoadFromDisk(source, u"source"_s));
        // Read from links, kept in the binary form unless a test asks for text.
        collection.SetTextFormat(false);
        QFile::remove(source);
    }
    void TearDown() override { QFile::remove(CollectionKey::KeyFilePath()); }

    // Saves through a fresh dialog under the name; whether it closed.
    bool Save(const QString& name, bool signing, bool text = false)
    {
        CCollectionCreateDialog dialog;
        dialog.SetCollection(&collection, true);
        dialog.GetNameEdit()->setText(name);
        if (text)
            dialog.GetTextFormatBox()->click();
        if (signing)
            dialog.GetSignBox()->click();
        dialog.show();
        dialog.OnSave();
        return dialog.result() == QDialog::Accepted;
    }
    QString Saved(const QString& name) const { return work.filePath(name + u".ovrixcollection"_s); }
    QByteArray OpenSSL(const QStringList& arguments, const QByteArray& input = {}) const
    {
        return RunTool(u"openssl"_s, arguments, input);
    }

    QTemporaryDir work;
    CControlFeedbackRecorder feedback;
    CFileCollection collection;
};

TEST_F(CollectionCreateDialogTest, ASignedSaveMakesTheKeyOnceAndOpenSSLVerifiesTheSignature)
{
    ASSERT_TRUE(Save(u"Signed"_s, true));
    const QString keyFile = CollectionKey::KeyFilePath();
    // Mode 0600: nobody but the user reads the key.
    EXPECT_EQ(QFileInfo(keyFile).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QList<QByteArray> lines = ReadFile(keyFile).split('\n');
    ASSERT_GT(lines.size(), 2);
    // The bound leaves out the last two pieces: the empty one that split() yields after the final
    // newline, and the last line of base64, which may be shorter than 72.
    for (qsizetype i = 0; i + 2 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 72) << i;

    const QString der = work.filePath(u"key.der"_s);
    // fromBase64 skips the line breaks by default, so the file's contents can be decoded as they
    // are.
    WriteFile(der, QByteArray::fromBase64(ReadFile(keyFile)));
    const QByteArray text = OpenSSL({u"pkey"_s, u"-inform"_s, u"DER"_s, u"-in"_s, der, u"-noout"_s, u"-text"_s});
    EXPECT_TRUE(text.contains("1024 bit")) << text.constData();
    EXPECT_TRUE(text.contains("publicExponent: 17 (0x11)")) << text.constData();
    const QByteArray publicDer =
        OpenSSL({u"pkey"_s, u"-inform"_s, u"DER"_s, u"-in"_s, der, u"-pubout"_s, u"-outform"_s, u"DER"_s});
    // The author key stored in the collection is the public half in DER form, byte for byte as
    // openssl derives it from the private key.
    EXPECT_EQ(collection.GetAuthorKey(), publicDer);
    EXPECT_EQ(collection.GetCollectionAuthorName(), u"Signer"_s);

    // The signature is the last 128 bytes, over everything before it.
    const QString pieces = work.filePath(u"piece"_s);
    // Splits the saved file in two for openssl: piece.body with all but the last 128 bytes, and
    // piece.sig with those 128. A 1024-bit RSA key gives signatures of 1024 / 8 = 128 bytes.
    RunTool(u"python3"_s, {u"-c"_s,
                           u"import sys\nd=open(sys.argv[1],'rb').read()\nopen(sys.argv[2]+'.body','wb').write(d[:-128])\n"
                           "open(sys.argv[2]+'.sig','wb').write(d[-128:])\n"_s,
                           Saved(u"Signed"_s), pieces});
    const QString publicPem = work.filePath(u"public.der"_s);
    WriteFile(publicPem, publicDer);
    // The key was written as DER, so -keyform DER has to go with it. openssl exits with 0 only if
    // the signature matches the body.
    const SToolRun verify = RunToolStatus(u"openssl"_s, {u"dgst"_s, u"-sha1"_s, u"-keyform"_s, u"DER"_s, u"-verify"_s,
                                                         publicPem, u"-signature"_s, pieces + u".sig"_s,
                                                         pieces + u".body"_s});
    EXPECT_EQ(verify.exitCode, 0) << verify.output.constData() << verify.errors.constData();

    // The second save keeps the key.
    const QByteArray firstKey = ReadFile(keyFile);
    ASSERT_TRUE(Save(u"Again"_s, true));
    EXPECT_EQ(ReadFile(keyFile), firstKey);
    EXPECT_EQ(collection.GetAuthorKey(), publicDer);
}

TEST_F(CollectionCreateDialogTest, TheTextFormatGreysSigningAndWritesTheLinks)
{
    CCollectionCreateDialog dialog;
    dialog.SetCollection(&collection, true);
    dialog.GetSignBox()->click();
    // Signing was ticked first, so this shows that choosing text both clears the tick and greys
    // the box.
    dialog.GetTextFormatBox()->click();
    EXPECT_FALSE(dialog.GetSignBox()->isChecked());
    EXPECT_FALSE(dialog.GetSignBox()->isEnabled());
    // Leaving the text form enables signing again but does not bring the old tick back; the user
    // has to choose it anew.
    dialog.GetTextFormatBox()->click();
    EXPECT_TRUE(dialog.GetSignBox()->isEnabled());
    EXPECT_FALSE(dialog.GetSignBox()->isChecked());
    dialog.show();
    KeepControlScreenshot(dialog, u"CollectionCreateDlg"_s);

    ASSERT_TRUE(Save(u"Plain"_s, false, true));
    EXPECT_EQ(QString::fromUtf8(ReadFile(Saved(u"Plain"_s))).split(u'\n', Qt::SkipEmptyParts).size(), 2);
    EXPECT_TRUE(ReadFile(Saved(u"Plain"_s)).contains(LINKS.split('\n')[0].trimmed()));
    // SetUp removed the key file and nothing was signed, so an unsigned save must not create one.
    EXPECT_FALSE(QFileInfo::exists(CollectionKey::KeyFilePath()));
}

// The text form holds one line per file as rhash writes the file's link, without the AICH part (the hex digits
// in either case).
TEST_F(CollectionCreateDialogTest, TheTextFormsLinesAreTheFilesLinksAsRhashWritesThem)
{
    QStringList links;
    // The sizes lie on both sides of the 9728000-byte eD2K part: 200000 fits in one, 9728001 needs
    // a second. The space in the first name also tests how names are escaped in links.
    for (const auto& [name, size] : {std::pair{u"first clip.avi"_s, 200000}, std::pair{u"second.txt"_s, 9728001}})
    {
        const QString path = work.filePath(u"files/"_s + name);
        QDir().mkpath(work.filePath(u"files"_s));
        WritePseudoRandomFile(path, uint64_t(size), uint32_t(size));
        links << QString::fromUtf8(RunTool(u"rhash"_s, {u"--ed2k-link"_s, path})).trimmed();
    }
    const QString source = work.filePath(u"hashed.txt"_s);
    WriteFile(source, links.join(u'\n').toUtf8());
    CFileCollection hashed;
    ASSERT_TRUE(hashed.LoadFromDisk(source, u"hashed"_s));
    // The box, not the form it was read in, chooses the text form.
    hashed.SetTextFormat(false);
    CCollectionCreateDialog dialog;
    dialog.SetCollection(&hashed, true);
    dialog.GetNameEdit()->setText(u"Hashed"_s);
    dialog.GetTextFormatBox()->click();
    dialog.show();
    dialog.OnSave();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    QStringList expected;
    for (const QString& link : links)
        expected << QString(link).remove(QRegularExpression(u"h=[^|]*\\|"_s)).toLower();
    EXPECT_EQ(QString::fromUtf8(ReadFile(Saved(u"Hashed"_s))).toLower().split(u'\n', Qt::SkipEmptyParts), expected)
        << links.join(u' ').toStdString();
}

TEST_F(CollectionCreateDialogTest, ForbiddenNamesAndNoToReplacingSaveNothing)
{
    // The name consists of forbidden characters only, so nothing usable is left of it and the
    // dialog stays open.
    EXPECT_FALSE(Save(u"\\/:*?\"<>|"_s, false));
    EXPECT_TRUE(QDir(work.path()).entryList({u"*.ovrixcollection"_s}).isEmpty());

    ASSERT_TRUE(Save(u"Kept"_s, false));
    const QByteArray before = ReadFile(Saved(u"Kept"_s));
    CControlFeedback::SetAskYesNo([](QWidget*, const QString&) { return false; });
    // The collection must differ from the saved file; otherwise an unwanted overwrite would leave
    // equal bytes and go unnoticed.
    collection.RemoveEntry(collection.GetEntries().front().get());
    EXPECT_FALSE(Save(u"Kept"_s, false));
    EXPECT_EQ(ReadFile(Saved(u"Kept"_s)), before);
    CControlFeedback::SetAskYesNo([](QWidget*, const QString&) { return true; });
    ASSERT_TRUE(Save(u"Kept"_s, false));
    EXPECT_NE(ReadFile(Saved(u"Kept"_s)), before);
}

TEST_F(CollectionCreateDialogTest, RemovingTheLastEntryDisablesSave)
{
    CCollectionCreateDialog dialog;
    dialog.SetCollection(&collection, false);
    EXPECT_EQ(dialog.windowTitle(), LoadResourceString(1434) + u": source"_s);
    EXPECT_TRUE(dialog.GetSaveButton()->isEnabled());
    dialog.GetCollectionList()->selectAll();
    dialog.RemoveSelected();
    // The entry list is empty before any save, so removing rows edits the given collection itself
    // and not a copy held by the dialog.
    EXPECT_TRUE(collection.GetEntries().empty());
    EXPECT_FALSE(dialog.GetSaveButton()->isEnabled());
    // Names past 100 characters are cut when the box is left.
    dialog.GetNameEdit()->setText(QString(130, u'x'));
    dialog.NormaliseName();
    EXPECT_EQ(dialog.GetNameEdit()->text(), QString(100, u'x'));
}
} // namespace
