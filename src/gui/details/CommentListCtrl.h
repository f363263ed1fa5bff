#pragma once

#include "gui/controls/VrixListCtrl.h"

#include <QString>

#include <memory>
#include <unordered_map>

class CUpDownClient;
namespace Kademlia
{
class CEntry;
}

// What one user said of a file: an eD2k source's comment and rating, or a Kademlia note.
struct CommentItem
{
    const void* source = nullptr; // the CUpDownClient or Kademlia::CEntry it came from; names the row
    int rating = 0;               // 0 not rated, 1 fake ... 5 excellent
    QString comment;
    QString fileName;
    QString userName;
    int origin = 0; // 0 eD2k, 1 Kademlia
};

// The list of comments of the detail pages: one row per source or note, newest on top, rating icons, copy of the
// comments. Texts from peers are shown as plain text.
class CCommentListCtrl final : public CVrixListCtrl
{
    Q_OBJECT

public:
    explicit CCommentListCtrl(QWidget* parent = nullptr);
    ~CCommentListCtrl() override;

    void Init();
    // The source's rating and comment for the file; nothing when a row holds the source already.
    void AddComment(const CUpDownClient& source);
    void AddNote(const Kademlia::CEntry& note);
    void DeleteAllItems();
    int GetItemCount() const;
    const CommentItem* GetItem(int row) const;
    // The comments of the selected rows, empty ones left out, a line each.
    QString GetSelectedCommentsText() const;
    void OnColumnClick(int column);
    // A rating outside 0..5 (from a peer or a note) counts as not rated.
    static int ClampRating(uint64_t rating);

protected:
    bool OnCommand(int commandId) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class CCommentListModel;

    void AddItem(std::unique_ptr<CommentItem> item);

    CCommentListModel* model = nullptr;
    std::unordered_map<const void*, std::unique_ptr<CommentItem>> items;
};
