/*
 * Turns menu picks, keys and mouse gestures on the download list into actions on the selected
 * downloads or on one source. Context menus are built from the state of the selection, run by
 * ExecMenu, and the chosen id goes to OnCommand, which passes it to OnSourceCommand when the
 * target row is a source. Handlers that act on several files work on a vector of pointers taken
 * from the selection. After a modal question those pointers may be out of date, so the handlers
 * look each file up again with FindFileItem before touching it.
 */
#include "app/OvrixApp.h"
#include "core/fs/FileNames.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "core/text/Utf8Conversion.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/chat/ChatWnd.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/InputBox.h"
#include "gui/controls/TitleMenu.h"
#include "gui/dialogs/AddSourceDlg.h"
#include "gui/transfer/DownloadListCtrl.h"
#include "gui/transfer/DownloadListModel.h"
#include "peers/client/UpDownClient.h"
#include "platform/Volume.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMimeData>
#include <QPointer>

#include <climits>
#include <memory>

namespace
{
// The values take part in arithmetic as well as in switches, so renumbering is not free: the fixed
// priorities and the category range are computed from their first id.
enum ECommand : int
{
    MP_CANCEL = 10201,
    MP_STOP = 10202,
    MP_PAUSE = 10203,
    MP_RESUME = 10204,
    MP_CLEARCOMPLETED = 10205,
    MP_OPEN = 10206,
    MP_PREVIEW = 10207,
    MP_TRY_TO_GET_PREVIEW_PARTS = 10220,
    MP_ADDSOURCE = 10221,
    // Low, normal and high must stay consecutive. OnCommand subtracts MP_PRIOLOW to get the
    // priority, so 10303 gives 2, and BuildFileMenu adds the file's priority back to find the
    // entry to check.
    MP_PRIOLOW = 10301,
    MP_PRIONORMAL = 10302,
    MP_PRIOHIGH = 10303,
    MP_GETED2KLINK = 10305,
    MP_METINFO = 10307,
    MP_PRIOAUTO = 10317,
    MP_VIEWFILECOMMENTS = 10319,
    MP_FIND = 10333,
    MP_SHOWED2KLINK = 10341,
    MP_SETSOURCELIMIT = 10342,
    MP_SEARCHRELATED = 10350,
    // Base of a range of 100 ids, one for each category index: 10703 assigns category 3. No other
    // command may be given a value from 10700 to 10799.
    MP_ASSIGNCAT = 10700,
    MP_DETAIL = 10103,
    MP_ADDFRIEND = 10104,
    MP_MESSAGE = 10102,
    MP_SHOWLIST = 10106,
};
constexpr uint32_t STR_CANCEL_ONE = 253;
constexpr uint32_t STR_CANCEL_MANY = 252;
// Upper bound on the file names listed in the cancel question. With 12 files to cancel, nine names
// appear, followed by one line of dots.
constexpr int NAMED_IN_QUESTION = 9;

QString S(uint32_t id)
{
    return LoadResourceString(id);
}

bool IsCompleting(const CPartFile& file)
{
    return file.GetStatus() == StatusCompleting;
}

// Counts a file that is still completing as done, so callers refuse changes to it as they do for a
// finished one. Where the two states must differ, the code compares the status directly.
bool IsDone(const CPartFile& file)
{
    return file.GetStatus() == StatusComplete || IsCompleting(file);
}
} // namespace

// Picks the one row that decides whether a command concerns a file or a source. The focused row
// wins if it is selected; otherwise the first selected row from the top is taken. A focused row
// outside the selection is ignored, and the result is null when nothing is selected.
CtrlItem_Struct* CDownloadListCtrl::GetTargetItem() const
{
    const int focused = GetFocusedRow();
    if (focused != -1 && IsRowSelected(focused))
        return const_cast<CtrlItem_Struct*>(GetRowItem(focused));
    for (int row = 0; row < model->GetRowCount(); ++row)
        if (IsRowSelected(row))
            return const_cast<CtrlItem_Struct*>(GetRowItem(row));
    return nullptr;
}

// Handles commands in three stages: those that need no selection, those for a source row, then
// those for files. It returns true on every path, including for ids it does not act on.
bool CDownloadListCtrl::OnCommand(int commandId)
{
    if (commandId == MP_FIND)
    {
        ShowFindDialog();
        return true;
    }
    if (commandId == MP_PASTE)
    {
        if (theOvrixApp.IsEd2kFileLinkInClipboard())
            theOvrixApp.PasteLinksFromClipboard(uint32_t(curCategory));
        return true;
    }
    // Without a selected row, clearing completed downloads is the one remaining command that still
    // has work to do, since it goes by the current category and not by the selection.
    CtrlItem_Struct* target = GetTargetItem();
    if (!target)
    {
        if (commandId == MP_CLEARCOMPLETED)
            RemoveCompletedRows(curCategory);
        return true;
    }
    if (target->type != CtrlItem_Struct::FILE_TYPE)
        return OnSourceCommand(commandId, *target->Client());

    // Commands for several files use the whole vector, while those that make sense for one file
    // use the target and check single first.
    const std::vector<CPartFile*> files = GetSelectedFiles();
    CPartFile& file = *target->File();
    const bool single = files.size() <= 1;
    switch (commandId)
    {
    case MP_PAUSE:
        setUpdatesEnabled(false);
        for (CPartFile* each : files)
            if (each->CanPause())
                each->PauseFile();
        setUpdatesEnabled(true);
        break;
    case MP_STOP:
        for (CPartFile* each : files)
            if (each->CanStop())
            {
                // The file's source rows are folded away before the file is stopped, the same
                // order CancelFiles keeps before it deletes.
                CollapseSources(*each);
                each->StopFile();
            }
        neighbours->UpdateCatTabTitles(true);
        break;
    case MP_RESUME:
        for (CPartFile* each : files)
            if (each->CanResume())
            {
                // A file halted for lack of disk space has its own way to resume; the ordinary
                // ResumeFile is for the other resumable states.
                if (each->GetStatus() == StatusInsufficientSpace)
                    each->ResumeFromInsufficientSpace();
                else
                    each->ResumeFile();
            }
        break;
    // Both ids share one routine, but the id is passed on because it decides what happens to
    // finished files: MP_CANCEL deletes them from disk, MP_REMOVE only takes their rows away.
    case MP_CANCEL:
    case MP_REMOVE:
        CancelFiles(commandId, files);
        break;
    case MP_CLEARCOMPLETED:
        RemoveCompletedRows(curCategory);
        break;
    case MP_OPEN:
    case MP_ENTER:
        if (single && file.GetStatus() == StatusComplete)
            file.OpenCompletedFile();
        break;
    case MP_PREVIEW:
        if (single)
            file.StartPreview();
        break;
    case MP_TRY_TO_GET_PREVIEW_PARTS:
        if (single)
            file.SetPreviewPrio(!file.GetPreviewPrio());
        break;
    case MP_PRIOLOW:
    case MP_PRIONORMAL:
    case MP_PRIOHIGH:
        for (CPartFile* each : files)
            each->SetDownloadPriority(false, uint8_t(commandId - MP_PRIOLOW), true);
        break;
    // The first argument switches automatic priority on; the fixed priorities above pass false
    // there.
    case MP_PRIOAUTO:
        for (CPartFile* each : files)
            each->SetDownloadPriority(true, PR_HIGH, true);
        break;
    case MP_GETED2KLINK:
    case MP_COPYSELECTED:
        CopyLinks(files);
        break;
    case MP_METINFO:
    case MPG_ALTENTER:
        OpenFileDetails(0);
        break;
    case MP_VIEWFILECOMMENTS:
        OpenFileDetails(753);
        break;
    case MP_SHOWED2KLINK:
        OpenFileDetails(2787);
        break;
    case MPG_F2:
        if (single)
            RenameFile(file);
        break;
    case MP_SETSOURCELIMIT:
        SetSourceLimit(files, file);
        break;
    case MP_SEARCHRELATED:
        neighbours->SearchRelatedFiles(files);
        break;
    case MP_ADDSOURCE:
        if (single && file.CanStop())
        {
            CAddSourceDlg dialog(this);
            dialog.SetFile(&file);
            dialog.exec();
        }
        break;
    default:
        // Category commands have no case labels of their own. The offset from MP_ASSIGNCAT is the
        // category index, and AssignCategory checks it against the number of categories that
        // exist.
        if (commandId >= MP_ASSIGNCAT && commandId < MP_ASSIGNCAT + 100)
            AssignCategory(files, commandId - MP_ASSIGNCAT);
        break;
    }
    return true;
}

// Acts on the single source under the target row, even when more rows are selected.
bool CDownloadListCtrl::OnSourceCommand(int commandId, CUpDownClient& client)
{
    switch (commandId)
    {
    case MP_DETAIL:
    case MPG_ALTENTER:
        OpenClientDetails(client);
        break;
    case MP_SHOWLIST:
        client.RequestSharedFileList();
        break;
    case MP_MESSAGE:
        if (CChatWnd* chat = CChatWnd::GetInstance())
            chat->StartChatWith(client);
        break;
    default:
        break;
    }
    return true;
}

// Puts one link on each line, separated by CR LF. An empty selection leaves the clipboard as it
// was.
void CDownloadListCtrl::CopyLinks(const std::vector<CPartFile*>& files)
{
    QStringList links;
    for (const CPartFile* file : files)
        links.append(MakeEd2kFileLink(file->GetFileName(), file->GetFileSize(), file->GetFileHash().data(), true));
    if (!links.isEmpty())
        CControlFeedback::CopyText(links.join(QStringLiteral("\r\n")));
}

// Works in two passes: the first only counts and names the files for the question, the second
// acts. Painting is off throughout, so each way out must switch it on again, the refusal included.
void CDownloadListCtrl::CancelFiles(int commandId, const std::vector<CPartFile*>& files)
{
    setUpdatesEnabled(false);
    QStringList named;
    int counted = 0;
    bool moreThanNamed = false;
    for (const CPartFile* file : files)
    {
        // Files being completed are left out of the question, and the second pass does not delete
        // them either.
        if (IsCompleting(*file))
            continue;
        if (file->GetStatus() == StatusComplete && commandId == MP_REMOVE)
            continue; // the Delete key only takes finished rows off the list
        ++counted;
        if (named.size() < NAMED_IN_QUESTION)
            named.append(file->GetFileName());
        else
            moreThanNamed = true; // a file counted beyond the named ones, the tenth included
    }
    // No question is asked when nothing would be deleted, for example when the Delete key is used
    // on finished files only; their rows then go at once.
    if (counted > 0)
    {
        QString question = S(counted == 1 ? STR_CANCEL_ONE : STR_CANCEL_MANY);
        for (const QString& name : named)
            question += QLatin1Char('\n') + name;
        if (moreThanNamed)
            question += QStringLiteral("\n...");
        if (!CControlFeedback::AskYesNo(this, question))
        {
            setUpdatesEnabled(true);
            return;
        }
    }
    // The question may have let the program run: take only the files the list still shows.
    for (CPartFile* file : files)
    {
        if (!FindFileItem(*file))
            continue;
        CollapseSources(*file);
        // The status is read afresh here, after the question, so a download that finished while
        // the user was deciding is treated as finished and not as it was when counted.
        switch (file->GetStatus())
        {
        // Files being hashed or completed are kept, although their source rows have already been
        // folded.
        case StatusWaitingForHash:
        case StatusHashing:
        case StatusCompleting:
            break;
        // A paused file is deleted without starting another download in its place, unlike the
        // running states under default.
        case StatusPaused:
            file->DeleteDownload();
            break;
        case StatusComplete:
            if (commandId == MP_CANCEL)
            {
                // The path is taken first because it is needed both for the deletion and for the
                // error text. The shared file entry is dropped only once the disk file is gone;
                // the row is removed afterwards whether or not that worked.
                const QString path = file->GetFilePath();
                if (DeleteFileOrRecycle(path, CPreferenceStore::GetBool(EPref::RemoveFilesToBin)))
                {
                    if (theApp.sharedfiles)
                        theApp.sharedfiles->RemoveFile(file, true);
                }
                else
                    CControlFeedback::Information(
                        this, ResText(1402, path) + QStringLiteral("\r\n\r\n") + QString::fromLocal8Bit(strerror(errno)));
            }
            DownloadListView().RemoveRow(*file);
            break;
        default:
            // The next file of the same category is started before this one is deleted. Category 0
            // gets no such replacement.
            if (file->GetCategory() != 0 && theApp.downloadqueue)
                theApp.downloadqueue->StartNextFileByPreference(file->GetCategory());
            file->DeleteDownload();
            break;
        }
    }
    // Selection and tab titles are brought up to date once, after all files are handled, and
    // painting resumes last so that the list is redrawn in its final state.
    AutoSelectItem();
    neighbours->UpdateCatTabTitles(true);
    setUpdatesEnabled(true);
}

// Asks for a new name for one unfinished file. A done file only gets a beep. The new name goes to
// the file first, then to the row, and is then saved with the part file's data.
void CDownloadListCtrl::RenameFile(CPartFile& file)
{
    if (IsDone(file))
    {
        CControlFeedback::Beep();
        return;
    }
    InputBox box(this);
    // The first text has its ampersand removed, since a menu's shortcut marker would otherwise
    // show up as a plain character.
    box.SetTexts(S(618).remove(QLatin1Char('&')), S(254), file.GetFileName());
    // The lookup comes last on purpose: operands are evaluated left to right, so it runs after the
    // box has closed and sees whether the file left the list in the meantime.
    if (box.DoModal() != QDialog::Accepted || box.WasCancelled() || !FindFileItem(file))
        return;
    // A typed name is cleaned as the web interface cleans it; separators, "." and ".." leave the old name.
    const QString name = CleanTypedFileName(box.GetInputText());
    if (name.isEmpty() || !HasNoQuestionMark(name))
        return;
    file.SetFileNameAndKeywords(name);
    RefreshRow(file);
    file.SavePartMet();
}

// Asks once for the whole selection, then derives each new name from the current one. Files that
// finished or left the list while the question was open are skipped.
void CDownloadListCtrl::CleanupFileNames(const std::vector<CPartFile*>& files)
{
    if (files.empty() || !CControlFeedback::AskYesNo(this, S(1401)))
        return;
    for (CPartFile* file : files)
        if (FindFileItem(*file) && file->GetStatus() != StatusComplete)
            file->SetFileNameAndKeywords(CleanupFileName(file->GetFileName()));
}

// Gives all selected files the same limit. The box opens with the target's present value, and one
// done file in the selection is enough to refuse the whole command.
void CDownloadListCtrl::SetSourceLimit(const std::vector<CPartFile*>& files, CPartFile& target)
{
    for (const CPartFile* file : files)
        if (IsDone(*file))
            return;
    InputBox box(this);
    box.SetTexts(S(1395), S(1396), QString::number(target.GetPrivateMaxSources()));
    if (box.DoModal() != QDialog::Accepted || box.WasCancelled())
        return;
    // Only a whole number the limit can hold; anything else would become 0 or wrap round.
    bool ok = false;
    // Surrounding spaces are allowed. 65535 is accepted and 65536 is refused, as are an empty text
    // and letters; zero passes this check.
    const qulonglong limit = box.GetInputText().trimmed().toULongLong(&ok);
    if (!ok || limit > 0xFFFF)
    {
        CControlFeedback::Information(this, S(1396));
        return;
    }
    for (CPartFile* file : files)
        if (FindFileItem(*file))
        {
            file->SetPrivateMaxSources(uint32_t(limit));
            file->SavePartMet();
            RefreshRow(*file);
        }
}

// An index is valid from 0 to the category count minus one. The menu range allows 100 ids, so an
// id beyond the existing categories ends here without effect.
void CDownloadListCtrl::AssignCategory(const std::vector<CPartFile*>& files, int category)
{
    if (category < 0 || size_t(category) >= CPreferenceStore::GetCategoryCount())
        return;
    for (CPartFile* file : files)
        if (FindFileItem(*file))
        {
            file->SetCategory(uint32_t(category));
            RefreshRow(*file);
        }
    // The list's category view is applied again only after the loop, so rows do not come and go
    // while the files are still being changed.
    ReapplyCategory();
    if (CPreferenceStore::GetBool(EPref::ShowInfoOnCatTabs))
        neighbours->UpdateCatTabTitles(true);
}

// Opens the details for the whole selection on the page asked for. kindFilter is set to the file
// kind just for the duration of the call and must go back to -1 afterwards, so an early return
// must not be placed between the two assignments.
void CDownloadListCtrl::OpenFileDetails(int firstPage)
{
    const std::vector<CPartFile*> files = GetSelectedFiles();
    if (files.empty())
        return;
    kindFilter = CtrlItem_Struct::FILE_TYPE;
    neighbours->OpenFileDetails(files, firstPage);
    kindFilter = -1;
}

void CDownloadListCtrl::OpenClientDetails(CUpDownClient& client)
{
    kindFilter = CtrlItem_Struct::AVAILABLE_SOURCE;
    neighbours->OpenClientDetails(client);
    kindFilter = -1;
}

// Uses the mouse position at the time of the call, not the focused row. The row is selected first
// because OpenFileDetails reads its files from the selection.
void CDownloadListCtrl::OpenDetailsAtCursor()
{
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    if (!index.isValid())
        return;
    SelectSingleRow(index.row());
    const CtrlItem_Struct* item = GetRowItem(index.row());
    if (item->type == CtrlItem_Struct::FILE_TYPE)
        OpenFileDetails(0);
    else
        OpenClientDetails(*item->Client());
}

// ---- Menus

CTitleMenu* CDownloadListCtrl::BuildFileMenu()
{
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(S(230), true);
    const std::vector<CPartFile*> files = GetSelectedFiles();
    const bool any = !files.empty();
    const bool one = files.size() == 1;
    // These flags are joined with "or": an entry is enabled as soon as one selected file can take
    // the command. OnCommand tests each file again for pause, stop and resume and passes over
    // those that cannot.
    bool notDone = false, notCompleting = false, canStop = false, canPause = false, canResume = false;
    int priority = -2;
    for (const CPartFile* file : files)
    {
        notDone |= !IsDone(*file);
        notCompleting |= !IsCompleting(*file);
        canStop |= file->CanStop();
        canPause |= file->CanPause();
        canResume |= file->CanResume();
        const int own = file->IsAutoDownPriority() ? MP_PRIOAUTO : MP_PRIOLOW + file->GetDownPriority();
        // Reduces the priorities to one id to check: -2 means no file seen yet, -1 means they
        // differ. Low and low give 10301; low and high give -1, which then stays, so no entry is
        // checked.
        priority = priority == -2 ? own : priority == own ? own : -1;
    }
    const auto grey = [](bool enabled) { return enabled ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED; };

    auto* priorities = new CTitleMenu(menu);
    const int priorityCommands[] = {MP_PRIOLOW, MP_PRIONORMAL, MP_PRIOHIGH, MP_PRIOAUTO};
    const uint32_t priorityTexts[] = {227, 228, 229, 691};
    for (int i = 0; i < 4; ++i)
        priorities->AppendMenu(priorityCommands[i] == priority ? CTitleMenu::MF_CHECKED : CTitleMenu::MF_STRING,
                               priorityCommands[i], S(priorityTexts[i]));
    menu->AppendSubMenu(priorities, S(231) + QStringLiteral(" (") + S(199) + QLatin1Char(')'),
                        QStringLiteral("FILEPRIORITY"))
        ->setEnabled(notDone);
    menu->AppendMenu(grey(canPause), MP_PAUSE, S(234), QStringLiteral("PAUSE"));
    menu->AppendMenu(grey(canStop), MP_STOP, S(233), QStringLiteral("STOP"));
    menu->AppendMenu(grey(canResume), MP_RESUME, S(235), QStringLiteral("RESUME"));
    menu->AppendMenu(grey(any && notCompleting), MP_CANCEL, S(194), QStringLiteral("DELETE"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(grey(one && files[0]->GetStatus() == StatusComplete), MP_OPEN, S(236), QStringLiteral("OPENFILE"));
    // The file's own preview-first flag counts only while the setting does not ask it of every file.
    if (CPreferenceStore::GetBool(EPref::ShowExtControls) && !CPreferenceStore::GetBool(EPref::PreviewPrio))
    {
        const bool previewable = one && files[0]->IsPreviewableKind() && !files[0]->CanPreview() && !IsDone(*files[0]);
        // Enabled state and check mark are separate bits, so an entry can be greyed and checked at
        // once. Each use of files[0] stands behind the test of one, which keeps an empty selection
        // from being indexed.
        menu->AppendMenu(grey(previewable) | (one && files[0]->GetPreviewPrio() ? CTitleMenu::MF_CHECKED : 0u),
                         MP_TRY_TO_GET_PREVIEW_PARTS, S(588));
    }
    menu->AppendMenu(grey(one && files[0]->CanPreview()), MP_PREVIEW, S(348), QStringLiteral("PREVIEW"));
    menu->AppendMenu(grey(any), MP_METINFO, S(237), QStringLiteral("FILEINFO"));
    menu->AppendMenu(grey(any), MP_VIEWFILECOMMENTS, S(715), QStringLiteral("FILECOMMENTS"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    int total = 0;
    // Depends on the category on show and not on the selection, so it can be enabled with no row
    // selected.
    menu->AppendMenu(grey(CountCompleteFiles(curCategory, total) > 0), MP_CLEARCOMPLETED, S(238),
                     QStringLiteral("CLEARCOMPLETE"));
    if (CPreferenceStore::GetBool(EPref::ShowExtControls))
    {
        auto* sources = new CTitleMenu(menu);
        sources->AppendMenu(grey(one && files[0]->CanStop()), MP_ADDSOURCE, S(1308));
        // Starts from any so that an empty selection greys the entry. Here every file must be
        // unfinished, matching SetSourceLimit, which refuses the command if a single one is done.
        bool allOpen = any;
        for (const CPartFile* file : files)
            allOpen &= !IsDone(*file);
        sources->AppendMenu(grey(allOpen), MP_SETSOURCELIMIT, S(1395));
        menu->AppendSubMenu(sources, S(1066));
    }
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    if (CPreferenceStore::GetBool(EPref::ShowCopyEd2kLinkCmd))
        menu->AppendMenu(grey(any), MP_GETED2KLINK, S(239), QStringLiteral("ED2KLINK"));
    else
        menu->AppendMenu(grey(any), MP_SHOWED2KLINK, S(132), QStringLiteral("ED2KLINK"));
    menu->AppendMenu(grey(theOvrixApp.IsEd2kFileLinkInClipboard()), MP_PASTE, S(356), QStringLiteral("PASTELINK"));
    menu->AppendMenu(CTitleMenu::MF_SEPARATOR);
    menu->AppendMenu(grey(model->GetRowCount() > 0), MP_FIND, S(1211), QStringLiteral("Search"));
    menu->AppendMenu(grey(any && neighbours->CanSearchRelatedFiles()), MP_SEARCHRELATED, S(1429),
                     QStringLiteral("KadFileSearch"));
    // With a single category there is nothing to choose, so the submenu is left out.
    if (any && CPreferenceStore::GetCategoryCount() > 1)
    {
        auto* categories = new CTitleMenu(menu);
        for (size_t i = 0; i < CPreferenceStore::GetCategoryCount(); ++i)
        {
            const Category_Struct* category = CPreferenceStore::GetCategory(i);
            QString title = i == 0 ? S(810) : category->title;
            // Adding the index to MP_ASSIGNCAT is the reverse of the subtraction in OnCommand.
            // Ampersands are doubled so that a title such as R&B is shown as typed and not turned
            // into a shortcut; title is a copy, so the stored name does not change.
            categories->AppendMenu(CTitleMenu::MF_STRING, MP_ASSIGNCAT + int(i), title.replace(QStringLiteral("&"), QStringLiteral("&&")));
        }
        menu->AppendSubMenu(categories, S(809), QStringLiteral("CATEGORY"));
    }
    return menu;
}

// Messages and shared file lists are offered only for eD2k clients, the list only if the client
// also supports viewing it. Details can be opened for any source.
CTitleMenu* CDownloadListCtrl::BuildSourceMenu(CUpDownClient& client)
{
    auto* menu = new CTitleMenu(this);
    menu->AddMenuTitle(S(269), true);
    const auto grey = [](bool enabled) { return enabled ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED; };
    const bool ed2k = client.IsEd2kClient();
    menu->AppendMenu(CTitleMenu::MF_STRING, MP_DETAIL, S(241), QStringLiteral("CLIENTDETAILS"));
    menu->AppendMenu(grey(ed2k && !client.GetFriend()), MP_ADDFRIEND, S(653), QStringLiteral("ADDFRIEND"));
    menu->AppendMenu(grey(ed2k), MP_MESSAGE, S(242), QStringLiteral("SENDMESSAGE"));
    menu->AppendMenu(grey(ed2k && client.GetViewSharedFilesSupport()), MP_SHOWLIST, S(669),
                     QStringLiteral("VIEWFILES"));
    menu->AppendMenu(grey(model->GetRowCount() > 0), MP_FIND, S(1211), QStringLiteral("Search"));
    return menu;
}

void CDownloadListCtrl::ExecMenu(CTitleMenu* menu, const QPoint& globalPosition)
{
    // The command runs once the menu is closed; what happened meanwhile (a download cancelled from the web
    // interface) is seen by the command through the list's own rows.
    QPointer<CDownloadListCtrl> self(this);
    const int command = menu->TrackPopupMenu(globalPosition);
    // The menu is deleted before the command runs, since a command may open a dialog of its own.
    // Only positive ids are passed on.
    delete menu;
    if (self && command > 0)
        OnCommand(command);
}

void CDownloadListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const CtrlItem_Struct* target = GetTargetItem();
    QPoint position = event->globalPos();
    // A menu opened by key has no useful mouse position, so it appears at the centre of the
    // focused row's first column. If no row has the focus, the event's own position is kept.
    if (event->reason() == QContextMenuEvent::Keyboard && GetFocusedRow() != -1)
        position = viewport()->mapToGlobal(visualRect(model->index(GetFocusedRow(), 0)).center());
    if (target && target->type != CtrlItem_Struct::FILE_TYPE)
        ExecMenu(BuildSourceMenu(*target->Client()), position);
    else
        ExecMenu(BuildFileMenu(), position);
}

// With TransferDoubleClick on, a double click in any column acts on the row's expansion. With it
// off, the first column opens the file details instead and the other columns act on the expansion.
// A source row opens its client details in both cases.
void CDownloadListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    CVrixListCtrl::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    const CtrlItem_Struct* item = GetRowItem(index.row());
    if (CPreferenceStore::GetBool(EPref::TransferDoubleClick) || index.column() != 0)
        ExpandOrCollapseFile(index.row(), 2, true);
    if (item->type != CtrlItem_Struct::FILE_TYPE)
        OpenClientDetails(*item->Client());
    else if (!CPreferenceStore::GetBool(EPref::TransferDoubleClick) && index.column() == 0)
        OpenFileDetails(0);
}

void CDownloadListCtrl::mousePressEvent(QMouseEvent* event)
{
    CVrixListCtrl::mousePressEvent(event);
    // Remembers where the left button went down; mouseMoveEvent measures the drag distance from
    // this point.
    if (event->button() == Qt::LeftButton)
        dragStart = event->pos();
    // With TransferDoubleClick off, one press outside the first column is enough to change the
    // expansion. The first column is spared, so a press there just selects and can lead to a
    // double click for the details.
    if (event->button() == Qt::LeftButton && !CPreferenceStore::GetBool(EPref::TransferDoubleClick))
    {
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid() && index.column() != 0)
            ExpandOrCollapseFile(index.row(), 2, true);
    }
}

void CDownloadListCtrl::mouseMoveEvent(QMouseEvent* event)
{
    // Moves stay with the base class until the pointer is far enough from the press. The distance
    // is the sum of both axes, so 6 across and 5 down count as 11, which passes Qt's default of
    // 10.
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->pos() - dragStart).manhattanLength() < QApplication::startDragDistance())
    {
        CVrixListCtrl::mouseMoveEvent(event);
        return;
    }
    const CtrlItem_Struct* target = GetTargetItem();
    if (!target || target->type != CtrlItem_Struct::FILE_TYPE)
        return;
    auto* mime = new QMimeData;
    // The drag carries only the number of selected files as decimal text, "3" for three, and not
    // the files themselves.
    mime->setData(DRAG_MIME_TYPE, QByteArray::number(GetSelectedFiles().size()));
    auto* drag = new QDrag(this);
    // The drag object takes ownership of the mime data, and Qt disposes of the drag after exec, so
    // neither is deleted here.
    drag->setMimeData(mime);
    drag->setPixmap(theOvrixApp.LoadSkinnedIcon(QStringLiteral("AllFiles")).pixmap(16, 16));
    // The negative offset places the icon 10 pixels below the pointer, keeping the drop target
    // visible.
    drag->setHotSpot(QPoint(0, -10));
    drag->exec(Qt::MoveAction);
}

// Keys handled here return without reaching the base class; all others are passed on to it.
void CDownloadListCtrl::keyPressEvent(QKeyEvent* event)
{
    const int row = GetFocusedRow();
    const bool alt = event->modifiers() & Qt::AltModifier;
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    // The plus key counts only on the keypad, so a plus typed on the main keys still reaches the
    // base class. Alt with the right arrow does the same job on keyboards without a keypad.
    if ((event->key() == Qt::Key_Plus && keypad) || (event->key() == Qt::Key_Right && alt))
    {
        ExpandOrCollapseFile(row, 1, true);
        return;
    }
    // The modifiers must be exactly Ctrl: plain F2, or Ctrl with Shift, falls through to the base
    // class.
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::ControlModifier)
    {
        CleanupFileNames(GetSelectedFiles());
        return;
    }
    if ((event->key() == Qt::Key_Minus && keypad) || (event->key() == Qt::Key_Left && alt))
    {
        ExpandOrCollapseFile(row, 0, true);
        return;
    }
    CVrixListCtrl::keyPressEvent(event);
}
