#pragma once

#include <QString>

#include <vector>

// The text of a media report as runs of one character format each; the page that shows it decides how each
// format looks. Headless, so that readers write their reports without a window.
class CRichEditStream final
{
public:
    enum class EFormat
    {
        Normal,
        Heading,
        Warning,
    };

    struct SRun
    {
        EFormat format = EFormat::Normal;
        QString text;
    };

    void SetFormat(EFormat format) { current = format; }
    CRichEditStream& operator<<(EFormat format)
    {
        current = format;
        return *this;
    }
    CRichEditStream& operator<<(const QString& text);
    CRichEditStream& operator<<(int value);
    CRichEditStream& operator<<(unsigned value);
    // Always with three decimals.
    CRichEditStream& operator<<(double value);
    bool IsEmpty() const { return runs.empty(); }
    // All runs' texts joined, without their formats.
    QString Text() const;
    const std::vector<SRun>& Runs() const { return runs; }
    // The runs as HTML for a text view: the files' texts escaped, line breaks kept, and only web, FTP and mail
    // addresses made links, so that a tag cannot smuggle in markup or a link of another kind. Tabs and runs of
    // spaces stay as they are, for a view that keeps white space to line the values up.
    static QString ToHtml(const std::vector<SRun>& runs);

private:
    EFormat current = EFormat::Normal;
    std::vector<SRun> runs;
};
