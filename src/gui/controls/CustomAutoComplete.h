#pragma once

#include "gui/controls/AutoCompleteHistory.h"

#include <QObject>

class QCompleter;
class QLineEdit;
class QStringListModel;

// The history behind an edit's drop-down of earlier input: the edit suggests the remembered strings that begin
// with what is typed; Delete in the drop-down forgets the highlighted one, Ctrl+Delete or Alt+Delete in the edit
// forgets all of them.
class CCustomAutoComplete final : public QObject
{
public:
    // The options of the owners: suggest, and for addresses also match past "http://www.".
    enum : int
    {
        ACO_AUTOSUGGEST = 0x1,
        ACO_FILTERPREFIXES = 0x8,
        ACO_UPDOWNKEYDROPSLIST = 0x20,
    };

    CCustomAutoComplete();
    ~CCustomAutoComplete() override;

    // False when it already serves an edit.
    bool AttachToEdit(QLineEdit* edit, int options);
    void DetachFromEdit();
    bool IsBound() const { return edit != nullptr; }

    bool InsertString(const QString& text, int position);
    int FindString(const QString& text) const { return history.FindString(text); }
    bool RemoveString(const QString& text);
    bool RemoveAllStrings();
    QString GetMostRecentString() const { return history.GetMostRecentString(); }
    const QStringList& GetStrings() const { return history.GetStrings(); }
    // Forgets the entry highlighted in the visible drop-down; false when none is.
    bool DeleteHighlightedString();

    bool ReadFromFile(const QString& path);
    bool WriteToFile(const QString& path) const { return history.WriteToFile(path); }

    QCompleter* GetCompleter() const { return completer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();

    CAutoCompleteHistory history;
    QLineEdit* edit = nullptr;
    QCompleter* completer = nullptr;
    QStringListModel* model = nullptr;
    int options = 0;
};
