#include "gui/controls/IconStatic.h"

#include "app/OvrixApp.h"
#include "gui/controls/UxThemeWrapper.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace
{
constexpr int ICON_SIZE = 16;
constexpr int TEXT_LEFT = 22;
constexpr int LABEL_LEFT = 8;
constexpr int BP_GROUPBOX = 4;
constexpr int GBS_NORMAL = 1;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_WORDBREAK = 0x10;
} // namespace

CIconStatic::CIconStatic(QWidget* parent) : QGroupBox(parent) {}

void CIconStatic::ApplyIcon(const QString& name)
{
    iconName = name;
    if (caption.isEmpty())
        caption = title();
    setTitle(QString());
    Render();
}

void CIconStatic::ApplyCaption(const QString& text)
{
    caption = text;
    Render();
}

void CIconStatic::Render()
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(caption) + 25;
    if (this->width() > 15)
        width = std::min(width, this->width() - 16);
    width = std::max(width, TEXT_LEFT);
    const int height = std::max(ICON_SIZE, metrics.height());

    rendered = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    rendered.fill(palette().color(backgroundRole()));
    QPainter painter(&rendered);
    if (!iconName.isEmpty())
        theOvrixApp.LoadSkinnedIcon(iconName, ICON_SIZE, ICON_SIZE).paint(&painter, 0, 0, ICON_SIZE, ICON_SIZE);
    painter.setFont(font());
    const QRect textArea(TEXT_LEFT, 0, width - TEXT_LEFT, height);
    bool drawn = false;
    if (theOvrixApp.IsVisualThemeActive())
        if (UxThemeWrapper::HTHEME theme = UxThemeWrapper::OpenThemeData(this, QStringLiteral("BUTTON")))
        {
            drawn = UxThemeWrapper::DrawThemeText(theme, &painter, BP_GROUPBOX, GBS_NORMAL, caption, -1,
                                                  DT_CENTER | DT_WORDBREAK, 0, textArea) == UxThemeWrapper::S_OK;
            UxThemeWrapper::CloseThemeData(theme);
        }
    if (!drawn)
    {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(caption, Qt::ElideRight, textArea.width()));
    }
    painter.end();

    if (!captionLabel)
    {
        captionLabel = new QLabel(this);
        captionLabel->setObjectName(QStringLiteral("IconStaticCaption"));
    }
    captionLabel->setPixmap(QPixmap::fromImage(rendered));
    captionLabel->setGeometry(contentsRect().left() + LABEL_LEFT, 0, width, height);
    captionLabel->show();
    // The children keep clear of the caption.
    const QMargins margins = contentsMargins();
    if (margins.top() < height + 2)
        setContentsMargins(margins.left(), height + 2, margins.right(), margins.bottom());
}

void CIconStatic::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    if (captionLabel)
        Render();
}

void CIconStatic::changeEvent(QEvent* event)
{
    QGroupBox::changeEvent(event);
    if (captionLabel && (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
                         event->type() == QEvent::StyleChange))
        Render();
}
