#pragma once

#include <QStringList>
#include <QWidget>

#include <array>

class CEditDelayed;
class CProgressCtrlX;
class CSharedDirsTreeCtrl;
class CSharedFilesCtrl;
class CSplitterControl;
class QGroupBox;
class QLabel;
class QPushButton;

// The shared-files page of the main window: the folder tree with the filter box above it on the left, the file
// list on the right, a splitter between them, the caption with the file count, the reload button, and below the
// list the upload statistics of the selected files for this session and in total.
class CSharedFilesWnd final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int SPLITTER_MIN = 100;
    static constexpr int SPLITTER_MAX = 350;

    explicit CSharedFilesWnd(QWidget* parent = nullptr);
    ~CSharedFilesWnd() override;

    // Binds the list to the shared-file index, which fills it.
    void OnInitDialog();
    void Reload(bool forceTreeReload);
    void UpdateStatistics();
    void Localize();
    void SetAllIcons();
    // What the filter box reports: the column and its text.
    void OnFilterChanged(int column, const QString& text);

    CSharedFilesCtrl& GetList() const { return *list; }
    CSharedDirsTreeCtrl& GetTree() const { return *tree; }
    CEditDelayed& GetFilterEdit() const { return *filter; }
    CSplitterControl& GetSplitter() const { return *splitter; }
    QLabel& GetCaption() const { return *caption; }
    QGroupBox& GetStatisticsFrame() const { return *statistics; }
    // Session transferred, requests, accepted; then total transferred, requests, accepted.
    QLabel& GetValueLabel(size_t index) const { return *values[index]; }
    CProgressCtrlX& GetBar(size_t index) const { return *bars[index]; }
    int GetSplitterPosition() const { return splitterPosition; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LayoutControls();
    void OnSplitterMoved(int delta);

    CSharedFilesCtrl* list = nullptr;
    CSharedDirsTreeCtrl* tree = nullptr;
    CEditDelayed* filter = nullptr;
    CSplitterControl* splitter = nullptr;
    QLabel* icon = nullptr;
    QLabel* caption = nullptr;
    QPushButton* reloadButton = nullptr;
    QGroupBox* statistics = nullptr;
    std::array<QLabel*, 6> values{};
    std::array<CProgressCtrlX*, 3> bars{};
    std::array<QLabel*, 8> labels{};
    int splitterPosition = 179;
    int filterColumn = 0;
    QStringList filterWords;
};
