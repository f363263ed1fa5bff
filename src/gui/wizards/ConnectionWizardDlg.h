#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>

class QButtonGroup;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

// What a line type leads to: the two capacities and the limits that follow from them.
struct SLineSettings
{
    // The row of the line table the user chose; 0 is "Unknown".
    int lineType = 0;
    // Only read for another row than "Unknown"; kbit/s when `kiloBits`, else kilobytes of 1000 bytes a second.
    uint32_t download = 0;
    uint32_t upload = 0;
    bool kiloBits = true;
    bool win98 = false;
    // 0 "1-5", 1 "6-15", 2 "16+".
    int concurrentDownloads = 0;
};

// The small modal dialog that turns the user's line type into line capacities and derived limits: download and
// upload capacity, download limit, maximum connections and maximum sources per file.
class CConnectionWizardDlg final : public QDialog
{
public:
    explicit CConnectionWizardDlg(QWidget* parent = nullptr);

    // The preferences sheet sets this while its connection page has a window, so that the page shows what the
    // wizard stored.
    static inline std::function<void()> refreshConnectionPage;

    // Writes the settings the choice gives into the settings store and rescales the rate graphs.
    static void ApplyLineSettings(const SLineSettings& choice);

    // The chosen line fills the two edits; "Custom" alone lets the user type into them.
    void OnLineTypeClick();
    // Stores what the dialog shows and closes it with OK.
    void OnApply();

    QTreeWidget* GetLineList() const { return lineList; }
    QLineEdit* GetDownloadEdit() const { return downloadEdit; }
    QLineEdit* GetUploadEdit() const { return uploadEdit; }
    QRadioButton* GetOperatingSystemButton(int index) const;
    QRadioButton* GetDownloadsButton(int index) const;
    QRadioButton* GetUnitButton(bool kiloBytes) const;

private:
    void OnInitDialog();
    void Localize();
    void EnableCustomControls();
    int GetSelectionMark() const;

    QButtonGroup* operatingSystem = nullptr;
    QButtonGroup* concurrentDownloads = nullptr;
    QButtonGroup* unit = nullptr;
    QTreeWidget* lineList = nullptr;
    QLineEdit* downloadEdit = nullptr;
    QLineEdit* uploadEdit = nullptr;
    class QGroupBox* operatingSystemGroup = nullptr;
    class QGroupBox* downloadsGroup = nullptr;
    class QGroupBox* lineGroup = nullptr;
    class QLabel* downloadLabel = nullptr;
    class QLabel* uploadLabel = nullptr;
    class QPushButton* applyButton = nullptr;
    class QPushButton* cancelButton = nullptr;
};
