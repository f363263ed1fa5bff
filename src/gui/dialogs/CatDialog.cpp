/*
 * Loads one category into edit fields and, on OK, writes them back through the same pointer. The
 * chosen colour waits in newColour, because the button reports it by signal, while the other
 * values are read from their widgets in OnOK. The filter expression has a suggestion history,
 * which is read from a file after the fields are filled and written back once, when the dialog
 * closes or is destroyed. OnOK must therefore add a new expression to the history before it calls
 * accept().
 */
#include "gui/dialogs/CatDialog.h"

#include "core/fs/FileHelpers.h"
#include "core/fs/UserFolders.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ColorButton.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/CustomAutoComplete.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_TITLE = 803;
constexpr uint32_t IDS_INCOMING = 393;
constexpr uint32_t IDS_SHAREWARNING = 1446;
constexpr uint32_t IDS_COMMENT = 786;
constexpr uint32_t IDS_CANCEL = 126;
constexpr uint32_t IDS_COLOR = 804;
constexpr uint32_t IDS_PRIORITY = 937;
constexpr uint32_t IDS_AUTOCAT = 1069;
constexpr uint32_t IDS_ASREGEXPR = 1371;
constexpr uint32_t IDS_OK = 1073;
constexpr uint32_t IDS_MORE = 569;
constexpr uint32_t IDS_DEFAULT = 805;
constexpr uint32_t IDS_EDITCAT = 846;
constexpr uint32_t IDS_VIEWFILTER_REGEXP = 1372;
constexpr uint32_t IDS_CHOOSE_INCOMING = 689;
constexpr uint32_t IDS_PRIOLOW = 227;
constexpr uint32_t IDS_PRIONORMAL = 228;
constexpr uint32_t IDS_PRIOHIGH = 229;
constexpr uint32_t IDS_WRONGFOLDER = 1164;
// A folder of two characters or fewer is taken as none typed.
constexpr int MIN_FOLDER_LENGTH = 3;

// Colours are stored as 0x00BBGGRR.
QColor ColourOf(uint32_t stored)
{
    // The lowest byte is red: 0x000080FF gives red 255, green 128, blue 0.
    return QColor(int(stored & 0xFF), int((stored >> 8) & 0xFF), int((stored >> 16) & 0xFF));
}

uint32_t StoredColour(const QColor& colour)
{
    // The top byte stays 0, so no real colour can equal NO_COLOUR; white becomes 0x00FFFFFF. Alpha
    // is dropped.
    return uint32_t(colour.red()) | uint32_t(colour.green()) << 8 | uint32_t(colour.blue()) << 16;
}
} // namespace

QString CCatDialog::HistoryPath()
{
    return QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(QStringLiteral("AC_VF_RegExpr.dat"));
}

CCatDialog::CCatDialog(int index, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CatDialog"));
    // This is a pointer to the category, not a copy, so the category must outlive the dialog. If
    // it is null, the fields stay blank, no history is created and OK acts as Cancel.
    category = CPreferenceStore::GetCategory(size_t(index));
    setWindowTitle(LoadResourceString(IDS_EDITCAT));

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;
    // Each call uses two grid rows, the label above its field: the title's label goes to row 0,
    // its field to row 1, and the next label to row 2. An extra button takes the third column and
    // the field shrinks to two.
    const auto addRow = [&](const QString& label, QWidget* field, QWidget* extra = nullptr)
    {
        grid->addWidget(new QLabel(label, this), row++, 0, 1, 3);
        grid->addWidget(field, row, 0, 1, extra ? 2 : 3);
        if (extra)
            grid->addWidget(extra, row, 2);
        ++row;
    };
    title = new QLineEdit(this);
    title->setObjectName(QStringLiteral("title"));
    addRow(LoadResourceString(IDS_TITLE), title);
    folder = new QLineEdit(this);
    folder->setObjectName(QStringLiteral("folder"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setAutoDefault(false);
    browse->setMaximumWidth(32);
    connect(browse, &QPushButton::clicked, this, &CCatDialog::BrowseFolder);
    addRow(LoadResourceString(IDS_INCOMING) + QStringLiteral("  ") + LoadResourceString(IDS_SHAREWARNING), folder,
           browse);
    comment = new QLineEdit(this);
    comment->setObjectName(QStringLiteral("comment"));
    addRow(LoadResourceString(IDS_COMMENT), comment);
    priority = new QComboBox(this);
    // The order is part of the stored data: OnOK saves the index as the category's prio, 0 for low
    // to 2 for high.
    priority->addItems({LoadResourceString(IDS_PRIOLOW), LoadResourceString(IDS_PRIONORMAL),
                        LoadResourceString(IDS_PRIOHIGH)});
    addRow(LoadResourceString(IDS_PRIORITY), priority);
    colourButton = new CColorButton(this);
    colourButton->SetDefaultText(LoadResourceString(IDS_DEFAULT));
    colourButton->SetCustomText(LoadResourceString(IDS_MORE));
    colourButton->SetDefaultColor(QApplication::palette().color(QPalette::ButtonText));
    // The default is recorded as NO_COLOUR rather than as the button's current colour, so such a
    // category keeps following the palette's text colour.
    connect(colourButton, &CColorButton::ColorConfirmed, this,
            [this](const QColor& colour, bool isDefault) { newColour = isDefault ? NO_COLOUR : StoredColour(colour); });
    addRow(LoadResourceString(IDS_COLOR), colourButton);
    autoCat = new QLineEdit(this);
    autoCat->setObjectName(QStringLiteral("autoCat"));
    addRow(LoadResourceString(IDS_AUTOCAT), autoCat);
    autoCatRegExp = new QCheckBox(LoadResourceString(IDS_ASREGEXPR), this);
    grid->addWidget(autoCatRegExp, row++, 0, 1, 3);
    auto* expressionLabel = new QLabel(LoadResourceString(IDS_VIEWFILTER_REGEXP), this);
    grid->addWidget(expressionLabel, row++, 0, 1, 3);
    expression = new QLineEdit(this);
    expression->setObjectName(QStringLiteral("expression"));
    historyButton = new QPushButton(QStringLiteral("v"), this);
    historyButton->setAutoDefault(false);
    historyButton->setMaximumWidth(32);
    connect(historyButton, &QPushButton::clicked, this, &CCatDialog::OpenHistory);
    grid->addWidget(expression, row, 0, 1, 2);
    grid->addWidget(historyButton, row++, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(LoadResourceString(IDS_OK), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CCatDialog::OnOK);
    auto* cancel = new QPushButton(LoadResourceString(IDS_CANCEL), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(420, 460);

    if (!category)
        return;
    title->setText(category->title);
    folder->setText(category->incomingPath);
    comment->setText(category->comment);
    // The expression is shown just while the category filters by it. Under another filter the
    // field starts blank, and typing an expression there switches the filter on OK.
    if (category->filter == FILTER_REGEXP)
        expression->setText(category->regularExpression);
    autoCatRegExp->setChecked(category->autoCatAsRegularExpression);
    newColour = category->color;
    colourButton->SetColor(newColour == NO_COLOUR ? colourButton->GetDefaultColor() : ColourOf(newColour));
    autoCat->setText(category->autoCat);
    // A stored priority outside 0 to 2 would select no proper entry: 5 is shown as high, and OK
    // then saves 2.
    priority->setCurrentIndex(std::clamp(category->prio, 0, 2));

    // The fields are hidden after being filled, not left out, because OnOK reads them regardless;
    // the loaded values then go back unchanged.
    if (!CPreferenceStore::GetBool(EPref::ShowExtControls))
    {
        autoCatRegExp->hide();
        expressionLabel->hide();
        expression->hide();
        historyButton->hide();
    }
    history = std::make_unique<CCustomAutoComplete>();
    if (history->AttachToEdit(expression, CCustomAutoComplete::ACO_AUTOSUGGEST | CCustomAutoComplete::ACO_UPDOWNKEYDROPSLIST))
        history->ReadFromFile(HistoryPath());
}

// Covers a dialog destroyed without passing through done(). The expression field still exists
// here, since child widgets are deleted later by the base class, so the history can detach from
// it.
CCatDialog::~CCatDialog()
{
    SaveHistory();
}

void CCatDialog::done(int result)
{
    // Saved on every close, whether confirmed or not.
    SaveHistory();
    QDialog::done(result);
}

void CCatDialog::SaveHistory()
{
    // Both done() and the destructor come here, and the flag makes the second call do nothing. The
    // file is written before the history lets go of the field.
    if (!history || historySaved)
        return;
    history->WriteToFile(HistoryPath());
    history->DetachFromEdit();
    historySaved = true;
}

void CCatDialog::BrowseFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, LoadResourceString(IDS_CHOOSE_INCOMING),
                                                             folder->text().left(260));
    // A cancelled chooser returns an empty string, and the folder already typed stays. A choice
    // changes just the field; OnOK checks it.
    if (!chosen.isEmpty())
        folder->setText(chosen);
}

// Drops the list by sending the field a Down key, which the history was attached to react to. The
// field is emptied first, so text standing in it is lost. sendEvent delivers at once, which is why
// the event may live on the stack.
void CCatDialog::OpenHistory()
{
    expression->setFocus();
    expression->clear();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(expression, &down);
}

void CCatDialog::OnOK()
{
    if (!category)
    {
        reject();
        return;
    }
    const QString oldFolder = category->incomingPath;
    if (!title->text().isEmpty())
        category->title = title->text();
    // Counting characters, "/a" is too short and keeps the old folder, while "/tv" is taken.
    QString newFolder = folder->text().size() >= MIN_FOLDER_LENGTH ? folder->text() : oldFolder;
    category->comment = comment->text();
    category->autoCatAsRegularExpression = autoCatRegExp->isChecked();

    // The path is made canonical before the sharing test, so that the tested form is also the one
    // created and stored.
    newFolder = CanonicalizePath(newFolder);
    // Category folders are shared: the program's own folders are not given away.
    if (!CPreferenceStore::IsShareableDirectory(newFolder))
        newFolder = CanonicalizePath(CPreferenceStore::GetFolderPath(OV_INCOMINGDIR));
    // mkpath also creates missing parent folders. Failure returns before accept(), so the user can
    // correct the path.
    if (!QDir(newFolder).exists() && !QDir().mkpath(newFolder))
    {
        CControlFeedback::Information(this, LoadResourceString(IDS_WRONGFOLDER));
        category->incomingPath = oldFolder;
        return;
    }
    category->incomingPath = newFolder;
    category->color = newColour;
    category->prio = priority->currentIndex();
    category->autoCat = autoCat->text();
    category->regularExpression = expression->text();
    // An expression turns the expression filter on. A blank field turns off that filter alone: 18
    // becomes 0, while a category with filter 5 keeps it.
    if (!category->regularExpression.isEmpty())
    {
        // This has to precede accept(), whose path through done() writes the history file and
        // detaches the history.
        if (history && history->IsBound())
            history->InsertString(category->regularExpression, 0);
        category->filter = FILTER_REGEXP;
    }
    else if (category->filter == FILTER_REGEXP)
        category->filter = 0;
    accept();
}
