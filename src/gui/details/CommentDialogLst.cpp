/*
 * Lists the comments and ratings that sources and Kad notes give for the selected files, starts
 * Kad searches for more notes and edits the comment filter. AddFileComments collects the rows and
 * reports whether a search may be started, and UpdateSearchButton turns that answer into the
 * button's state. These two and StartNotesSearches are static and take what they work on as
 * arguments, because CCommentDialog uses them with its own list and button.
 */
#include "gui/details/CommentDialogLst.h"
#include "app/OvrixApp.h"
#include "core/crypto/KadUInt128.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/InputBox.h"
#include "gui/details/CommentListCtrl.h"
#include "kademlia/node/KadEngine.h"
#include "kademlia/node/KadNode.h"
#include "kademlia/search/SearchManager.h"
#include "kademlia/store/Entry.h"
#include "peers/client/UpDownClient.h"
#include "servers/search/SearchResults.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
constexpr int IDD_COMMENTLST = 753;
constexpr int REFRESH_PERIOD_MS = 5000;
constexpr size_t MAX_NOTES_SEARCHES = 65535;

// Null while the application has no Kad node, so callers test it before use.
Kademlia::CKadEngine* KadEngine()
{
    return theOvrixApp.kademlia ? &theOvrixApp.kademlia->GetEngine() : nullptr;
}

bool IsKadConnected()
{
    const Kademlia::CKadEngine* engine = KadEngine();
    return engine && engine->IsRunning() && engine->IsConnected();
}
} // namespace

CCommentDialogLst::CCommentDialogLst(QWidget* parent)
    : CDetailPage(IDD_COMMENTLST, LoadResourceString(716), QStringLiteral("FILECOMMENTS"), parent)
{
    setObjectName(QStringLiteral("CommentDialogLst"));
    list = new CCommentListCtrl(this);
    list->Init();
    searchButton = new QPushButton(LoadResourceString(1375), this);
    filterButton = new QPushButton(LoadResourceString(1557), this);
    searchButton->setAutoDefault(false);
    filterButton->setAutoDefault(false);
    connect(searchButton, &QPushButton::clicked, this, &CCommentDialogLst::SearchKad);
    connect(filterButton, &QPushButton::clicked, this, &CCommentDialogLst::EditSpamFilter);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(filterButton);
    buttons->addStretch();
    buttons->addWidget(searchButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    refreshTimer = new QTimer(this);
    // The timer tops up the list without deleting rows; a new selection, a search or a new filter
    // rebuilds it.
    connect(refreshTimer, &QTimer::timeout, this, [this] { FillFromSelection(false); });
    refreshTimer->start(REFRESH_PERIOD_MS);
}

std::vector<CAbstractFile*> CCommentDialogLst::SelectedFiles()
{
    std::vector<CAbstractFile*> files;
    for (void* object : GetCheckedObjects())
        files.push_back(static_cast<CAbstractFile*>(object));
    return files;
}

void CCommentDialogLst::OnSetActive()
{
    if (!dataChanged)
        return;
    FillFromSelection(true);
    dataChanged = false;
}

// Returns false as soon as one of the files has a search running: with three files and a search on
// the second, the button is blocked for all three. An empty selection returns true.
bool CCommentDialogLst::AddFileComments(CCommentListCtrl& list, const std::vector<CAbstractFile*>& files,
                                        bool sources)
{
    bool searchPossible = true;
    Kademlia::CKadEngine* engine = KadEngine();
    for (CAbstractFile* file : files)
    {
        auto* download = dynamic_cast<CPartFile*>(file);
        // The cast alone does not settle it; IsPartFile must also hold before the source list is
        // read.
        const bool partFile = download && download->IsPartFile();
        if (partFile && sources)
            for (const CUpDownClient* source : download->GetSourceList())
                if (source->GetFileRating() != 0 || !source->GetFileComment().isEmpty())
                    list.AddComment(*source);
        // Notes are taken from each file, downloads or not, whatever the sources argument says.
        for (const std::unique_ptr<Kademlia::CEntry>& note : file->GetKadNotes())
            list.AddNote(*note);
        if (partFile)
            download->UpdateRatingCommentAvailability(false);
        // The search manager is asked only while the engine runs. The file's hash is the search
        // target, the same key StartNotesSearches uses.
        if (engine && engine->IsRunning() &&
            engine->GetSearchManager().IsSearching(Kademlia::CKadUInt128(file->GetFileHash().data())))
            searchPossible = false;
    }
    return searchPossible;
}

// Without a Kad connection the button keeps its normal text but is disabled, whatever
// searchPossible says. Connected, it is either enabled or shows text 1489 and is disabled.
void CCommentDialogLst::UpdateSearchButton(QPushButton& button, bool searchPossible)
{
    if (IsKadConnected())
    {
        button.setText(LoadResourceString(searchPossible ? 1375 : 1489));
        button.setEnabled(searchPossible);
    }
    else
    {
        button.setText(LoadResourceString(1375));
        button.setEnabled(false);
    }
}

void CCommentDialogLst::FillFromSelection(bool clear)
{
    if (clear)
        list->DeleteAllItems();
    const bool focused = searchButton->hasFocus();
    UpdateSearchButton(*searchButton, AddFileComments(*list, SelectedFiles(), true));
    if (focused)
        list->setFocus();
}

void CCommentDialogLst::StartNotesSearches(const std::vector<CAbstractFile*>& files, QWidget* parent)
{
    Kademlia::CKadEngine* engine = KadEngine();
    // Also rules out a null engine, so the loop may use the pointer without a test.
    if (!IsKadConnected())
        return;
    bool refused = false;
    for (size_t i = 0; i < std::min(files.size(), MAX_NOTES_SEARCHES); ++i)
    {
        CAbstractFile* file = files[i];
        if (!engine->GetSearchManager().PrepareLookup(Kademlia::CSearch::NOTES, true,
                                                      Kademlia::CKadUInt128(file->GetFileHash().data())))
        {
            // A refused file does not stop the others. The refusals are gathered into one message
            // after the loop instead of one box per file.
            refused = true;
            continue;
        }
        // Reached only for an accepted lookup, so neither the search list nor the file is marked
        // as searching for a refused one.
        if (theOvrixApp.searchlist)
            theOvrixApp.searchlist->SetNotesSearchRunning(file->GetFileHash().data(), true);
        if (!file->IsKadCommentSearchRunning())
        {
            file->SetNotesSearchRunning(true);
            file->UpdateRatingCommentAvailability(true);
        }
    }
    if (refused)
        CControlFeedback::Information(parent, LoadResourceString(1383));
}

void CCommentDialogLst::SearchKad()
{
    if (!IsKadConnected())
        return;
    StartNotesSearches(SelectedFiles(), this);
    // Runs after the searches were started, so that the button changes at once and not at the next
    // timer tick.
    FillFromSelection(true);
}

// Brings the words into one form: lower case, trimmed, no blank pieces. " Spam | |FREE " splits
// into " spam ", " " and "free " and becomes "spam|free". SkipEmptyParts drops only pieces without
// characters; those made of spaces fall out after trimming.
QString CCommentDialogLst::NormaliseCommentFilter(const QString& typed)
{
    QStringList pieces;
    for (const QString& piece : typed.toLower().split(QLatin1Char('|'), Qt::SkipEmptyParts))
        if (const QString trimmed = piece.trimmed(); !trimmed.isEmpty())
            pieces << trimmed;
    return pieces.join(QLatin1Char('|'));
}

void CCommentDialogLst::EditSpamFilter()
{
    InputBox box(this);
    box.SetTexts(LoadResourceString(1558), LoadResourceString(819), CPreferenceStore::GetText(EPref::CommentFilter));
    if (box.DoModal() != QDialog::Accepted || box.WasCancelled())
        return;
    const QString filter = NormaliseCommentFilter(box.GetInputText());
    // Compared after normalising, so a change in case or spacing alone neither saves nor runs the
    // filter again.
    if (filter == CPreferenceStore::GetText(EPref::CommentFilter))
        return;
    // Stored before the queue is told, as ApplyCommentFilterToAll is not handed the new text. The
    // list is rebuilt last, so that its rows are collected after the filter was applied.
    CPreferenceStore::SetValue(EPref::CommentFilter, filter);
    if (theOvrixApp.downloadqueue)
        theOvrixApp.downloadqueue->ApplyCommentFilterToAll();
    FillFromSelection(true);
}
