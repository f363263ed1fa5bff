#pragma once

#include "core/settings/PreferenceStore.h"
#include "gui/prefs/PropertyPage.h"

#include <array>

class CColorButton;
class CStatisticsDlg;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSlider;

// The statistics page: refresh intervals of the graphs and the tree, the span of the average graph, the graph
// colours, filled drawing, and the scale and ratio of the connections graph. Apply tells the statistics window to
// rebuild what changed.
class CPPgStats final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 623;
    static constexpr uint32_t HELP_ID = 109;
    static constexpr int COLOUR_COUNT = CPreferenceStore::STATS_COLOUR_COUNT;

    explicit CPPgStats(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void LoadSettings() override;
    void Localize() override;
    bool OnApply() override;

    // The ratio entries "1:1" ... "1:5", "1:10", "1:20" and the ratios they stand for.
    static int RatioOfIndex(int index);
    static int IndexOfRatio(int ratio);

    QSlider* GetGraphSlider() const { return graphSlider; }
    QSlider* GetTreeSlider() const { return treeSlider; }
    QSlider* GetAverageSlider() const { return averageSlider; }
    QLabel* GetGraphLabel() const { return graphLabel; }
    QLabel* GetAverageLabel() const { return averageLabel; }
    QComboBox* GetColourList() const { return colourList; }
    CColorButton* GetColourButton() const { return colourButton; }
    QCheckBox* GetFillCheck() const { return fillGraphs; }
    QLineEdit* GetScaleEdit() const { return scaleEdit; }
    QComboBox* GetRatioList() const { return ratioList; }

    // The statistics window Apply tells about changes; the main window's unless one is given.
    void SetStatisticsWindow(CStatisticsDlg* window) { statisticsWindow = window; }

    // The colour button picked a colour for the selected entry.
    void OnColorChosen(uint32_t colour);

private:
    void OnColorSelChange();
    void OnSliderMoved(QSlider* slider);
    void UpdateLabels();

    CStatisticsDlg* statisticsWindow = nullptr;
    std::array<uint32_t, COLOUR_COUNT> colours{};
    int graphInterval = 0;
    int treeInterval = 0;
    int averageMinutes = 0;
    QGroupBox* graphsGroup = nullptr;
    QGroupBox* treeGroup = nullptr;
    QLabel* graphLabel = nullptr;
    QSlider* graphSlider = nullptr;
    QLabel* averageLabel = nullptr;
    QSlider* averageSlider = nullptr;
    QLabel* coloursLabel = nullptr;
    QComboBox* colourList = nullptr;
    CColorButton* colourButton = nullptr;
    QCheckBox* fillGraphs = nullptr;
    QLabel* scaleLabel = nullptr;
    QLineEdit* scaleEdit = nullptr;
    QLabel* ratioLabel = nullptr;
    QComboBox* ratioList = nullptr;
    QLabel* treeLabel = nullptr;
    QSlider* treeSlider = nullptr;
};
