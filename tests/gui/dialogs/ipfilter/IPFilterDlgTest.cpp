/*
 * Runs the IP filter dialog over a real table, read from a five-range file in the test's
 * configuration folder. The fixture writes that file, builds the table from it and then the dialog
 * on the table. The tests call the dialog's operations directly and read the outcome from the list
 * model, the total texts, the recorded feedback, the table or a file read back from disk. Address
 * totals are compared with a count made by Python. A second fixture adds a work folder in which
 * command line tools build the archives to append.
 */
#include "gui/dialogs/ipfilter/IPFilterDlg.h"

#include "TestFiles.h"
#include "TestPaths.h"
#include "TestTools.h"
#include "core/ipfilter/IPFilter.h"
#include "core/settings/PreferenceStoreFixture.h"
#include "gui/controls/ControlTestKit.h"
#include "gui/controls/VrixListCtrl.h"
#include "gui/dialogs/ipfilter/IPFilterRows.h"

#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace
{
// Lines in the saved format, as another client writes them.
const QByteArray FIXTURE = "1.2.3.0 - 1.2.3.255 , 100 , Range three\n"
                           "10.0.0.0 - 10.0.0.9 , 100 , Ten\n"
                           "20.0.0.0 - 20.255.255.255 , 50 , Twenty\n"
                           "198.18.0.0 - 198.18.0.255 , 100 , Lab\n"
                           "200.1.1.1 - 200.1.1.1 , 100 , Single\n";

class IPFilterDlgTest : public PreferenceStoreTest
{
protected:
    // The order matters: the table gets its five ranges from the file, so the file is written
    // first, and the dialog takes a reference to the table.
    void SetUp() override
    {
        PreferenceStoreTest::SetUp();
        // Yes is the default answer, set anew for each test, so DeleteSelected goes through
        // without a box. A test that needs No sets its own answer.
        CControlFeedback::SetAskYesNo([](QWidget*, const QString&) { return true; });
        WriteFile(ConfigPath("ipfilter.dat"), FIXTURE);
        table = std::make_unique<CIPFilterTable>(Config());
        dialog = std::make_unique<CIPFilterDlg>(*table, [this] { ++addedCalls; });
    }
    void TearDown() override
    {
        // The dialog was built on the table, so it goes first.
        dialog.reset();
        table.reset();
        QFile::remove(ConfigPath("ipfilter.dat"));
    }

    CVrixListModel& Model() const { return *dialog->GetList()->GetListModel(); }
    QString Cell(int row, int column) const { return Model().index(row, column).data().toString(); }
    QStringList Starts() const
    {
        QStringList starts;
        for (int row = 0; row < Model().GetRowCount(); ++row)
            starts << Cell(row, 0);
        return starts;
    }
    // Makes the given rows the whole selection. The selection model's select() leaves the current
    // index alone, so a focused row checked after a deletion was set by the deletion.
    void Select(std::initializer_list<int> rows) const
    {
        QItemSelectionModel* selection = dialog->GetList()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(Model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // What Python's ipaddress counts in the ranges of a filter file in the saved format.
    static QString PythonTotal(const QString& path)
    {
        const QByteArray script = "import ipaddress,sys\n"
                                  "total=0\n"
                                  "for line in open(sys.argv[1]):\n"
                                  "  a,b=[x.strip() for x in line.split(',')[0].split(' - ')]\n"
                                  "  total+=int(ipaddress.IPv4Address(b))-int(ipaddress.IPv4Address(a))+1\n"
                                  "print(f'{total:,}')\n";
        return QString::fromLatin1(RunTool(u"python3"_s, {u"-c"_s, QString::fromLatin1(script), path})).trimmed();
    }

    // Collects the messages and the copied text that the tests compare.
    CControlFeedbackRecorder feedback;
    // Declared before the dialog, so that it is also destroyed after it.
    std::unique_ptr<CIPFilterTable> table;
    std::unique_ptr<CIPFilterDlg> dialog;
    // Raised by the callback given to the dialog. The append tests expect one call for each
    // archive that was added and none for a refused one.
    int addedCalls = 0;
};

TEST_F(IPFilterDlgTest, TotalsCountRangesAndAddressesAsPythonDoes)
{
    EXPECT_EQ(dialog->GetTotalFiltersText(), u"5"_s);
    // The fixture adds up to 256 + 10 + 16777216 + 256 + 1, which is "16,777,739" in both texts.
    EXPECT_EQ(dialog->GetTotalIPsText(), PythonTotal(ConfigPath("ipfilter.dat")));
    KeepControlScreenshot(*dialog, u"IPFilterDlg"_s);
}

TEST_F(IPFilterDlgTest, TheWholeAddressSpaceCountsAllItsAddresses)
{
    const QString path = ConfigPath("all.dat");
    WriteFile(path, "0.0.0.0 - 255.255.255.255 , 100 , Everything\n");
    // The five fixture ranges go first, so that the totals are those of the appended range alone.
    dialog->GetList()->selectAll();
    dialog->DeleteSelected();
    dialog->AppendFile(path);
    // One range over everything: 2^32 addresses, which a 32-bit sum would show as 0.
    EXPECT_EQ(dialog->GetTotalFiltersText(), u"1"_s);
    // The number is checked apart from its text, so a failure tells a wrong sum from wrong
    // formatting.
    EXPECT_EQ(dialog->GetTotalAddresses(), 4294967296ull);
    EXPECT_EQ(dialog->GetTotalIPsText(), PythonTotal(path));
}

TEST_F(IPFilterDlgTest, FindInStartSelectsTheRangeHoldingTheAddress)
{
    CVrixListCtrl& list = *dialog->GetList();
    // An address inside a small range, one in the middle of a large range, and one that is both
    // start and end of its range, so both bounds must count as inside.
    struct SCase
    {
        QString text;
        QString selectedStart;
    } cases[] = {{u"1.2.3.77"_s, u"1.2.3.0"_s}, {u"20.128.0.1"_s, u"20.0.0.0"_s}, {u"200.1.1.1"_s, u"200.1.1.1"_s}};
    for (const SCase& find : cases)
    {
        // clear() drops the current index along with the selection, so a row found by the search
        // before cannot pass for this one's result.
        list.selectionModel()->clear();
        list.SetFindText(find.text, IPFilterRows::COLUMN_START);
        ASSERT_TRUE(list.SearchRows(true, false)) << find.text.toStdString();
        EXPECT_EQ(Cell(list.GetFocusedRow(), 0), find.selectedStart) << find.text.toStdString();
    }
    // Strictly dotted: nothing else matches a range.
    for (const QString& text : {u"1.2.3"_s, u"1.2.3.77x"_s, u"30.0.0.1"_s})
    {
        list.selectionModel()->clear();
        list.SetFindText(text, IPFilterRows::COLUMN_START);
        EXPECT_FALSE(list.SearchRows(true, false)) << text.toStdString();
    }
    // Other columns search their texts.
    list.selectionModel()->clear();
    // The lower case part "twen" has to find "Twenty", so case does not count here.
    list.SetFindText(u"twen"_s, IPFilterRows::COLUMN_DESCRIPTION);
    ASSERT_TRUE(list.SearchRows(true, false));
    EXPECT_EQ(Cell(list.GetFocusedRow(), 0), u"20.0.0.0"_s);
}

TEST_F(IPFilterDlgTest, DeletingOneRowKeepsTheSelectionOnTheNextAndSaveWritesTheRest)
{
    Select({1});
    dialog->DeleteSelected();
    EXPECT_EQ(Starts(), (QStringList{u"1.2.3.0"_s, u"20.0.0.0"_s, u"198.18.0.0"_s, u"200.1.1.1"_s}));
    EXPECT_EQ(dialog->GetList()->GetFocusedRow(), 1);
    EXPECT_TRUE(dialog->GetList()->IsRowSelected(1));
    EXPECT_EQ(dialog->GetTotalFiltersText(), u"4"_s);
    EXPECT_TRUE(table->IsModified());

    // The last row deleted: the row before it is selected.
    Select({3});
    dialog->DeleteSelected();
    // Rows 0 to 2 are left, so the focus steps back from 3 to 2.
    EXPECT_EQ(dialog->GetList()->GetFocusedRow(), 2);

    dialog->SaveTable();
    EXPECT_TRUE(feedback.messages.isEmpty());
    EXPECT_FALSE(table->IsModified());
    // The dialog's total comes from memory and Python's from the saved file, so this also shows
    // that both hold the same ranges.
    EXPECT_EQ(dialog->GetTotalIPsText(), PythonTotal(ConfigPath("ipfilter.dat")));
    // A second table reads the file again, which checks what was written and not what the first
    // table still holds.
    CIPFilterTable reread(Config());
    ASSERT_EQ(reread.GetIPFilter().size(), 3u);
    EXPECT_EQ(IPFilterRows::AddressText(reread.GetIPFilter()[1]->start), u"20.0.0.0"_s);
    EXPECT_EQ(reread.GetIPFilter()[1]->description, "Twenty");
}

TEST_F(IPFilterDlgTest, DeletingEveryRowEmptiesTheTableAndNoKeepsIt)
{
    CControlFeedback::SetAskYesNo([](QWidget*, const QString&) { return false; });
    dialog->GetList()->selectAll();
    dialog->DeleteSelected();
    // The table itself is asked, not the rows, since a refused deletion must leave the data alone.
    EXPECT_EQ(table->GetIPFilter().size(), 5u);

    CControlFeedback::SetAskYesNo([](QWidget*, const QString&) { return true; });
    dialog->GetList()->selectAll();
    dialog->DeleteSelected();
    EXPECT_TRUE(table->GetIPFilter().empty());
    EXPECT_EQ(Model().GetRowCount(), 0);
    EXPECT_EQ(dialog->GetTotalIPsText(), u"0"_s);
    EXPECT_TRUE(table->IsModified());
}

TEST_F(IPFilterDlgTest, CopyEndsLinesOnlyWhenSeveralAreCopied)
{
    Select({0});
    dialog->CopySelected();
    // The addresses are padded to 15 characters, the length of the longest dotted address, so that
    // copied lines stand in columns. A single line has no line end.
    EXPECT_EQ(feedback.copied, u"1.2.3.0         - 1.2.3.255        Hits=0      Range three"_s);
    Select({0, 4});
    dialog->CopySelected();
    // With two rows, each line ends with CRLF, the last one too.
    EXPECT_EQ(feedback.copied, u"1.2.3.0         - 1.2.3.255        Hits=0      Range three\r\n"
                               "200.1.1.1       - 200.1.1.1        Hits=0      Single\r\n"_s);
}

TEST_F(IPFilterDlgTest, HitsSortDescendingFirstAndOtherColumnsAscending)
{
    table->IsFiltered(qToBigEndian(0x0A000005u));
    table->IsFiltered(qToBigEndian(0x0A000006u));
    table->IsFiltered(qToBigEndian(0xC8010101u));
    QHeaderView* header = dialog->GetList()->header();
    // Emitting the header's signal stands in for a mouse click. The first click gives the hits as
    // 2, 1, 0, 0, 0.
    Q_EMIT header->sectionClicked(IPFilterRows::COLUMN_HITS);
    EXPECT_EQ(Cell(0, IPFilterRows::COLUMN_HITS), u"2"_s);
    EXPECT_EQ(Cell(1, IPFilterRows::COLUMN_HITS), u"1"_s);
    // A second click on the same column turns the order round, so the 2 is now in the last row.
    Q_EMIT header->sectionClicked(IPFilterRows::COLUMN_HITS);
    EXPECT_EQ(Cell(4, IPFilterRows::COLUMN_HITS), u"2"_s);
    Q_EMIT header->sectionClicked(IPFilterRows::COLUMN_LEVEL);
    // "Twenty" has level 50, the others 100, so an ascending order puts it on top at the first
    // click.
    EXPECT_EQ(Cell(0, IPFilterRows::COLUMN_LEVEL), u"50"_s);
    Q_EMIT header->sectionClicked(IPFilterRows::COLUMN_DESCRIPTION);
    EXPECT_EQ(Cell(0, IPFilterRows::COLUMN_DESCRIPTION), u"Lab"_s);
}

TEST_F(IPFilterDlgTest, AReloadOfTheTableRebuildsTheRows)
{
    WriteFile(ConfigPath("ipfilter.dat"), "5.5.5.0 - 5.5.5.255 , 100 , Reloaded\n");
    // The ranges the rows pointed at are gone; the rows follow before anything paints them.
    table->ReloadFromDefaultFile(false);
    // Nothing was called on the dialog, so the new row count shows that it follows the table by
    // itself.
    ASSERT_EQ(Model().GetRowCount(), 1);
    EXPECT_EQ(Cell(0, IPFilterRows::COLUMN_DESCRIPTION), u"Reloaded"_s);
    EXPECT_EQ(dialog->GetTotalIPsText(), u"256"_s);
    // Painting reads the rows, so one that still pointed at a dropped range would be used here.
    dialog->GetList()->grab();
}

// Keeps the files to append in a folder of their own, apart from the configuration folder that is
// searched for leftovers.
class IPFilterDlgAppendTest : public IPFilterDlgTest
{
protected:
    QString Work(const QString& name) const { return work.filePath(name); }
    // A text filter file of one range under the name, in the work folder.
    QString FilterFile(const QString& name, const QByteArray& range) const
    {
        const QString path = Work(name);
        // The name may contain a folder, as in "a/guarding.p2p", which has to exist before the
        // file is written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        WriteFile(path, range);
        return path;
    }
    // Looks in the configuration folder for names that end in .tmp or have .tmp. inside them.
    static QStringList Temporaries()
    {
        return QDir(Config()).entryList({u"*.tmp"_s, u"*.tmp.*"_s}, QDir::Files);
    }
    QTemporaryDir work;
};

TEST_F(IPFilterDlgAppendTest, ArchivesAddTheirFilterAndLeaveNoTemporaryFile)
{
    // A ZIP holding two filters takes ipfilter.dat.
    const QString zip = Work(u"filters.zip"_s);
    // With -j the entries are stored without their folders. The guarding.p2p goes in first, so
    // taking ipfilter.dat cannot be a matter of taking the first entry.
    RunTool(u"zip"_s, {u"-q"_s, u"-j"_s, zip, FilterFile(u"a/guarding.p2p"_s, "Guarding:30.0.0.0-30.0.0.255\n"),
                       FilterFile(u"b/ipfilter.dat"_s, "40.0.0.0 - 40.0.0.255 , 100 , FromZip\n")});
    const QString gz = FilterFile(u"guardian.p2p"_s, "Gzipped:50.0.0.0-50.0.0.15\n");
    // -k keeps the source file, and the archive appears beside it with .gz added; -N stores the
    // file's name in it.
    RunTool(u"gzip"_s, {u"-k"_s, u"-N"_s, gz});
    const QString rar = Work(u"filters.rar"_s);
    // The script is given entries as name=path, so the file c/x goes into the archive as
    // guarding.p2p.
    RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_rar.py"), rar,
                           u"guarding.p2p="_s + FilterFile(u"c/x"_s, "Rared:60.0.0.0-60.0.0.3\n")});

    for (const QString& archive : {zip, gz + u".gz"_s, rar})
        dialog->AppendFile(archive);
    EXPECT_TRUE(feedback.messages.isEmpty()) << feedback.messages.join(u'\n').toStdString();
    QStringList descriptions;
    for (int row = 0; row < Model().GetRowCount(); ++row)
        descriptions << Cell(row, IPFilterRows::COLUMN_DESCRIPTION);
    EXPECT_TRUE(descriptions.contains(u"FromZip"_s));
    EXPECT_FALSE(descriptions.contains(u"Guarding"_s));
    EXPECT_TRUE(descriptions.contains(u"Gzipped"_s));
    EXPECT_TRUE(descriptions.contains(u"Rared"_s));
    // Five ranges of the fixture and one from each of the three archives.
    EXPECT_EQ(dialog->GetTotalFiltersText(), u"8"_s);
    EXPECT_EQ(addedCalls, 3);
    EXPECT_EQ(Temporaries(), QStringList());
}

TEST_F(IPFilterDlgAppendTest, ArchivesWithoutAFilterAreRefusedWithTheirMessage)
{
    const QString readme = FilterFile(u"readme.txt"_s, "Read me\n");
    const QString rar = Work(u"readme.rar"_s);
    // This RAR is refused although it has an ipfilter.dat in it, whereas the ZIP of the test above
    // is read by that very name.
    RunTool(u"python3"_s, {QStringLiteral(OVRIX_SOURCE_DIR "/tests/services/archive/make_rar.py"), rar,
                           u"readme.txt="_s + readme,
                           u"ipfilter.dat="_s + FilterFile(u"d/ipfilter.dat"_s, "70.0.0.0 - 70.0.0.1 , 100 , X\n")});
    const QString zip = Work(u"readme.zip"_s);
    RunTool(u"zip"_s, {u"-q"_s, u"-j"_s, zip, readme});
    // The name says gzip but the content does not, so opening it must fail.
    const QString broken = FilterFile(u"broken.gz"_s, "not gzip at all");
    struct SCase
    {
        QString path;
        QString message;
    } cases[] = {
        {rar, u"Failed to find IP filter file \"guarding.p2p\", \"guardian.p2p\" or \"ipfilter.dat\" in RAR file \"%1\"."_s.arg(rar)},
        {zip, u"Failed to find IP filter file \"guarding.p2p\", \"guardian.p2p\" or \"ipfilter.dat\" in ZIP file \"%1\"."_s.arg(zip)},
        {broken, u"Failed to open file \"%1\".\r\n\r\nInvalid file format?"_s.arg(broken)},
    };
    for (const SCase& refused : cases)
    {
        // Cleared for each case, so that the comparison below demands exactly one message, the
        // case's own.
        feedback.messages.clear();
        dialog->AppendFile(refused.path);
        EXPECT_EQ(feedback.messages, QStringList{refused.message});
    }
    // A refused archive leaves the five ranges as they were.
    EXPECT_EQ(table->GetIPFilter().size(), 5u);
    EXPECT_EQ(addedCalls, 0);
    EXPECT_EQ(Temporaries(), QStringList());
}
} // namespace
