/*
 * Pages through the preview images of a single search result. Install registers a callback that
 * passes a result to Open, which builds and shows a window for it; the window borrows the result
 * through a plain pointer. Drawing goes through ShowImage, and the two removal handlers clear the
 * pointer when the results window reports the result gone.
 */
#include "gui/dialogs/PreviewDlg.h"

#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/search/SearchDlg.h"
#include "gui/search/SearchResultsWnd.h"
#include "servers/search/SearchFile.h"
#include "servers/search/SearchResults.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_DL_PREVIEW = 348;
constexpr uint32_t IDS_CLOSE = 445;
constexpr int PICTURE_WIDTH = 400;
constexpr int PICTURE_HEIGHT = 300;
} // namespace

PreviewDlg::PreviewDlg(const CSearchFile& shown, const CSearchResultsWnd* results, QWidget* parent)
    : QDialog(parent), file(&shown)
{
    setObjectName(QStringLiteral("PreviewDlg"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // An ampersand in a menu text marks the shortcut letter, but a window title would show it as a
    // character.
    setWindowTitle(LoadResourceString(IDS_DL_PREVIEW).remove(QLatin1Char('&')) + QStringLiteral(": ") +
                   file->GetFileName());
    auto* layout = new QVBoxLayout(this);
    picture = new QLabel(this);
    picture->setFixedSize(PICTURE_WIDTH, PICTURE_HEIGHT);
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    auto* row = new QHBoxLayout;
    caption = new QLabel(this);
    row->addWidget(caption, 1);
    const auto button = [this, row](const char* icon, const char* name, const QString& fallback)
    {
        // A skin without the icon still leaves the button readable.
        const QIcon image = ControlSkin::LoadIcon(QLatin1String(icon));
        auto* pressed = new QPushButton(image, image.isNull() ? fallback : QString(), this);
        pressed->setObjectName(QLatin1String(name));
        pressed->setAutoDefault(false);
        row->addWidget(pressed);
        return pressed;
    };
    connect(button("Back", "back", QStringLiteral("<")), &QPushButton::clicked, this,
            [this] { ShowImage(currentIndex - 1); });
    connect(button("Forward", "forward", QStringLiteral(">")), &QPushButton::clicked, this,
            [this] { ShowImage(currentIndex + 1); });
    connect(button("Cancel", "close", LoadResourceString(IDS_CLOSE)), &QPushButton::clicked, this, &QDialog::close);
    layout->addLayout(row);
    if (results)
    {
        connect(results, &CSearchResultsWnd::ResultRemoved, this, &PreviewDlg::OnResultRemoved);
        connect(results, &CSearchResultsWnd::SearchResultsRemoved, this, &PreviewDlg::OnSearchRemoved);
    }
    // Comes last because ShowImage writes into picture and caption, which have to exist by now.
    ShowImage(0);
}

PreviewDlg* PreviewDlg::Open(const CSearchFile& file, const CSearchResultsWnd* results)
{
    if (!results)
        if (const CSearchDlg* page = CSearchDlg::Find())
            results = &page->GetResultsWnd();
    auto* window = new PreviewDlg(file, results);
    window->show();
    return window;
}

void PreviewDlg::OnResultRemoved(const CSearchFile* result)
{
    // Compares addresses and reads nothing through the pointer.
    if (file && result == file)
    {
        // Cleared before close, because deletion on close waits for the event loop and a late
        // ShowImage call then finds null and returns.
        file = nullptr;
        close();
    }
}

void PreviewDlg::OnSearchRemoved(uint32_t searchID)
{
    // Reads the search ID through the pointer, so the signal has to come while the result still
    // exists.
    if (file && file->GetSearchID() == searchID)
    {
        file = nullptr;
        close();
    }
}

void PreviewDlg::ShowImage(int index)
{
    if (!file)
        return;
    const std::vector<QImage>& images = file->GetPreviews();
    if (images.empty())
        return;
    const int count = int(images.size());
    // One step past either end wraps: with 3 images, index 3 becomes 0 and index -1 becomes 2.
    currentIndex = index >= count ? 0 : index < 0 ? count - 1 : index;
    // The aspect ratio is kept inside the 400 by 300 label, so an 800 by 400 image is drawn at 400
    // by 200.
    picture->setPixmap(QPixmap::fromImage(images[size_t(currentIndex)])
                           .scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    caption->setText(QStringLiteral("Image %1 of %2").arg(currentIndex + 1).arg(count));
}

void PreviewDlg::Install()
{
    CSearchResults::SetPreviewViewer([](CSearchFile& result) { Open(result); });
}
