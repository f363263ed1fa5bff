#include "gui/dialogs/ListViewWalkerPropertySheet.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ListCtrlItemWalk.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

CListViewWalkerPropertySheet::CListViewWalkerPropertySheet(CListCtrlItemWalk* itemWalker, QWidget* parent)
    : QDialog(parent), walker(itemWalker)
{
    setSizeGripEnabled(true);
    pages = new QTabWidget(this);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->setObjectName(QStringLiteral("walkerButtons"));
    bottom->addStretch();
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(bottom);
}

void CListViewWalkerPropertySheet::AddPage(QWidget* page, const QString& title)
{
    pages->addTab(page, title);
}

void CListViewWalkerPropertySheet::InsertPageAt(int index, QWidget* page, const QString& title)
{
    pages->insertTab(index, page, title);
}

void CListViewWalkerPropertySheet::OnInitDialog()
{
    if (initialised || !walker)
        return;
    initialised = true;
    // Arrows in place of words: the buttons stand left of the sheet's own and follow its bottom-right corner.
    prevButton = new QPushButton(this);
    nextButton = new QPushButton(this);
    prevButton->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    nextButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    prevButton->setAccessibleName(QStringLiteral("&Prev"));
    nextButton->setAccessibleName(QStringLiteral("&Next"));
    prevButton->setAutoDefault(false);
    nextButton->setAutoDefault(false);
    const bool several = objects.size() > 1;
    prevButton->setEnabled(!several);
    nextButton->setEnabled(!several);
    if (auto* bottom = findChild<QHBoxLayout*>(QStringLiteral("walkerButtons")))
    {
        bottom->insertWidget(1, prevButton);
        bottom->insertWidget(2, nextButton);
    }
    connect(prevButton, &QPushButton::clicked, this, [this] { Walk(IDC_PREV); });
    connect(nextButton, &QPushButton::clicked, this, [this] { Walk(IDC_NEXT); });
}

void CListViewWalkerPropertySheet::Walk(int command)
{
    if (!walker)
        return;
    void* object = command == IDC_NEXT ? walker->StepToNextRow() : walker->StepToPreviousRow();
    if (!object)
    {
        CControlFeedback::Beep();
        return;
    }
    objects.assign(1, object);
    Q_EMIT ShownObjectsChanged();
}

int CListViewWalkerPropertySheet::exec()
{
    OnInitDialog();
    return QDialog::exec();
}
