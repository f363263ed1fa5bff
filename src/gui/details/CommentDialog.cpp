/*
 * Edits the user's own comment and rating for the selected files and lists the comments of others
 * below. OnSetActive merges the shared files' values into the two inputs, and OnApply writes the
 * inputs back to each shared file. mixedComment links the two, so that an empty field standing for
 * differing comments does not erase them. The list is refilled by a timer, after a search and on a
 * new selection, through the static helpers of CCommentDialogLst.
 */
#include "gui/details/CommentDialog.h"
#include "app/OvrixApp.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "files/shared/SharedFileIndex.h"
#include "gui/controls/ComboBoxEx2.h"
#include "gui/details/CommentDialogLst.h"
#include "gui/details/CommentListCtrl.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
constexpr int IDD_COMMENT = 751;
constexpr int REFRESH_PERIOD_MS = 5000;

struct SRatingItem
{
    uint32_t text;
    const char* icon;
};
// The position is the rating value itself: OnSetActive uses the stored rating as combo index and
// OnApply stores the index. Reordering the entries would change the meaning of ratings already
// saved; the fourth entry, for example, is rating 3.
const SRatingItem RATINGS[] = {{724, "Rating_NotRated"}, {719, "Rating_Fake"}, {720, "Rating_Poor"},
                               {722, "Rating_Fair"},     {721, "Rating_Good"}, {723, "Rating_Excellent"}};

// Shared: a known file (downloads included) the shared-file index holds by its hash.
CKnownFile* AsSharedFile(CAbstractFile* file)
{
    auto* known = dynamic_cast<CKnownFile*>(file);
    if (!known || !theOvrixApp.sharedfiles)
        return nullptr;
    // The index is only asked whether it knows the hash. What is returned is the object passed in,
    // not the one found.
    return theOvrixApp.sharedfiles->FindFileByHash(known->GetFileHash().data()) ? known : nullptr;
}
} // namespace

CCommentDialog::CCommentDialog(QWidget* parent)
    : CDetailPage(IDD_COMMENT, LoadResourceString(786), QStringLiteral("FILECOMMENTS"), parent)
{
    setObjectName(QStringLiteral("CommentDialog"));
    auto* commentBox = new QGroupBox(LoadResourceString(710), this);
    auto* hint = new QLabel(LoadResourceString(711), commentBox);
    hint->setWordWrap(true);
    commentEdit = new QLineEdit(commentBox);
    commentEdit->setMaxLength(MAX_COMMENT_LENGTH);
    auto* commentLayout = new QVBoxLayout(commentBox);
    commentLayout->addWidget(hint);
    commentLayout->addWidget(commentEdit);

    auto* qualityBox = new QGroupBox(LoadResourceString(717), this);
    auto* qualityHint = new QLabel(LoadResourceString(718), qualityBox);
    qualityHint->setWordWrap(true);
    ratingCombo = new CComboBoxEx2(qualityBox);
    for (const SRatingItem& item : RATINGS)
        ratingCombo->AppendItem(LoadResourceString(item.text), theOvrixApp.LoadSkinnedIcon(QLatin1String(item.icon)));
    FitComboDropDownWidth(*ratingCombo);
    resetButton = new QPushButton(LoadResourceString(426), qualityBox);
    resetButton->setAutoDefault(false);
    auto* qualityLayout = new QGridLayout(qualityBox);
    qualityLayout->addWidget(qualityHint, 0, 0, 1, 3);
    qualityLayout->addWidget(ratingCombo, 1, 0);
    qualityLayout->setColumnStretch(1, 1);
    qualityLayout->addWidget(resetButton, 1, 2);

    auto* listBox = new QGroupBox(LoadResourceString(786), this);
    list = new CCommentListCtrl(listBox);
    list->Init();
    searchButton = new QPushButton(LoadResourceString(1375), listBox);
    searchButton->setAutoDefault(false);
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->addWidget(list, 1);
    auto* searchRow = new QHBoxLayout;
    searchRow->addStretch();
    searchRow->addWidget(searchButton);
    listLayout->addLayout(searchRow);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(commentBox);
    layout->addWidget(qualityBox);
    layout->addWidget(listBox, 1);

    // Setting the combo from code also emits currentIndexChanged, so OnSetActive raises
    // selfWriting while it loads values; otherwise merely showing the page would mark it modified.
    const auto markModified = [this]
    {
        if (!selfWriting)
            SetModified(true);
    };
    // Connected after the combo was filled, so the filling cannot mark the page. textEdited
    // reports only the user's typing, not setText or clear.
    connect(commentEdit, &QLineEdit::textEdited, this, markModified);
    connect(ratingCombo, &QComboBox::activated, this, markModified);
    connect(ratingCombo, &QComboBox::currentIndexChanged, this, markModified);
    connect(resetButton, &QPushButton::clicked, this, &CCommentDialog::Reset);
    connect(searchButton, &QPushButton::clicked, this, &CCommentDialog::SearchKad);

    FillFromSelection(true);
    refreshTimer = new QTimer(this);
    // Passes false, so the rows on show are kept and selection and scroll position are not lost to
    // a rebuild every five seconds.
    connect(refreshTimer, &QTimer::timeout, this, [this] { FillFromSelection(false); });
    refreshTimer->start(REFRESH_PERIOD_MS);
}

// The checked objects are CAbstractFile pointers stored as void*. Each entry returned is a
// CKnownFile, which OnApply relies on for its static_cast.
std::vector<CAbstractFile*> CCommentDialog::SharedFiles()
{
    std::vector<CAbstractFile*> shared;
    for (void* object : GetCheckedObjects())
        if (CKnownFile* file = AsSharedFile(static_cast<CAbstractFile*>(object)))
            shared.push_back(file);
    return shared;
}

void CCommentDialog::SetInputsEnabled(bool on)
{
    for (QWidget* control : std::initializer_list<QWidget*>{list, commentEdit, ratingCombo, resetButton, searchButton})
        control->setEnabled(on);
    enabled = on;
}

void CCommentDialog::OnSetActive()
{
    if (!dataChanged)
        return;
    // -1 leaves the combo without a choice; it stands for differing ratings and makes OnApply
    // leave the ratings alone.
    int rating = -1;
    QString comment;
    mixedComment = false;
    bool sharedSeen = false;
    const std::vector<void*>& selection = GetCheckedObjects();
    for (size_t i = 0; i < selection.size(); ++i)
    {
        CKnownFile* file = AsSharedFile(static_cast<CAbstractFile*>(selection[i]));
        if (!file)
            continue;
        sharedSeen = true;
        if (i == 0)
        {
            comment = file->GetFileComment();
            rating = int(file->GetFileRating());
            continue;
        }
        // Comments "a", "a", "b" clear the text at the third file and set mixedComment, which also
        // ends further comparing, as the cleared text no longer stands for any file. Ratings 3, 3,
        // 4 end at -1 in the same way and stay there.
        if (!mixedComment && file->GetFileComment() != comment)
        {
            comment.clear();
            mixedComment = true;
        }
        if (rating != -1 && int(file->GetFileRating()) != rating)
            rating = -1;
    }
    selfWriting = true;
    commentEdit->setText(comment);
    ratingCombo->setCurrentIndex(rating);
    selfWriting = false;
    if (sharedSeen != enabled)
        SetInputsEnabled(sharedSeen);
    dataChanged = false;
    // Must follow SetInputsEnabled, since filling stops after clearing the rows when the page is
    // disabled.
    FillFromSelection(true);
}

bool CCommentDialog::OnApply()
{
    // While dataChanged is set the inputs still hold the values of the previous selection; writing
    // them now would put them on the wrong files.
    if (!enabled || dataChanged)
        return true;
    const QString text = commentEdit->text();
    const int rating = ratingCombo->currentIndex();
    for (CAbstractFile* file : SharedFiles())
    {
        auto* known = static_cast<CKnownFile*>(file);
        // An empty field erases the comments only if they were not mixed. Mixed and left empty,
        // each file keeps its own; mixed with "good" typed in, each file gets "good".
        if (!text.isEmpty() || !mixedComment)
            known->SetFileComment(text);
        if (rating != -1)
            known->SetFileRating(uint32_t(rating));
    }
    return true;
}

void CCommentDialog::Reset()
{
    commentEdit->clear();
    // Makes the empty text count as intended, so that OnApply clears differing comments too.
    mixedComment = false;
    ratingCombo->setCurrentIndex(0);
    // Called directly, because clear() emits no textEdited and the combo emits nothing if it
    // already stood at 0.
    SetModified(true);
}

void CCommentDialog::FillFromSelection(bool clear)
{
    if (clear)
        list->DeleteAllItems();
    if (!enabled)
        return;
    std::vector<CAbstractFile*> files;
    for (void* object : GetCheckedObjects())
    {
        auto* file = static_cast<CAbstractFile*>(object);
        // Downloads are listed even if they are not shared, whereas SearchKad and OnApply work on
        // shared files only.
        if (file->IsPartFile() || AsSharedFile(file))
            files.push_back(file);
    }
    // Focus is read before the update, which may disable the button and so make Qt move the focus
    // elsewhere; the list takes it instead.
    const bool focused = searchButton->hasFocus();
    CCommentDialogLst::UpdateSearchButton(*searchButton, CCommentDialogLst::AddFileComments(*list, files, true));
    if (focused)
        list->setFocus();
}

void CCommentDialog::SearchKad()
{
    if (!enabled)
        return;
    CCommentDialogLst::StartNotesSearches(SharedFiles(), this);
    // Refilling also updates the button, which now finds the searches running.
    FillFromSelection(true);
}
