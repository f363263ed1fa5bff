/*
 * Draws a download's progress bar as markup: a percentage strip, a line break, then a strip of
 * coloured images laid side by side. BuildProgressBar looks the download up and reduces it to a
 * few figures, and RenderProgressBar turns these into markup using only its arguments, so it needs
 * no queue or file.
 */
#include "web/server/WebServer.h"

#include "core/registry/ServiceRegistry.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"

namespace
{
constexpr int IMAGE_PERCENT = 10;
constexpr int IMAGE_TRANSPARENT = 11;

// Indexed by the colour digits 0 to 9, then by the two constants above, so both tables must keep
// the same order and length.
const char* const NORMAL_IMAGES[] = {"green.gif", "black.gif", "yellow.gif",       "red.gif",
                                     "blue1.gif", "blue2.gif", "blue3.gif",        "blue4.gif",
                                     "blue5.gif", "blue6.gif", "greenpercent.gif", "transparent.gif"};
const char* const PAUSED_IMAGES[] = {"p_green.gif", "p_black.gif", "p_yellow.gif",       "p_red.gif",
                                     "p_blue1.gif", "p_blue2.gif", "p_blue3.gif",        "p_blue4.gif",
                                     "p_blue5.gif", "p_blue6.gif", "p_greenpercent.gif", "transparent.gif"};

// The template's image markup holds "%s" for the image and "%i" for the width. It is filled by replacing just
// those two, never used as a printf format: a template is outside text.
QString BarImage(const QString& pattern, const char* image, int width)
{
    QString out = pattern;
    out.replace(QStringLiteral("%s"), QString::fromLatin1(image));
    out.replace(QStringLiteral("%i"), QString::number(width));
    return out;
}
} // namespace

QString CWebServer::RenderProgressBar(const WebTemplates& t, const SProgressBarFigures& figures)
{
    const char* const* images = figures.paused ? PAUSED_IMAGES : NORMAL_IMAGES;
    const int width = t.iProgressbarWidth;
    const QString percentBreak = t.sProgressbarImgsPercent + QStringLiteral("<br />");
    if (!figures.partial)
        return BarImage(percentBreak, images[IMAGE_PERCENT], width) + BarImage(t.sProgressbarImgs, images[0], width);

    QString bar;
    // Truncated to whole pixels: 37.5 percent of a width of 400 gives 150. Below one pixel a
    // transparent image 5 wide takes the strip's place.
    const int percentWidth = int(figures.percent * width / 100);
    bar += percentWidth < 1 ? BarImage(percentBreak, images[IMAGE_TRANSPARENT], 5)
                            : BarImage(percentBreak, images[IMAGE_PERCENT], percentWidth);
    // Neighbouring pixels of one digit merge into a single image. With a width of 6, "110022"
    // gives images[1], images[0] and images[2], each 2 wide.
    int colour = 1;
    int runStart = 0;
    for (int i = 0; i < width; ++i)
    {
        // Pixels beyond the end of the string, and characters that are no digit, count as 0, which
        // keeps the index inside the table.
        const QChar c = i < figures.colours.size() ? figures.colours[i] : QChar(u'0');
        const int digit = c >= u'0' && c <= u'9' ? c.unicode() - u'0' : 0;
        if (digit == colour)
            continue;
        // Skips the empty run that arises when the first pixel is not the starting colour 1.
        if (i - runStart > 0)
            bar += BarImage(t.sProgressbarImgs, images[colour], i - runStart);
        colour = digit;
        runStart = i;
    }
    // The loop emits a run only when the colour changes, so the last one is still open here.
    bar += BarImage(t.sProgressbarImgs, images[colour], width - runStart);
    return bar;
}

QString CWebServer::BuildProgressBar(const QString& fileHash) const
{
    const QByteArray hash = ParseFileHash(fileHash);
    if (hash.isEmpty())
        return {};
    const auto t = GetTemplates();
    SProgressBarFigures figures;
    const CPartFile* file =
        theApp.downloadqueue ? theApp.downloadqueue->FindFileByHash(reinterpret_cast<const uint8_t*>(hash.constData()))
                             : nullptr;
    // A hash that matches no download, or a finished one, leaves the default figures and so gets
    // the full bar in the normal images.
    if (file && file->IsPartFile())
    {
        figures.partial = true;
        figures.paused = file->GetStatus() == StatusPaused;
        figures.colours = file->GetProgressString(t->iProgressbarWidth);
        figures.percent = file->GetPercentCompleted();
    }
    return RenderProgressBar(*t, figures);
}
