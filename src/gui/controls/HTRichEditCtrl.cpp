/*
 * Appends text, links and pictures to a read-only document and cuts its oldest lines as it nears a
 * size limit. Lines given to AddLine wait in a queue until the widget exists; from there text goes
 * through InsertTextRun, which looks after the scroll position, and InsertWithTrimming, which
 * edits the document. A smiley is stored as one image character that carries the text it replaces,
 * and LineText reads that text back for saving. The smiley cache and the count of its users are
 * shared by the views, while fonts, colours and limits belong to each view.
 */
#include "gui/controls/HTRichEditCtrl.h"
#include "gui/controls/ControlSkin.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/Smileys.h"
#include "gui/controls/TextLinks.h"
#include "gui/controls/TextPictureHandler.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextDocumentFragment>

#include <algorithm>

namespace
{
constexpr uint32_t STR_LOG_ENTRY = 925;
constexpr uint32_t STR_COPY = 926;
constexpr uint32_t STR_SELECT_ALL = 927;
constexpr uint32_t STR_AUTOSCROLL = 928;
constexpr uint32_t STR_RESET = 426;
constexpr uint32_t STR_SAVE_LOG = 1158;
// How far above the end (in scroll units, lines here) the view still counts as following.
constexpr int FOLLOW_SLACK = 1;
// Format property that holds a smiley's original text; it lies in the range Qt leaves to
// applications.
constexpr int SMILEY_TEXT_PROPERTY = QTextFormat::UserProperty + 1;

// Smiley pictures by id and size, shared by every view while one of them shows smileys.
QHash<QString, QImage> smileyCache;
// Number of views with smileys switched on; when it falls to 0 the cache is emptied.
int smileyUsers = 0;
// Gives each inserted bitmap a resource name of its own, since a repeated name would replace the
// earlier picture in the same document.
int pictureCounter = 0;

// Only the low two bits count, so flags of 6 give 2, the error colour; 0 leaves the view's own
// text colour.
uint32_t SeverityColour(uint32_t severity)
{
    switch (severity & 3)
    {
    case 1:
        return uint32_t(CPreferenceStore::GetInt(EPref::LogWarningColor));
    case 2:
        return uint32_t(CPreferenceStore::GetInt(EPref::LogErrorColor));
    case 3:
        return uint32_t(CPreferenceStore::GetInt(EPref::LogSuccessColor));
    default:
        return CHTRichEditCtrl::NOT_SET;
    }
}
} // namespace

CHTRichEditCtrl::CHTRichEditCtrl(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // With undo on, the document would keep the trimmed lines for undoing, and memory would grow
    // in spite of the limit.
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    restingCursor = viewport()->cursor().shape();
    // Without tracking, moves arrive only while a button is held, and the pointer would not change
    // over a link.
    viewport()->setMouseTracking(true);
    // Pictures and smileys are both inserted as image objects, so both are measured and drawn
    // through this handler.
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, new CTextPictureHandler(this));
    // Every line reads in the direction of the window; a line's own guess at it would scan each of its characters
    // at every layout. Names written right to left still show so inside their line.
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(layoutDirection());
    document()->setDefaultTextOption(option);
    const uint32_t limit = CPreferenceStore::GetMaxLogBuff();
    // A preference of 0 means no choice, and the limit becomes 131072 characters.
    sizeLimit = limit != 0 ? int(limit) : 0x20000;
    ApplySkinColours();
}

CHTRichEditCtrl::~CHTRichEditCtrl()
{
    // Gives back this view's place in the shared count; otherwise the cache would outlive the last
    // view that used it.
    SetSmileyUse(false);
}

// True once Qt has created the widget's window, and still true while that window is hidden.
bool CHTRichEditCtrl::IsCreated() const
{
    return testAttribute(Qt::WA_WState_Created);
}

int CHTRichEditCtrl::TextLength() const
{
    // The document counts a closing paragraph separator even when empty, so an empty view has a
    // count of 1 and a length of 0.
    return document()->characterCount() - 1;
}

bool CHTRichEditCtrl::ShowsEnd() const
{
    const QScrollBar* bar = verticalScrollBar();
    // A view whose text fits entirely has no scroll range and counts as showing its end.
    return bar->maximum() == 0 || bar->value() >= bar->maximum();
}

// No line break is added here, so the text has to bring its own "\n" for the next entry to start
// on a new line.
void CHTRichEditCtrl::AddLine(const QString& text, uint32_t flags)
{
    if (!IsCreated())
    {
        const uint32_t severity = flags & 3;
        // The severity travels in front of the text as a character with the code 1 to 3, so the
        // queue can stay a plain string list; FlushQueuedLines takes it off again.
        queuedLines.append(severity != 0 ? QChar(char16_t(severity)) + text : text);
        return;
    }
    // Waiting lines go first, so that the order of arrival is kept.
    FlushQueuedLines();
    InsertTextRun(text, {}, SeverityColour(flags));
}

void CHTRichEditCtrl::FlushQueuedLines()
{
    // The queue is emptied before anything is written, so a nested call cannot write the same
    // lines twice.
    const QStringList lines = std::exchange(queuedLines, {});
    for (const QString& line : lines)
    {
        if (!line.isEmpty() && line[0].unicode() <= 7)
            InsertTextRun(line.mid(1), {}, SeverityColour(line[0].unicode()));
        else
            InsertTextRun(line);
    }
}

void CHTRichEditCtrl::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    // Lines that came while the view was hidden show as soon as it is, not only with the next line.
    FlushQueuedLines();
}

void CHTRichEditCtrl::InsertTextRun(const QString& text, const QString& link, uint32_t textColour, uint32_t backColour,
                                    uint32_t effects)
{
    if (text.isEmpty())
        return;
    QString run = text;
    // The document holds a line break as one character, so the length compared with the limit has
    // to count it as one too.
    run.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    QScrollBar* bar = verticalScrollBar();
    // Read before the insertion, which changes the maximum. With a maximum of 100 a view at 99
    // follows and one at 98 stays where it is; while there is no scroll range yet, the autoscroll
    // setting decides.
    const bool follow = bar->maximum() > 0 ? bar->value() >= bar->maximum() - FOLLOW_SLACK : autoScroll;
    const int kept = bar->value();
    const bool visible = isVisible();
    // Painting pauses until the scroll position is set, so that the view does not flash the state
    // in between.
    if (visible)
        setUpdatesEnabled(false);
    InsertWithTrimming(run, link, textColour, backColour, effects);
    if (follow)
        bar->setValue(bar->maximum());
    else
        bar->setValue(kept);
    if (visible)
        setUpdatesEnabled(true);
}

// The user's selection rides along by itself: the edits go through a cursor of their own, and the document moves
// every other cursor by what was removed or added.
void CHTRichEditCtrl::InsertWithTrimming(const QString& text, const QString& link, uint32_t textColour,
                                         uint32_t backColour, uint32_t effects)
{
    // A text longer than the whole view keeps what fits, as the limit of the view would.
    const QString fitting = text.size() > sizeLimit ? text.left(sizeLimit) : text;
    QTextCursor cursor(document());
    const int length = TextLength();
    // Measured before the insertion. A smiley's text counts in full here although the picture
    // takes one character in the document, so the estimate errs towards cutting early.
    if (length > 0 && length + fitting.size() > sizeLimit)
    {
        // Whole lines go from the top, each with its line break, in one cut; a full view cuts an eighth of its
        // limit more than the new text needs and then takes that many characters before it cuts again, so that a
        // steady flow of lines cuts seldom.
        const int target = std::max(0, sizeLimit - int(fitting.size()) - sizeLimit / TRIM_SHARE);
        // With a limit of 131072, a length of 131000 and 100 new characters the target is 114588:
        // lines are added to the cut until at least 16412 characters go, which leaves 16384 free
        // after the insertion. The last block's length includes the closing separator, which
        // cannot be selected, hence the bound by length.
        int cut = 0;
        for (QTextBlock block = document()->firstBlock(); block.isValid() && length - cut > target;
             block = block.next())
            cut = std::min(cut + block.length(), length);
        cursor.setPosition(0);
        cursor.setPosition(cut, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }

    QTextCharFormat format;
    // A link has a fixed look; the colours and effects passed in apply to plain runs only.
    if (!link.isEmpty())
    {
        format.setAnchor(true);
        format.setAnchorHref(link);
        format.setForeground(palette().link());
        format.setFontUnderline(true);
        format.setToolTip(link);
    }
    else
    {
        if (textColour != NOT_SET)
            format.setForeground(ControlSkin::FromColorRef(textColour));
        if (backColour != NOT_SET)
            format.setBackground(ControlSkin::FromColorRef(backColour));
        if (effects & EffectBold)
            format.setFontWeight(QFont::Bold);
        if (effects & EffectItalic)
            format.setFontItalic(true);
        if (effects & EffectUnderline)
            format.setFontUnderline(true);
    }
    // After a cut the cursor stands at the top, so it has to be moved to the end before writing.
    cursor.movePosition(QTextCursor::End);
    // Link text is not scanned, so no picture can split a link.
    if (smileysOn && link.isEmpty())
        InsertSmileys(cursor, fitting, format);
    else
        cursor.insertText(fitting, format);
}

// A piece without an id is plain text. A smiley whose icon cannot be loaded is written as its
// text, which works because InsertSmileyPicture fails before it touches the cursor.
void CHTRichEditCtrl::InsertSmileys(QTextCursor& cursor, const QString& text, const QTextCharFormat& format)
{
    for (const CSmileys::SPiece& piece : CSmileys::Scan(text))
        if (piece.id.isEmpty() || !InsertSmileyPicture(cursor, piece.id, piece.text))
            cursor.insertText(piece.text, format);
}

int CHTRichEditCtrl::SmileySize() const
{
    // QFontInfo gives the pixel size in use even for a font set in points, where QFont::pixelSize
    // returns -1. A size of 13 gives pictures of 16, 16 gives 18, 20 gives 24 and 30 gives 32.
    const int height = QFontInfo(document()->defaultFont()).pixelSize();
    if (height <= 14)
        return 16;
    if (height <= 17)
        return 18;
    if (height <= 25)
        return 24;
    return 32;
}

bool CHTRichEditCtrl::InsertSmileyPicture(QTextCursor& cursor, const QString& id, const QString& text)
{
    const int size = SmileySize();
    const QString key = QStringLiteral("%1/%2").arg(id).arg(size);
    auto cached = smileyCache.constFind(key);
    if (cached == smileyCache.constEnd())
    {
        const QIcon icon = theOvrixApp.LoadSkinnedIcon(QStringLiteral("Smiley_") + id, size, size);
        if (icon.isNull())
            return false;
        cached = smileyCache.insert(key, icon.pixmap(size, size).toImage());
    }
    const QUrl name(QStringLiteral("ovrix-smiley:") + key);
    // The cache is shared but a document finds pictures only among its own resources, so each one
    // is registered here as well. Emptying the cache later leaves the pictures already shown
    // intact.
    document()->addResource(QTextDocument::ImageResource, name, *cached);
    QTextImageFormat picture;
    picture.setName(name.toString());
    picture.setWidth(size);
    picture.setHeight(size);
    picture.setProperty(SMILEY_TEXT_PROPERTY, text);
    cursor.insertImage(picture);
    return true;
}

void CHTRichEditCtrl::InsertColouredText(const QString& text, uint32_t textColour, uint32_t backColour,
                                         uint32_t effects)
{
    InsertTextRun(text, {}, textColour, backColour, effects);
}

void CHTRichEditCtrl::InsertTextInColour(const QString& text, uint32_t textColour)
{
    InsertTextRun(text, {}, textColour);
}

// When the text as a whole is exactly one recognised link, the target found for it is used;
// otherwise the text itself becomes the target.
void CHTRichEditCtrl::InsertHyperlink(const QString& text)
{
    const std::vector<STextLink> links = CTextLinks::FindPrefixedLinks(text);
    InsertTextRun(text, links.size() == 1 && links[0].length == text.size() ? links[0].target : text);
}

// Relies on the links coming in text order without overlap. A link at 4 with length 10 in a text
// of 20 gives the runs 0 to 4, 4 to 14 and 14 to 20; a link at either end leaves an empty run,
// which InsertTextRun drops.
void CHTRichEditCtrl::InsertTextWithLinks(const QString& text)
{
    qsizetype done = 0;
    for (const STextLink& link : CTextLinks::FindPrefixedLinks(text))
    {
        InsertTextRun(text.mid(done, link.start - done));
        InsertTextRun(text.mid(link.start, link.length), link.target);
        done = link.start + link.length;
    }
    InsertTextRun(text.mid(done));
}

// Inserts directly, without the trimming and scrolling of InsertTextRun; the picture counts as one
// character in the next length check. A null image is refused and changes nothing.
bool CHTRichEditCtrl::InsertBitmap(const QImage& image)
{
    if (image.isNull())
        return false;
    const QUrl name(QStringLiteral("ovrix-picture:%1").arg(++pictureCounter));
    document()->addResource(QTextDocument::ImageResource, name, image);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextImageFormat picture;
    picture.setName(name.toString());
    cursor.insertImage(picture);
    return true;
}

void CHTRichEditCtrl::SetSmileyUse(bool on)
{
    // A repeated call with the same value must not count this view twice. Text already in the view
    // is not converted either way.
    if (on == smileysOn)
        return;
    smileysOn = on;
    smileyUsers += on ? 1 : -1;
    if (smileyUsers == 0)
        smileyCache.clear();
}

void CHTRichEditCtrl::ApplyFont(const QFont& font)
{
    // Taken first, because the new font changes how many lines fit and so the scroll range.
    const bool end = ShowsEnd();
    setFont(font);
    // SmileySize reads the document's default font, so new smileys follow this size; those already
    // inserted keep theirs.
    document()->setDefaultFont(font);
    smileyCache.clear();
    if (end)
        ScrollToLastLine();
    viewport()->update();
}

// Only stores the colours; they show with the next ApplySkinColours.
void CHTRichEditCtrl::SetRequestedColours(uint32_t textColour, uint32_t backColour)
{
    requestedTextColour = textColour;
    requestedBackColour = backColour;
}

// For text and background separately, a skin colour wins over a requested one, and that over the
// system's. Runs inserted with a colour of their own keep it.
void CHTRichEditCtrl::ApplySkinColours()
{
    const bool end = ShowsEnd();
    // Asks the application rather than this widget, whose own palette still holds the colours set
    // by the previous call.
    const QPalette system = QApplication::palette(this);
    uint32_t skinned = 0;
    QColor text = system.color(QPalette::Text);
    if (!skinKey.isEmpty() && theOvrixApp.LoadSkinColor(skinKey + QStringLiteral("Fg"), skinned))
        text = ControlSkin::FromColorRef(skinned);
    else if (requestedTextColour != NOT_SET)
        text = ControlSkin::FromColorRef(requestedTextColour);
    QColor back = system.color(QPalette::Base);
    if (!skinKey.isEmpty() && theOvrixApp.LoadSkinColor(skinKey + QStringLiteral("Bk"), skinned))
        back = ControlSkin::FromColorRef(skinned);
    else if (requestedBackColour != NOT_SET)
        back = ControlSkin::FromColorRef(requestedBackColour);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::Base, back);
    setPalette(colours);
    // Smiley icons come from the skin too, so pictures of the old one must not be reused.
    smileyCache.clear();
    if (end)
        ScrollToLastLine();
}

void CHTRichEditCtrl::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // Limited to theme changes because setPalette itself raises a palette change, and answering
    // that one would call back into here.
    if (event->type() == QEvent::ThemeChange)
        ApplySkinColours();
}

void CHTRichEditCtrl::Reset()
{
    // Lines still waiting go as well, or they would turn up in the cleared view later.
    queuedLines.clear();
    clear();
}

void CHTRichEditCtrl::ScrollToTop()
{
    verticalScrollBar()->setValue(0);
}

void CHTRichEditCtrl::ScrollToLastLine(bool top)
{
    if (top)
        ScrollToTop();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// A line's text with every smiley picture as the text it stands for.
QString CHTRichEditCtrl::LineText(const QTextBlock& block)
{
    QString text;
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
    {
        const QTextCharFormat format = fragment.fragment().charFormat();
        if (format.hasProperty(SMILEY_TEXT_PROPERTY))
            text += format.stringProperty(SMILEY_TEXT_PROPERTY);
        else
            text += fragment.fragment().text();
    }
    return text;
}

QString CHTRichEditCtrl::GetText() const
{
    QStringList lines;
    // Text that ends in a line break has an empty last block, so "a\nb\n" gives three parts and
    // the join restores the closing break.
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        lines.append(LineText(block));
    return lines.join(u'\n');
}

QString CHTRichEditCtrl::GetLastLogEntry() const
{
    // The last block is the empty one after the final line break, so the newest entry is the one
    // before it: with "a\nb\n" there are three blocks and number 1 holds "b". With fewer than two
    // blocks no entry is complete.
    if (document()->blockCount() < 2)
        return {};
    return LineText(document()->findBlockByNumber(document()->blockCount() - 2)).left(1024);
}

bool CHTRichEditCtrl::SaveLog()
{
    const QString path =
        QFileDialog::getSaveFileName(this, {}, title + QStringLiteral(".log"), QStringLiteral("Log Files (*.log)"));
    if (path.isEmpty())
        return false;
    // A name without the ending gets it, so "chat.txt" becomes "chat.txt.log".
    return SaveLogTo(path.endsWith(QStringLiteral(".log")) ? path : path + QStringLiteral(".log"));
}

bool CHTRichEditCtrl::SaveLogTo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        QMessageBox::critical(this, {},
                              FormatPrintf("Failed to create log file \"%s\" - %s", path, file.errorString()));
        return false;
    }
    QStringEncoder encoder(QStringConverter::Utf16LE);
    // The encoder writes no byte order mark by default, so it is put in front by hand; "A" is
    // saved as FF FE 41 00.
    QByteArray bytes("\xFF\xFE", 2);
    bytes += encoder(GetText());
    // QFile buffers what it writes; the flush brings an error such as a full disk to light while
    // it can still be reported.
    if (file.write(bytes) != bytes.size() || !file.flush())
    {
        QMessageBox::critical(this, {}, FormatPrintf("Failed to write log file \"%s\" - %s", path, file.errorString()));
        return false;
    }
    return true;
}

// Each command carries its id as action data, which contextMenuEvent hands to OnCommand; the
// heading has none. The view is the menu's parent, so a menu the caller does not delete lives as
// long as the view.
QMenu* CHTRichEditCtrl::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* heading = menu->addAction(LoadResourceString(STR_LOG_ENTRY));
    heading->setEnabled(false);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    menu->addSeparator();
    const bool hasText = !document()->isEmpty();
    const auto add = [&](uint32_t text, int id, bool enabled)
    {
        QAction* action = menu->addAction(LoadResourceString(text));
        action->setData(id);
        action->setEnabled(enabled);
        return action;
    };
    add(STR_COPY, MP_COPYSELECTED, textCursor().hasSelection());
    menu->addSeparator();
    add(STR_SELECT_ALL, MP_SELECTALL, hasText);
    add(STR_RESET, MP_RESET, hasText);
    add(STR_SAVE_LOG, MP_SAVELOG, hasText)->setText(LoadResourceString(STR_SAVE_LOG) + QStringLiteral("..."));
    menu->addSeparator();
    QAction* autoscrollAction = add(STR_AUTOSCROLL, MP_AUTOSCROLL, true);
    autoscrollAction->setCheckable(true);
    autoscrollAction->setChecked(autoScroll);
    return menu;
}

void CHTRichEditCtrl::OnCommand(int id)
{
    switch (id)
    {
    case MP_RESET:
        Reset();
        break;
    case MP_SAVELOG:
        SaveLog();
        break;
    case MP_COPYSELECTED:
        copy();
        break;
    case MP_SELECTALL:
        selectAll();
        break;
    case MP_AUTOSCROLL:
        // The setting matters only until the text outgrows the view; from then on the scroll
        // position decides whether new text is followed.
        autoScroll = !autoScroll;
        break;
    default:
        break;
    }
}

void CHTRichEditCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint inViewport = viewport()->mapFrom(this, event->pos());
    if (event->reason() == QContextMenuEvent::Mouse && !viewport()->rect().contains(inViewport))
    {
        QPlainTextEdit::contextMenuEvent(event);
        return;
    }
    // An existing selection is left alone, so that the copy command still has something to copy.
    if (event->reason() == QContextMenuEvent::Mouse && !textCursor().hasSelection())
        setTextCursor(cursorForPosition(inViewport));
    // Deletes the menu when the handler ends; with the parent alone, one menu would pile up for
    // each opening.
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(16, 32)) : event->globalPos();
    // The result is null when the menu is dismissed.
    if (const QAction* chosen = menu->exec(at); chosen && chosen->data().isValid())
        OnCommand(chosen->data().toInt());
}

void CHTRichEditCtrl::keyPressEvent(QKeyEvent* event)
{
    // Accepting the key keeps it from reaching a parent dialog, which would close on Escape.
    if (event->key() == Qt::Key_Escape)
    {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CHTRichEditCtrl::resizeEvent(QResizeEvent* event)
{
    // Asked before the base class lays the text out again, since the new size changes the scroll
    // range.
    const bool end = ShowsEnd();
    QPlainTextEdit::resizeEvent(event);
    if (end)
        ScrollToLastLine();
}

QString CHTRichEditCtrl::anchorAt(const QPoint& point) const
{
    // The plain-text layout finds no character under a point, only the nearest place between two: the hit is the
    // character whose line holds the point.
    const QTextBlock block = cursorForPosition(point).block();
    const QTextLayout* layout = block.layout();
    if (!layout)
        return {};
    // Brings the point into the layout's coordinates: the block's place in the viewport, scrolling
    // included, is taken off, then the layout's own offset.
    const QPointF inLayout =
        QPointF(point) - blockBoundingGeometry(block).translated(contentOffset()).topLeft() - layout->position();
    for (int i = 0; i < layout->lineCount(); ++i)
    {
        const QTextLine line = layout->lineAt(i);
        // The natural rectangle covers only the text set in the line, so the empty space to the
        // right of a short line is not part of a link.
        if (!line.naturalTextRect().contains(inLayout))
            continue;
        // Picks the character under the point; the default mode picks the nearest gap, so the
        // right half of a character would count as the next one.
        const int inBlock = line.xToCursor(inLayout.x(), QTextLine::CursorOnCharacter);
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
        {
            const QTextFragment piece = fragment.fragment();
            // Fragment positions count from the start of the document: in a block at 200, a piece
            // at 210 with length 5 covers 10 to 14.
            const int start = piece.position() - block.position();
            if (inBlock >= start && inBlock < start + piece.length())
                return piece.charFormat().isAnchor() ? piece.charFormat().anchorHref() : QString();
        }
    }
    return {};
}

void CHTRichEditCtrl::mouseMoveEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseMoveEvent(event);
    // Set after the base class has handled the move, so that this shape is the one that stays.
    viewport()->setCursor(anchorAt(event->pos()).isEmpty() ? restingCursor : Qt::PointingHandCursor);
}

void CHTRichEditCtrl::mousePressEvent(QMouseEvent* event)
{
    // A left press on a link does not reach the base class, so it neither moves the cursor nor
    // begins a selection.
    if (event->button() == Qt::LeftButton)
        if (const QString target = anchorAt(event->pos()); !target.isEmpty())
        {
            // A link of no known kind is the parent's to handle.
            if (CTextLinks::Open(target))
                event->accept();
            else
                event->ignore();
            return;
        }
    QPlainTextEdit::mousePressEvent(event);
}
