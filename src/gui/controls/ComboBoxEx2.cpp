#include "gui/controls/ComboBoxEx2.h"

#include <QAbstractItemView>
#include <QKeyEvent>

CComboBoxEx2::CComboBoxEx2(QWidget* parent) : QComboBox(parent) {}

int CComboBoxEx2::AppendItem(const QString& text, const QIcon& image, const QByteArray& key)
{
    addItem(image, text, key.isNull() ? QVariant() : QVariant(key));
    return count() - 1;
}

bool CComboBoxEx2::SelectItemByKey(const QByteArray& key)
{
    for (int i = 0; i < count(); ++i)
        if (const QVariant stored = itemData(i); stored.isValid() && stored.toByteArray() == key)
        {
            setCurrentIndex(i);
            return true;
        }
    return false;
}

void CComboBoxEx2::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    if (typed.size() == 1 && typed[0].isPrint())
    {
        for (int i = 0; i < count(); ++i)
            if (itemText(i).startsWith(typed, Qt::CaseInsensitive))
            {
                setCurrentIndex(i);
                event->accept();
                return;
            }
    }
    QComboBox::keyPressEvent(event);
}

void FitComboDropDownWidth(QComboBox& combo)
{
    if (combo.count() == 0)
        return;
    const QFontMetrics metrics(combo.font());
    int widest = 0;
    for (int i = 0; i < combo.count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo.itemText(i)));
    const int wanted = widest + 24;
    if (combo.view()->minimumWidth() < wanted)
        combo.view()->setMinimumWidth(wanted);
}
