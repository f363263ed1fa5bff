#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

// A page of a detail sheet. It reads the sheet's object array (never a copy, never owned) and shows it again only
// when it is, or becomes, the active page after the array changed; until then its data counts as stale.
class CDetailPage : public QWidget
{
    Q_OBJECT

public:
    // The template id picks the start page; the icon is a skin icon name, empty for none.
    CDetailPage(int templateId, const QString& caption, const QString& iconName, QWidget* parent = nullptr);

    int GetTemplateId() const { return templateId; }
    const QString& GetCaption() const { return caption; }
    const QString& GetIconName() const { return iconName; }

    void SetObjects(std::vector<void*>* sheetObjects, std::function<bool()> checkObjects)
    {
        objects = sheetObjects;
        objectsCheck = std::move(checkObjects);
    }
    // The sheet's objects, after the sheet dropped those their owner let go; empty when none is left.
    const std::vector<void*>& GetCheckedObjects();
    // The sheet's objects changed: shown again at the next activation.
    virtual void OnDataChanged() { dataChanged = true; }
    bool IsDataChanged() const { return dataChanged; }

    // The page became the active one.
    virtual void OnSetActive() {}
    // OK or Apply of the sheet; false keeps the sheet open.
    virtual bool OnApply() { return true; }

    bool IsModified() const { return modified; }
    void SetModified(bool changed);

Q_SIGNALS:
    void ModifiedChanged();

protected:
    bool dataChanged = true;

private:
    int templateId;
    QString caption;
    QString iconName;
    std::vector<void*>* objects = nullptr;
    std::function<bool()> objectsCheck;
    bool modified = false;
};
