/*
 * Builds the statistics preferences page and keeps its unsaved state in members: two intervals,
 * the averaging time and a copy of the graph colours. Slider and colour handlers change these
 * members and mark the page modified. OnApply writes them with the remaining fields to the
 * preference store, updates the statistics window if there is one, and calls LoadSettings to show
 * the stored values. LoadSettings replaces the members from the store, which drops unsaved edits.
 */
#include "gui/prefs/pages/PPgStats.h"

#include "app/OvrixDlg.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "gui/controls/ColorButton.h"
#include "gui/controls/ControlSkin.h"
#include "gui/prefs/pages/MainChildWindow.h"
#include "gui/prefs/pages/TypedNumber.h"
#include "gui/statistics/StatisticsDlg.h"
#include "gui/statistics/StatisticsTreeCtrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
// Pairs a label with its place in the colour array. The list order differs from the slot order,
// for example the third entry uses slot 4, so the slot travels as item data and the list index
// must not be used in its place.
struct SColourEntry
{
    uint32_t label;
    int slot;
};

constexpr SColourEntry COLOUR_ENTRIES[CPPgStats::COLOUR_COUNT] = {
    {629, 0}, {630, 1},  {633, 4},  {632, 3},  {631, 2},  {636, 7},  {635, 6}, {634, 5},
    {1287, 14}, {1286, 13}, {637, 8}, {639, 10}, {1285, 9}, {638, 12}, {755, 11},
};
// The order must match RatioOfIndex and IndexOfRatio, which translate between list positions and
// ratios by number alone.
const char* const RATIOS[] = {"1:1", "1:2", "1:3", "1:4", "1:5", "1:10", "1:20"};
constexpr int SCALE_DIGITS_READ = 19;

QSlider* MakeSlider(QWidget* parent, int maximum)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, maximum);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(10);
    slider->setPageStep(10);
    return slider;
}

// Zero has a text of its own; other values are put into a resource string that serves as the
// printf format, so a translation must keep its placeholder.
QString IntervalText(int seconds)
{
    return seconds == 0 ? LoadResourceString(313)
                        : FormatPrintf(LoadResourceString(315).toUtf8().constData(), unsigned(seconds));
}
} // namespace

CPPgStats::CPPgStats(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent) {}

// Positions 0 to 4 mean 1 to 5, position 5 means 10 and position 6 means 20.
int CPPgStats::RatioOfIndex(int index)
{
    return index == 5 ? 10 : index == 6 ? 20 : index + 1;
}

// Reverses RatioOfIndex and maps unlisted ratios to a valid position: 7 gives position 4, shown as
// 1:5, and 0 gives position 0.
int CPPgStats::IndexOfRatio(int ratio)
{
    return ratio == 10 ? 5 : ratio == 20 ? 6 : std::clamp(ratio - 1, 0, 4);
}

bool CPPgStats::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    graphsGroup = new QGroupBox(this);
    auto* graphs = new QGridLayout(graphsGroup);
    graphLabel = new QLabel(graphsGroup);
    graphSlider = MakeSlider(graphsGroup, 200);
    averageLabel = new QLabel(graphsGroup);
    // Positions 0 to 99 stand for 1 to 100 minutes; loading subtracts one and OnSliderMoved adds
    // it back.
    averageSlider = MakeSlider(graphsGroup, 99);
    coloursLabel = new QLabel(graphsGroup);
    colourList = new QComboBox(graphsGroup);
    colourButton = new CColorButton(graphsGroup);
    fillGraphs = new QCheckBox(graphsGroup);
    scaleLabel = new QLabel(graphsGroup);
    scaleEdit = new QLineEdit(graphsGroup);
    scaleEdit->setValidator(new QIntValidator(0, 999999999, scaleEdit));
    scaleEdit->setMaximumWidth(80);
    ratioLabel = new QLabel(graphsGroup);
    ratioList = new QComboBox(graphsGroup);
    for (const char* ratio : RATIOS)
        ratioList->addItem(QString::fromLatin1(ratio));
    graphs->addWidget(graphLabel, 0, 0, 1, 3);
    graphs->addWidget(graphSlider, 1, 0, 1, 3);
    graphs->addWidget(averageLabel, 2, 0, 1, 3);
    graphs->addWidget(averageSlider, 3, 0, 1, 3);
    graphs->addWidget(coloursLabel, 4, 0);
    graphs->addWidget(colourList, 4, 1);
    graphs->addWidget(colourButton, 4, 2);
    graphs->addWidget(fillGraphs, 5, 0, 1, 3);
    graphs->addWidget(scaleLabel, 6, 0, 1, 2);
    graphs->addWidget(scaleEdit, 6, 2);
    graphs->addWidget(ratioLabel, 7, 0, 1, 2);
    graphs->addWidget(ratioList, 7, 2);
    graphs->setColumnStretch(1, 1);
    treeGroup = new QGroupBox(this);
    auto* tree = new QVBoxLayout(treeGroup);
    treeLabel = new QLabel(treeGroup);
    treeSlider = MakeSlider(treeGroup, 100);
    tree->addWidget(treeLabel);
    tree->addWidget(treeSlider);
    layout->addWidget(graphsGroup);
    layout->addWidget(treeGroup);
    layout->addStretch(1);

    for (QSlider* slider : {graphSlider, averageSlider, treeSlider})
        connect(slider, &QSlider::valueChanged, this, [this, slider] { OnSliderMoved(slider); });
    connect(colourList, &QComboBox::currentIndexChanged, this, &CPPgStats::OnColorSelChange);
    connect(colourButton, &CColorButton::ColorConfirmed, this,
            [this](const QColor& colour, bool) { OnColorChosen(ControlSkin::ToColorRef(colour)); });
    ConnectValueChanged({fillGraphs, ratioList, scaleEdit});
    return CPropertyPage::OnInitDialog();
}

void CPPgStats::LoadSettings()
{
    if (!HasWindow())
        return;
    graphInterval = int(thePrefs.GetInt(EPref::StatGraphsInterval));
    treeInterval = int(thePrefs.GetInt(EPref::StatsInterval));
    averageMinutes = int(thePrefs.GetInt(EPref::StatsAverageMinutes));
    // Without the blockers, a stored value outside a slider's range would come back changed: 300
    // would be cut to 200, and OnSliderMoved would copy that into graphInterval and mark the page
    // modified. The labels are therefore updated explicitly at the end.
    const QSignalBlocker graphBlock(graphSlider), treeBlock(treeSlider), averageBlock(averageSlider);
    graphSlider->setValue(graphInterval);
    treeSlider->setValue(treeInterval);
    averageSlider->setValue(averageMinutes - 1);
    fillGraphs->setChecked(thePrefs.GetBool(EPref::StatsFillGraphs));
    scaleEdit->setText(QString::number(static_cast<uint32_t>(thePrefs.GetInt(EPref::VariousStatisticsMaxValue))));
    ratioList->setCurrentIndex(IndexOfRatio(int(thePrefs.GetInt(EPref::StatsstatsConnectionsGraphRatio))));
    CPreferenceStore::GetAllStatsColors(COLOUR_COUNT, colours.data());
    // The list stays empty until Localize has filled it.
    if (colourList->count() > 0)
        OnColorSelChange();
    UpdateLabels();
}

void CPPgStats::Localize()
{
    if (!HasWindow())
        return;
    graphsGroup->setTitle(LoadResourceString(563));
    treeGroup->setTitle(LoadResourceString(564));
    scaleLabel->setText(LoadResourceString(999));
    ratioLabel->setText(LoadResourceString(1000));
    setWindowTitle(LoadResourceString(566));
    coloursLabel->setText(LoadResourceString(628));
    fillGraphs->setText(LoadResourceString(1517));
    {
        // Clearing and refilling changes the current index, which would call OnColorSelChange in
        // the middle of the rebuild.
        const QSignalBlocker block(colourList);
        colourList->clear();
        for (const SColourEntry& entry : COLOUR_ENTRIES)
            colourList->addItem(LoadResourceString(entry.label), entry.slot);
    }
    colourButton->SetCustomText(LoadResourceString(569));
    colourList->setCurrentIndex(0);
    // The first item added has already become current while signals were blocked, so
    // setCurrentIndex(0) emits nothing and the button colour must be set here.
    OnColorSelChange();
    UpdateLabels();
}

void CPPgStats::UpdateLabels()
{
    graphLabel->setText(IntervalText(graphInterval));
    treeLabel->setText(IntervalText(treeInterval));
    averageLabel->setText(FormatPrintf(LoadResourceString(562).toUtf8().constData(), unsigned(averageMinutes)));
}

void CPPgStats::OnSliderMoved(QSlider* slider)
{
    // Binds to the member belonging to the slider that moved, so the assignment below changes that
    // member directly.
    int& member = slider == graphSlider ? graphInterval : slider == treeSlider ? treeInterval : averageMinutes;
    const int value = slider == averageSlider ? slider->value() + 1 : slider->value();
    if (value != member)
    {
        member = value;
        SetModified(true);
    }
    UpdateLabels();
}

void CPPgStats::OnColorSelChange()
{
    const int slot = colourList->currentData().toInt();
    // With no selection the item data converts to 0, a valid slot, so the index has to be tested
    // too.
    if (slot < 0 || slot >= COLOUR_COUNT || colourList->currentIndex() < 0)
        return;
    colourButton->SetColor(ControlSkin::FromColorRef(colours[size_t(slot)]));
}

void CPPgStats::OnColorChosen(uint32_t colour)
{
    const int slot = colourList->currentData().toInt();
    if (slot < 0 || slot >= COLOUR_COUNT || colourList->currentIndex() < 0)
        return;
    colourButton->SetColor(ControlSkin::FromColorRef(colour));
    // Confirming the colour already in use doesn't mark the page as modified.
    if (colours[size_t(slot)] == colour)
        return;
    colours[size_t(slot)] = colour;
    SetModified(true);
}

bool CPPgStats::OnApply()
{
    if (!IsModified())
        return CPropertyPage::OnApply();
    bool changed = false;
    // The main dialog refreshes its transfer rates only when the colours were reported as changed,
    // and that also counts as a change for the statistics window below.
    if (CPreferenceStore::SetAllStatsColors(COLOUR_COUNT, colours.data()))
    {
        if (auto* dialog = dynamic_cast<CovrixDlg*>(theApp.ovrixdlg))
            dialog->RefreshTransferRates(true);
        changed = true;
    }
    // Writes only values that differ and records in changed that at least one did.
    const auto storeIfDifferent = [&changed](EPref id, int64_t value) {
        if (thePrefs.GetInt(id) == value)
            return;
        thePrefs.SetValue(id, QVariant::fromValue<qlonglong>(value));
        changed = true;
    };
    storeIfDifferent(EPref::StatGraphsInterval, graphInterval);
    storeIfDifferent(EPref::StatsInterval, treeInterval);
    storeIfDifferent(EPref::StatsAverageMinutes, averageMinutes);

    // A negative number reads as a very large unsigned one: too large, like any above the bound.
    const auto typed = static_cast<uint32_t>(ReadTypedNumber(scaleEdit->text().left(SCALE_DIGITS_READ)));
    // The scale may exceed the connection limit by 5 at most: with a limit of 500, a typed 800 is
    // stored as 505.
    const auto bound = static_cast<uint32_t>(thePrefs.GetInt(EPref::MaxConnections) + 5);
    storeIfDifferent(EPref::VariousStatisticsMaxValue, typed > bound ? bound : typed);
    storeIfDifferent(EPref::StatsstatsConnectionsGraphRatio, RatioOfIndex(ratioList->currentIndex()));
    storeIfDifferent(EPref::StatsFillGraphs, fillGraphs->isChecked() ? 1 : 0);

    // A window set in statisticsWindow takes precedence over looking one up in the main window.
    CStatisticsDlg* statistics =
        statisticsWindow ? statisticsWindow : FindMainChildWindow<CStatisticsDlg>(CMainDialogWindow::STATISTICS_WND);
    if (statistics)
    {
        // Range, captions and time labels are redone only after a real change. Legends and the
        // tree's enabled state are updated on any apply that gets this far, and an interval of 0
        // disables the tree.
        if (changed)
        {
            statistics->SetConnectionsGraphRange();
            statistics->RefreshCaptions();
            statistics->UpdateGraphTimeLabels();
        }
        statistics->UpdateGraphLegends();
        statistics->GetTreeCtrl().setEnabled(thePrefs.GetInt(EPref::StatsInterval) != 0);
    }
    // Brings the limited scale value back into its field.
    LoadSettings();
    return CPropertyPage::OnApply();
}
