#pragma once

#include "gui/controls/ToolBarCtrlX.h"

#include <QIcon>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class CTitleMenu;
class QActionGroup;

// The main window's toolbar: connect and the window switches, with labels in one of three modes, images from a
// toolbar bitmap or the skin's icons, a button order of the user's own and a context menu for bitmaps, skin
// profiles, label mode and icon size. The main window handles the buttons' commands (actionTriggered, the command
// id in the action's data); the toolbar handles its own menu and customisation.
class CVrixToolbarCtrl final : public CToolBarCtrlX
{
public:
    static constexpr int BUTTON_COUNT = 12;
    static constexpr int IMAGE_COUNT = 14;
    static constexpr int FIRST_COMMAND = 16129; // 0x3F01, connect; the window switches follow
    static constexpr int CONNECT_COMMAND = FIRST_COMMAND;
    static constexpr int SEPARATOR_CODE = 99;
    static constexpr const char* DEFAULT_ORDER = "0099010203040506070899091011";
    enum ELabelMode : int
    {
        NO_LABELS = 0,
        LABELS_BELOW = 1,
        LABELS_RIGHT = 2,
    };
    // The menu's commands.
    enum ECommand : int
    {
        MP_SELECT_TOOLBAR_BITMAP_DIR = 10234,
        MP_SELECT_TOOLBAR_BITMAP = 10235,
        MP_NO_TEXT_LABELS = 10236,
        MP_TEXT_LABELS = 10237,
        MP_TEXT_LABELS_ON_RIGHT = 10238,
        MP_CUSTOMIZE = 10239,
        MP_SELECT_SKIN_FILE = 10240,
        MP_SELECT_SKIN_DIR = 10241,
        MP_LARGE_ICONS = 10249,
        MP_SMALL_ICONS = 10250,
        MP_TOOLBAR_BITMAP_FIRST = 11000,
        MP_TOOLBAR_BITMAP_LAST = 11099,
        MP_SKIN_PROFILE_FIRST = 11100,
        MP_SKIN_PROFILE_LAST = 11199,
    };

    struct SButton
    {
        int imageIndex = 0;
        int commandId = 0;
        bool checkGroup = false;
        uint32_t labelStringId = 0;
    };
    static const std::array<SButton, BUTTON_COUNT> BUTTON_TABLE;
    // The skin's icon names of the image strip, in strip order.
    static const std::array<const char*, IMAGE_COUNT> IMAGE_NAMES;

    explicit CVrixToolbarCtrl(QWidget* parent = nullptr);
    ~CVrixToolbarCtrl() override;

    void Init();
    void UpdateBackground();
    void Localize();
    void CheckWindowButton(int commandId);
    QSize GetMaxSize() const;
    void RememberHeight();
    void UpdateLabels();
    // One button's label, cut to its buffer; the main window changes the connect button's with the connection.
    void SetLabel(int commandId, const QString& text);
    void SetLabelMode(int mode, bool updateLayout, bool force);
    int GetLabelMode() const { return labelMode; }
    void UpdateButtonSize();
    void RefreshTextRows();
    void UpdateLayout();
    void UpdateBandIdealSize();
    // The strip of the bitmap file when it fits the icon size, else the skin's icons.
    void LoadImages(const QString& path, bool updateLayout);
    bool AreImagesFromBitmap() const { return imagesFromBitmap; }
    const std::vector<QIcon>& GetImages() const { return images; }
    // The image a button shows, by its index in the strip (the connect button's changes with the connection).
    void ChangeBitmap(int commandId, int imageIndex);
    int GetIconSize() const { return iconWidth; }

    // The buttons in the order of a text of two-digit codes: 00-11 a button of the table, 99 a separator.
    void AddButtonsInOrder(const QString& order);
    // The current order as such a text.
    QString GetOrderText() const;
    // After the user rearranged the buttons: the order is stored and the labels and sizes are set again.
    void OnToolbarChange();
    // Back to the default order.
    void OnReset();
    void Customize();

    // The right click: with Ctrl, the current bitmap and skin again; otherwise the context menu.
    void OnRightClick(const QPoint& globalPosition, Qt::KeyboardModifiers modifiers);
    void BuildContextMenu(CTitleMenu& menu, CTitleMenu& bitmapMenu, CTitleMenu& skinMenu, CTitleMenu& labelMenu);
    // The menu's commands; always reports them handled.
    bool OnCommand(int command);
    const QStringList& GetBitmapPaths() const { return bitmapPaths; }
    const QStringList& GetSkinPaths() const { return skinPaths; }

    // The label a button has now, by its command id.
    QString GetLabel(int commandId) const;
    // The labels' point size: toolbars take a font below the window's, the largest at which every standard label
    // (the connect button's three included) fits in the widest button of the labels-below mode, at least 7 points.
    static double LabelPointSize(const QFont& windowFont);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QAction* AddTableButton(int index);
    void ApplyImages();
    void ApplyLabelStyle();
    void ApplyLabelFont();
    // The entries of one list submenu: "Default", then the matching files of the folder, the current one checked.
    void FillFileMenu(CTitleMenu& menu, QStringList& paths, int firstCommand, const QString& folder,
                      const QStringList& patterns, const QString& marker, const QString& current);
    void ChooseToolbarBitmap(const QString& path);
    void ChooseSkinProfile(const QString& path);

    int iconWidth = 32;
    int iconHeight = 32;
    int rememberedHeight = 0;
    int checkedButton = -1;
    int buttonCount = 0;
    std::array<QString, BUTTON_COUNT> labels;
    int labelMode = NO_LABELS;
    QStringList bitmapPaths;
    QStringList skinPaths;
    std::vector<QIcon> images;
    std::array<int, BUTTON_COUNT> buttonImages{};
    bool imagesFromBitmap = false;
    QActionGroup* windowButtons = nullptr;
};
