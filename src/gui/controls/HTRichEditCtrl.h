#pragma once

#include <QString>
#include <QStringList>
#include <QPlainTextEdit>

#include <cstdint>

class QMenu;
class QTextBlock;

// The read-only view of the logs and conversations: text is only appended at the end, as plain or coloured runs,
// links and pictures, with smileys drawn as small pictures when asked. It keeps its size under a limit by dropping
// the oldest lines, stays at the end while the user looks at the end, opens clicked links and saves its text.
// Lines added before the window is created wait and are written with the next line (or when it is shown). It
// stands on the plain-text layout, which lays out only the lines that change and scrolls by lines, so that a line
// added to a full view costs the same however long the view is.
class CHTRichEditCtrl final : public QPlainTextEdit
{
public:
    // A colour 0x00BBGGRR; NOT_SET leaves the view's own.
    static constexpr uint32_t NOT_SET = 0xFF000000;
    enum : uint32_t
    {
        EffectBold = 1,
        EffectItalic = 2,
        EffectUnderline = 4,
    };
    // Command ids of the context menu.
    enum : int
    {
        MP_RESET = 10313,
        MP_SAVELOG = 10324,
        MP_COPYSELECTED = 10326,
        MP_SELECTALL = 10327,
        MP_AUTOSCROLL = 10328,
    };

    explicit CHTRichEditCtrl(QWidget* parent = nullptr);
    ~CHTRichEditCtrl() override;

    void SetTitle(const QString& text) { title = text; }
    void SetSkinKey(const QString& key) { skinKey = key; }
    int GetSizeLimit() const { return sizeLimit; }

    // One log line in the colour of its severity (the low two bits of the log flags).
    void AddLine(const QString& text, uint32_t flags = 0);
    // The one appending primitive: a run with an optional link target, colours (NOT_SET for the default) and
    // effects.
    void InsertTextRun(const QString& text, const QString& link = {}, uint32_t textColour = NOT_SET,
                       uint32_t backColour = NOT_SET, uint32_t effects = 0);
    void InsertColouredText(const QString& text, uint32_t textColour, uint32_t backColour = NOT_SET,
                            uint32_t effects = 0);
    void InsertTextInColour(const QString& text, uint32_t textColour);
    void InsertHyperlink(const QString& text);
    // Appends the text with every run that begins with a link prefix made a link.
    void InsertTextWithLinks(const QString& text);
    bool InsertBitmap(const QImage& image);
    void SetSmileyUse(bool on);

    void ApplyFont(const QFont& font);
    void ApplySkinColours();
    void SetRequestedColours(uint32_t textColour, uint32_t backColour);

    void Reset();
    void ScrollToTop();
    void ScrollToLastLine(bool top = false);
    // The whole text, smileys as their texts, lines ended by "\n".
    QString GetText() const;
    QString GetLastLogEntry() const;
    // Asks for a file and saves the text there; true only after a complete write.
    bool SaveLog();
    bool SaveLogTo(const QString& path);

    bool IsAutoScroll() const { return autoScroll; }
    // The context menu as it would open now; the caller owns it.
    QMenu* CreateContextMenu();
    void OnCommand(int id);
    // The target of the link under the point (in the viewport's coordinates); empty off a link.
    QString anchorAt(const QPoint& point) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool IsCreated() const;
    bool ShowsEnd() const;
    void FlushQueuedLines();
    void InsertWithTrimming(const QString& text, const QString& link, uint32_t textColour, uint32_t backColour,
                            uint32_t effects);
    void InsertSmileys(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);
    bool InsertSmileyPicture(QTextCursor& cursor, const QString& id, const QString& text);
    int SmileySize() const;
    int TextLength() const;
    static QString LineText(const QTextBlock& block);

    QStringList queuedLines;
    QString title;
    QString skinKey;
    int sizeLimit = 64 * 1024;
    // A full view cuts this share of its limit beyond what the new text needs.
    static constexpr int TRIM_SHARE = 8;
    bool autoScroll = true;
    bool smileysOn = false;
    uint32_t requestedTextColour = NOT_SET;
    uint32_t requestedBackColour = NOT_SET;
    Qt::CursorShape restingCursor = Qt::IBeamCursor;
};
