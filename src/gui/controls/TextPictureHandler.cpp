/*
 * Looks up a picture by the name in its format among the document's image resources, for measuring
 * as well as drawing.
 */
#include "gui/controls/TextPictureHandler.h"

#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

QImage CTextPictureHandler::Picture(QTextDocument* document, const QTextImageFormat& format)
{
    return document->resource(QTextDocument::ImageResource, QUrl(format.name())).value<QImage>();
}

QSizeF CTextPictureHandler::intrinsicSize(QTextDocument* document, int, const QTextFormat& format)
{
    const QTextImageFormat picture = format.toImageFormat();
    // Both sizes must be given; with just one, the image's own size counts, which is 0 x 0 when
    // the resource is missing.
    if (picture.hasProperty(QTextFormat::ImageWidth) && picture.hasProperty(QTextFormat::ImageHeight))
        return {picture.width(), picture.height()};
    return Picture(document, picture).size();
}

void CTextPictureHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int,
                                     const QTextFormat& format)
{
    const QImage image = Picture(document, format.toImageFormat());
    // A missing resource draws nothing.
    if (!image.isNull())
        painter->drawImage(rect, image);
}
