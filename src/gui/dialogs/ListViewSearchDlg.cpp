#include "gui/dialogs/ListViewSearchDlg.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STR_SEARCH = 353;
constexpr uint32_t STR_SEARCH_FOR = 970;
constexpr uint32_t STR_SEARCH_IN_COLUMN = 973;
constexpr uint32_t STR_CANCEL = 126;
constexpr uint32_t STR_OK = 1073;
} // namespace

CListViewSearchDlg::CListViewSearchDlg(QWidget* parent) : QDialog(parent)
{
    textEdit = new QLineEdit(this);
    columnBox = new QComboBox(this);
    columnBox->setEditable(false);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* form = new QFormLayout;
    form->addRow(LoadResourceString(STR_SEARCH_FOR) + QLatin1Char(':'), textEdit);
    columnLabel = new QLabel(LoadResourceString(STR_SEARCH_IN_COLUMN) + QLatin1Char(':'), this);
    form->addRow(columnLabel, columnBox);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setWindowTitle(LoadResourceString(STR_SEARCH));
    setWindowIcon(ControlSkin::LoadIcon(QStringLiteral("Search")));
    buttons->button(QDialogButtonBox::Ok)->setText(LoadResourceString(STR_OK));
    buttons->button(QDialogButtonBox::Cancel)->setText(LoadResourceString(STR_CANCEL));
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this]
            {
                searchText = textEdit->text();
                searchColumn = std::max(0, columnBox->currentIndex());
                accept();
            });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(textEdit, &QLineEdit::textChanged, this, &CListViewSearchDlg::UpdateControls);
}

void CListViewSearchDlg::Prepare()
{
    prepared = true;
    if (!allColumns)
        searchColumn = 0;
    columnBox->clear();
    if (list && list->model())
    {
        const int count = allColumns ? list->model()->columnCount() : std::min(1, list->model()->columnCount());
        for (int column = 0; column < count; ++column)
            columnBox->addItem(list->model()->headerData(column, Qt::Horizontal).toString().left(256));
        if (searchColumn < 0 || searchColumn >= columnBox->count())
            searchColumn = 0;
        columnBox->setCurrentIndex(searchColumn);
    }
    else
    {
        searchColumn = 0;
        columnBox->setEnabled(false);
        columnBox->hide();
        columnLabel->hide();
    }
    textEdit->setText(searchText);
    UpdateControls();
}

void CListViewSearchDlg::UpdateControls()
{
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!textEdit->text().isEmpty());
}

int CListViewSearchDlg::exec()
{
    if (!prepared)
        Prepare();
    return QDialog::exec();
}

bool CListViewSearchDlg::Ask(QAbstractItemView* list, QString& text, int& column, bool allColumns)
{
    CListViewSearchDlg dialog(list);
    dialog.SetList(list);
    dialog.SetSearchText(text);
    dialog.SetSearchColumn(column);
    dialog.SetAllColumns(allColumns);
    if (dialog.exec() != QDialog::Accepted || dialog.GetSearchText().isEmpty())
        return false;
    text = dialog.GetSearchText();
    column = dialog.GetSearchColumn();
    return true;
}

int CListViewSearchDlg::FindRow(int start, bool forward, int count, const std::function<bool(int)>& matches)
{
    for (int row = start; row >= 0 && row < count; row += forward ? 1 : -1)
        if (matches(row))
            return row;
    return -1;
}
