/*
 * Runs the bar where a search is typed in, started, continued and cancelled. OnStart collects the
 * fields through GetParameters, which has Validate check them, and passes the record to the
 * results window; that window must be set, or nothing is sent. ShowSearching, ShowSearchFinished
 * and EnableMore move the three buttons between their states, and SetParameters fills the fields
 * from an earlier record. List rows are addressed by their ERow number throughout, and the method
 * combo's index serves as the search method itself.
 */
#include "gui/search/SearchParamsWnd.h"

#include "app/OvrixApp.h"
#include "core/fs/UserFolders.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "gui/controls/ComboBoxEx2.h"
#include "gui/controls/ControlSkin.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/controls/EditX.h"
#include "gui/controls/EditableListCtrl.h"
#include "gui/search/SearchParamsRules.h"
#include "gui/search/SearchResultsWnd.h"
#include "servers/search/SearchParameters.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace
{
using namespace SearchParamsRules;

// One entry of the type combo: the resource id of its name, the key stored as item data and passed
// on as the record's fileType, and the icon's name.
struct SFileType
{
    uint32_t text;
    const char* key;
    const char* icon;
};
constexpr SFileType FILE_TYPES[] = {
    {270, "", "SearchFileType_Any"},           {276, "Arc", "SearchFileType_Archive"},
    {271, "Audio", "SearchFileType_Audio"},    {275, "Iso", "SearchFileType_CDImage"},
    {272, "Image", "SearchFileType_Picture"},  {273, "Pro", "SearchFileType_Program"},
    {274, "Video", "SearchFileType_Video"},    {1247, "Doc", "SearchFileType_Document"},
    {1418, "OvrixCollection", "AABCollectionFileType"},
};

QString HistoryPath()
{
    return QDir(CPreferenceStore::GetFolderPath(OV_CONFIGDIR)).filePath(QString::fromLatin1(
        CSearchParamsWnd::HISTORY_FILE));
}

// Zero becomes a blank cell, which ParseCount reads back as 0.
QString Number(uint32_t value)
{
    return value ? QString::number(value) : QString();
}
} // namespace

// The combos and rows are filled and the stored method selected before the signals are connected,
// so setting up the bar doesn't write the preference again.
CSearchParamsWnd::CSearchParamsWnd(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SearchParamsWnd"));
    nameLabel = new QLabel(this);
    nameEdit = new CEditX(this);
    nameEdit->setMaxLength(MAX_EXPRESSION_LENGTH);
    historyButton = new QPushButton(QStringLiteral("v"), this);
    historyButton->setFocusPolicy(Qt::NoFocus);
    typeLabel = new QLabel(this);
    typeCombo = new CComboBoxEx2(this);
    methodLabel = new QLabel(this);
    methodCombo = new CComboBoxEx2(this);
    resetButton = new QPushButton(this);
    paramsList = new CEditableListCtrl(this);
    startButton = new QPushButton(this);
    startButton->setDefault(true);
    moreButton = new QPushButton(this);
    moreButton->setEnabled(false);
    cancelButton = new QPushButton(this);
    cancelButton->setEnabled(false);

    if (thePrefs.GetBool(EPref::UseAutocompletion))
    {
        history = std::make_unique<CCustomAutoComplete>();
        if (history->AttachToEdit(nameEdit, CCustomAutoComplete::ACO_AUTOSUGGEST |
                                                CCustomAutoComplete::ACO_UPDOWNKEYDROPSLIST))
            history->ReadFromFile(HistoryPath());
        if (const QFont& symbols = theOvrixApp.GetSymbolFont(); !symbols.family().isEmpty())
        {
            // The symbol font's down arrow, as Unicode draws it.
            historyButton->setFont(symbols);
            historyButton->setText(QString(QChar(0x25BC)));
        }
    }
    else
        historyButton->hide();

    FillMethodCombo();
    const int method = int(thePrefs.GetInt(EPref::SearchMethod));
    // A stored method outside the list falls back to the server search.
    methodCombo->setCurrentIndex(method >= 0 && method < methodCombo->count() ? method : SearchTypeEd2kServer);
    FillTypeCombo();
    paramsList->setHorizontalHeaderLabels({LoadResourceString(1518), LoadResourceString(906)});
    paramsList->setShowGrid(true);
    // A name longer than its column ends in an ellipsis on its one line rather than breaking out of sight.
    paramsList->setWordWrap(false);
    paramsList->setColumnWidth(0, NAME_COLUMN_WIDTH);
    paramsList->viewport()->installEventFilter(this);
    // Added in ERow order, since the list's row numbers are later used as ERow values.
    for (int row = 0; row < ROW_COUNT; ++row)
        paramsList->AddRow(RowName(row));
    SetRowMarks(methodCombo->currentIndex());

    connect(nameEdit, &QLineEdit::textChanged, this, &CSearchParamsWnd::UpdateStartButton);
    connect(typeCombo, &QComboBox::currentIndexChanged, this, &CSearchParamsWnd::UpdateStartButton);
    connect(methodCombo, &QComboBox::currentIndexChanged, this, &CSearchParamsWnd::OnMethodChanged);
    connect(startButton, &QPushButton::clicked, this, &CSearchParamsWnd::OnStart);
    connect(moreButton, &QPushButton::clicked, this, &CSearchParamsWnd::OnMore);
    connect(cancelButton, &QPushButton::clicked, this, &CSearchParamsWnd::OnCancel);
    connect(resetButton, &QPushButton::clicked, this, &CSearchParamsWnd::OnReset);
    connect(nameEdit, &QLineEdit::returnPressed, this,
            [this]
            {
                // Return calls OnStart directly, past the button, so the button's state has to be
                // checked here.
                if (startButton->isEnabled())
                    OnStart();
            });
    connect(historyButton, &QPushButton::clicked, this,
            [this]
            {
                // Opens the history as the Down key would, which is why the completion was
                // attached with ACO_UPDOWNKEYDROPSLIST. The text typed so far is cleared first.
                // sendEvent delivers at once, so the event can live on the stack.
                nameEdit->setFocus();
                nameEdit->clear();
                QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                QCoreApplication::sendEvent(nameEdit, &down);
            });
    Localize();
    UpdateStartButton();
}

CSearchParamsWnd::~CSearchParamsWnd()
{
    // The edit is a child widget, deleted by the QWidget destructor after the members are gone;
    // detaching here happens while both the edit and the history still exist. The history is not
    // saved here, so SaveHistory has to be called before.
    if (history)
        history->DetachFromEdit();
}

// Also called again to reload names and icons, so the selection is kept by index. The items must
// stay in the order of the search type values, as the index is stored and sent as the method.
// Signals are blocked because OnMethodChanged would take the refill for a choice by the user.
void CSearchParamsWnd::FillMethodCombo()
{
    const int selected = methodCombo->currentIndex();
    const QSignalBlocker quiet(methodCombo);
    methodCombo->clear();
    methodCombo->AppendItem(LoadResourceString(836), ControlSkin::LoadIcon(QStringLiteral("SearchMethod_KadServer")));
    methodCombo->AppendItem(LoadResourceString(495), ControlSkin::LoadIcon(QStringLiteral("SearchMethod_SERVER")));
    methodCombo->AppendItem(LoadResourceString(875), ControlSkin::LoadIcon(QStringLiteral("SearchMethod_GLOBAL")));
    methodCombo->AppendItem(LoadResourceString(1191) + u' ' + LoadResourceString(530),
                            ControlSkin::LoadIcon(QStringLiteral("SearchMethod_KADEMLIA")));
    methodCombo->AppendItem(QStringLiteral("FileDonkey (Web)"),
                            ControlSkin::LoadIcon(QStringLiteral("SearchMethod_FILEDONKEY")));
    if (selected >= 0)
        methodCombo->setCurrentIndex(selected);
}

// The selection is kept by key, not index, because sorting by name can move a type when the
// language changes. If no entry has the key, the first one is selected.
void CSearchParamsWnd::FillTypeCombo()
{
    const QByteArray selected = typeCombo->currentData().toByteArray();
    const QSignalBlocker quiet(typeCombo);
    typeCombo->clear();
    std::vector<std::pair<QString, const SFileType*>> entries;
    for (const SFileType& type : FILE_TYPES)
        entries.emplace_back(LoadResourceString(type.text), &type);
    // In the order of their names, so that each language orders them its own way.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, type] : entries)
        typeCombo->AppendItem(text, ControlSkin::LoadIcon(QString::fromLatin1(type->icon)),
                              QByteArray(type->key));
    if (!typeCombo->SelectItemByKey(selected))
        typeCombo->setCurrentIndex(0);
}

// Sets the texts in the current language; refilling the combos keeps their selection, and the
// values in the rows are untouched.
void CSearchParamsWnd::Localize()
{
    setWindowTitle(LoadResourceString(1119));
    nameLabel->setText(LoadResourceString(354));
    typeLabel->setText(LoadResourceString(196));
    methodLabel->setText(LoadResourceString(876));
    resetButton->setText(LoadResourceString(426));
    startButton->setText(LoadResourceString(358));
    moreButton->setText(LoadResourceString(1117));
    cancelButton->setText(LoadResourceString(126));
    FillMethodCombo();
    FillTypeCombo();
    paramsList->setHorizontalHeaderLabels({LoadResourceString(1518), LoadResourceString(906)});
    for (int row = 0; row < ROW_COUNT && row < paramsList->rowCount(); ++row)
        paramsList->item(row, 0)->setText(RowName(row));
}

// Rows the method leaves out become read-only but keep their text, so it is there again after
// switching back.
void CSearchParamsWnd::SetRowMarks(int method)
{
    for (int row = 0; row < ROW_COUNT; ++row)
        paramsList->SetReadOnly(row, IsRowDisabled(row, method));
}

void CSearchParamsWnd::OnMethodChanged(int method)
{
    // Qt reports -1 when nothing is selected, which is no method to store.
    if (method < 0)
        return;
    if (method != thePrefs.GetInt(EPref::SearchMethod))
    {
        thePrefs.SetValue(EPref::SearchMethod, method);
        // A running search of the same network keeps Start off.
        if ((method == SearchTypeEd2kServer || method == SearchTypeEd2kGlobal) && theApp.ed2kSearch &&
            theApp.ed2kSearch->IsSearchRunning())
            startButton->setEnabled(false);
    }
    SetRowMarks(method);
    UpdateStartButton();
}

void CSearchParamsWnd::UpdateStartButton()
{
    startButton->setEnabled(!nameEdit->text().isEmpty());
}

// A disabled widget can't hold the keyboard focus, and Qt would pass it to the next widget in the
// tab order; moving it first lets the caller decide where it goes.
void CSearchParamsWnd::DisableButton(QPushButton& button, QWidget& nextFocus)
{
    if (button.hasFocus())
        nextFocus.setFocus();
    button.setEnabled(false);
}

// Leaves More alone, since OnStart and OnMore have already turned it off.
void CSearchParamsWnd::ShowSearching()
{
    DisableButton(*startButton, *nameEdit);
    cancelButton->setEnabled(true);
}

// Start comes back only if there is text in the name field.
void CSearchParamsWnd::ShowSearchFinished()
{
    DisableButton(*cancelButton, *nameEdit);
    UpdateStartButton();
}

void CSearchParamsWnd::EnableMore(bool enabled)
{
    if (enabled)
        moreButton->setEnabled(true);
    else
        DisableButton(*moreButton, *cancelButton);
}

// Fills the bar from an earlier search. Records marked clientSharedFiles leave it as it is, and
// the method combo is not changed in either case. Sizes are restored from their text rather than
// the byte counts, so "700" comes back as typed and not as 734003200.
void CSearchParamsWnd::SetParameters(const SearchParameters& record)
{
    if (record.clientSharedFiles)
        return;
    nameEdit->setText(record.expression);
    typeCombo->SelectItemByKey(record.fileType);
    const auto set = [this](int row, const QString& text) { paramsList->item(row, 1)->setText(text); };
    set(ROW_MIN_SIZE, record.minSizeText);
    set(ROW_MAX_SIZE, record.maxSizeText);
    set(ROW_EXTENSION, record.extension);
    set(ROW_AVAILABILITY, Number(record.availability));
    set(ROW_COMPLETE_SOURCES, Number(record.completeSources));
    set(ROW_CODEC, record.codec);
    set(ROW_MIN_BITRATE, Number(record.minBitrate));
    set(ROW_MIN_LENGTH, record.minLength ? FormatSecondsAsTime(record.minLength) : QString());
    set(ROW_TITLE, record.title);
    set(ROW_ALBUM, record.album);
    set(ROW_ARTIST, record.artist);
}

// Returns null when the check fails, after showing its message. The caller owns the record.
std::unique_ptr<SearchParameters> CSearchParamsWnd::GetParameters()
{
    SInput input;
    input.expression = nameEdit->text();
    input.fileType = typeCombo->currentData().toByteArray();
    input.method = methodCombo->currentIndex();
    for (int row = 0; row < ROW_COUNT; ++row)
        input.values[size_t(row)] = paramsList->GetValue(row);
    QString error;
    std::unique_ptr<SearchParameters> record = Validate(input, &error);
    // What the check cleaned or clamped is shown as it was taken.
    for (int row = 0; row < ROW_COUNT; ++row)
        if (paramsList->GetValue(row) != input.values[size_t(row)])
            paramsList->item(row, 1)->setText(input.values[size_t(row)]);
    if (!record && !error.isEmpty())
        CSearchResultsWnd::ShowWarning(this, error);
    return record;
}

// More goes off at once, even if the check then fails. CommitEdit has to come before
// GetParameters, which reads the values from the list.
void CSearchParamsWnd::OnStart()
{
    DisableButton(*moreButton, *startButton);
    paramsList->CommitEdit();
    std::unique_ptr<SearchParameters> record = GetParameters();
    // A null record has had its message shown; an expression of blanks alone, trimmed to nothing,
    // ends here silently.
    if (!record || record->expression.isEmpty())
        return;
    // Stored before the record is moved to the results window, as it can't be read afterwards.
    if (history && history->IsBound())
        history->InsertString(record->expression, 0);
    if (resultsWnd)
        resultsWnd->StartNewSearch(std::move(record));
}

// The bar turns to searching only if the results window took the request; otherwise More just
// stays off.
void CSearchParamsWnd::OnMore()
{
    DisableButton(*moreButton, *startButton);
    if (resultsWnd && resultsWnd->QueryMoreResults())
        ShowSearching();
}

void CSearchParamsWnd::OnCancel()
{
    if (resultsWnd)
        resultsWnd->CancelSearch();
    DisableButton(*cancelButton, *nameEdit);
    // Start comes back whatever the name field holds; OnStart itself turns away an empty
    // expression.
    startButton->setEnabled(true);
}

// The method is kept, but values in rows it has made read-only are cleared too.
void CSearchParamsWnd::OnReset()
{
    nameEdit->clear();
    if (!typeCombo->SelectItemByKey(QByteArray()))
        typeCombo->setCurrentIndex(0);
    for (int row = 0; row < ROW_COUNT; ++row)
        paramsList->item(row, 1)->setText(QString());
    UpdateStartButton();
}

void CSearchParamsWnd::SaveHistory()
{
    if (history)
        history->WriteToFile(HistoryPath());
}

void CSearchParamsWnd::ClearHistory()
{
    if (!history)
        return;
    // Sent through the edit as if typed and handled before sendEvent returns, so before the
    // strings are removed.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(nameEdit, &escape);
    history->RemoveAllStrings();
}

void CSearchParamsWnd::keyPressEvent(QKeyEvent* event)
{
    // The bar never closes on Escape.
    if (event->key() == Qt::Key_Escape)
    {
        // An ignored key event is offered to the parent widget next.
        event->ignore();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CSearchParamsWnd::changeEvent(QEvent* event)
{
    // The icons were loaded from the skin when the combos were filled, so a new palette or style
    // needs a refill; the selections survive it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
    {
        FillMethodCombo();
        FillTypeCombo();
    }
    QWidget::changeEvent(event);
}

QSize CSearchParamsWnd::sizeHint() const
{
    return QSize(TEMPLATE_WIDTH, TEMPLATE_HEIGHT);
}

QSize CSearchParamsWnd::minimumSizeHint() const
{
    return QSize(DOCKED_SIDE_WIDTH, TEMPLATE_HEIGHT);
}

void CSearchParamsWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls();
}

// Places the controls by hand, in one column when the bar is narrower than NARROW_WIDTH and in
// three blocks side by side otherwise. Row heights follow the size hints but have a minimum, so a
// larger font makes the rows taller.
void CSearchParamsWnd::LayoutControls()
{
    const QRect inner = rect().adjusted(4, 4, -4, -4);
    const int line = std::max(22, nameEdit->sizeHint().height());
    const int label = nameLabel->sizeHint().height();
    const int button = std::max(24, startButton->sizeHint().height());
    narrow = width() < NARROW_WIDTH;
    if (narrow)
    {
        int y = inner.top();
        const int w = inner.width();
        const int historyWidth = historyButton->isVisible() || !history ? 20 : 0;
        nameLabel->setGeometry(inner.left(), y, w, label);
        y += label + 2;
        nameEdit->setGeometry(inner.left(), y, w - (history ? historyWidth + 4 : 0), line);
        historyButton->setGeometry(inner.left() + w - historyWidth, y, historyWidth, line);
        y += line + 2;
        typeLabel->setGeometry(inner.left(), y, w, label);
        y += label + 2;
        // With an inner width of 200, Reset gets min(70, 66) = 66 and the combo 200 - 66 - 8 =
        // 126, which leaves a gap of 8.
        const int resetWidth = std::min(70, w / 3);
        typeCombo->setGeometry(inner.left(), y, w - resetWidth - 8, line);
        // QRect::right() is left + width - 1, hence the + 1 for the true edge.
        resetButton->setGeometry(inner.right() + 1 - resetWidth, y, resetWidth, line);
        y += line + 8;
        methodLabel->setGeometry(inner.left(), y, w, label);
        y += label + 2;
        methodCombo->setGeometry(inner.left(), y, w, line);
        y += line + 8;
        const int half = (w - 4) / 2;
        startButton->setGeometry(inner.left(), y, half, button);
        moreButton->setGeometry(inner.left() + half + 4, y, half, button);
        y += button + 4;
        cancelButton->setGeometry(inner.left(), y, half, button);
        y += button + 4;
        // Takes the height that is left; the limit at 0 keeps a short bar from asking for a
        // negative one.
        paramsList->setGeometry(inner.left(), y, w, std::max(0, height() - 2 - y));
        paramsList->horizontalHeader()->show();
        return;
    }
    // The row of the template: expression and type on the left, method and the buttons beside them, the
    // parameter rows stretching to the right edge.
    const int x = inner.left();
    const int y = inner.top();
    const int secondLine = y + label + 2 + line + 8;
    nameLabel->setGeometry(x, y, 220, label);
    nameEdit->setGeometry(x, y + label + 2, 220, line);
    // Ends at 224 + 20 = 244, in line with Reset below it at 158 + 86.
    historyButton->setGeometry(x + 224, y + label + 2, 20, line);
    typeLabel->setGeometry(x, secondLine, 150, label);
    typeCombo->setGeometry(x, secondLine + label + 2, 150, line);
    resetButton->setGeometry(x + 158, secondLine + label + 2, 86, line);
    const int x2 = x + 256;
    methodLabel->setGeometry(x2, y, 236, label);
    methodCombo->setGeometry(x2, y + label + 2, 236, line);
    // Puts the bottom edge of the buttons level with that of the type combo, whatever their
    // heights. Three of 76 with gaps of 4 fill the 236 of the method combo.
    const int buttons = secondLine + label + 2 + line - button;
    startButton->setGeometry(x2, buttons, 76, button);
    moreButton->setGeometry(x2 + 80, buttons, 76, button);
    cancelButton->setGeometry(x2 + 160, buttons, 76, button);
    const int x3 = x2 + 244;
    paramsList->setGeometry(x3, y, std::max(0, inner.right() + 1 - x3), std::max(0, inner.height()));
    paramsList->horizontalHeader()->hide();
}

bool CSearchParamsWnd::eventFilter(QObject* watched, QEvent* event)
{
    // The columns fill the list's inside, which also narrows when its vertical scroll bar comes, after the list
    // took its place.
    if (watched == paramsList->viewport() && event->type() == QEvent::Resize)
        FitNameColumn();
    // The resize is only watched, not consumed, so the list still handles it.
    return QWidget::eventFilter(watched, event);
}

void CSearchParamsWnd::FitNameColumn()
{
    // The names get their width unless that leaves the values less than their own; a small list still gives the
    // names their default and elides the longer ones. The values take the rest: set, since the stretched last
    // column never shrinks below the width it was last given.
    const int viewport = paramsList->viewport()->width();
    // Sets the column to the width of its contents, which the next statement reads back and
    // limits.
    paramsList->resizeColumnToContents(0);
    paramsList->setColumnWidth(
        0, std::min(paramsList->columnWidth(0), std::max(NAME_COLUMN_WIDTH, viewport - VALUE_COLUMN_WIDTH)));
    // The two columns add up to the viewport's width, unless the names alone are wider; the values
    // then get 0.
    paramsList->setColumnWidth(1, std::max(0, viewport - paramsList->columnWidth(0)));
}
