#include "gui/controls/CustomAutoComplete.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringListModel>

CCustomAutoComplete::CCustomAutoComplete() = default;

CCustomAutoComplete::~CCustomAutoComplete()
{
    DetachFromEdit();
}

bool CCustomAutoComplete::AttachToEdit(QLineEdit* target, int wanted)
{
    if (edit || !target)
        return false;
    edit = target;
    options = wanted;
    model = new QStringListModel(this);
    completer = new QCompleter(model, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Addresses match anywhere, so that "example" finds "http://www.example.org".
    completer->setFilterMode((options & ACO_FILTERPREFIXES) ? Qt::MatchContains : Qt::MatchStartsWith);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    edit->setCompleter(completer);
    edit->installEventFilter(this);
    completer->popup()->installEventFilter(this);
    Refresh();
    return true;
}

void CCustomAutoComplete::DetachFromEdit()
{
    if (!edit)
        return;
    edit->removeEventFilter(this);
    if (edit->completer() == completer)
        edit->setCompleter(nullptr);
    delete completer;
    delete model;
    completer = nullptr;
    model = nullptr;
    edit = nullptr;
}

void CCustomAutoComplete::Refresh()
{
    if (model)
        model->setStringList(history.GetStrings());
}

bool CCustomAutoComplete::InsertString(const QString& text, int position)
{
    const bool changed = history.InsertString(text, position);
    if (changed)
        Refresh();
    return changed;
}

bool CCustomAutoComplete::RemoveString(const QString& text)
{
    const bool changed = history.RemoveString(text);
    if (changed)
        Refresh();
    return changed;
}

bool CCustomAutoComplete::RemoveAllStrings()
{
    const bool changed = history.RemoveAllStrings();
    if (changed)
        Refresh();
    return changed;
}

bool CCustomAutoComplete::ReadFromFile(const QString& path)
{
    const bool read = history.ReadFromFile(path);
    Refresh();
    return read;
}

bool CCustomAutoComplete::DeleteHighlightedString()
{
    if (!completer || !completer->popup()->isVisible())
        return false;
    const QModelIndex highlighted = completer->popup()->currentIndex();
    if (!highlighted.isValid())
        return false;
    const bool removed = RemoveString(highlighted.data().toString());
    if (removed && edit)
        completer->complete();
    return removed;
}

bool CCustomAutoComplete::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == edit && (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        {
            RemoveAllStrings();
            return true;
        }
        if (completer && watched == completer->popup() && DeleteHighlightedString())
            return true;
    }
    return QObject::eventFilter(watched, event);
}
