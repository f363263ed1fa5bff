#pragma once

#include "files/links/CollectionViewer.h"

#include <QDialog>

#include <functional>

class CCollectionListCtrl;
class CFileCollection;
class QCheckBox;
class QLabel;
class QLineEdit;

// Shows a loaded collection, its author and key, and downloads the chosen entries, into a category named after the
// collection when one exists or the user asks for one. The caller keeps the collection alive while it is open.
class CCollectionViewDialog final : public QDialog
{
public:
    // Makes a category of the title with its tab and returns its index; the transfer window's by default.
    using CategoryMaker = std::function<int(const QString& title)>;

    explicit CCollectionViewDialog(QWidget* parent = nullptr);

    void SetCollection(const CFileCollection* collection);
    void SetCategoryMaker(CategoryMaker maker) { categoryMaker = std::move(maker); }
    // Adds every selected entry as a download.
    void DownloadSelected();

    CCollectionListCtrl* GetList() const { return list; }
    QCheckBox* GetCategoryBox() const { return categoryBox; }
    QLineEdit* GetAuthorEdit() const { return author; }
    QLineEdit* GetAuthorKeyEdit() const { return authorKey; }
    QLabel* GetListCaption() const { return caption; }

    // The category the collection's downloads go into: the first whose title is the collection's name in any case,
    // else a new one when the box is ticked, else the default.
    static int FindCategory(const QString& collectionName);

private:
    static int MakeTransferCategory(const QString& title);

    const CFileCollection* collection = nullptr;
    CategoryMaker categoryMaker = &CCollectionViewDialog::MakeTransferCategory;
    CCollectionListCtrl* list = nullptr;
    QLabel* caption = nullptr;
    QCheckBox* categoryBox = nullptr;
    QLineEdit* author = nullptr;
    QLineEdit* authorKey = nullptr;
};

// Opens the viewer on every collection the program is handed.
class CCollectionViewer final : public ICollectionViewer
{
public:
    void ShowCollection(const CFileCollection& collection) override;
};
