#pragma once

#include "gui/prefs/TreeOptionsCtrl.h"

#include <cstdint>

// The option tree of the preference pages: state images in the current style, one notification for every change
// the user makes (a check box or radio button, code 0; an edit's text, EN_CHANGE), groups whose check box follows
// their children, and the exchange of items with a page's values (see CTreeOptionsExchange).
class CTreeOptionsCtrlEx : public CTreeOptionsCtrl
{
    Q_OBJECT

public:
    static constexpr int EN_CHANGE = 0x300;

    explicit CTreeOptionsCtrlEx(QWidget* parent = nullptr);

    void NotifyParent(int code, QTreeWidgetItem* item);

    void SelectRadio(QTreeWidgetItem* item) override;
    void SelectRadioByIndex(QTreeWidgetItem* group, int index) override;
    void ToggleCheck(QTreeWidgetItem* item, bool currentlyChecked) override;
    // A check-box group shows checked, unchecked or mixed as its check-box children are.
    void UpdateGroupCheck(QTreeWidgetItem* group);
    // Replaces the label of an edit item and keeps its value.
    void SetEditLabel(QTreeWidgetItem* item, const QString& label);

Q_SIGNALS:
    // What the page hears of every change the user makes.
    void TreeOptionsNotify(int code, QTreeWidgetItem* item);

protected:
    void OnEditChanged(QTreeWidgetItem* item) override { NotifyParent(EN_CHANGE, item); }

private:
    // Chooses the radio child at `index` of the group; true when it was not chosen before.
    bool ChooseRadio(QTreeWidgetItem* group, int index);
    void SetCheckNotifying(QTreeWidgetItem* item, bool checked);
};

// One exchange of a page's values with its option tree: loading fills the items, saving reads them back and checks
// them. The first failure shows its message, and later calls do nothing, so a page runs its whole exchange and then
// asks Failed().
class CTreeOptionsExchange final
{
public:
    CTreeOptionsExchange(CTreeOptionsCtrlEx& optionTree, bool save) : tree(optionTree), saving(save) {}

    bool IsSaving() const { return saving; }
    bool Failed() const { return failed; }

    void CheckBool(QTreeWidgetItem* item, bool& value);
    void Radio(QTreeWidgetItem* group, int& index);
    void Text(QTreeWidgetItem* item, QString& value);
    // An integer edit, checked against its bounds when saving ("Enter an integer between %1 and %2.").
    void Int(QTreeWidgetItem* item, int64_t& value, int64_t minimum, int64_t maximum);
    // "%u" ("Enter a positive integer.").
    void UInt(QTreeWidgetItem* item, uint32_t& value);
    // "%.*g" with 6 digits; saving needs one number ("Enter a number."), then its bounds.
    void Float(QTreeWidgetItem* item, float& value, float minimum, float maximum);

private:
    bool Refuse(QTreeWidgetItem* item, const QString& message);

    CTreeOptionsCtrlEx& tree;
    const bool saving;
    bool failed = false;
};
