#pragma once

#include "gui/details/DetailPage.h"

#include <vector>

class CAbstractFile;
class CComboBoxEx2;
class CCommentListCtrl;
class QLineEdit;
class QPushButton;
class QTimer;

// "Comments" of shared files: the user's own comment and rating, sent to the peers that ask for the files, and
// below them what other users said. Files that are not shared leave the page disabled.
class CCommentDialog final : public CDetailPage
{
    Q_OBJECT

public:
    static constexpr int MAX_COMMENT_LENGTH = 128;

    explicit CCommentDialog(QWidget* parent = nullptr);

    void OnSetActive() override;
    bool OnApply() override;
    void FillFromSelection(bool clear);
    void Reset();
    void SearchKad();

    QLineEdit* GetCommentEdit() const { return commentEdit; }
    CComboBoxEx2* GetRatingCombo() const { return ratingCombo; }
    CCommentListCtrl* GetList() const { return list; }
    QPushButton* GetSearchButton() const { return searchButton; }
    bool IsMixedComment() const { return mixedComment; }

private:
    std::vector<CAbstractFile*> SharedFiles();
    void SetInputsEnabled(bool enabled);

    QLineEdit* commentEdit = nullptr;
    CComboBoxEx2* ratingCombo = nullptr;
    QPushButton* resetButton = nullptr;
    QPushButton* searchButton = nullptr;
    CCommentListCtrl* list = nullptr;
    QTimer* refreshTimer = nullptr;
    bool mixedComment = false;
    bool selfWriting = false;
    bool enabled = true;
};
