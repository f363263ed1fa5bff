#pragma once

#include <QDialog>

class CCollectionListCtrl;
class CFileCollection;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Builds or changes a collection: files move from the shared (or all known) files into it, it gets a name, the
// plain-text or the binary form and, in the binary form, optionally the user's signature; Save writes it into the
// incoming folder, where it is shared at once. The caller owns the collection and discards it afterwards.
class CCollectionCreateDialog final : public QDialog
{
public:
    explicit CCollectionCreateDialog(QWidget* parent = nullptr);

    void SetCollection(CFileCollection* collection, bool create);
    void AddSelected();
    void RemoveSelected();
    void ToggleFileList();
    void UpdateSignOption();
    void NormaliseName();
    // Saves and closes; a name that cleans to nothing, a No to replacing, or a failed save keep the dialog open.
    void OnSave();

    CCollectionListCtrl* GetCollectionList() const { return collectionList; }
    CCollectionListCtrl* GetFileList() const { return fileList; }
    QLineEdit* GetNameEdit() const { return nameEdit; }
    QCheckBox* GetTextFormatBox() const { return textFormat; }
    QCheckBox* GetSignBox() const { return sign; }
    QPushButton* GetSaveButton() const { return saveButton; }
    QPushButton* GetFileListButton() const { return fileListButton; }

private:
    void UpdateCollectionCount();

    CFileCollection* collection = nullptr;
    bool create = false;
    bool shared = false;
    CCollectionListCtrl* collectionList = nullptr;
    CCollectionListCtrl* fileList = nullptr;
    QLabel* collectionCaption = nullptr;
    QPushButton* fileListButton = nullptr;
    QLineEdit* nameEdit = nullptr;
    QCheckBox* textFormat = nullptr;
    QCheckBox* sign = nullptr;
    QPushButton* saveButton = nullptr;
};
