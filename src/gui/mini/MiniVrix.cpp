/*
 * Shows a small status window whose content is an HTML string that is edited and then handed to a
 * text browser. OnInitDialog picks a skin's page or the built-in one, and OnDocumentComplete then
 * labels it, fills in the values, sizes and places the window and starts the auto-close timer.
 * Localize and UpdateContent both rewrite pageHtml and finish in ShowPage, which passes on only
 * real changes. Clicks come back as links of a private scheme and end in OnPageAction. Closing may
 * take two passes, the first of which only starts a fade.
 */
#include "gui/mini/MiniVrix.h"

#include "app/AppDownloadList.h"
#include "app/OvrixApp.h"
#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Formatting.h"
#include "core/text/Localisation.h"
#include "files/partfile/PartFile.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/frame/MainDialogWindow.h"
#include "gui/frame/TaskbarGeometry.h"
#include "gui/mini/HtmlElementEditor.h"
#include "platform/Volume.h"
#include "platform/image/EnBitmap.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QPropertyAnimation>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t IDS_CONNECTED = 214;
constexpr uint32_t IDS_UPLOAD = 559;
constexpr uint32_t IDS_DOWNLOAD = 558;
constexpr uint32_t IDS_COMPLETED = 788;
constexpr uint32_t IDS_FREE_SPACE = 1098;
constexpr uint32_t IDS_OPEN_INCOMING = 829;
constexpr uint32_t IDS_OPTIONS = 434;
constexpr uint32_t IDS_RESTORE = 217;
constexpr uint32_t IDS_YES = 517;
constexpr uint32_t IDS_NO = 518;
constexpr int MARGIN = 8;
constexpr int FADE_MS = 200;
constexpr int DEFAULT_TASKBAR_HEIGHT = 34;

// Ordered as three groups of three: the first word changes every third entry, the second with each
// one. Index 5 is therefore CONNECTEDLOWHIGH.GIF. The order has to match the number that
// connectionIconIndex returns.
const char* const CONNECTION_IMAGES[] = {"CONNECTEDNOTNOT.GIF",  "CONNECTEDNOTLOW.GIF",  "CONNECTEDNOTHIGH.GIF",
                                         "CONNECTEDLOWNOT.GIF",  "CONNECTEDLOWLOW.GIF",  "CONNECTEDLOWHIGH.GIF",
                                         "CONNECTEDHIGHNOT.GIF", "CONNECTEDHIGHLOW.GIF", "CONNECTEDHIGHHIGH.GIF"};
// The built-in page's pictures by element.
const std::pair<const char*, const char*> BUILT_IN_IMAGES[] = {
    {"connectedImg", "CONNECTED.GIF"},       {"uploadImg", "UPLOAD.GIF"},         {"downloadImg", "DOWNLOAD.GIF"},
    {"completedImg", "COMPLETED.GIF"},       {"freeSpaceImg", "FREESPACE.GIF"},   {"restoreWndImg", "RESTOREWINDOW.GIF"},
    {"openIncomingImg", "OPENINCOMING.GIF"}, {"optionsImg", "PREFERENCES.GIF"}};
// The three actions and the elements that start them.
const char* const ACTION_ELEMENTS[] = {"openIncomingLink", "openIncomingImg", "optionsLink",
                                       "optionsImg",       "restoreWndLink",  "restoreWndImg"};

// A built-in picture by its resource name: "CONNECTED.GIF" is ":/html/connected.png".
QString BuiltInPicture(const QString& name)
{
    QString base = name.toLower();
    if (base.endsWith(QLatin1String(".gif")))
        base.chop(4);
    return QStringLiteral(":/html/%1.png").arg(base);
}

// How many downloads are complete: since the start when finished ones are cleared at once, else those the list
// still shows.
uint32_t CompletedCount()
{
    if (thePrefs.GetBool(EPref::AutoClearCompleted))
        return uint32_t(CPreferenceStore::GetSessionStat(EStat::DownSessionCompletedFiles));
    if (!theOvrixApp.downloadList)
        return 0;
    std::vector<CPartFile*> files;
    theOvrixApp.downloadList->GetAllFiles(files);
    // A finished download can remain in the list; it counts once it is no longer a part file.
    return uint32_t(std::count_if(files.begin(), files.end(), [](const CPartFile* file) { return !file->IsPartFile(); }));
}

std::vector<QString> TempDirectories()
{
    std::vector<QString> folders;
    for (size_t i = 0; i < CPreferenceStore::GetTempDirCount(); ++i)
        folders.push_back(CPreferenceStore::GetTempDirectory(i));
    return folders;
}
} // namespace

CMiniVrixPage::CMiniVrixPage(QWidget* parent) : QTextBrowser(parent)
{
    // With link opening off, a click only raises anchorClicked and the browser never navigates
    // away from the page. CMiniVrix decides what the click does.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);
    // Without wrapping, the document's size depends on its content and not on the current width of
    // the widget. OnDocumentComplete needs that to derive the window size from the page.
    setLineWrapMode(QTextEdit::NoWrap);
}

QVariant CMiniVrixPage::loadResource(int type, const QUrl& name)
{
    // Only pictures, and only from the program or from beside the page: nothing from the network.
    if (type != QTextDocument::ImageResource)
        return {};
    // Stays empty for any scheme other than qrc, file or none, which yields no picture. A qrc
    // address only swaps its scheme for the colon of a resource path: "qrc:/html/a.png" becomes
    // ":/html/a.png".
    QString file;
    if (name.scheme() == QLatin1String("qrc"))
        file = QLatin1Char(':') + name.path();
    else if (name.scheme().isEmpty() || name.scheme() == QLatin1String("file"))
    {
        const QString path = name.scheme().isEmpty() ? name.path() : name.toLocalFile();
        // An empty folder marks the built-in page. There only the file name counts, so
        // "UPLOAD.GIF" is read from ":/html/upload.png". For a skin a relative path is put behind
        // the page's folder, while an absolute one is used as it is.
        if (pageFolder.isEmpty())
            file = BuiltInPicture(QFileInfo(path).fileName());
        else
            file = QFileInfo(path).isAbsolute() ? path : pageFolder + QLatin1Char('/') + path;
    }
    if (file.isEmpty())
        return {};
    const QImage picture = file.startsWith(QLatin1Char(':')) ? QImage(file) : CEnBitmap::ReadImageFile(file);
    return picture.isNull() ? QVariant() : QVariant(picture);
}

// Other keys are dropped without ignoring the event, so it counts as handled and does not travel
// on to the dialog. While the page has the focus, Escape therefore does not close the window.
void CMiniVrixPage::keyPressEvent(QKeyEvent* event)
{
    // Only Tab and Space reach the page.
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Space)
        QTextBrowser::keyPressEvent(event);
}

void CMiniVrixPage::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Space)
        QTextBrowser::keyReleaseEvent(event);
}

CMiniVrix::CMiniVrix(CMainDialogWindow& main, SProviders given)
    : QDialog(&main, Qt::Tool | Qt::WindowStaysOnTopHint), mainWindow(main), providers(std::move(given))
{
    setObjectName(QStringLiteral("MiniVrix"));
    // The window deletes itself once a close is accepted, so it has to be created with new, and a
    // plain pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    CIni profile(CPreferenceStore::GetConfigFile(), QStringLiteral("Ovrix"));
    autoClose = profile.GetInt(QStringLiteral("MiniVrixAutoClose"), 0) != 0;
    transparency = profile.GetInt(QStringLiteral("MiniVrixTransparency"), 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new CMiniVrixPage(this);
    layout->addWidget(page);
    autoCloseTimer.setSingleShot(true);
    autoCloseTimer.setInterval(AUTO_CLOSE_MS);
    connect(&autoCloseTimer, &QTimer::timeout, this, &CMiniVrix::OnAutoCloseTimer);
    // Localize writes the links as scheme, colon and element id, so "ovrix-mini:optionsLink"
    // arrives here with the path "optionsLink". Links with another scheme do nothing.
    connect(page, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url)
            {
                if (url.scheme() == QLatin1String(CMiniVrixPage::ACTION_SCHEME))
                    OnPageAction(url.path());
            });
}

CMiniVrix::~CMiniVrix() = default;

// To be called once after construction, since the constructor leaves the page empty. A skin page
// that is not set, is no regular file or cannot be opened leads to the built-in page.
void CMiniVrix::OnInitDialog()
{
    const QString skinPage = theOvrixApp.GetSkinHtmlFile(QStringLiteral("MiniVrix"));
    QFile file(skinPage);
    if (!skinPage.isEmpty() && QFileInfo(skinPage).isFile() && file.open(QIODevice::ReadOnly))
    {
        pageHtml = QString::fromUtf8(file.readAll());
        page->SetPageFolder(QFileInfo(skinPage).absolutePath());
        builtInPage = false;
    }
    else
    {
        QFile builtIn(QStringLiteral(":/html/%1.html").arg(HTML_RESOURCE));
        if (builtIn.open(QIODevice::ReadOnly))
            pageHtml = QString::fromUtf8(builtIn.readAll());
        page->SetPageFolder(QString());
        builtInPage = true;
    }
    // The number is used as an opacity in percent: 80 gives 0.8 and values above 100 count as 100.
    // Zero leaves the window's opacity untouched.
    if (transparency != 0)
        setWindowOpacity(std::min(transparency, 100) / 100.0);
    setWindowTitle(QStringLiteral("Ovrix v") + CovrixApp::GetVersionText());
    OnDocumentComplete();
}

void CMiniVrix::OnDocumentComplete()
{
    // Labels and values go in before the measuring below, because their lengths decide how large
    // the page is.
    Localize();
    UpdateContent(-1, -1);
    // The page's own size: its lines are never wrapped.
    const QSizeF natural = page->document()->size();
    // Fractions are rounded up so that the last pixel is not cut off. A page 180.4 wide becomes
    // 181 and asks for 185, as the view has no frame and 4 pixels are added.
    const int width = int(std::ceil(natural.width()));
    const int height = int(std::ceil(natural.height()));
    if (width > 0 && height > 0)
        PositionAtTray(width + 2 * page->frameWidth() + 4, height + 2 * page->frameWidth() + 4);
    if (autoClose)
        StartAutoCloseTimer();
}

// A skin may leave out any of these elements, as the editor skips ids it does not find. For the
// built-in page this also puts the plain CONNECTED.GIF back into connectedImg, so UpdateContent
// has to follow to show the real state.
void CMiniVrix::Localize()
{
    CHtmlElementEditor editor(pageHtml);
    const std::pair<const char*, uint32_t> labels[] = {{"connectedLabel", IDS_CONNECTED},
                                                       {"upRateLabel", IDS_UPLOAD},
                                                       {"downRateLabel", IDS_DOWNLOAD},
                                                       {"completedLabel", IDS_COMPLETED},
                                                       {"freeSpaceLabel", IDS_FREE_SPACE}};
    for (const auto& [id, text] : labels)
        editor.SetInnerText(QLatin1String(id), LoadResourceString(text));
    const std::pair<const char*, uint32_t> titles[] = {{"openIncomingLink", IDS_OPEN_INCOMING},
                                                       {"optionsLink", IDS_OPTIONS},
                                                       {"restoreWndLink", IDS_RESTORE}};
    for (const auto& [id, text] : titles)
    {
        // The strings may carry an ampersand as a menu's shortcut mark, which would show up as a
        // character in a tooltip.
        const QString title = LoadResourceString(text).remove(QLatin1Char('&'));
        const QString link = QLatin1String(id);
        editor.SetAttribute(link, QStringLiteral("title"), title);
        // The picture belonging to a link has the same id with another ending: the title of
        // "optionsLink" also becomes the alternative text of "optionsImg".
        QString image = link;
        image.replace(QLatin1String("Link"), QLatin1String("Img"));
        editor.SetAttribute(image, QStringLiteral("alt"), title);
    }
    // Only these anchors act; every other link of a skin's page stays a dead link.
    for (const char* id : ACTION_ELEMENTS)
        if (QString element = QLatin1String(id); element.endsWith(QLatin1String("Link")))
            editor.SetAttribute(element, QStringLiteral("href"),
                                QStringLiteral("%1:%2").arg(QLatin1String(CMiniVrixPage::ACTION_SCHEME), element));
    // A skin's page keeps the picture sources it was written with; only the built-in page gets its
    // pictures from the table.
    if (builtInPage)
    {
        for (const auto& [id, picture] : BUILT_IN_IMAGES)
            editor.SetAttribute(QLatin1String(id), QStringLiteral("src"), QLatin1String(picture));
        editor.SetAttribute(QStringLiteral("table"), QStringLiteral("background"), QStringLiteral("TABLEBACKGND.GIF"));
    }
    pageHtml = editor.GetHtml();
    ShowPage();
}

// Can be called again at any time, since each value replaces the text from the call before. A rate
// whose provider is not set keeps the text it has.
void CMiniVrix::UpdateContent(int64_t uploadRate, int64_t downloadRate)
{
    CHtmlElementEditor editor(pageHtml);
    if (builtInPage)
    {
        int index = providers.connectionIconIndex ? providers.connectionIconIndex() : 0;
        // An index outside the nine pictures falls back to the first one instead of reading past
        // the table.
        if (index < 0 || index >= int(std::size(CONNECTION_IMAGES)))
            index = 0;
        editor.SetAttribute(QStringLiteral("connectedImg"), QStringLiteral("src"),
                            QLatin1String(CONNECTION_IMAGES[index]));
    }
    editor.SetInnerText(QStringLiteral("connected"), LoadResourceString(theOvrixApp.IsConnected() ? IDS_YES : IDS_NO));
    if (providers.uploadRateText)
        editor.SetInnerText(QStringLiteral("upRate"), providers.uploadRateText(uploadRate));
    if (providers.downloadRateText)
        editor.SetInnerText(QStringLiteral("downRate"), providers.downloadRateText(downloadRate));
    editor.SetInnerText(QStringLiteral("completed"), FormatCountWithUnit32(CompletedCount(), 0));
    editor.SetInnerText(QStringLiteral("freeSpace"), FormatByteSize64(GetFreeSpaceOfTempDirs(TempDirectories())));
    pageHtml = editor.GetHtml();
    ShowPage();
}

void CMiniVrix::ShowPage()
{
    // Setting the HTML makes the browser parse the page and build its document anew, so an update
    // that changed no text is dropped here.
    if (shownHtml == pageHtml)
        return;
    shownHtml = pageHtml;
    page->setHtml(pageHtml);
}

// Tells the edge from the corner and the shape of the bar. On a 1920 by 1080 screen a bar at (0,
// 1040) has left below top and is at the bottom, and one at (1880, 0) is at the right. Bars at (0,
// 0) differ by shape: 40 by 1080 is at the left, 1920 by 40 at the top. A square one there counts
// as right.
CMiniVrix::ETaskbarEdge CMiniVrix::GetTaskbarEdge(const QRect& taskbar, bool taskbarFound)
{
    if (!taskbarFound)
        return EDGE_BOTTOM;
    const int left = taskbar.left();
    const int top = taskbar.top();
    // Computed from position and size, because QRect::right() and bottom() give one less than the
    // true edge.
    const int right = taskbar.x() + taskbar.width();
    const int bottom = taskbar.y() + taskbar.height();
    if (top != left)
        return left < top ? EDGE_BOTTOM : EDGE_RIGHT;
    if (right < bottom)
        return EDGE_LEFT;
    if (bottom < right)
        return EDGE_TOP;
    return EDGE_RIGHT;
}

// The result is relative to the screen's corner, which the caller adds. With a 1920 by 1080
// screen, a bar 40 high at the bottom and a window of 200 by 150, it is (1712, 882): 1920 - 200 -
// 8 and 1080 - 40 - 150 - 8.
QPoint CMiniVrix::TrayPosition(ETaskbarEdge edge, const QSize& window, const QSize& screen, const QSize& taskbar)
{
    switch (edge)
    {
    case EDGE_LEFT:
        return {taskbar.width() + MARGIN, screen.height() - window.height() - MARGIN};
    case EDGE_TOP:
        return {screen.width() - window.width() - MARGIN, taskbar.height() + MARGIN};
    case EDGE_RIGHT:
        return {screen.width() - taskbar.width() - window.width() - MARGIN, screen.height() - window.height() - MARGIN};
    case EDGE_BOTTOM:
        break;
    }
    return {screen.width() - window.width() - MARGIN, screen.height() - taskbar.height() - window.height() - MARGIN};
}

void CMiniVrix::PositionAtTray(int clientWidth, int clientHeight)
{
    const QRect screen = TaskbarGeometry::ScreenRect();
    // However large a skin's page is, the client area gets at most half the screen each way, 960
    // by 540 on a 1920 by 1080 screen.
    clientWidth = std::min(clientWidth, screen.width() / 2);
    clientHeight = std::min(clientHeight, screen.height() / 2);
    if (clientWidth > 0 && clientHeight > 0)
        resize(clientWidth, clientHeight);
    // When no taskbar is found, a strip 34 pixels high along the bottom stands in for it, and
    // GetTaskbarEdge answers EDGE_BOTTOM without looking at it.
    const std::optional<QRect> panel = TaskbarGeometry::FindTaskbarRect();
    const QRect taskbar =
        panel.value_or(QRect(0, screen.height() - DEFAULT_TASKBAR_HEIGHT, screen.width(), DEFAULT_TASKBAR_HEIGHT));
    // The frame the window manager adds counts: known once the window is shown.
    if (!isVisible())
        show();
    const QSize frame = frameGeometry().size().expandedTo(size());
    move(screen.topLeft() + TrayPosition(GetTaskbarEdge(taskbar, panel.has_value()), frame, screen.size(), taskbar.size()));
}

void CMiniVrix::StartAutoCloseTimer()
{
    // A running timer is left alone, so repeated calls do not put off the closing.
    if (!autoCloseTimer.isActive())
        autoCloseTimer.start();
}

void CMiniVrix::OnAutoCloseTimer()
{
    if (!autoClose)
        return;
    // The mouse is looked at only when the timer fires. Over the window another full 3000 ms
    // begin, so once the mouse has left, closing starts at the next firing.
    if (frameGeometry().contains(QCursor::pos()))
        StartAutoCloseTimer();
    else
        close();
}

void CMiniVrix::OnPageAction(const QString& elementId)
{
    if (theApp.GetAppState() != APP_STATE_RUNNING)
        return;
    // Matching by prefix lets a link and its picture start the same action: "restoreWndLink" and
    // "restoreWndImg" both restore.
    if (elementId.startsWith(QLatin1String("restoreWnd")))
        RestoreMainWindow();
    else if (elementId.startsWith(QLatin1String("openIncoming")))
    {
        if (providers.command)
            providers.command(OPEN_INCOMING_COMMAND);
        // Queued, so that it runs after the page has finished handling the click; closing can end
        // in deleting the window together with that page.
        if (autoClose)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    else if (elementId.startsWith(QLatin1String("options")))
    {
        // Stopped during the call, as the timer could otherwise fire and close this window while
        // the preferences are being shown.
        autoCloseTimer.stop();
        if (providers.showPreferences && providers.showPreferences() == -1)
            CControlFeedback::Beep();
        if (autoClose)
            StartAutoCloseTimer();
    }
}

void CMiniVrix::RestoreMainWindow()
{
    if (theApp.GetAppState() != APP_STATE_RUNNING || mainWindow.isVisible())
        return;
    if (providers.trayMenuOpen && providers.trayMenuOpen())
    {
        CControlFeedback::Beep();
        return;
    }
    autoCloseTimer.stop();
    // Only noted here; closeEvent brings the main window back once this one has really closed,
    // after the fade if there is one.
    restoreMainWindow = true;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool CMiniVrix::event(QEvent* event)
{
    // A double click on the caption restores the main window.
    if (event->type() == QEvent::NonClientAreaMouseButtonDblClick)
    {
        RestoreMainWindow();
        return true;
    }
    return QDialog::event(event);
}

void CMiniVrix::closeEvent(QCloseEvent* event)
{
    autoCloseTimer.stop();
    // With auto-close the first close is refused and starts the fade, whose end calls close()
    // again. By then closing is set, so that call passes through to the real closing. Any close
    // that comes during the fade also passes and cuts it short.
    if (autoClose && !closing)
    {
        // Faded away first, then closed for good.
        closing = true;
        event->ignore();
        fade = new QPropertyAnimation(this, "windowOpacity", this);
        fade->setDuration(FADE_MS);
        // No start value is given, so the fade begins at the current opacity, for instance 0.8,
        // and does not flash up to full first.
        fade->setEndValue(0.0);
        connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    QDialog::closeEvent(event);
    // The call is queued on the main window and captures only a pointer to it, so it still runs
    // when this window has been deleted.
    if (restoreMainWindow)
        QMetaObject::invokeMethod(&mainWindow, [window = &mainWindow] { window->RestoreWindow(); },
                                  Qt::QueuedConnection);
}
