/*
 * Shows the media details of the selected files by copying texts that a CMediaInfoPageContent
 * holds into labels, edits and a report box. OnDataChanged tells the content of a new selection,
 * but the files are collected and handed over only when OnSetActive finds dataChanged set. The
 * content answers through its TextsChanged signal, and ShowTexts then rewrites the widgets.
 * GetShownTexts goes the other way and reads texts back from them.
 */
#include "gui/details/FileInfoDialog.h"

#include "core/text/Localisation.h"
#include "files/known/KnownFile.h"
#include "gui/controls/RichEditCtrlX.h"
#include "services/media/RichEditStream.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STRING_GENERAL = 436;
constexpr uint32_t STRING_SIZE = 439;
constexpr uint32_t STRING_LENGTH = 656;
constexpr uint32_t STRING_VIDEO = 657;
constexpr uint32_t STRING_AUDIO = 658;
constexpr uint32_t STRING_CODEC = 660;
constexpr uint32_t STRING_BITRATE = 661;
constexpr uint32_t STRING_WIDTH = 662;
constexpr uint32_t STRING_FRAMES = 663;
constexpr uint32_t STRING_CHANNELS = 664;
constexpr uint32_t STRING_SAMPLERATE = 665;
constexpr uint32_t STRING_HEIGHT = 666;
constexpr uint32_t STRING_FORMAT = 1239;
constexpr uint32_t STRING_ASPECT = 1355;
constexpr uint32_t STRING_LANGUAGE = 420;
constexpr uint32_t STRING_CONTENT = 1499;
// The report's values line up at one tab stop of 3000 twips.
constexpr double REPORT_TAB_INCHES = 3000.0 / 1440.0;

QString Labelled(uint32_t id)
{
    return LoadResourceString(id) + QLatin1Char(':');
}

// Takes up two grid columns, the caption at column and the value at column + 1, so a second pair
// in the same row starts at column 2. The widgets are created without a parent; the grid hands
// them to its group box, which then deletes them.
QLabel* AddRow(QGridLayout& grid, int row, int column, const QString& caption)
{
    auto* label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid.addWidget(label, row, column);
    auto* value = new QLabel(QStringLiteral("-"));
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid.addWidget(value, row, column + 1);
    return value;
}

// Takes row 0 of its group, so the rows added after it start at 1. A line edit can scroll a text
// longer than the field, where a label would cut it off.
QLineEdit* AddCodecRow(QGridLayout& grid)
{
    auto* label = new QLabel(Labelled(STRING_CODEC));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid.addWidget(label, 0, 0);
    auto* codec = new QLineEdit;
    codec->setReadOnly(true);
    grid.addWidget(codec, 0, 1);
    return codec;
}
} // namespace

CFileInfoDialog::CFileInfoDialog(QWidget* parent)
    : CDetailPage(IDD, LoadResourceString(STRING_CONTENT), QStringLiteral("MEDIAINFO"), parent)
{
    auto* general = new QGroupBox(LoadResourceString(STRING_GENERAL), this);
    auto* generalGrid = new QGridLayout(general);
    size = AddRow(*generalGrid, 0, 0, LoadResourceString(STRING_SIZE));
    length = AddRow(*generalGrid, 0, 2, Labelled(STRING_LENGTH));
    format = AddRow(*generalGrid, 1, 0, Labelled(STRING_FORMAT));
    // AddRow has put the value into a single cell; it is taken out and put back across columns 1
    // to 3, below the length field. removeWidget only ends the layout's hold on the label, which
    // itself lives on.
    generalGrid->removeWidget(format);
    generalGrid->addWidget(format, 1, 1, 1, 3);
    generalGrid->setColumnStretch(1, 1);
    generalGrid->setColumnStretch(3, 1);

    videoGroup = new QGroupBox(LoadResourceString(STRING_VIDEO), this);
    auto* videoGrid = new QGridLayout(videoGroup);
    videoCodec = AddCodecRow(*videoGrid);
    videoBitRate = AddRow(*videoGrid, 1, 0, Labelled(STRING_BITRATE));
    // Two strings make one caption here, and only the second gets the colon.
    pictureSize =
        AddRow(*videoGrid, 2, 0, LoadResourceString(STRING_WIDTH) + QStringLiteral(" x ") + Labelled(STRING_HEIGHT));
    aspectRatio = AddRow(*videoGrid, 3, 0, Labelled(STRING_ASPECT));
    frameRate = AddRow(*videoGrid, 4, 0, Labelled(STRING_FRAMES));
    videoGrid->setColumnStretch(1, 1);

    audioGroup = new QGroupBox(LoadResourceString(STRING_AUDIO), this);
    auto* audioGrid = new QGridLayout(audioGroup);
    audioCodec = AddCodecRow(*audioGrid);
    audioBitRate = AddRow(*audioGrid, 1, 0, Labelled(STRING_BITRATE));
    channels = AddRow(*audioGrid, 2, 0, Labelled(STRING_CHANNELS));
    sampleRate = AddRow(*audioGrid, 3, 0, Labelled(STRING_SAMPLERATE));
    language = AddRow(*audioGrid, 4, 0, Labelled(STRING_LANGUAGE));
    audioGrid->setColumnStretch(1, 1);

    report = new CRichEditCtrlX(this);
    report->setReadOnly(true);
    report->document()->setDocumentMargin(3);
    // The distance is set in pixels: 3000 / 1440 is 2.083 inches, which makes 200 pixels at 96
    // dpi.
    report->setTabStopDistance(REPORT_TAB_INCHES * report->logicalDpiX());

    auto* streams = new QHBoxLayout;
    streams->addWidget(videoGroup, 1);
    streams->addWidget(audioGroup, 1);
    auto* page = new QVBoxLayout(this);
    page->addWidget(general);
    page->addLayout(streams);
    page->addWidget(report, 1);

    connect(&content, &CMediaInfoPageContent::TextsChanged, this, &CFileInfoDialog::ShowTexts);
    // The signal reports only later changes, so the first texts are fetched by hand.
    ShowTexts();
}

CFileInfoDialog::~CFileInfoDialog() = default;

void CFileInfoDialog::OnDataChanged()
{
    CDetailPage::OnDataChanged();
    // The content still holds the previous files at this point; the new ones arrive with the next
    // OnSetActive.
    content.OnDetailDataChanged();
}

void CFileInfoDialog::OnSetActive()
{
    // With the flag clear the widgets already belong to this selection, so the content is not
    // asked again.
    if (!dataChanged)
        return;
    dataChanged = false;
    std::vector<const CKnownFile*> files;
    // The void pointers are CAbstractFile pointers and must be cast back to that type first.
    // Objects that are no CKnownFile drop out, which may leave the list empty.
    for (void* object : GetCheckedObjects())
        if (auto* file = dynamic_cast<const CKnownFile*>(static_cast<CAbstractFile*>(object)))
            files.push_back(file);
    // The files go in before the content is activated, so that it acts on the new selection.
    content.SetFiles(std::move(files));
    content.OnSetActive();
}

// The report is not read back; its member stays as constructed.
SMediaInfoPageTexts CFileInfoDialog::GetShownTexts() const
{
    SMediaInfoPageTexts shown;
    shown.format = format->text();
    shown.size = size->text();
    shown.length = length->text();
    shown.videoGroup = videoGroup->title();
    shown.videoCodec = videoCodec->text();
    shown.videoBitRate = videoBitRate->text();
    shown.pictureSize = pictureSize->text();
    shown.aspectRatio = aspectRatio->text();
    shown.frameRate = frameRate->text();
    shown.audioGroup = audioGroup->title();
    shown.audioCodec = audioCodec->text();
    shown.audioBitRate = audioBitRate->text();
    shown.channels = channels->text();
    shown.sampleRate = sampleRate->text();
    shown.language = language->text();
    return shown;
}

void CFileInfoDialog::ShowTexts()
{
    const SMediaInfoPageTexts& texts = content.Texts();
    format->setText(texts.format);
    size->setText(texts.size);
    length->setText(texts.length);
    videoGroup->setTitle(texts.videoGroup);
    videoCodec->setText(texts.videoCodec);
    // setText leaves the cursor at the end, so a codec name wider than the edit would show only
    // its tail.
    videoCodec->setCursorPosition(0);
    videoBitRate->setText(texts.videoBitRate);
    pictureSize->setText(texts.pictureSize);
    aspectRatio->setText(texts.aspectRatio);
    frameRate->setText(texts.frameRate);
    audioGroup->setTitle(texts.audioGroup);
    audioCodec->setText(texts.audioCodec);
    audioCodec->setCursorPosition(0);
    audioBitRate->setText(texts.audioBitRate);
    channels->setText(texts.channels);
    sampleRate->setText(texts.sampleRate);
    language->setText(texts.language);
    // Spaces and tabs of the report line its values up.
    SetRichEditHTMLText(QStringLiteral("<div style=\"white-space:pre-wrap\">") + CRichEditStream::ToHtml(texts.report) +
                            QStringLiteral("</div>"),
                        *report);
    // Brings a long report back to its top after the text was replaced.
    report->moveCursor(QTextCursor::Start);
}
