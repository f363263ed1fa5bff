#pragma once

#include "gui/details/DetailPage.h"
#include "services/media/MediaInfoPageContent.h"

class CRichEditCtrlX;
class QGroupBox;
class QLabel;
class QLineEdit;

// The "Content" page of the detail sheets for anything but an archive: container, MIME type, size and length of
// the selected files, their first video and audio stream merged over the files, and below a report of every
// stream, tag and warning. The files are read on a worker each time the page is shown after the selection changed.
class CFileInfoDialog final : public CDetailPage
{
    Q_OBJECT

public:
    static constexpr int IDD = 713;

    explicit CFileInfoDialog(QWidget* parent = nullptr);
    ~CFileInfoDialog() override;

    void OnDataChanged() override;
    void OnSetActive() override;

    const CMediaInfoPageContent& GetContent() const { return content; }
    // The texts the fields show now, as the user reads them.
    SMediaInfoPageTexts GetShownTexts() const;
    CRichEditCtrlX& GetReport() const { return *report; }

private:
    void ShowTexts();

    CMediaInfoPageContent content;
    QLabel* size = nullptr;
    QLabel* length = nullptr;
    QLabel* format = nullptr;
    QGroupBox* videoGroup = nullptr;
    QLineEdit* videoCodec = nullptr;
    QLabel* videoBitRate = nullptr;
    QLabel* pictureSize = nullptr;
    QLabel* aspectRatio = nullptr;
    QLabel* frameRate = nullptr;
    QGroupBox* audioGroup = nullptr;
    QLineEdit* audioCodec = nullptr;
    QLabel* audioBitRate = nullptr;
    QLabel* channels = nullptr;
    QLabel* sampleRate = nullptr;
    QLabel* language = nullptr;
    CRichEditCtrlX* report = nullptr;
};
