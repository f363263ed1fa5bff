#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <optional>

// A caption on a two-colour gradient, running left to right or, turned by 90 degrees, bottom to top with the text
// reading upwards; the picture is built once per size and text and copied on every paint.
class CGradientStatic final : public QWidget
{
public:
    explicit CGradientStatic(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString GetText() const { return text; }
    // Keeps a copy of the font for the caption.
    void SetFont(const QFont& font);
    void SetHorizontal(bool on);
    // The gradient runs from the second colour to the first (horizontal) or from the first to the second (turned).
    void SetColors(const QColor& first, const QColor& second);
    void SetTextColor(const QColor& colour);

    // The picture as it is painted.
    QImage Render() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Invalidate();

    QString text;
    bool horizontal = true;
    QColor colour1 = Qt::white;
    QColor colour2 = Qt::black;
    QColor textColour = QColor(127, 127, 127);
    std::optional<QFont> ownFont;
    QPixmap picture;
    bool redrawNeeded = true;
};
