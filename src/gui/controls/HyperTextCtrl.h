#pragma once

#include "gui/controls/HyperText.h"

#include <QTextBrowser>

// A small read-only text that wraps its words and shows some runs as links: those the text contains and explicit
// ones with a display text and a target. A link shows its target as a tooltip and opens when clicked.
class CHyperTextCtrl final : public QTextBrowser
{
public:
    enum : uint32_t
    {
        HTC_WORDWRAP = 0x01,
        HTC_AUTO_SCROLL_BARS = 0x02,
        HTC_UNDERLINE_LINKS = 0x04,
        HTC_UNDERLINE_HOVER = 0x08,
        HTC_ENABLE_TOOLTIPS = 0x10,
    };

    explicit CHyperTextCtrl(uint32_t styles = HTC_WORDWRAP | HTC_UNDERLINE_HOVER, QWidget* parent = nullptr);

    void SetHyperText(const QString& text);
    void AppendText(const QString& text);
    void AppendHyperLink(const QString& display, const QString& tooltip, const QString& target,
                         const QString& directory = {});
    const CHyperText& GetHyperText() const { return hyperText; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Layout();

    CHyperText hyperText;
    uint32_t styles = 0;
};
