/*
 * Tracks whether a preference page was shown and edited during one opening of its sheet. Activate
 * fills the controls, whose edits reach SetModified through OnValueChanged, and OnApply clears the
 * mark again. BeginOpening must run before Activate in each later opening, or Activate returns
 * early and the page keeps its old contents.
 */
#include "gui/prefs/PropertyPage.h"

#include "app/Help.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>

CPropertyPage::CPropertyPage(uint32_t pageTemplateId, uint32_t pageHelpId, QWidget* parent)
    : QWidget(parent), templateId(pageTemplateId), helpId(pageHelpId)
{
}

bool CPropertyPage::OnInitDialog()
{
    LoadSettings();
    Localize();
    return true;
}

bool CPropertyPage::OnApply()
{
    SetModified(false);
    return true;
}

void CPropertyPage::OnHelp()
{
    ::OpenHelp(helpId, ::HELP_CONTEXT);
}

void CPropertyPage::SetModified(bool changed)
{
    // Only a real change of the mark is signalled: ten edits in a row emit ModifiedChanged once.
    if (modified == changed)
        return;
    modified = changed;
    Q_EMIT ModifiedChanged(changed);
}

void CPropertyPage::ConnectValueChanged(std::initializer_list<QObject*> controls)
{
    // Text areas, editable combo boxes and spin boxes also signal when code sets their value, so
    // loading can mark the page.
    for (QObject* control : controls)
    {
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            connect(edit, &QLineEdit::textEdited, this, &CPropertyPage::OnValueChanged);
        else if (auto* text = qobject_cast<QPlainTextEdit*>(control))
            connect(text, &QPlainTextEdit::textChanged, this, &CPropertyPage::OnValueChanged);
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            connect(button, &QAbstractButton::clicked, this, &CPropertyPage::OnValueChanged);
        else if (auto* box = qobject_cast<QComboBox*>(control))
        {
            connect(box, &QComboBox::activated, this, &CPropertyPage::OnValueChanged);
            if (box->isEditable())
                connect(box, &QComboBox::editTextChanged, this, &CPropertyPage::OnValueChanged);
        }
        else if (auto* slider = qobject_cast<QAbstractSlider*>(control))
            connect(slider, &QAbstractSlider::actionTriggered, this, &CPropertyPage::OnValueChanged);
        else if (auto* spin = qobject_cast<QSpinBox*>(control))
            connect(spin, &QSpinBox::valueChanged, this, &CPropertyPage::OnValueChanged);
    }
}

void CPropertyPage::Activate()
{
    // Coming back to the page within one opening keeps the edits not yet applied.
    if (shownInThisOpening)
        return;
    shownInThisOpening = true;
    if (!hasWindow)
    {
        // Set before the virtual call, so an override already sees HasWindow as true.
        hasWindow = true;
        OnInitDialog();
    }
    else
    {
        LoadSettings();
        Localize();
    }
    // Drops the mark that loading may have set.
    SetModified(false);
}
