/*
 * Shows the display settings as check boxes, a depth slider with a preview and a delay field, and
 * writes them back to the preferences. OnInitDialog creates the widgets, connects them and only
 * then calls LoadSettings and Localize; `depth` doubles as the sign that this has happened.
 * OnApply stores the widgets' state and runs LoadSettings again, so the page ends up showing what
 * the preferences hold. The font choice and the history reset bypass that path: they act on the
 * other windows directly and do not wait for OnApply.
 */
#include "gui/prefs/pages/PPgDisplay.h"

#include "app/OvrixApp.h"
#include "app/OvrixDlg.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/3DPreviewControl.h"
#include "gui/controls/CustomAutoComplete.h"
#include "gui/prefs/pages/MainChildWindow.h"
#include "gui/search/SearchDlg.h"
#include "gui/search/SearchParamsWnd.h"
#include "gui/server/ServerWnd.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QPushButton>
#include <QScopedValueRollback>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
// The highest slider position; with 0 included the slider has six.
constexpr int MAX_DEPTH = 5;

void SetBool(EPref id, bool value)
{
    CPreferenceStore::SetValue(id, value ? 1 : 0);
}

// The number at the start of the first 20 characters; none gives 0.
int64_t LeadingNumber(const QString& text)
{
    const QString head = text.left(20).trimmed();
    int digits = 0;
    while (digits < head.size() && head[digits].isDigit())
        ++digits;
    // toLongLong gives 0 when the number does not fit 64 bits, so twenty nines end up as 0, not as
    // a large value. "25 s" gives 25, and "-5" gives 0 because the minus sign stops the scan
    // before the first digit.
    return digits == 0 ? 0 : head.left(digits).toLongLong();
}
} // namespace

CPPgDisplay::CPPgDisplay(QWidget* parent) : CPropertyPage(IDD, 98, parent) {}

bool CPPgDisplay::OnInitDialog()
{
    const auto check = [this] { return new QCheckBox(this); };
    progressGroup = new QGroupBox(this);
    saveGroup = new QGroupBox(this);
    completionGroup = new QGroupBox(this);
    depth = new QSlider(Qt::Horizontal, this);
    depth->setRange(0, MAX_DEPTH);
    depth->setTickInterval(1);
    depth->setTickPosition(QSlider::TicksBelow);
    depth->setPageStep(1);
    preview = new C3DPreviewControl(this);
    preview->setMinimumSize(120, 18);
    flatLabel = new QLabel(this);
    roundLabel = new QLabel(this);
    toolTipLabel = new QLabel(this);
    toolTipDelay = new QLineEdit(this);
    // The pattern also matches an empty text, so the field can be cleared; OnApply then stores 0.
    toolTipDelay->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), toolTipDelay));
    toolTipDelay->setMaximumWidth(60);
    minToTray = check();
    transferDoubleClick = check();
    showPercentage = check();
    ratesOnTitle = check();
    infoOnCatTabs = check();
    autoClearCompleted = check();
    transferToolbar = check();
    storeSearches = check();
    disableKnownClients = check();
    disableQueue = check();
    noQueueUpdates = check();
    keepStatGraphs = check();
    autoCompletion = check();
    fontGroup = new QGroupBox(this);
    selectFont = new QPushButton(this);
    resetAutoCompletion = new QPushButton(this);

    auto* progress = new QGridLayout(progressGroup);
    progress->addWidget(flatLabel, 0, 0);
    progress->addWidget(depth, 0, 1);
    progress->addWidget(roundLabel, 0, 2);
    progress->addWidget(preview, 1, 1);
    auto* save = new QVBoxLayout(saveGroup);
    for (QCheckBox* box : {disableKnownClients, disableQueue, noQueueUpdates, keepStatGraphs})
        save->addWidget(box);
    auto* completion = new QHBoxLayout(completionGroup);
    completion->addWidget(autoCompletion);
    completion->addStretch(1);
    completion->addWidget(resetAutoCompletion);
    auto* fonts = new QHBoxLayout(fontGroup);
    fonts->addWidget(selectFont);
    fonts->addStretch(1);
    auto* delay = new QHBoxLayout;
    delay->addWidget(toolTipLabel);
    delay->addWidget(toolTipDelay);
    delay->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(progressGroup);
    layout->addLayout(delay);
    for (QCheckBox* box : {minToTray, transferDoubleClick, showPercentage, ratesOnTitle, infoOnCatTabs,
                           autoClearCompleted, transferToolbar, storeSearches})
        layout->addWidget(box);
    layout->addWidget(saveGroup);
    layout->addWidget(fontGroup);
    layout->addWidget(completionGroup);
    layout->addStretch(1);

    // The depth slider is not in this list because its own handler below marks the page as
    // modified and also has to move the preview.
    ConnectValueChanged({toolTipDelay, infoOnCatTabs, ratesOnTitle, showPercentage, minToTray, autoClearCompleted,
                         transferToolbar, storeSearches, disableKnownClients, transferDoubleClick, disableQueue,
                         noQueueUpdates, keepStatGraphs, autoCompletion});
    connect(depth, &QSlider::valueChanged, this,
            [this](int position)
            {
                SetModified(true);
                preview->SetDepth(position);
            });
    // Neither button marks the page as modified, since nothing they do is left for OnApply to
    // store.
    connect(selectFont, &QPushButton::clicked, this, &CPPgDisplay::OnSelectFont);
    connect(resetAutoCompletion, &QPushButton::clicked, this, &CPPgDisplay::OnResetAutoComplete);
    LoadSettings();
    Localize();
    return true;
}

void CPPgDisplay::LoadSettings()
{
    if (!depth)
        return;
    {
        // Without the blocker, setValue would emit valueChanged and the handler from OnInitDialog
        // would mark the page as modified merely because it was filled.
        const QSignalBlocker quiet(depth);
        depth->setValue(int(thePrefs.GetInt(EPref::Depth3D)));
    }
    // The blocked signal did not reach the preview, so it is set by hand. Reading the slider back
    // gives the value after clamping to its range: a stored 9 shows as 5 in both.
    preview->SetDepth(depth->value());
    toolTipDelay->setText(QString::number(uint32_t(thePrefs.GetInt(EPref::ToolTipDelay))));
    minToTray->setChecked(thePrefs.GetBool(EPref::MinToTray));
    transferDoubleClick->setChecked(thePrefs.GetBool(EPref::TransferDoubleClick));
    showPercentage->setChecked(thePrefs.GetBool(EPref::ShowDwlPercentage));
    ratesOnTitle->setChecked(thePrefs.GetBool(EPref::ShowRatesOnTitle));
    infoOnCatTabs->setChecked(thePrefs.GetBool(EPref::ShowInfoOnCatTabs));
    autoClearCompleted->setChecked(thePrefs.GetBool(EPref::AutoClearCompleted));
    transferToolbar->setChecked(thePrefs.GetBool(EPref::WinaTransToolbar));
    storeSearches->setChecked(thePrefs.GetBool(EPref::StoreSearches));
    disableKnownClients->setChecked(thePrefs.GetBool(EPref::DisableKnownClientList));
    disableQueue->setChecked(thePrefs.GetBool(EPref::DisableQueueList));
    // The box says the opposite of the setting: it is ticked when queue updates are off. OnApply
    // inverts it again, and the two places have to stay in step.
    noQueueUpdates->setChecked(!thePrefs.GetBool(EPref::UpdateQueueListPref));
    keepStatGraphs->setChecked(thePrefs.GetBool(EPref::DontRecreateStatGraphsOnResize));
    autoCompletion->setChecked(thePrefs.GetBool(EPref::UseAutocompletion));
}

// Sets the texts apart from building the widgets, so they can be loaded again without rebuilding
// the page. A new widget with a text needs its line here, as OnInitDialog creates the widgets
// blank.
void CPPgDisplay::Localize()
{
    if (!depth)
        return;
    setWindowTitle(LoadResourceString(806));
    minToTray->setText(LoadResourceString(413));
    transferDoubleClick->setText(LoadResourceString(417));
    toolTipLabel->setText(LoadResourceString(418));
    progressGroup->setTitle(LoadResourceString(732));
    flatLabel->setText(LoadResourceString(746));
    roundLabel->setText(LoadResourceString(747));
    noQueueUpdates->setText(LoadResourceString(736));
    ratesOnTitle->setText(LoadResourceString(793));
    disableKnownClients->setText(LoadResourceString(831));
    disableQueue->setText(LoadResourceString(832));
    saveGroup->setTitle(LoadResourceString(841));
    infoOnCatTabs->setText(LoadResourceString(923));
    keepStatGraphs->setText(LoadResourceString(939));
    showPercentage->setText(LoadResourceString(1085));
    autoClearCompleted->setText(LoadResourceString(1165));
    storeSearches->setText(LoadResourceString(1555));
    completionGroup->setTitle(LoadResourceString(1231));
    autoCompletion->setText(LoadResourceString(848));
    transferToolbar->setText(LoadResourceString(1416));
    fontGroup->setTitle(LoadResourceString(1074));
    selectFont->setText(LoadResourceString(1075) + QStringLiteral("..."));
    resetAutoCompletion->setText(LoadResourceString(426));
}

// Serves both the Apply button and the accepted dialog in OnSelectFont, which must set
// fontTargetIsLog first. If the main dialog is not of the expected type, the font is dropped
// without a message.
void CPPgDisplay::ChangeFont(const QFont& font) const
{
    auto* dialog = dynamic_cast<CovrixDlg*>(theApp.ovrixdlg);
    if (!dialog)
        return;
    if (fontTargetIsLog)
        dialog->ChangeLogFont(font);
    else
        dialog->ChangeMessageFont(font);
}

void CPPgDisplay::OnSelectFont()
{
    if (fontDialog)
        return;
    // The Ctrl key is read once, at the click. Apply and OK come later, when the key may have been
    // released, so they rely on this stored choice.
    fontTargetIsLog = QApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
    QFontDialog dialog(fontTargetIsLog ? theOvrixApp.GetLogFont() : theOvrixApp.GetMessageFont(), this);
    // The desktop's own dialog has no Apply button.
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    // The search for the button box relies on the option set above, as only Qt's own dialog is
    // built from such widgets. If no box is found, the dialog still works with OK and Cancel. The
    // connection has the dialog as its context, so it ends with the dialog that the lambda refers
    // to.
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
        connect(buttons->addButton(QDialogButtonBox::Apply), &QPushButton::clicked, &dialog,
                [this, &dialog] { ChangeFont(dialog.currentFont()); });
    // Sets fontDialog for as long as exec runs and puts back null on leaving. It is declared after
    // the dialog and therefore destroyed before it, so the member never points to a dead dialog.
    const QScopedValueRollback open(fontDialog, &dialog);
    // selectedFont is the font confirmed on acceptance. The Apply handler has to use currentFont,
    // because nothing has been accepted at that point.
    if (dialog.exec() == QDialog::Accepted)
        ChangeFont(dialog.selectedFont());
}

void CPPgDisplay::OnResetAutoComplete()
{
    // The two windows are handled independently: if one of them or its history does not exist, the
    // other is still cleared.
    if (auto* search = FindMainChildWindow<CSearchDlg>(CMainDialogWindow::SEARCH_WND))
        if (CCustomAutoComplete* history = search->GetParamsWnd().GetHistory())
            history->RemoveAllStrings();
    if (auto* servers = FindMainChildWindow<CServerWnd>(CMainDialogWindow::SERVER_WND))
        if (CCustomAutoComplete* history = servers->GetHistory())
            history->RemoveAllStrings();
}

bool CPPgDisplay::OnApply()
{
    // If the page was never built there are no widgets to read, so only the base class does its
    // part.
    if (!depth)
        return CPropertyPage::OnApply();
    SetBool(EPref::MinToTray, minToTray->isChecked());
    SetBool(EPref::TransferDoubleClick, transferDoubleClick->isChecked());
    CPreferenceStore::SetValue(EPref::Depth3D, depth->value());
    SetBool(EPref::DontRecreateStatGraphsOnResize, keepStatGraphs->isChecked());
    SetBool(EPref::ShowDwlPercentage, showPercentage->isChecked());
    SetBool(EPref::AutoClearCompleted, autoClearCompleted->isChecked());
    SetBool(EPref::UseAutocompletion, autoCompletion->isChecked());
    SetBool(EPref::StoreSearches, storeSearches->isChecked());
    SetBool(EPref::UpdateQueueListPref, !noQueueUpdates->isChecked());
    SetBool(EPref::ShowRatesOnTitle, ratesOnTitle->isChecked());
    SetBool(EPref::ShowInfoOnCatTabs, infoOnCatTabs->isChecked());
    SetBool(EPref::DisableKnownClientList, disableKnownClients->isChecked());
    SetBool(EPref::DisableQueueList, disableQueue->isChecked());
    // Cuts the delay to MAX_TOOLTIP_DELAY: a typed 100 is stored as 32, and 7 stays 7. The
    // explicit int64_t lets std::min take the 64-bit number and the int limit together.
    CPreferenceStore::SetValue(EPref::ToolTipDelay,
                               qlonglong(std::min<int64_t>(LeadingNumber(toolTipDelay->text()), MAX_TOOLTIP_DELAY)));
    SetBool(EPref::WinaTransToolbar, transferToolbar->isChecked());
    // Refreshes the fields after values were adjusted on the way in, such as a delay above the
    // limit or with leading zeros.
    LoadSettings();
    return CPropertyPage::OnApply();
}
