/*
 * Shows the shared files as rows and carries out what the user does with them. ReloadFileList()
 * takes the files from the shared-file index, keeps those that the tree node in directoryFilter
 * and the list's own filter admit, and for an unshared folder of the disks adds the folder's other
 * files through ShowFilesInFolder(). Files without a known record get a placeholder object owned
 * by this list; the rows hold bare pointers, so a placeholder's row must go before the object is
 * freed. Menu commands reach OnCommand(), which works on the files selected at that moment.
 * Changes of sharing go to the index first, then to the caption, the statistics and the bold marks
 * of the tree. Init() must run before the list is used, since it creates the columns, icons and
 * menus.
 */
#include "gui/shared/SharedFilesCtrl.h"

#include "app/OvrixApp.h"
#include "core/log/Log.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/ErrorText.h"
#include "core/text/Localisation.h"
#include "core/text/Printf.h"
#include "core/text/UrlCoding.h"
#include "files/known/KnownFile.h"
#include "files/known/KnownFilesStore.h"
#include "files/links/FileCollection.h"
#include "files/partfile/DownloadServices.h"
#include "files/partfile/PartFile.h"
#include "files/shared/SharedFileIndex.h"
#include "files/shared/SharedFolderScan.h"
#include "gui/details/SharedFileDetailsSheet.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/InputBox.h"
#include "gui/controls/SpanBar.h"
#include "gui/controls/FileTypeIcon.h"
#include "gui/controls/TitleMenu.h"
#include "gui/controls/WebServicesMenu.h"
#include "gui/dialogs/collection/CollectionCreateDialog.h"
#include "gui/dialogs/collection/CollectionViewDialog.h"
#include "gui/controls/ToolTipCtrlX.h"
#include "gui/controls/VrixListItemDelegate.h"
#include "gui/irc/IrcWnd.h"
#include "gui/shared/DirectoryItem.h"
#include "gui/shared/SharedDirsTreeCtrl.h"
#include "platform/Volume.h"
#include "platform/shell/ShellOpen.h"
#include "platform/shell/ShowInFolder.h"
#include "platform/shell/SkinPackage.h"
#include "servers/search/SearchParameters.h"
#include "services/WebServices.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace
{
// One column as Init() passes it to InsertColumn(). The heading is the number of a text resource
// and not the text itself, so that Localize() can load it again in another language.
struct SColumnDef
{
    int heading;
    Qt::Alignment alignment;
    int width;
    bool hidden;
};
// The position in this table is the column number, so the rows must stand in the order of the
// model's COL_ constants. The compiler rejects a row too many, but a row too few would be filled
// with zeros without an error.
const SColumnDef COLUMNS[CSharedFilesListModel::COLUMN_COUNT] = {
    {254, Qt::AlignLeft, 260, false},   {255, Qt::AlignRight, 65, false},  {196, Qt::AlignLeft, 60, false},
    {231, Qt::AlignLeft, 60, false},    {197, Qt::AlignLeft, 220, true},   {503, Qt::AlignRight, 100, false},
    {504, Qt::AlignRight, 100, true},   {505, Qt::AlignRight, 120, false}, {1417, Qt::AlignLeft, 170, false},
    {821, Qt::AlignLeft, 260, true},    {1102, Qt::AlignRight, 60, false}, {1189, Qt::AlignLeft, 100, false},
    {1087, Qt::AlignLeft, 100, true},   {1088, Qt::AlignLeft, 100, true},  {803, Qt::AlignLeft, 100, true},
    {656, Qt::AlignRight, 50, true},    {661, Qt::AlignRight, 65, true},   {660, Qt::AlignLeft, 50, true},
};
// The painting code addresses these images by position: 1 and 2 are the network icons, 3 to 8 the
// ratings, 9 a running comment search and 10 the comment overlay. A new name belongs at the end,
// or those numbers must change too.
const char* const IMAGE_NAMES[] = {"EMPTY",          "FileSharedServer", "FileSharedKad",      "Rating_NotRated",
                                   "Rating_Fake",    "Rating_Poor",      "Rating_Fair",        "Rating_Good",
                                   "Rating_Excellent", "Collection_Search", "FileCommentsOvl"};

// Columns with a second value, in the order of the flags.
int SecondValueSlot(int column)
{
    // The result is an index into secondValue, or -1 for a column that sorts by one value; callers
    // must test for -1 before they index.
    switch (column)
    {
    case CSharedFilesListModel::COL_REQUESTS:
        return 0;
    case CSharedFilesListModel::COL_ACCEPTED:
        return 1;
    case CSharedFilesListModel::COL_TRANSFERRED:
        return 2;
    case CSharedFilesListModel::COL_SHAREDNETWORKS:
        return 3;
    default:
        return -1;
    }
}

// Gives null for a placeholder, which is a plain CShareableFile without a hash. Callers use that
// null to leave out what needs a known file, such as links, priorities and renaming.
CKnownFile* AsKnown(CShareableFile* file)
{
    return dynamic_cast<CKnownFile*>(file);
}

CPartFile* AsPartFile(CShareableFile* file)
{
    return dynamic_cast<CPartFile*>(file);
}

// The type alone does not decide: a CPartFile object whose download has finished is still a
// CPartFile, but IsPartFile() is then false and the file counts as complete.
bool IsDownloading(CShareableFile* file)
{
    const CPartFile* part = AsPartFile(file);
    return part && part->IsPartFile();
}

// Folder paths are compared and joined with a trailing slash: "/data" becomes "/data/", while
// "/data/" stays as it is.
QString WithSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// The list is told about files through const pointers, while the model's rows and lookups work
// with non-const ones.
CShareableFile* Unconst(const CShareableFile* file)
{
    return const_cast<CShareableFile*>(file);
}

// One starter serves all lists of this class. It is created at the first call, which avoids any
// dependence on the order in which static objects are set up, and it is empty until
// SetSearchStarter() fills it.
CSharedFilesCtrl::SearchStarter& SearchStarterHook()
{
    static CSharedFilesCtrl::SearchStarter starter;
    return starter;
}

// Refuses to replace a file of the new name, which a plain rename would do silently.
int RenameNoReplace(const QString& from, const QString& to)
{
    // The encoded names are kept in variables because constData() points into them and must stay
    // valid through the system calls below.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // With this flag the kernel checks for the target and renames in one step, so a file that
    // appears under the new name at the last moment is not replaced either. An existing target
    // fails with EEXIST.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without
    // the call. Both lead to the hard link below; other errors, EEXIST among them, go straight
    // back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link fails on an existing name as well, and only then is the old
    // name dropped.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
}
} // namespace

// Paints the rows: the check box and the type icon of the name cell, the share bar of "Shared parts" and the two
// network icons of column 11; every other cell as the base paints it.
class CSharedFilesCtrl::CItemDelegate final : public CVrixListItemDelegate
{
public:
    explicit CItemDelegate(CSharedFilesCtrl& owner) : CVrixListItemDelegate(owner), list(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The rows are bare pointers to files, so nothing is read through them while the
        // application is starting or closing; the cells stay blank then.
        if (theApp.GetAppState() != APP_STATE_RUNNING)
            return;
        CShareableFile* file = list.GetFileAt(index.row());
        if (!file)
            return;
        switch (index.column())
        {
        case CSharedFilesListModel::COL_NAME:
            PaintName(painter, option, *file);
            break;
        case CSharedFilesListModel::COL_SHAREDPARTS:
            PaintShareBar(painter, option, *file);
            break;
        case CSharedFilesListModel::COL_SHAREDNETWORKS:
            PaintNetworks(painter, option, *file);
            break;
        default:
            // The base paints the complete cell, so this branch returns and skips the focus frame
            // below, which belongs to the three cells painted here.
            CVrixListItemDelegate::paint(painter, option, index);
            return;
        }
        if (option.state & QStyle::State_HasFocus)
            DrawFocusRect(painter, option.rect, list.hasFocus(), option.state & QStyle::State_Selected);
    }

private:

    // Works from left to right and moves the left edge of the cell past each thing drawn. With
    // check box and rating icon the text starts 4 + 18 + 16 + 18 + 2 = 58 pixels into the cell,
    // without both at 4 + 16 + 2 = 22.
    void PaintName(QPainter* painter, const QStyleOptionViewItem& option, CShareableFile& file) const
    {
        painter->save();
        InitItemPainter(painter, option);
        // The inset of 4 pixels and CHECKBOX_SIZE are used by GetCheckBoxRect() as well. Both
        // places must agree, or clicks and the hover mark would miss the painted box.
        QRect cell = option.rect.adjusted(4, 0, 0, 0);
        if (list.IsShowingUnsharedFolder())
        {
            const int top = cell.height() >= 17 ? cell.top() + (cell.height() - CHECKBOX_SIZE) / 2 : cell.top();
            QStyleOptionButton box;
            box.initFrom(&list);
            box.rect = QRect(cell.left(), top, CHECKBOX_SIZE, CHECKBOX_SIZE);
            const ECheckState state = list.GetCheckState(file);
            box.state = (state == CHECK_CHECKED || state == CHECK_CHECKED_DISABLED) ? QStyle::State_On
                                                                                     : QStyle::State_Off;
            if (state == CHECK_CHECKED || state == CHECK_UNCHECKED)
                box.state |= QStyle::State_Enabled;
            else
                box.palette.setCurrentColorGroup(QPalette::Disabled);
            // Compares the address with the file that mouseMoveEvent() noted, so the mark follows
            // the file and not a row number, which sorting may change.
            if (list.GetHotFile() == &file)
                box.state |= QStyle::State_MouseOver;
            // Not every style greys a box out: a faded one reads as inert in any.
            const bool inert = state == CHECK_CHECKED_DISABLED || state == CHECK_UNCHECKED_DISABLED;
            painter->setOpacity(inert ? 0.4 : 1.0);
            list.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, &list);
            painter->setOpacity(1.0);
            cell.setLeft(cell.left() + 18);
        }
        // Centres the 16 pixel icon: a cell 20 pixels high puts it 2 pixels below the top. In a
        // cell lower than the icon the maximum keeps it at the top edge instead of above it.
        const int iconTop = cell.top() + std::max(0, (cell.height() - 16) / 2);
        GetFileTypeIcon(file.GetFileName()).paint(painter, QRect(cell.left(), iconTop, 16, 16));
        // The overlay marks a comment or rating of the file itself and is drawn on top of the type
        // icon, so it takes no extra width.
        if (!file.GetFileComment().isEmpty() || file.GetFileRating() != 0)
            list.images[10].paint(painter, QRect(cell.left(), iconTop, 16, 16));
        cell.setLeft(cell.left() + 16);
        if (thePrefs.GetBool(EPref::IndicateRatings) &&
            (file.HasComment() || file.GetUserRating() != 0 || file.IsKadCommentSearchRunning()))
        {
            // A running search takes precedence with image 9. Otherwise ratings 0 to 5 map to
            // images 3 to 8: a rating of 4 gives image 7, and a file with comments but no rating
            // gives image 3. The minimum keeps a higher value from running into the search icon.
            const size_t image = file.IsKadCommentSearchRunning() ? 9 : 3 + std::min<uint32_t>(file.GetUserRating(), 5);
            list.images[image].paint(painter, QRect(cell.left() + 2, iconTop, 16, 16));
            cell.setLeft(cell.left() + 18);
        }
        cell.setLeft(cell.left() + 2);
        cell.setRight(cell.right() - 4);
        painter->setFont(option.font);
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          option.fontMetrics.elidedText(file.GetFileName(), Qt::ElideRight, cell.width()));
        painter->restore();
    }

    // A placeholder or a file without parts gets just the background, as there is nothing to draw
    // a bar from.
    void PaintShareBar(QPainter* painter, const QStyleOptionViewItem& option, CShareableFile& file) const
    {
        painter->save();
        InitItemPainter(painter, option);
        const CKnownFile* known = AsKnown(&file);
        if (known && known->GetPartCount() > 0)
        {
            const QRect bar = option.rect.adjusted(4, 1, -6, -1);
            // The margins take 10 pixels from the width and 2 from the height, so a column
            // narrowed to 10 pixels or less leaves no room for a bar.
            if (bar.width() > 0 && bar.height() > 0)
            {
                CSpanBar painterBar;
                painterBar.SetTarget(painter, bar);
                known->DrawUploadAvailabilityBar(painterBar, false, thePrefs.GetInt(EPref::Depth3D) == 0);
            }
        }
        painter->restore();
    }

    // Each network has a fixed place, the server icon at 4 pixels and the Kad icon at 20. A file
    // known to Kad alone leaves the first place empty, so the icons line up down the column.
    void PaintNetworks(QPainter* painter, const QStyleOptionViewItem& option, CShareableFile& file) const
    {
        painter->save();
        InitItemPainter(painter, option);
        if (const CKnownFile* known = AsKnown(&file))
        {
            const QPoint corner = option.rect.topLeft() + QPoint(4, std::max(0, (option.rect.height() - 16) / 2));
            if (known->IsOfferedToServer())
                list.images[1].paint(painter, QRect(corner, QSize(16, 16)));
            if (list.IsSharedInKad(*known))
                list.images[2].paint(painter, QRect(corner + QPoint(16, 0), QSize(16, 16)));
        }
        painter->restore();
    }

    CSharedFilesCtrl& list;
};

CSharedFilesCtrl::CSharedFilesCtrl(QWidget* parent) : CVrixListCtrl(parent), CListCtrlItemWalk(this)
{
    SetListModel(new CSharedFilesListModel(this));
    setItemDelegate(new CItemDelegate(*this));
    toolTip = new CToolTipCtrlX(this);
    // Without tracking, move events arrive while a button is held down and not otherwise, and the
    // check box under the pointer would not light up.
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // A drop shares the files and does not insert them at a row, so a line between two rows would
    // mislead.
    setDropIndicatorShown(false);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, &CSharedFilesCtrl::OnColumnClick);
}

CSharedFilesCtrl::~CSharedFilesCtrl()
{
    // The tip watches this view: it goes while the view is still one.
    delete toolTip;
    // The index reports its changes to this list as its output. The link is cut here, or the next
    // report would go to a destroyed object.
    if (theApp.sharedfiles && &theApp.sharedfiles->GetOutput() == this)
        theApp.sharedfiles->SetOutputCtrl(nullptr);
    // The placeholders are members and are freed after this body has run; the rows pointing at
    // them must be gone by then.
    GetListModel()->RemoveAll();
}

void CSharedFilesCtrl::Init()
{
    SetLayoutName(QStringLiteral("SharedFilesCtrl"));
    SetSkinKeyPrefix(QStringLiteral("SharedFilesLv"));
    SetFindFlags(true, true);
    for (int column = 0; column < CSharedFilesListModel::COLUMN_COUNT; ++column)
        InsertColumn(column, LoadResourceString(uint32_t(COLUMNS[column].heading)), COLUMNS[column].alignment,
                     COLUMNS[column].width, COLUMNS[column].hidden);
    SetAllIcons();
    CreateMenus();
    LoadSettings();

    // Without a sort column in the loaded settings GetSortItem() is negative, and the list starts
    // with column 0.
    const int column = GetSortItem() >= 0 ? GetSortItem() : 0;
    // The choice of the second value is not read from a setting of its own: the alternative arrow
    // stands for it, and the flag for the column is restored from that, so that the next header
    // click continues from there.
    const bool secondStyle =
        GetSortArrowBitmap() == ARROW_ASCENDING_ALT || GetSortArrowBitmap() == ARROW_DESCENDING_ALT;
    if (const int slot = SecondValueSlot(column); slot != -1)
        secondValue[size_t(slot)] = secondStyle;
    UpdateSortArrow();
    // The sort key packs three facts into one number: the column, plus SECOND_VALUE for the second
    // figure, plus DESCENDING for the reversed order. Column 0 ascending is therefore key 0.
    // OnColumnClick() builds its keys the same way.
    GetListModel()->SortItems(column + (secondStyle ? CSharedFilesListModel::SECOND_VALUE : 0) +
                              (IsSortAscending() ? 0 : CSharedFilesListModel::DESCENDING));

    toolTip->SetFileHeader(true);
    toolTip->SubclassWindow(this);
    // The setting is in seconds and the tip wants milliseconds: 1 becomes 1000.
    SetToolTipsDelay(int(thePrefs.GetInt(EPref::ToolTipDelay)) * 1000);
}

void CSharedFilesCtrl::SetAllIcons()
{
    // The old images go first, since the painter counts positions from the start; appending to
    // them would leave the old set in use after a change of style.
    images.clear();
    for (const char* name : IMAGE_NAMES)
        images.push_back(ControlSkin::LoadIcon(QString::fromLatin1(name)));
}

void CSharedFilesCtrl::changeEvent(QEvent* event)
{
    CVrixListCtrl::changeEvent(event);
    // Icons and menu pictures are loaded when they are created, so a new palette or style needs
    // both built again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
    {
        SetAllIcons();
        CreateMenus();
    }
}

// The menus hold finished texts and are built anew, while the columns keep their place and width
// and get new headings.
void CSharedFilesCtrl::Localize()
{
    for (int column = 0; column < CSharedFilesListModel::COLUMN_COUNT; ++column)
        GetListModel()->SetHeading(column, LoadResourceString(uint32_t(COLUMNS[column].heading)));
    CreateMenus();
    viewport()->update();
}

void CSharedFilesCtrl::SetToolTipsDelay(int milliseconds)
{
    toolTip->SetDelayTime(milliseconds, 20000);
}

void CSharedFilesCtrl::CreateMenus()
{
    // The method runs again after each change of language or style, so the former menus are
    // deleted first. Pointers to menus or actions must not be kept across a call.
    delete menu;
    delete collectionsMenu;
    delete priorityMenu;

    priorityMenu = new QMenu(this);
    for (const auto& [command, text] : std::initializer_list<std::pair<int, int>>{{MP_PRIOVERYLOW, 290},
                                                                                  {MP_PRIOLOW, 227},
                                                                                  {MP_PRIONORMAL, 228},
                                                                                  {MP_PRIOHIGH, 229},
                                                                                  {MP_PRIOVERYHIGH, 291},
                                                                                  {MP_PRIOAUTO, 691}})
    {
        QAction* action = priorityMenu->addAction(LoadResourceString(uint32_t(text)));
        // The command number travels with the action; contextMenuEvent() compares it with the
        // common priority of the selection to set the tick.
        action->setData(command);
        action->setCheckable(true);
    }

    collectionsMenu = new CTitleMenu(this);
    collectionsMenu->EnableIcons();
    collectionsMenu->AppendMenu(CTitleMenu::MF_STRING, MP_CREATECOLLECTION, LoadResourceString(1433),
                                QStringLiteral("COLLECTION_ADD"));
    collectionsMenu->AppendMenu(CTitleMenu::MF_STRING, MP_MODIFYCOLLECTION, LoadResourceString(1434),
                                QStringLiteral("COLLECTION_EDIT"));
    collectionsMenu->AppendMenu(CTitleMenu::MF_STRING, MP_VIEWCOLLECTION, LoadResourceString(1439),
                                QStringLiteral("COLLECTION_VIEW"));
    collectionsMenu->AppendMenu(CTitleMenu::MF_STRING, MP_SEARCHAUTHOR, LoadResourceString(1062),
                                QStringLiteral("COLLECTION_SEARCH"));

    menu = new CTitleMenu(this);
    menu->AddMenuTitle(LoadResourceString(289), true);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_OPEN, LoadResourceString(489), QStringLiteral("OPENFILE"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_OPENFOLDER, LoadResourceString(1171), QStringLiteral("OPENFOLDER"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_RENAME, LoadResourceString(618) + QStringLiteral("..."),
                     QStringLiteral("FILERENAME"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_DELETE, LoadResourceString(1173), QStringLiteral("DELETE"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_UNSHAREFILE, LoadResourceString(1568), QStringLiteral("KADBOOTSTRAP"));
    // The settings decide here which entries exist, and a changed setting shows once the menus are
    // built again. Code that looks a command up in the menu must expect to find none.
    if (thePrefs.GetBool(EPref::ShowExtControls))
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_ADDTOIRC, LoadResourceString(619), QStringLiteral("IRCCLIPBOARD"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendSubMenu(priorityMenu,
                        LoadResourceString(231) + QStringLiteral(" (") + LoadResourceString(559) + QLatin1Char(')'),
                        QStringLiteral("FILEPRIORITY"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendSubMenu(collectionsMenu, LoadResourceString(1317), QStringLiteral("AABCollectionFileType"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_DETAIL, LoadResourceString(241), QStringLiteral("FILEINFO"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_CMT, LoadResourceString(712), QStringLiteral("FILECOMMENTS"));
    // One of the two link commands is put into the menu, never both; contextMenuEvent() can still
    // enable both because it skips a command that is not there.
    if (thePrefs.GetBool(EPref::ShowCopyEd2kLinkCmd))
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_GETED2KLINK, LoadResourceString(239), QStringLiteral("ED2KLINK"));
    else
        menu->AppendMenu(CTitleMenu::MF_STRING, MP_SHOWED2KLINK, LoadResourceString(132), QStringLiteral("ED2KLINK"));
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_FIND, LoadResourceString(1211), QStringLiteral("Search"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
}

// This view differs from the others: names have check boxes, files without a known record appear
// as placeholders, and a file that is no longer shared keeps its row.
bool CSharedFilesCtrl::IsShowingUnsharedFolder() const
{
    return directoryFilter && directoryFilter->kind == CDirectoryItem::SDI_UNSHAREDDIRECTORY;
}

int CSharedFilesCtrl::FindFile(const CShareableFile* file) const
{
    return GetListModel()->FindRow(Unconst(file));
}

// Returns a list of its own, so a command may add or remove rows while it loops over the result.
// Row numbers would shift under such a loop.
std::vector<CShareableFile*> CSharedFilesCtrl::GetSelectedFiles() const
{
    std::vector<CShareableFile*> files;
    const QModelIndexList rows = selectionModel()->selectedRows();
    for (const QModelIndex& row : rows)
        files.push_back(GetFileAt(row.row()));
    return files;
}

std::vector<CShareableFile*> CSharedFilesCtrl::GetAllFiles() const
{
    std::vector<CShareableFile*> files;
    for (int row = 0; row < GetListModel()->GetRowCount(); ++row)
        files.push_back(GetFileAt(row));
    return files;
}

void CSharedFilesCtrl::AddFile(const CKnownFile* file)
{
    // The cast selects the overload for CShareableFile. Without it the call would match this very
    // method again and recurse without end.
    AddFile(static_cast<const CShareableFile*>(file));
}

void CSharedFilesCtrl::RemoveFile(const CKnownFile* file, bool deletedFromDisk)
{
    RemoveFile(static_cast<const CShareableFile*>(file), deletedFromDisk);
}

void CSharedFilesCtrl::UpdateFile(const CKnownFile* file)
{
    UpdateFile(file, true);
}

void CSharedFilesCtrl::AddFile(const CShareableFile* constFile)
{
    if (theApp.GetAppState() != APP_STATE_RUNNING || !constFile)
        return;
    CShareableFile* file = Unconst(constFile);
    // Reports arrive for files of the whole index, so the filters are applied here just as in
    // ReloadFileList(); otherwise a file of another folder or category would slip into the view.
    if (!CSharedFilesListModel::AdmitsFile(directoryFilter, *file) || Rows().IsFilteredItem(*file))
        return;
    if (FindFile(file) != -1)
    {
        // The file is listed already and must not get a second row. In the view of an unshared
        // folder its check box may have changed, so the row is refreshed.
        if (IsShowingUnsharedFolder())
            UpdateFile(file, true);
        return;
    }
    if (IsShowingUnsharedFolder() && AsKnown(file))
    {
        // The file just hashed stands in the row of its placeholder.
        for (const auto& placeholder : placeholders)
        {
            if (placeholder->GetFilePath() != file->GetFilePath())
                continue;
            const int row = FindFile(placeholder.get());
            // The placeholder has no row, perhaps because of the filter; the file is then appended
            // at the end like any other.
            if (row == -1)
                break;
            // Removing and inserting at the same number keeps the file's place in the list. The
            // placeholder object itself lives on in placeholders until ClearPlaceholders(), so
            // pointers to it held further up the call chain stay valid.
            GetListModel()->RemoveRow(row);
            GetListModel()->InsertRow(row, file);
            ShowFilesCount();
            return;
        }
    }
    GetListModel()->InsertRow(GetListModel()->GetRowCount(), file);
}

void CSharedFilesCtrl::RemoveFile(const CShareableFile* file, bool deletedFromDisk)
{
    const int row = FindFile(file);
    if (row == -1)
        return;
    // A file that was merely unshared still lies in the folder shown, so its row stays and its box
    // is repainted. With deletedFromDisk set, the row goes in this view as well.
    if (IsShowingUnsharedFolder() && !deletedFromDisk)
        UpdateFile(file, true);
    else
    {
        // The pointer is dropped together with the row, because the file may be freed afterwards
        // and hotFile would then point at nothing.
        if (hotFile == file)
            hotFile = nullptr;
        GetListModel()->RemoveRow(row);
    }
    ShowFilesCount();
}

void CSharedFilesCtrl::UpdateFile(const CShareableFile* file, bool refreshStatistics)
{
    // Null is a normal argument: mouseMoveEvent() passes it when no check box is or was under the
    // pointer.
    if (!file || theApp.GetAppState() != APP_STATE_RUNNING)
        return;
    const int row = FindFile(file);
    if (row == -1)
        return;
    GetListModel()->RowChanged(row);
    // The statistics are announced for a change to a selected row. Hover repaints pass false, so
    // moving the mouse does not trigger them.
    if (refreshStatistics && IsRowSelected(row))
        Q_EMIT StatisticsChanged();
}

void CSharedFilesCtrl::SetDirectoryFilter(CDirectoryItem* node, bool refresh)
{
    // Nodes are compared by address. Choosing the same node again does nothing, so a caller whose
    // node has new contents has to call ReloadFileList() itself.
    if (directoryFilter == node)
        return;
    directoryFilter = node;
    if (refresh)
        ReloadFileList();
}

// Rows that point at placeholders must have been removed before this call. The hover pointer is
// cleared first, since it may point at one of the objects freed here.
void CSharedFilesCtrl::ClearPlaceholders()
{
    hotFile = nullptr;
    placeholders.clear();
}

void CSharedFilesCtrl::ReloadFileList()
{
    hotFile = nullptr;
    std::vector<CVrixListModel::ItemData> rows;
    if (theApp.sharedfiles && theApp.GetAppState() == APP_STATE_RUNNING)
    {
        CSharedFileIndex::FileMap files;
        // The loop runs over a copy of the map and not over the index's own one.
        theApp.sharedfiles->CopySharedFileMap(files);
        rows.reserve(files.size());
        for (const auto& entry : files)
            if (CSharedFilesListModel::AdmitsFile(directoryFilter, *entry.second) &&
                !Rows().IsFilteredItem(*entry.second))
                rows.push_back(entry.second);
    }
    // This also drops the rows of the old placeholders, and that is what allows them to be freed
    // below. When the application is not running, the rows are empty and the list is simply
    // cleared.
    GetListModel()->ReplaceAllRows(std::move(rows));
    Q_EMIT StatisticsChanged();
    // The rows so far are the shared files of this folder; the files on disk that are not shared
    // are added to them now.
    if (IsShowingUnsharedFolder() && !directoryFilter->fullPath.isEmpty())
        ShowFilesInFolder(directoryFilter->fullPath);
    else
        ClearPlaceholders();
    ShowFilesCount();
}

void CSharedFilesCtrl::ShowFilesCount()
{
    if (!theApp.sharedfiles)
        return;
    const size_t count = theApp.sharedfiles->GetCount();
    const size_t hashing = theApp.sharedfiles->GetHashingCount();
    QString caption = LoadResourceString(372);
    // With 120 files shared and none waiting the caption ends in "(120)"; while 3 are being hashed
    // it ends in "(120, ... 3)" with the translated word in between.
    if (hashing == 0)
        caption += QStringLiteral(" (%1)").arg(count);
    else
        caption += QStringLiteral(" (%1, %2 %3)").arg(count).arg(LoadResourceString(180)).arg(hashing);
    Q_EMIT CaptionChanged(caption);
}

void CSharedFilesCtrl::ShowFilesInFolder(const QString& path)
{
    // The rows of the old placeholders go first: nothing may point at them once they are freed.
    for (const auto& placeholder : placeholders)
        if (const int row = FindFile(placeholder.get()); row != -1)
            GetListModel()->RemoveRow(row);
    ClearPlaceholders();
    // Every regular file is listed, those of folders that may not be shared too: their boxes say so.
    const CSharedFolderScan scan(thePrefs.GetBool(EPref::ResolveSharedShellLinks), QString());
    for (const SharedFolderEntry& entry : scan.ReadFolder(WithSlash(path)))
    {
        // Name, date and size stand in for the hash here: they find the record of a file hashed
        // earlier without reading its contents.
        CKnownFile* known =
            theApp.knownfiles ? theApp.knownfiles->FindByNameDateSize(entry.name, entry.date, entry.size) : nullptr;
        if (!known)
        {
            // The placeholder carries what the folder entry tells, with no hash. Its fields are
            // filled before AddFile(), because the filters there look at the file.
            auto placeholder = std::make_unique<CShareableFile>();
            placeholder->SetFileName(entry.name);
            placeholder->SetFileSize(entry.size);
            placeholder->SetPath(entry.folder);
            placeholder->SetFilePath(entry.GetFilePath());
            placeholder->SetSharedDirectory(entry.sharedFolder);
            // Ownership moves into the vector before the list gets the bare pointer. The vector
            // may move its elements when it grows, but the objects they own stay at their address,
            // so the rows remain valid.
            placeholders.push_back(std::move(placeholder));
            AddFile(placeholders.back().get());
        }
        else if (!theApp.sharedfiles || !theApp.sharedfiles->FindFileByHash(known->GetFileHash().data()))
        {
            // The record may come from another place where the same file once lay, so its path is
            // set to the one just found. Files the index already shares are left alone by the
            // condition above.
            known->SetFilePath(entry.GetFilePath());
            known->SetPath(entry.folder);
            AddFile(known);
        }
    }
}

bool CSharedFilesCtrl::IsSharedAsSingleFile(const CShareableFile& file)
{
    // Asking IsPathShared() with an empty file name asks about the folder as a whole. The file
    // counts as single when it has no shared directory, its own path is shared and its folder is
    // not.
    return theApp.sharedfiles && file.GetSharedDirectory().isEmpty() &&
           theApp.sharedfiles->IsPathShared(file.GetPath(), file.GetFilePath()) &&
           !theApp.sharedfiles->IsPathShared(file.GetPath(), {});
}

// The order of the tests matters: a file in a shared folder is also shared by its own path, and it
// must come out as ticked and fixed before the test for a single file is reached.
CSharedFilesCtrl::ECheckState CSharedFilesCtrl::GetCheckState(const CShareableFile& file) const
{
    if (!theApp.sharedfiles)
        return CHECK_UNCHECKED_DISABLED;
    const QString directory = CSharedFilesListModel::GetDirectory(file);
    // The folder is what shares the file here, so the box is ticked but cannot be cleared for this
    // one file.
    if ((!file.GetSharedDirectory().isEmpty() &&
         theApp.sharedfiles->IsPathShared(file.GetSharedDirectory(), file.GetFilePath())) ||
        theApp.sharedfiles->IsPathShared(directory, {}))
        return CHECK_CHECKED_DISABLED;
    if (theApp.sharedfiles->IsPathShared(directory, file.GetFilePath()))
        return CHECK_CHECKED;
    // The folder may not be shared, so its files cannot be either, and the empty box is shown
    // greyed out.
    if (!CPreferenceStore::IsShareableDirectory(directory))
        return CHECK_UNCHECKED_DISABLED;
    return CHECK_UNCHECKED;
}

// The area in viewport coordinates that counts as the check box for clicks and for the hover mark.
// It follows the visible rectangle of column 0, so it stays right when the list is scrolled.
QRect CSharedFilesCtrl::GetCheckBoxRect(int row) const
{
    const QRect rowRect = visualRect(GetListModel()->index(row, 0));
    const int top = rowRect.height() <= CHECKBOX_SIZE ? rowRect.top()
                                                      : rowRect.top() + (rowRect.height() - CHECKBOX_SIZE) / 2;
    return QRect(rowRect.left() + 4, top, CHECKBOX_SIZE, CHECKBOX_SIZE);
}

// Common end of each change of single shared files. The index must already hold the new state,
// since the caption, the tree and the saved list are all taken from it.
void CSharedFilesCtrl::AfterSharingChange()
{
    ShowFilesCount();
    Q_EMIT StatisticsChanged();
    if (tree)
        tree->UpdateBoldMarks(nullptr);
    // The single files are part of the settings the user just changed: a crash must not lose them.
    if (theApp.sharedfiles)
        theApp.sharedfiles->SaveSingleSharedFiles();
}

void CSharedFilesCtrl::CheckBoxClicked(int row)
{
    // keyPressEvent() passes on the result of FindFile(), which is -1 when a file has lost its row
    // during the loop.
    if (row < 0 || !theApp.sharedfiles)
        return;
    CShareableFile* file = GetFileAt(row);
    if (!file || !file->GetSharedDirectory().isEmpty())
        return;
    if (theApp.sharedfiles->IsPathShared(file->GetPath(), file->GetFilePath()))
    {
        // The folder itself is shared, so taking out one file by its box is not possible.
        // GetCheckState() shows such a box as disabled.
        if (theApp.sharedfiles->IsPathShared(file->GetPath(), {}))
            return;
        theApp.sharedfiles->UnshareSingleFile(file->GetFilePath());
        AfterSharingChange();
        // The row is refreshed last, when the index already knows the change, so that the box is
        // painted in its new state.
        UpdateFile(file, true);
    }
    else if (CPreferenceStore::IsShareableDirectory(file->GetPath()))
    {
        theApp.sharedfiles->ShareSingleFile(file->GetFilePath());
        // A file hashed before is shared at once, without a word to the list.
        if (CKnownFile* known = AsKnown(file); known && theApp.sharedfiles->IsFilePtrInList(known))
            AddFile(static_cast<CShareableFile*>(known));
        AfterSharingChange();
        UpdateFile(file, true);
    }
}

void CSharedFilesCtrl::OnColumnClick(int column)
{
    const bool current = column == GetSortItem();
    bool ascending;
    // A click on the current column turns its order round. A new column starts ascending, except
    // priority and the columns of figures, which start with the highest on top.
    if (current)
        ascending = !IsSortAscending();
    else
        ascending = !(column == CSharedFilesListModel::COL_PRIORITY || column == CSharedFilesListModel::COL_REQUESTS ||
                      column == CSharedFilesListModel::COL_ACCEPTED || column == CSharedFilesListModel::COL_TRANSFERRED ||
                      column == CSharedFilesListModel::COL_COMPLETESOURCES ||
                      column == CSharedFilesListModel::COL_SHAREDNETWORKS);
    bool second = false;
    if (const int slot = SecondValueSlot(column); slot != -1)
    {
        // The second value comes up each time the order turns back to descending. Repeated clicks
        // on the requests column give: first value descending, first ascending, second descending,
        // second ascending, and then the first again. The choice is remembered while another
        // column is sorted.
        if (current && !ascending)
            secondValue[size_t(slot)] = !secondValue[size_t(slot)];
        second = secondValue[size_t(slot)];
    }
    if (second)
        SetSortArrowBitmap(column, ascending ? ARROW_ASCENDING_ALT : ARROW_DESCENDING_ALT);
    else
        SetSortArrow(column, ascending);
    const int key =
        column + (second ? CSharedFilesListModel::SECOND_VALUE : 0) + (ascending ? 0 : CSharedFilesListModel::DESCENDING);
    UpdateSortHistory(key, CSharedFilesListModel::DESCENDING);
    GetListModel()->SortItems(key);
}

// Returns the priority command that all known files of the selection share, or 0 when they differ
// or none is known, so that no entry gets a tick. Two files with value 2 give MP_PRIOHIGH; one of
// them set to automatic gives 0.
int CSharedFilesCtrl::GetPriorityCommand(const std::vector<CShareableFile*>& files)
{
    int common = -1;
    for (CShareableFile* file : files)
    {
        const CKnownFile* known = AsKnown(file);
        if (!known)
            continue;
        int command = MP_PRIONORMAL;
        if (known->IsAutoUpPriority())
            command = MP_PRIOAUTO;
        else
            switch (known->GetUpPriority())
            {
            // The stored values do not rise with the priority: 4 is the lowest, then come 0, 1, 2
            // and 3. The table in SetUploadPriority() is the reverse of this one, and both must
            // change together.
            case 4:
                command = MP_PRIOVERYLOW;
                break;
            case 0:
                command = MP_PRIOLOW;
                break;
            case 2:
                command = MP_PRIOHIGH;
                break;
            case 3:
                command = MP_PRIOVERYHIGH;
                break;
            default:
                break;
            }
        if (common == -1)
            common = command;
        else if (common != command)
            return 0;
    }
    return common == -1 ? 0 : common;
}

int CSharedFilesCtrl::GetCompleteState(const std::vector<CShareableFile*>& files)
{
    if (files.empty())
        return -1;
    size_t downloading = 0;
    for (CShareableFile* file : files)
        downloading += IsDownloading(file) ? 1 : 0;
    // Gives 1 when no file is downloading, 0 when all are, and -1 for a mixture or an empty
    // selection. Two downloads among three files give -1, and commands that need complete files
    // stay disabled. Placeholders count as complete.
    return downloading == 0 ? 1 : downloading == files.size() ? 0 : -1;
}

void CSharedFilesCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const std::vector<CShareableFile*> files = GetSelectedFiles();
    const size_t n = files.size();
    const int complete = GetCompleteState(files);
    const int priority = GetPriorityCommand(files);
    bool placeholdersPresent = false;
    bool noKnownFile = true;
    bool unshareable = false;
    for (CShareableFile* file : files)
    {
        const bool known = AsKnown(file) != nullptr;
        placeholdersPresent |= !known;
        noKnownFile &= !known;
        unshareable |= !IsDownloading(file) && IsSharedAsSingleFile(*file);
    }
    CShareableFile* single = n == 1 ? files.front() : nullptr;
    const bool singleComplete = n == 1 && (complete == 1 || noKnownFile);
    // FindCommand() finds nothing for entries that the settings kept out of the menu, hence the
    // test.
    const auto enable = [this](int command, bool on)
    {
        if (QAction* action = menu->FindCommand(command))
            action->setEnabled(on);
    };

    for (QAction* action : priorityMenu->actions())
        action->setChecked(action->data().toInt() == priority);
    priorityMenu->menuAction()->setEnabled(!placeholdersPresent && n >= 1);
    enable(MP_OPEN, singleComplete);
    enable(MP_OPENFOLDER, singleComplete);
    menu->setDefaultAction(singleComplete ? menu->FindCommand(MP_OPEN) : nullptr);
    QAction* skinItem = nullptr;
    if (singleComplete && (single->GetFilePath().endsWith(QStringLiteral(".OvrixSkin.zip"), Qt::CaseInsensitive) ||
                           single->GetFilePath().endsWith(QStringLiteral(".OvrixSkin.rar"), Qt::CaseInsensitive)))
    {
        // The entry for installing a skin exists for this one opening of the menu. It is put in
        // front of the folder command and taken out again once the menu has closed, or it would
        // pile up.
        skinItem = menu->FindCommand(MP_OPENFOLDER);
        const int position = int(menu->actions().indexOf(skinItem));
        skinItem = menu->InsertMenu(position, CTitleMenu::MF_STRING, MP_INSTALL_SKIN, LoadResourceString(1248));
    }
    // RenameFile() needs a known file, so one placeholder in the selection is enough to disable
    // the command.
    enable(MP_RENAME, !placeholdersPresent && singleComplete);
    enable(MP_DELETE, complete == 1);
    // One suitable file in the selection is enough, because UnshareFiles() tests each file again
    // and passes over the others.
    enable(MP_UNSHAREFILE, unshareable);
    enable(MP_CMT, !placeholdersPresent && n >= 1);
    enable(MP_DETAIL, n >= 1);
    enable(MP_GETED2KLINK, !noKnownFile && n >= 1);
    enable(MP_SHOWED2KLINK, !noKnownFile && n >= 1);
    enable(MP_FIND, GetListModel()->GetRowCount() > 0);
    CKnownFile* singleKnown = single ? AsKnown(single) : nullptr;
    const CIrcWnd* irc = CIrcWnd::FindInMainWindow(this);
    enable(MP_ADDTOIRC, singleKnown && irc && irc->IsConnected());
    const bool isCollection = !placeholdersPresent && singleKnown && singleKnown->GetCollection();
    collectionsMenu->FindCommand(MP_MODIFYCOLLECTION)->setEnabled(isCollection);
    collectionsMenu->FindCommand(MP_VIEWCOLLECTION)->setEnabled(isCollection);
    // The collection is looked into after isCollection has been tested; the order protects against
    // a null file or collection.
    collectionsMenu->FindCommand(MP_SEARCHAUTHOR)
        ->setEnabled(isCollection && !singleKnown->GetCollection()->GetAuthorKeyHashString().isEmpty());

    // The user's web services for one file, read anew each time the menu opens.
    CTitleMenu webServicesMenu(this);
    QAction* webServicesItem = AppendWebServicesMenu(*menu, webServicesMenu, n == 1);

    // A menu opened with the keyboard has no pointer position to go by and appears below the
    // current row.
    const QPoint position = event->reason() == QContextMenuEvent::Mouse
                                ? event->globalPos()
                                : viewport()->mapToGlobal(visualRect(currentIndex()).bottomLeft());
    const int command = menu->TrackPopupMenu(position);
    // The submenu is a local object and ends with this method, so its entry must leave the lasting
    // menu before that.
    menu->removeAction(webServicesItem);
    if (skinItem)
    {
        menu->removeAction(skinItem);
        delete skinItem;
    }
    // The command runs after the temporary entries are gone, and 0 means that nothing was chosen.
    // OnCommand() reads the selection again and does not use the list gathered above.
    if (command != 0)
        OnCommand(command);
}

bool CSharedFilesCtrl::OnCommand(int command)
{
    const std::vector<CShareableFile*> files = GetSelectedFiles();
    // A new collection may start empty and a search concerns the whole list; the other commands
    // have nothing to work on without a selection.
    if (files.empty() && command != MP_CREATECOLLECTION && command != MP_FIND)
        return true;
    if (command == MP_FIND)
    {
        ShowFindDialog();
        return true;
    }
    if (command == MP_RENAME || command == MPG_F2)
    {
        // The command also comes from the keyboard, past the disabled menu entry, so the
        // conditions are tested here again and a beep answers a selection that cannot be renamed.
        CKnownFile* known = files.size() == 1 ? AsKnown(files.front()) : nullptr;
        if (known && !IsDownloading(known))
            RenameFile(known);
        else
            CControlFeedback::Beep();
        return true;
    }
    if (command == MP_UNSHAREFILE)
    {
        UnshareFiles(files);
        return true;
    }
    if (command == MP_SEARCHAUTHOR)
    {
        if (CKnownFile* known = files.size() == 1 ? AsKnown(files.front()) : nullptr; known && known->GetCollection())
            SearchAuthorsCollections(*known);
        return true;
    }
    if (command == MP_INSTALL_SKIN)
    {
        CShareableFile* file = files.size() == 1 ? files.front() : nullptr;
        if (file && !IsDownloading(file) && QFileInfo::exists(file->GetFilePath()))
            InstallSkinPackage(file->GetFilePath());
        return true;
    }
    if (command == MP_OPEN || command == MP_ENTER || command == MP_OPENFOLDER)
    {
        CShareableFile* file = files.size() == 1 ? files.front() : nullptr;
        // The file may have disappeared from the disk since it was listed, so its existence is
        // tested at the moment of opening.
        if (!file || IsDownloading(file) || !QFileInfo::exists(file->GetFilePath()))
            return true;
        if (command == MP_OPENFOLDER)
            ShowInFolder(file->GetFilePath());
        else
            OpenFile(file);
        return true;
    }
    if (command == MP_CREATECOLLECTION || command == MP_MODIFYCOLLECTION || command == MP_VIEWCOLLECTION)
    {
        OpenCollection(command, files);
        return true;
    }
    if (command >= MP_WEBSERVICES_FIRST && command <= MP_WEBSERVICES_LAST)
    {
        if (auto* app = dynamic_cast<CovrixApp*>(&theApp); app && app->webServices && files.size() == 1)
            app->webServices->RunURL(files.front(), uint32_t(command));
        return true;
    }
    RunFileCommand(command, files);
    return true;
}

void CSharedFilesCtrl::OpenCollection(int command, const std::vector<CShareableFile*>& files)
{
    CKnownFile* single = files.size() == 1 ? AsKnown(files.front()) : nullptr;
    const CFileCollection* shown = single ? single->GetCollection() : nullptr;
    if (command == MP_VIEWCOLLECTION)
    {
        if (shown)
            CCollectionViewer().ShowCollection(*shown);
        return;
    }
    std::unique_ptr<CFileCollection> edited;
    // The dialog gets a copy, so the collection held by the file is not edited in place.
    if (command == MP_MODIFYCOLLECTION && shown)
        edited = std::make_unique<CFileCollection>(*shown);
    else if (command == MP_CREATECOLLECTION)
    {
        edited = std::make_unique<CFileCollection>();
        // The selected files become the first entries. Placeholders have no hash to list and are
        // passed over, and without a selection the collection starts empty.
        for (CShareableFile* file : files)
            if (CKnownFile* known = AsKnown(file))
                edited->AddEntry(known, true);
    }
    // Reached with nothing to edit when the selection is not one single file with a collection.
    if (!edited)
        return;
    CCollectionCreateDialog dialog(this);
    dialog.SetCollection(edited.get(), command == MP_CREATECOLLECTION);
    dialog.exec();
}

bool CSharedFilesCtrl::RunFileCommand(int command, const std::vector<CShareableFile*>& files)
{
    switch (command)
    {
    case MP_DETAIL:
    case MPG_ALTENTER:
        ShowFileDialog(files, 0);
        return true;
    case MP_CMT:
        ShowFileDialog(files, 751);
        return true;
    case MP_SHOWED2KLINK:
        ShowFileDialog(files, 2787);
        return true;
    case MP_ADDTOIRC:
        if (CIrcWnd* irc = CIrcWnd::FindInMainWindow(this); irc && files.size() == 1)
            if (const CKnownFile* known = AsKnown(files.front()))
                irc->SetSendFileString(
                    MakeEd2kFileLink(known->GetFileName(), known->GetFileSize(), known->GetFileHash().data(), true));
        return true;
    case MP_GETED2KLINK:
    case MP_COPYSELECTED:
        CopyEd2kLinks(files);
        return true;
    case MP_DELETE:
    case MP_REMOVE:
        DeleteFilesFromDisk(files);
        return true;
    case MP_PRIOVERYLOW:
    case MP_PRIOLOW:
    case MP_PRIONORMAL:
    case MP_PRIOHIGH:
    case MP_PRIOVERYHIGH:
    case MP_PRIOAUTO:
        SetUploadPriority(command, files);
        return true;
    case MP_OPENFOLDER:
        if (files.size() == 1 && !IsDownloading(files.front()))
            ShowInFolder(files.front()->GetFilePath());
        return true;
    default:
        return false;
    }
}

void CSharedFilesCtrl::SetUploadPriority(int command, const std::vector<CShareableFile*>& files)
{
    for (CShareableFile* file : files)
    {
        CKnownFile* known = AsKnown(file);
        if (!known)
            continue;
        if (command == MP_PRIOAUTO)
        {
            // The flag is set first, and the priority is then worked out at once instead of at
            // some later update.
            known->SetAutoUpPriority(true);
            known->UpdateAutoUploadPriority();
        }
        else
        {
            static const std::pair<int, uint8_t> PRIORITIES[] = {{MP_PRIOVERYLOW, 4}, {MP_PRIOLOW, 0},
                                                                 {MP_PRIONORMAL, 1},   {MP_PRIOHIGH, 2},
                                                                 {MP_PRIOVERYHIGH, 3}};
            for (const auto& [id, value] : PRIORITIES)
                if (id == command)
                    known->SetUpPriority(value);
            // Choosing a fixed priority ends the automatic one; otherwise the file would still
            // count as automatic, and GetPriorityCommand() would tick that entry.
            known->SetAutoUpPriority(false);
            if (CPartFile* part = AsPartFile(known))
                part->SavePartMet();
        }
        UpdateFile(known, true);
    }
}

void CSharedFilesCtrl::CopyEd2kLinks(const std::vector<CShareableFile*>& files)
{
    QStringList links;
    for (CShareableFile* file : files)
        if (const CKnownFile* known = AsKnown(file))
            links.append(MakeEd2kFileLink(known->GetFileName(), known->GetFileSize(), known->GetFileHash().data(), true));
    // A selection of placeholders alone yields no links, and the clipboard then keeps its former
    // contents.
    if (!links.isEmpty())
        CControlFeedback::CopyText(links.join(QStringLiteral("\r\n")));
}

void CSharedFilesCtrl::DeleteFilesFromDisk(const std::vector<CShareableFile*>& files)
{
    if (!CControlFeedback::AskYesNo(this, LoadResourceString(1170)))
        return;
    bool deletedAny = false;
    // Sorting is held back during the loop so that rows do not move while files are being removed.
    // The former mode is put back after the loop, and the skipped and failed files stay inside it.
    const int mode = SetResortMode(CVrixListModel::RESORT_NEVER);
    for (CShareableFile* file : files)
    {
        if (IsDownloading(file))
            continue;
        const QString path = file->GetFilePath();
        // One failure does not end the work: the message names the file and the reason, and the
        // next file is tried. The failed file keeps its row.
        if (!DeleteFileOrRecycle(path, thePrefs.GetBool(EPref::RemoveFilesToBin)))
        {
            CControlFeedback::Information(this, FormatPrintf(LoadResourceString(1402) + QStringLiteral("\r\n\r\n%s"),
                                                             path, GetSystemErrorMessage(errno)));
            continue;
        }
        deletedAny = true;
        if (CKnownFile* known = AsKnown(file))
        {
            // Downloads in progress were skipped above, so a CPartFile here is a finished one that
            // may still have a row in the download list.
            if (CPartFile* finished = AsPartFile(known))
                DownloadListView().RemoveRow(*finished);
            if (theApp.sharedfiles)
                theApp.sharedfiles->RemoveFile(known, true);
            // The index may have had the row removed already through its report to this list;
            // RemoveFile() then finds no row and returns. Passing true makes the row go in the
            // view of an unshared folder too.
            RemoveFile(known, true);
        }
        else
            RemoveFile(file, true);
    }
    SetResortMode(mode);
    if (deletedAny)
    {
        AutoSelectItem();
        Q_EMIT StatisticsChanged();
        if (tree)
            tree->UpdateBoldMarks(nullptr);
    }
}

void CSharedFilesCtrl::RenameFile(CKnownFile* file)
{
    InputBox box(this);
    box.SetTexts(LoadResourceString(618).remove(QLatin1Char('&')), LoadResourceString(254), file->GetFileName());
    box.SetShowCleanup(true);
    box.DoModal();
    const QString name = box.GetInputText();
    if (box.WasCancelled() || name.isEmpty() || name == file->GetFileName())
        return;
    // The characters no file name of the network may hold, and the one no Linux name may.
    static const QString INVALID = QStringLiteral("\\/:*?\"<>|");
    // The test runs before anything is touched on disk. A slash in particular would otherwise turn
    // the name into a path to another folder.
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return INVALID.contains(c) || c == QChar(0); }))
    {
        CControlFeedback::Information(this, GetSystemErrorMessage(161));
        return;
    }
    const QString oldPath = file->GetFilePath();
    const QString newPath = WithSlash(file->GetPath()) + name;
    // The disk comes first: if the rename fails, the file record, its keywords and the list of
    // single files are still unchanged.
    if (const int error = RenameNoReplace(oldPath, newPath); error != 0)
    {
        CControlFeedback::Information(
            this, FormatPrintf(LoadResourceString(295), oldPath, newPath, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    // A file shared on its own is known to the list of single files by its path: it keeps being shared by the new one.
    const bool single = IsSharedAsSingleFile(*file);
    // The keywords come from the name, so the old ones are taken out while the old name is still
    // set, and the new ones are added after it has changed.
    if (theApp.sharedfiles)
        theApp.sharedfiles->RemoveFileKeywords(file);
    file->SetFileNameAndKeywords(name);
    if (theApp.sharedfiles)
    {
        theApp.sharedfiles->AddFileKeywords(file);
        if (single)
        {
            theApp.sharedfiles->ShareSingleFile(newPath, true);
            theApp.sharedfiles->SaveSingleSharedFiles();
        }
    }
    // The path is set after the question whether the file is shared on its own, which was answered
    // by the old path.
    file->SetFilePath(newPath);
    // A file that has no row gets one if the filters admit it; the update below then has something
    // to refresh.
    if (FindFile(file) == -1)
        AddFile(file);
    UpdateFile(file, true);
}

void CSharedFilesCtrl::UnshareFiles(const std::vector<CShareableFile*>& files)
{
    if (!theApp.sharedfiles)
        return;
    bool unsharedAny = false;
    const int mode = SetResortMode(CVrixListModel::RESORT_NEVER);
    // The condition is the one that enables the menu command. The operator |= calls
    // UnshareSingleFile() for each such file, where a short-circuit || would stop after the first
    // success.
    for (CShareableFile* file : files)
        if (!IsDownloading(file) && IsSharedAsSingleFile(*file))
            unsharedAny |= theApp.sharedfiles->UnshareSingleFile(file->GetFilePath());
    SetResortMode(mode);
    if (!unsharedAny)
        return;
    AfterSharingChange();
    // The unshared files may have taken the whole selection with them; another row is selected
    // then.
    if (selectionModel()->selectedRows().isEmpty())
        AutoSelectItem();
}

void CSharedFilesCtrl::SetSearchStarter(SearchStarter starter)
{
    SearchStarterHook() = std::move(starter);
}

void CSharedFilesCtrl::SearchAuthorsCollections(CKnownFile& file)
{
    // The file must have a collection, as it is dereferenced without a test; OnCommand() makes
    // sure of that.
    const CFileCollection& collection = *file.GetCollection();
    auto parameters = std::make_unique<SearchParameters>();
    parameters->expression = collection.GetAuthorKeyString();
    parameters->searchType = SearchTypeKademlia;
    parameters->fileType = QByteArrayLiteral("OvrixCollection");
    QString title = collection.GetCollectionName();
    // A long name is cut for the title of the search: 60 characters become the first 50 and three
    // dots, 53 in all.
    if (title.size() > 50)
        title = title.left(50) + QStringLiteral("...");
    parameters->specialTitle = title;
    if (SearchStarterHook())
        SearchStarterHook()(std::move(parameters));
}

void CSharedFilesCtrl::OpenFile(const CShareableFile* file)
{
    // Collections open in their viewer once it exists; until then the desktop opens them like any file.
    const int result = OpenWithShell(file->GetFilePath(), {});
    // The result follows the convention of the Windows shell, where values above 32 mean success.
    if (result <= 32)
        WriteLogError("Failed to open \"%s\"", file->GetFilePath());
}

void CSharedFilesCtrl::ShowFileDialog(const std::vector<CShareableFile*>& files, int pageId)
{
    if (files.empty())
        return;
    CSharedFileDetailsSheet sheet(files, pageId, this, this);
    sheet.DoModal();
}

void CSharedFilesCtrl::ShowComments(CShareableFile* file)
{
    if (file)
        ShowFileDialog({file}, 751);
}

void CSharedFilesCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_C && event->modifiers() == Qt::ControlModifier)
    {
        // Takes the same way as the menu command, so both copy the same links.
        SendCommand(MP_GETED2KLINK);
        return;
    }
    // The key is still handed to the base class after the reload, unlike Ctrl+C and Space.
    if (event->key() == Qt::Key_F5)
        ReloadFileList();
    else if (event->key() == Qt::Key_Space && IsShowingUnsharedFolder())
    {
        const std::vector<CShareableFile*> files = GetSelectedFiles();
        for (CShareableFile* file : files)
            CheckBoxClicked(FindFile(file));
        // The base class does not see the key, so its own handling of Space cannot change the
        // selection that was just worked on.
        return;
    }
    CVrixListCtrl::keyPressEvent(event);
}

void CSharedFilesCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    CVrixListCtrl::mouseDoubleClickEvent(event);
    const int row = GetFocusedRow();
    // The focused row stays set when the empty area below the rows is clicked, so the position is
    // compared too. Without that, a double click beside the rows would open a file.
    if (row == -1 || !IsRowSelected(row) || indexAt(event->position().toPoint()).row() != row)
        return;
    CShareableFile* file = GetFileAt(row);
    if (event->modifiers() & Qt::AltModifier)
        ShowFileDialog({file}, 0);
    else if (!IsDownloading(file))
        OpenFile(file);
}

void CSharedFilesCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (IsShowingUnsharedFolder())
    {
        const QPoint point = event->position().toPoint();
        const int row = indexAt(point).row();
        // The file is the hot one while the pointer is over its check box, not over the rest of
        // the row.
        const CShareableFile* file = row != -1 && GetCheckBoxRect(row).contains(point) ? GetFileAt(row) : nullptr;
        if (file != hotFile)
        {
            // Both rows need painting, the one that loses the mark and the one that gets it. The
            // new value is stored before, because the painter reads hotFile.
            const CShareableFile* former = hotFile;
            hotFile = file;
            UpdateFile(former, false);
            UpdateFile(file, false);
        }
    }
    CVrixListCtrl::mouseMoveEvent(event);
}

void CSharedFilesCtrl::mousePressEvent(QMouseEvent* event)
{
    // The base class handles the click first, so the row is selected as usual. The box then
    // changes for the clicked row alone, while Space changes all selected files.
    CVrixListCtrl::mousePressEvent(event);
    if (!IsShowingUnsharedFolder() || event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const int row = indexAt(point).row();
    if (row != -1 && GetCheckBoxRect(row).contains(point))
        CheckBoxClicked(row);
}

void CSharedFilesCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CSharedFilesCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    // The answer is given here again for each move, as the item view's own handling judges a drag
    // by what its model accepts.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CSharedFilesCtrl::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    ShareDroppedPaths(paths);
    event->acceptProposedAction();
}

// Works in two passes: the dropped paths are first tested and sorted into folders and files, and
// then shared. Paths that do not exist, may not be shared or are shared already go to the debug
// log and do not stop the others.
void CSharedFilesCtrl::ShareDroppedPaths(const QStringList& paths)
{
    if (!theApp.sharedfiles)
        return;
    QStringList folders;
    QStringList files;
    QString firstFolder;
    bool severalFolders = false;
    for (const QString& path : paths)
    {
        const QFileInfo info(path);
        if (!info.exists())
        {
            WriteDebugLogError("Drag&Drop'ed shared File not found (%s)", path);
            continue;
        }
        // Symbolic links are resolved, so the same folder or file reached by two ways is
        // recognised as already shared.
        const QString canonical = info.canonicalFilePath();
        bool ignored = info.fileName() == QLatin1String(".") || info.fileName() == QLatin1String("..");
        if (info.isDir())
            ignored = ignored || !CPreferenceStore::IsShareableDirectory(WithSlash(canonical)) ||
                      theApp.sharedfiles->IsPathShared(WithSlash(canonical), {});
        else
        {
            const QString folder = WithSlash(info.canonicalPath());
            // Accepts regular files with contents up to the largest size the list takes. A file in
            // a shared folder is shared by its path already and is left out here.
            ignored = ignored || !info.isFile() || info.size() == 0 || uint64_t(info.size()) > MAX_LISTED_FILE_SIZE ||
                      theApp.sharedfiles->IsPathShared(folder, canonical);
        }
        if (ignored)
        {
            WriteDebugLog("Drag&Drop'ed shared File ignored (%s)", path);
            continue;
        }
        if (info.isDir())
        {
            folders.append(WithSlash(canonical));
            continue;
        }
        files.append(canonical);
        const QString folder = WithSlash(info.canonicalPath());
        // Notes whether all files come from one folder, because the tree can then open that folder
        // at the end. Files from "/a/" and "/b/" set severalFolders.
        if (firstFolder.isEmpty())
            firstFolder = folder;
        else if (folder != firstFolder)
            severalFolders = true;
    }
    if (folders.isEmpty() && files.isEmpty())
        return;
    bool fileShared = false;
    for (const QString& folder : folders)
        theApp.sharedfiles->AddSharedDirectory(folder);
    for (const QString& file : files)
        fileShared |= theApp.sharedfiles->ShareSingleFile(file);
    if (!files.isEmpty())
        theApp.sharedfiles->SaveSingleSharedFiles();
    if (tree)
    {
        // The tree is read again before a node is selected below, since the node of a folder just
        // shared does not exist until then.
        if (!folders.isEmpty())
            tree->Reload(true);
        if (fileShared)
            tree->UpdateBoldMarks(nullptr);
    }
    ShowFilesCount();
    if (!tree)
        return;
    // Shows the user where the drop went. Files from one folder open that folder of the disks, and
    // a single shared folder opens its own node. A mixture of files and folders, or files from
    // several folders, ends at the list of all shared files.
    if (fileShared && folders.isEmpty() && !severalFolders)
        tree->SelectHardDiskFolder(firstFolder);
    else if (!fileShared && folders.size() == 1)
        tree->SelectSharedFolder(folders.front());
    else if (!fileShared && folders.size() > 1)
        tree->SelectSharedFolder({});
    else
        tree->SelectAllSharedFiles();
}
