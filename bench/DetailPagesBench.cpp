// The name and comments pages of a download's detail sheet refreshing over 5,000 sources of distinct names and
// comments, on the main thread.
#include "BenchHome.h"
#include "core/io/SafeMemFile.h"
#include "files/partfile/PartFile.h"
#include "gui/details/CommentDialogLst.h"
#include "gui/details/DetailSheet.h"
#include "gui/details/FileDetailDialogName.h"
#include "peers/client/UpDownClient.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr int SOURCES = 5000;

// A download whose sources each name it differently and each sent a comment and a rating.
struct SCrowdedDownload
{
    // Builds the sources without any connection, by handing each one its file name answer and
    // comment directly.
    SCrowdedDownload()
    {
        PartFileContext context;
        context.tempFolder = folder.path();
        file = CPartFile::CreateFromLinkText(
            QStringLiteral("ed2k://|file|crowded.avi|97280000|0123456789ABCDEF0123456789ABCDEF|/"), 0, context);
        for (int i = 0; i < SOURCES; ++i)
        {
            // With 5,000 sources the ports run from 4000 to 8999, and each source gets its own
            // address, counted up from 0x0A000001.
            auto source = std::make_unique<CUpDownClient>(file.get(), uint16_t(4000 + i % 60000),
                                                          0x0A000001u + uint32_t(i), 0, 0, true);
            const QByteArray name = QStringLiteral("crowded copy %1.avi").arg(i).toUtf8();
            // The answer is the name's length in two bytes, low byte first, then the name. The
            // high byte is fixed at zero, so a name must stay below 256 bytes; the longest here
            // has 21.
            QByteArray answer(1, char(name.size()));
            answer += char(0);
            answer += name;
            CSafeMemFile data(reinterpret_cast<const unsigned char*>(answer.constData()), size_t(answer.size()));
            source->ProcessFileInfo(data, file.get());
            // Ratings cycle through 1 to 5: source 0 gives 1, source 4 gives 5 and source 5 gives
            // 1 again.
            source->SetFileCommentAndRating(QStringLiteral("comment %1").arg(i), uint8_t(1 + i % 5));
            // The file's list gets a bare pointer; the sources vector keeps the ownership.
            file->GetSourceList().push_back(source.get());
            sources.push_back(std::move(source));
        }
    }
    ~SCrowdedDownload()
    {
        // Emptied first, so that the file's list never points at sources already destroyed.
        file->GetSourceList().clear();
        sources.clear();
    }

    QTemporaryDir folder;
    std::unique_ptr<CPartFile> file;
    std::vector<std::unique_ptr<CUpDownClient>> sources;
};

void BM_NamePageRefresh(benchmark::State& state)
{
    PrepareBenchWidgetHome();
    // Declared before the sheet, so the sheet, which holds a pointer to the file, is destroyed
    // first.
    SCrowdedDownload download;
    CDetailSheet sheet(nullptr);
    sheet.GetObjects().push_back(static_cast<CAbstractFile*>(download.file.get()));
    auto* page = new CFileDetailDialogName(&sheet);
    sheet.AddDetailPage(page);
    // The first fill is left out of the timing: the loop measures refreshing a page that already
    // has its rows.
    page->FillFromSelection();
    for (auto _ : state)
        page->FillFromSelection();
    state.counters["rows"] = page->GetRowCount();
}
BENCHMARK(BM_NamePageRefresh)->Unit(benchmark::kMillisecond);

void BM_CommentsPageRefresh(benchmark::State& state)
{
    // Must come before the sheet, since Qt widgets need an existing QApplication.
    PrepareBenchWidgetHome();
    SCrowdedDownload download;
    CDetailSheet sheet(nullptr);
    sheet.GetObjects().push_back(static_cast<CAbstractFile*>(download.file.get()));
    auto* page = new CCommentDialogLst(&sheet);
    sheet.AddDetailPage(page);
    // No fill precedes the loop here, so the first pass also counts the page's initial filling.
    for (auto _ : state)
        page->FillFromSelection(true);
}
BENCHMARK(BM_CommentsPageRefresh)->Unit(benchmark::kMillisecond);
} // namespace
