/*
 * Turns clicks in the option tree into state images and change notifications, and moves values
 * between tree items and a page's variables. Radio and check-box changes compare the old state
 * with the new one and reach NotifyParent only on a difference. The exchange calls share one
 * failure flag: after the first refused edit the remaining calls return at once and leave their
 * values as they were. The two scanners read typed numbers for that exchange, which then checks
 * the bounds.
 */
#include "gui/prefs/TreeOptionsCtrlEx.h"

#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace
{
constexpr uint32_t STRING_ENTER_NUMBER = 61713;
constexpr uint32_t STRING_ENTER_INTEGER_BETWEEN = 61714;
constexpr uint32_t STRING_ENTER_POSITIVE_INTEGER = 61719;
constexpr uint32_t STRING_ENTER_NUMBER_BETWEEN = 61715;

// The leading number of a text as the C library's scanners read it: optional blanks and sign, then digits; false
// when there are none.
bool ScanInteger(const QString& text, int64_t& value, bool allowSign)
{
    // Text after the digits is ignored, so "12 files" reads as 12.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch() || (!allowSign && match.captured(1).startsWith(u'-')))
        return false;
    bool ok = false;
    value = match.captured(1).toLongLong(&ok);
    // A number too long for 64 bits is clamped rather than rejected, and the caller's bounds then
    // decide: 99999999999999999999 becomes the int64 maximum, which UInt refuses as above
    // UINT32_MAX.
    if (!ok)
        value = match.captured(1).startsWith(u'-') ? std::numeric_limits<int64_t>::min()
                                                   : std::numeric_limits<int64_t>::max();
    return true;
}

bool ScanDouble(const QString& text, double& value)
{
    // Takes "5", "5.", ".5" and "5e3". An exponent without digits is left out, so "5e" reads as 5.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    value = match.captured(1).toDouble();
    // 1e999 fits the pattern but converts to infinity, so it counts as no number.
    return std::isfinite(value);
}
} // namespace

CTreeOptionsCtrlEx::CTreeOptionsCtrlEx(QWidget* parent) : CTreeOptionsCtrl(parent)
{
    SetToggleOverIconOnly(true);
}

void CTreeOptionsCtrlEx::NotifyParent(int code, QTreeWidgetItem* item)
{
    Q_EMIT TreeOptionsNotify(code, item);
}

// The walk stops at the first child that is not a radio button, so a group's radio buttons must
// come before its other children. An index outside them turns every radio button off and returns
// false, so the callers send no notification.
bool CTreeOptionsCtrlEx::ChooseRadio(QTreeWidgetItem* group, int index)
{
    bool newlyChosen = false;
    for (int i = 0; group && i < group->childCount() && IsRadioButton(group->child(i)); ++i)
    {
        QTreeWidgetItem* child = group->child(i);
        if (i == index)
        {
            newlyChosen = !IsRadioSelected(child);
            SetStateImage(child, IMG_RADIO_ON);
        }
        else
            SetStateImage(child, GetRadioButtonEnable(child) ? IMG_RADIO_OFF : IMG_RADIO_OFF_DISABLED);
    }
    return newlyChosen;
}

void CTreeOptionsCtrlEx::SelectRadio(QTreeWidgetItem* item)
{
    QTreeWidgetItem* group = item ? item->parent() : nullptr;
    if (group && ChooseRadio(group, group->indexOfChild(item)))
        NotifyParent(0, item);
}

void CTreeOptionsCtrlEx::SelectRadioByIndex(QTreeWidgetItem* group, int index)
{
    if (group && ChooseRadio(group, index))
        NotifyParent(0, group->child(index));
}

void CTreeOptionsCtrlEx::SetCheckNotifying(QTreeWidgetItem* item, bool checked)
{
    const bool before = GetCheckBox(item);
    SetCheckBox(item, checked);
    if (before != checked)
        NotifyParent(0, item);
}

// Passes the new state on to direct check-box children only, each notifying for itself if it
// changed, and then lets the parent group follow. The item must not be null.
void CTreeOptionsCtrlEx::ToggleCheck(QTreeWidgetItem* item, bool currentlyChecked)
{
    const bool checked = !currentlyChecked;
    SetCheckNotifying(item, checked);
    for (int i = 0; i < item->childCount(); ++i)
        if (IsCheckBox(item->child(i)))
            SetCheckNotifying(item->child(i), checked);
    UpdateGroupCheck(item->parent());
}

// One checked and one unchecked child clear both flags and give the mixed image, which is set
// without a notification. A group without check-box children keeps both flags and ends unchecked.
// Groups further up are not updated.
void CTreeOptionsCtrlEx::UpdateGroupCheck(QTreeWidgetItem* group)
{
    if (!group || !IsCheckBox(group))
        return;
    bool allUnchecked = true;
    bool allChecked = true;
    for (int i = 0; i < group->childCount(); ++i)
        if (IsCheckBox(group->child(i)))
        {
            if (GetCheckBox(group->child(i)))
                allUnchecked = false;
            else
                allChecked = false;
        }
    const bool before = GetCheckBox(group);
    if (allUnchecked)
    {
        SetCheckBox(group, false);
        if (before)
            NotifyParent(0, group);
    }
    else if (allChecked)
    {
        // The old state was read before this, so the passing unchecked step does not count as a
        // change.
        SetCheckBox(group, false);
        SetCheckBox(group, true);
        if (!before)
            NotifyParent(0, group);
    }
    else
        SetStateImage(group, GetCheckBoxEnable(group) ? IMG_CHECK_MIXED : IMG_CHECK_MIXED_DISABLED);
}

void CTreeOptionsCtrlEx::SetEditLabel(QTreeWidgetItem* item, const QString& label)
{
    if (!item)
        return;
    // Read first, because the next statement replaces the whole text of the item.
    const QString value = GetEditText(item);
    item->setText(0, label + GetSeparator() + value);
}

// Sets the flag that stops the rest of the exchange and makes the refused item current, so the
// user lands on the entry to correct.
bool CTreeOptionsExchange::Refuse(QTreeWidgetItem* item, const QString& message)
{
    failed = true;
    tree.setCurrentItem(item);
    CControlFeedback::Information(&tree, message);
    return false;
}

void CTreeOptionsExchange::CheckBool(QTreeWidgetItem* item, bool& value)
{
    if (failed || !item)
        return;
    if (saving)
        value = tree.GetCheckBox(item);
    else
        tree.SetCheckBox(item, value);
}

// Loading names the base class's SelectRadioByIndex to get past the override here, which would
// report the loaded choice as a change by the user.
void CTreeOptionsExchange::Radio(QTreeWidgetItem* group, int& index)
{
    if (failed || !group)
        return;
    if (saving)
        index = tree.GetRadioButton(group);
    else
        tree.CTreeOptionsCtrl::SelectRadioByIndex(group, index);
}

void CTreeOptionsExchange::Text(QTreeWidgetItem* item, QString& value)
{
    if (failed || !item)
        return;
    if (saving)
        value = tree.GetEditText(item);
    else
        tree.SetEditText(item, value);
}

// With bounds 1 and 100, "50x" stores 50, while "250" and an empty edit are refused and leave the
// value untouched.
void CTreeOptionsExchange::Int(QTreeWidgetItem* item, int64_t& value, int64_t minimum, int64_t maximum)
{
    if (failed || !item)
        return;
    if (!saving)
    {
        tree.SetEditText(item, QString::number(value));
        return;
    }
    int64_t typed = 0;
    if (!ScanInteger(tree.GetEditText(item), typed, true) || typed < minimum || typed > maximum)
    {
        Refuse(item, LoadResourceString(STRING_ENTER_INTEGER_BETWEEN).arg(minimum).arg(maximum));
        return;
    }
    value = typed;
}

void CTreeOptionsExchange::UInt(QTreeWidgetItem* item, uint32_t& value)
{
    if (failed || !item)
        return;
    if (!saving)
    {
        tree.SetEditText(item, QString::number(value));
        return;
    }
    int64_t typed = 0;
    if (!ScanInteger(tree.GetEditText(item), typed, false) || typed > int64_t(UINT32_MAX))
    {
        Refuse(item, LoadResourceString(STRING_ENTER_POSITIVE_INTEGER));
        return;
    }
    value = uint32_t(typed);
}

void CTreeOptionsExchange::Float(QTreeWidgetItem* item, float& value, float minimum, float maximum)
{
    if (failed || !item)
        return;
    if (!saving)
    {
        tree.SetEditText(item, QString::number(double(value), 'g', 6));
        return;
    }
    double typed = 0;
    if (!ScanDouble(tree.GetEditText(item), typed))
    {
        Refuse(item, LoadResourceString(STRING_ENTER_NUMBER));
        return;
    }
    // Compared as double before narrowing, so 1e300 is refused here instead of reaching the
    // conversion to float.
    if (typed < double(minimum) || typed > double(maximum))
    {
        Refuse(item, LoadResourceString(STRING_ENTER_NUMBER_BETWEEN)
                         .arg(QString::number(double(minimum), 'g', 6), QString::number(double(maximum), 'g', 6)));
        return;
    }
    value = float(typed);
}
