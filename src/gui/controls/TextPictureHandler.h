#pragma once

#include <QObject>
#include <QTextObjectInterface>

class QTextImageFormat;

// Draws the pictures of a document laid out by the plain-text layout, which has no picture handler of its own: a
// picture is the image resource its format names, at the format's size, or at the image's own where the format
// gives none.
class CTextPictureHandler final : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position,
                    const QTextFormat& format) override;

private:
    static QImage Picture(QTextDocument* document, const QTextImageFormat& format);
};
