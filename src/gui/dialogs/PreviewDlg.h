#pragma once

#include <QDialog>

#include <cstdint>

class CSearchFile;
class CSearchResultsWnd;
class QLabel;

// The frames a peer sent for a search result, one at a time, with back and forward wrapping round. Modeless; it
// deletes itself when closed, and closes when its result leaves the store (its search tab closed).
class PreviewDlg final : public QDialog
{
    Q_OBJECT

public:
    explicit PreviewDlg(const CSearchFile& file, const CSearchResultsWnd* results = nullptr, QWidget* parent = nullptr);

    // A new window over the result, shown; results is the window whose store holds it, null for the main window's.
    static PreviewDlg* Open(const CSearchFile& file, const CSearchResultsWnd* results = nullptr);

    // Shows the frame at the index, wrapping round; nothing without frames.
    void ShowImage(int index);
    int GetCurrentIndex() const { return currentIndex; }
    QLabel* GetPicture() const { return picture; }
    QLabel* GetCaption() const { return caption; }

    // Opens a window for every answer with frames.
    static void Install();

private:
    void OnResultRemoved(const CSearchFile* result);
    void OnSearchRemoved(uint32_t searchID);

    // Null once the store let go of it; the window is closing then.
    const CSearchFile* file;
    int currentIndex = 0;
    QLabel* picture = nullptr;
    QLabel* caption = nullptr;
};
