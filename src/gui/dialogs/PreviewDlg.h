#pragma once

#include <QDialog>

class CSearchFile;
class QLabel;

// The frames a peer sent for a search result, one at a time, with back and forward wrapping round. Modeless; it
// deletes itself when closed. The result must outlive it.
class PreviewDlg final : public QDialog
{
public:
    explicit PreviewDlg(const CSearchFile& file, QWidget* parent = nullptr);

    // Shows the frame at the index, wrapping round; nothing without frames.
    void ShowImage(int index);
    int GetCurrentIndex() const { return currentIndex; }
    QLabel* GetPicture() const { return picture; }
    QLabel* GetCaption() const { return caption; }

    // Opens a window for every answer with frames.
    static void Install();

private:
    const CSearchFile& file;
    int currentIndex = 0;
    QLabel* picture = nullptr;
    QLabel* caption = nullptr;
};
