#pragma once

#include <QTreeWidget>


#include <QIcon>
#include <QImage>
#include <QPointer>

#include <vector>

#include <QLineEdit>

// A tree whose items are options: check boxes, radio buttons under a group, plain groups and items with an in-place
// edit ("label: value"). An item's kind and state live in its data; its state shows as one of the state images
// (drawn by CreateStateImages), beside the item's own icon when it has one. A click changes a check box or radio
// button only when it lands on the state image; Space changes the current one. The in-place edit opens when an
// edit item becomes current and writes its text back into the item on CommitEditor, on leaving the item, and when
// the tree loses it.
class CTreeOptionsCtrl : public QTreeWidget
{
    Q_OBJECT

public:
    // The state images, by their index.
    enum EImage : int
    {
        IMG_CHECK_OFF = 0,
        IMG_CHECK_ON = 1,
        IMG_RADIO_OFF = 2,
        IMG_RADIO_ON = 3,
        IMG_CHECK_OFF_DISABLED = 4,
        IMG_CHECK_ON_DISABLED = 5,
        IMG_RADIO_OFF_DISABLED = 6,
        IMG_RADIO_ON_DISABLED = 7,
        IMG_CHECK_MIXED = 8,
        IMG_CHECK_MIXED_DISABLED = 9,
        IMG_EMPTY = 10,
        IMG_EDIT = 11,
        IMG_COMBO = 12,
        IMAGE_COUNT = 13,
    };
    enum class EKind : int
    {
        None = 0,
        Group,
        CheckBox,
        RadioButton,
        Edit,
    };
    // What an edit item takes: any text, or digits only.
    enum class EEdit : int
    {
        Text = 0,
        Digits,
    };
    static constexpr int IMAGE_SIZE = 16;

    explicit CTreeOptionsCtrl(QWidget* parent = nullptr);
    ~CTreeOptionsCtrl() override;

    // Items; a null parent is the root. A group's icon is one of the icons added by AddImage (-1: none).
    QTreeWidgetItem* InsertGroup(const QString& text, int iconIndex, QTreeWidgetItem* parent = nullptr);
    QTreeWidgetItem* InsertCheckBox(const QString& text, QTreeWidgetItem* parent, bool checked);
    QTreeWidgetItem* InsertRadioButton(const QString& text, QTreeWidgetItem* parent, bool checked);
    QTreeWidgetItem* InsertEditItem(const QString& label, QTreeWidgetItem* parent, EEdit edit);
    // Appends an icon to the tree's images; returns its index for InsertGroup.
    int AddImage(const QIcon& icon);

    static EKind GetKind(const QTreeWidgetItem* item);
    bool IsCheckBox(const QTreeWidgetItem* item) const { return GetKind(item) == EKind::CheckBox; }
    bool IsRadioButton(const QTreeWidgetItem* item) const { return GetKind(item) == EKind::RadioButton; }
    bool IsEditBox(const QTreeWidgetItem* item) const { return GetKind(item) == EKind::Edit; }
    EEdit GetEditKind(const QTreeWidgetItem* item) const;

    // The state image of an item (-1 for none), and setting it (which redraws the item).
    int GetStateImage(const QTreeWidgetItem* item) const;
    void SetStateImage(QTreeWidgetItem* item, int image);

    // Check boxes: checked means image 1, 5, 8 or 9; enabled 0, 1 or 8. Checking keeps a mixed image.
    bool GetCheckBox(const QTreeWidgetItem* item) const;
    void SetCheckBox(QTreeWidgetItem* item, bool checked);
    bool GetCheckBoxEnable(const QTreeWidgetItem* item) const;
    void SetCheckBoxEnable(QTreeWidgetItem* item, bool enable);
    // Radio buttons: selected means image 3 or 7; enabled 2 or 3.
    bool IsRadioSelected(const QTreeWidgetItem* item) const;
    bool GetRadioButtonEnable(const QTreeWidgetItem* item) const;
    void SetRadioButtonEnable(QTreeWidgetItem* item, bool enable);
    // The index of the selected radio child of a group; -1 when none is.
    int GetRadioButton(const QTreeWidgetItem* group) const;
    void SetRadioButton(QTreeWidgetItem* group, int index) { SelectRadioByIndex(group, index); }

    // An edit item's text is "label" + GetSeparator() + value.
    virtual QString GetSeparator() const { return QStringLiteral(": "); }
    QString GetEditText(const QTreeWidgetItem* item) const;
    void SetEditText(QTreeWidgetItem* item, const QString& value);
    // The open in-place edit writes its text into its item and closes.
    void CommitEditor();
    QLineEdit* GetEditor() const { return editor; }

    // The user's actions, as a click or Space does them.
    virtual void SelectRadio(QTreeWidgetItem* item);
    virtual void SelectRadioByIndex(QTreeWidgetItem* group, int index);
    virtual void ToggleCheck(QTreeWidgetItem* item, bool currentlyChecked);
    // Clicks on the state image alone change an option; false: anywhere on the item.
    void SetToggleOverIconOnly(bool on) { toggleOverIconOnly = on; }

    // The state images as drawn now; empty before the first CreateStateImages.
    const std::vector<QImage>& GetStateImages() const { return stateImages; }
    // Draws the state images anew and shows every item with them; false when nothing could be drawn.
    virtual bool CreateStateImages();

    // The rectangle of an item's state image, in viewport coordinates.
    QRect StateImageRect(const QTreeWidgetItem* item) const;

protected:
    void SetStateImages(std::vector<QImage> images);
    // The edit was changed by the user (not by SetEditText).
    virtual void OnEditChanged(QTreeWidgetItem* /*item*/) {}
    virtual QLineEdit* CreateEditor(QTreeWidgetItem* item);

    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidgetItem* Insert(const QString& text, QTreeWidgetItem* parent, EKind kind, int image);
    void UpdateIcon(QTreeWidgetItem* item);
    void OpenEditor(QTreeWidgetItem* item);
    void Activate(QTreeWidgetItem* item);

    std::vector<QImage> stateImages;
    std::vector<QIcon> images;
    QPointer<QLineEdit> editor;
    QTreeWidgetItem* editorItem = nullptr;
    bool toggleOverIconOnly = true;
    bool stateImagesMade = false;
};
