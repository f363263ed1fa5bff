#pragma once

#include <QWidget>

#include <cstdint>
#include <initializer_list>

// One page of a preferences sheet. The page object lives as long as its sheet; its controls are built by
// OnInitDialog the first time the page is shown. Every later opening of the sheet shows the stored values again
// (LoadSettings, Localize) when the page comes up, so an opening that was cancelled leaves no trace in it.
//
// A page copies the settings into its controls in LoadSettings (never changing a setting), relabels itself in
// Localize, marks itself modified when the user changes a value (OnValueChanged, or ConnectValueChanged for a
// group of controls) and writes its controls back in OnApply.
class CPropertyPage : public QWidget
{
    Q_OBJECT

public:
    CPropertyPage(uint32_t templateId, uint32_t helpId, QWidget* parent = nullptr);

    uint32_t GetTemplateId() const { return templateId; }
    uint32_t GetHelpId() const { return helpId; }

    // The controls exist (the page was shown at least once).
    bool HasWindow() const { return hasWindow; }
    // Shown during the current opening of the sheet: only such pages are applied.
    bool IsShownInThisOpening() const { return shownInThisOpening; }
    bool IsModified() const { return modified; }

    // Builds the controls, then LoadSettings and Localize. Returns true as a rule.
    virtual bool OnInitDialog();
    virtual void LoadSettings() {}
    // Relabels the page; the sheet calls it only once the page has its controls.
    virtual void Localize() {}
    // Writes the controls into the settings, carries out follow-ups, shows the stored values again and clears the
    // modified mark. False refuses: the page has shown its message, stored nothing, and the sheet stays on it.
    virtual bool OnApply();
    // F1 on the page: the help of its help id.
    virtual void OnHelp();

    void SetModified(bool changed = true);
    // Any edit, click or selection change of a value control: the page is modified.
    void OnValueChanged() { SetModified(true); }
    // Sends every value change of these controls (edits, buttons, boxes, sliders, spin boxes) to OnValueChanged.
    void ConnectValueChanged(std::initializer_list<QObject*> controls);

    // The sheet: a new opening begins (nothing shown yet), and the page comes up in it.
    void BeginOpening() { shownInThisOpening = false; }
    void Activate();

Q_SIGNALS:
    void ModifiedChanged(bool modified);

private:
    const uint32_t templateId;
    const uint32_t helpId;
    bool hasWindow = false;
    bool shownInThisOpening = false;
    bool modified = false;
};
