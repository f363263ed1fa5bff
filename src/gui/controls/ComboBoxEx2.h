#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QIcon>

// A combo box that selects items by a key kept with them, and by the first letter typed.
class CComboBoxEx2 final : public QComboBox
{
public:
    explicit CComboBoxEx2(QWidget* parent = nullptr);

    int AppendItem(const QString& text, const QIcon& image = {}, const QByteArray& key = {});
    // Exact comparison; false when no item has the key.
    bool SelectItemByKey(const QByteArray& key);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Widens the drop-down list of a combo box to its widest item, never narrowing it.
void FitComboDropDownWidth(QComboBox& combo);
