/*
 * Splits the pasted text at blanks and line breaks and queues each piece as a file link in the
 * category of the selected tab. The constructor creates the widgets and their connections, then
 * OnInitDialog fills in texts, icons and tabs. On OK, accept() walks the text and QueueLink
 * handles one piece, reporting failure as a text and success as an empty one. The first failure
 * ends the walk and leaves the dialog open, with the links before it already queued.
 */
#include "gui/dialogs/DirectDownloadDlg.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/links/ED2KLink.h"
#include "files/queue/DownloadQueue.h"
#include "gui/controls/ButtonsTabCtrl.h"
#include "gui/controls/DialogPlacement.h"
#include "gui/controls/IconStatic.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
constexpr uint32_t IDS_NOTANED2KLINK_BAD = 277;
constexpr uint32_t IDS_INVALIDLINK = 278;
constexpr uint32_t IDS_SW_DIRECTDOWNLOAD = 356;
constexpr uint32_t IDS_SW_LINK = 357;
constexpr uint32_t IDS_ALL = 798;
constexpr uint32_t IDS_CAT = 802;
constexpr uint32_t IDS_DOWNLOAD = 199;
constexpr uint32_t IDS_CANCEL = 126;
constexpr qsizetype MAX_REASON_LENGTH = 199;

// Other characters, commas and semicolons included, count as part of a link.
bool IsSeparator(QChar character)
{
    return character == u' ' || character == u'\t' || character == u'\r' || character == u'\n';
}
} // namespace

CDirectDownloadDlg::CDirectDownloadDlg(CDownloadQueue& queue, QWidget* parent) : QDialog(parent), downloadQueue(queue)
{
    setObjectName(QStringLiteral("DirectDownloadDlg"));
    group = new CIconStatic(this);
    linksLabel = new QLabel(group);
    links = new QPlainTextEdit(group);
    links->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(8, 18, 8, 8);
    groupLayout->addWidget(linksLabel);
    groupLayout->addWidget(links);

    categoryLabel = new QLabel(this);
    categoryTabs = new CButtonsTabCtrl(this);
    categoryTabs->setExpanding(false);
    okButton = new QPushButton(this);
    okButton->setDefault(true);
    cancelButton = new QPushButton(this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(categoryLabel);
    bottom->addWidget(categoryTabs, 1);
    bottom->addStretch();
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 1);
    layout->addLayout(bottom);
    connect(okButton, &QPushButton::clicked, this, &CDirectDownloadDlg::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(links, &QPlainTextEdit::textChanged, this, &CDirectDownloadDlg::UpdateControls);
    resize(560, 230);
    CDialogPlacement::Keep(*this, QStringLiteral("DirectDownloadDlg"));
    OnInitDialog();
}

CDirectDownloadDlg::~CDirectDownloadDlg() = default;

void CDirectDownloadDlg::OnInitDialog()
{
    setWindowIcon(theOvrixApp.LoadSkinnedIcon(QStringLiteral("PasteLink")));
    const QString title = LoadResourceString(IDS_SW_DIRECTDOWNLOAD);
    setWindowTitle(title);
    group->ApplyIcon(QStringLiteral("Download"));
    group->ApplyCaption(title);
    linksLabel->setText(LoadResourceString(IDS_SW_LINK) + u':');
    linksLabel->setBuddy(links);
    categoryLabel->setText(LoadResourceString(IDS_CAT) + u':');
    okButton->setText(LoadResourceString(IDS_DOWNLOAD));
    cancelButton->setText(LoadResourceString(IDS_CANCEL));
    // Without categories the tabs have nothing to offer, and GetSelectedCategory answers 0 without
    // looking at them.
    if (CPreferenceStore::GetCategoryCount() == 0)
    {
        categoryLabel->hide();
        categoryTabs->hide();
    }
    else
    {
        UpdateCatTabs();
        // An arrow at the tabs, in the dialog's own font.
        categoryLabel->setText(layoutDirection() == Qt::RightToLeft ? QStringLiteral("\u2190")
                                                                    : QStringLiteral("\u2192"));
    }
    // The box is still empty here, so OK starts disabled until textChanged reports input.
    UpdateControls();
}

void CDirectDownloadDlg::UpdateControls()
{
    // Blanks count as content: a box of spaces enables OK, and accept() then finds no link, queues
    // nothing and closes.
    okButton->setEnabled(!links->document()->isEmpty());
}

void CDirectDownloadDlg::UpdateCatTabs()
{
    // Read before the tabs go, since removing them changes the current index.
    const int selected = categoryTabs->currentIndex();
    while (categoryTabs->count() > 0)
        categoryTabs->removeTab(0);
    // The tab index is the category index, which GetSelectedCategory relies on; tabs must not be
    // reordered or left out. Category 0 shows a fixed label in place of its own title.
    for (size_t index = 0; index < CPreferenceStore::GetCategoryCount(); ++index)
    {
        QString label = index == 0 ? LoadResourceString(IDS_ALL) : CPreferenceStore::GetCategory(index)->title;
        // A tab shows "&" only doubled; single, it would mark a mnemonic.
        label.replace(u'&', QStringLiteral("&&"));
        categoryTabs->insertTab(int(index), label);
    }
    // The selection is kept by position, not by title. On the first fill it is -1 and becomes 0;
    // if tab 3 was selected and three tabs remain, it also falls back to 0.
    categoryTabs->setCurrentIndex(selected < 0 || selected >= categoryTabs->count() ? 0 : selected);
}

uint32_t CDirectDownloadDlg::GetSelectedCategory() const
{
    if (CPreferenceStore::GetCategoryCount() == 0)
        return 0;
    // The index is -1 when no tab is current. It is raised to 0 before the cast, which would
    // otherwise turn it into 4294967295.
    return uint32_t(std::max(categoryTabs->currentIndex(), 0));
}

void CDirectDownloadDlg::accept()
{
    const QString text = links->toPlainText();
    // Token by token, so that a huge paste stops at its first bad token without being split up front.
    qsizetype position = 0;
    // In "a b" the first pass takes characters 0 to 1 and leaves position on the blank; the second
    // skips it and takes 2 to 3.
    while (position < text.size())
    {
        while (position < text.size() && IsSeparator(text[position]))
            ++position;
        // Trailing blanks end here. Without this test an empty piece would reach QueueLink, become
        // "/" and be reported as a bad link.
        if (position == text.size())
            break;
        qsizetype end = position;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        const QString error = QueueLink(text.mid(position, end - position));
        if (!error.isEmpty())
        {
            ShowInvalidLink(error);
            return;
        }
        position = end;
    }
    // The base version closes the dialog, so it is called after the last link has been queued.
    QDialog::accept();
}

QString CDirectDownloadDlg::QueueLink(QString token)
{
    // Links pasted without their closing slash are taken as they were meant.
    if (!token.endsWith(u'/'))
        token += u'/';
    // A QString thrown in this block is turned into the returned text, so accept() has one kind of
    // failure to handle and such an exception does not travel on into Qt's event handling.
    try
    {
        const std::unique_ptr<CED2KLink> link = CED2KLink::ParseLink(token);
        // A null link and a link of another kind both end as "bad link". The file link is used
        // just while link is alive.
        CED2KFileLink* fileLink = link ? link->GetFileLink() : nullptr;
        if (!fileLink)
            return QStringLiteral("bad link");
        downloadQueue.AddFromFileLink(*fileLink, GetSelectedCategory());
        return {};
    }
    catch (const QString& error)
    {
        // An exception with an empty text needs a substitute, because an empty result means
        // success to accept().
        return error.isEmpty() ? QStringLiteral("bad link") : error;
    }
}

void CDirectDownloadDlg::ShowInvalidLink(const QString& reason)
{
    // The inner message is cut before it goes into the outer one, so a very long pasted link
    // cannot swell the box and the outer wording stays whole.
    const QString detail = FormatPrintf(LoadResourceString(IDS_NOTANED2KLINK_BAD), reason).left(MAX_REASON_LENGTH);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Ovrix"),
                    FormatPrintf(LoadResourceString(IDS_INVALIDLINK), detail), QMessageBox::Ok, this);
    // The link is the user's text: markup in it shows as typed.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
