#pragma once

#include "gui/details/DetailPage.h"

#include <vector>

class CAbstractFile;
class CCommentListCtrl;
class QPushButton;
class QTimer;

// "Comments": what other users said of the selected files, from the downloads' sources and from Kademlia notes;
// starts a notes search and edits the comment filter. The timer only adds new rows; a selection change, a search
// start and a changed filter rebuild the list.
class CCommentDialogLst final : public CDetailPage
{
    Q_OBJECT

public:
    explicit CCommentDialogLst(QWidget* parent = nullptr);

    void OnSetActive() override;
    void FillFromSelection(bool clear);
    void SearchKad();
    void EditSpamFilter();
    CCommentListCtrl* GetList() const { return list; }
    QPushButton* GetSearchButton() const { return searchButton; }

    // The comments and notes of the files into the list; false when a notes search runs for one of them.
    static bool AddFileComments(CCommentListCtrl& list, const std::vector<CAbstractFile*>& files, bool sources);
    // "Search Kad" as the Kademlia state and the running searches allow.
    static void UpdateSearchButton(QPushButton& button, bool searchPossible);
    // A notes lookup for each file (at most 65535); a refused one tells the user once.
    static void StartNotesSearches(const std::vector<CAbstractFile*>& files, QWidget* parent);
    // "a|b" from a typed "A | | b": lower case, trimmed pieces, single separators.
    static QString NormaliseCommentFilter(const QString& typed);

private:
    std::vector<CAbstractFile*> SelectedFiles();

    CCommentListCtrl* list = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* filterButton = nullptr;
    QTimer* refreshTimer = nullptr;
};
