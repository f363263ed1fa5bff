#pragma once

#include <QDialog>
#include <QIcon>

#include <array>

class QLabel;
class QLineEdit;
class QSlider;

// One entry of the systray menu window: icon and text, highlighted under the mouse, its command on a click.
class CTrayMenuBtn final : public QWidget
{
    Q_OBJECT

public:
    CTrayMenuBtn(int command, const QString& text, const QIcon& icon, const QFont& font, QWidget* parent);

    int GetCommand() const { return command; }
    // The title entry is never highlighted.
    void SetNeverHighlight(bool on) { neverHighlight = on; }
    bool IsHovered() const { return hover; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void Clicked(int command);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int command;
    QString text;
    QIcon icon;
    bool hover = false;
    bool neverHighlight = false;
};

// The small window a right click on the tray icon opens at the cursor: two sliders with edits that set the upload
// and download limits at once, and the entries full speed, throttled speed, restore, connect, disconnect, options
// and exit. It behaves as a menu: a click outside or a picked entry closes it, and its result is the command of
// the picked entry (0 when none was).
class CVrixSystrayDlg final : public QDialog
{
public:
    // The entries' commands, which the main dialog acts on.
    enum ECommand : int
    {
        IDC_TOMAX = 1003,
        IDC_RESTORE = 1004,
        IDC_TOMIN = 1005,
        IDC_CONNECT = 1006,
        IDC_DISCONNECT = 1007,
        IDC_PREFERENCES = 2807,
        IDC_EXIT = 2311,
        IDC_TITLE = 1002,
    };

    // Limits of 0xFFFF (unlimited) count as 0; each value is the smaller of its limit and its capacity (KB/s).
    CVrixSystrayDlg(QWidget* parent, const QPoint& clickPosition, int uploadCapacity, int downloadCapacity,
                    int uploadLimit, int downloadLimit);

    int DoModal();
    int GetLastCommand() const { return lastCommand; }

    // Where the window goes: right and up from the click, turned to the left and down where the screen ends.
    static QPoint ComputePosition(const QPoint& click, const QSize& size, const QRect& desktop);

    QSlider* GetUploadSlider() const { return uploadSlider; }
    QSlider* GetDownloadSlider() const { return downloadSlider; }
    QLineEdit* GetUploadEdit() const { return uploadEdit; }
    QLineEdit* GetDownloadEdit() const { return downloadEdit; }
    CTrayMenuBtn* GetEntry(int command) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildWindow();
    QWidget* BuildSpeedRow(const QString& iconName, const QString& label, QSlider*& slider, QLineEdit*& edit,
                           int capacity, int value);
    void OnEntry(int command);
    void OnSliderMoved(bool upload, int value);
    void OnEditChanged(bool upload);
    void ShowValues();
    static void SetLimit(bool upload, int value);

    QPoint clickPosition;
    int uploadCapacity;
    int downloadCapacity;
    int uploadValue;
    int downloadValue;
    QSlider* uploadSlider = nullptr;
    QSlider* downloadSlider = nullptr;
    QLineEdit* uploadEdit = nullptr;
    QLineEdit* downloadEdit = nullptr;
    std::array<CTrayMenuBtn*, 8> entries{};
    int lastCommand = 0;
    bool showingValues = false;
};
