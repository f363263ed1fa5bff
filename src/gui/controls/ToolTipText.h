#pragma once

#include <QFont>
#include <QSize>
#include <QString>

#include <vector>

// The format of the busy lists' tip texts. A text ending in U+0007 is formatted: its lines of "label: value" are laid
// out in two columns, "<br>" is a separator and "<br_head>" the separator below a file header, whose first line is a
// file name shown beside the file type's icon. Every other line is plain text.
class CToolTipText final
{
public:
    static constexpr QChar FORMAT_MARK = QChar(0x0007);
    static constexpr int LARGE_ICON = 32;
    static constexpr int HEADER_INDENT = LARGE_ICON + 9;

    enum class EKind
    {
        Plain,
        Empty,
        Label,
        Separator,
        HeaderSeparator,
        HeaderFirst,
    };
    struct SLine
    {
        EKind kind = EKind::Plain;
        QString text;
        QString label;
        QString value;
        bool inHeader = false;
    };
    struct SLayout
    {
        QSize size;
        int labelColumn = 0;
        int valueColumn = 0;
        int headerHeight = 0;
        int rowHeight = 0;
    };

    static CToolTipText Parse(QString text, bool fileHeader);
    // Sized to the text within three quarters of the screen width: labels a quarter, values a half.
    SLayout Measure(const QFont& normal, const QFont& bold, int screenWidth) const;

    bool IsFormatted() const { return formatted; }
    bool HasHeaderBlock() const { return headerBlock; }
    const std::vector<SLine>& GetLines() const { return lines; }

private:
    bool formatted = false;
    bool headerBlock = false;
    std::vector<SLine> lines;
};
