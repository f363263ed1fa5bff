#include "gui/controls/UxThemeWrapper.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <array>

namespace
{
enum class EClass
{
    ToolTip,
    Tab,
    Button,
    Window,
    TreeView,
};

struct SClassName
{
    const char* name;
    EClass kind;
};

constexpr std::array<SClassName, 5> CLASS_NAMES = {{
    {"TOOLTIP", EClass::ToolTip},
    {"TAB", EClass::Tab},
    {"BUTTON", EClass::Button},
    {"WINDOW", EClass::Window},
    {"TREEVIEW", EClass::TreeView},
}};

// The parts of each class the style has an element for, by their numbers in the window classes.
constexpr int TTP_STANDARD = 1;
constexpr int TABP_TABITEM = 1;
constexpr int TABP_TOPTABITEMBOTHEDGE = 8;
constexpr int TABP_PANE = 9;
constexpr int TABP_BODY = 10;
constexpr int BP_PUSHBUTTON = 1;
constexpr int BP_RADIOBUTTON = 2;
constexpr int BP_CHECKBOX = 3;
constexpr int BP_GROUPBOX = 4;
constexpr int WP_MINBUTTON = 15;
constexpr int WP_CLOSEBUTTON = 18;
constexpr int TVP_GLYPH = 2;

// Text flags of the windows' text drawing.
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

QStyle* ApplicationStyle()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::style() : nullptr;
}

bool IsPartDrawn(EClass kind, int part)
{
    switch (kind)
    {
    case EClass::ToolTip:
        return part == TTP_STANDARD;
    case EClass::Tab:
        return part >= TABP_TABITEM && part <= TABP_BODY;
    case EClass::Button:
        return part >= BP_PUSHBUTTON && part <= BP_GROUPBOX;
    case EClass::Window:
        return part == WP_MINBUTTON || part == WP_CLOSEBUTTON;
    case EClass::TreeView:
        return part == TVP_GLYPH;
    }
    return false;
}

// The style state of a part's state number: 1 normal, 2 hot, 3 pressed or selected, 4 disabled, 5 defaulted
// or focused; check boxes and radio buttons count four states per check mark, tree glyphs are 1 closed, 2 open.
QStyle::State StyleState(EClass kind, int part, int state)
{
    QStyle::State result = QStyle::State_Enabled;
    if (kind == EClass::TreeView)
        return state == 2 ? result | QStyle::State_Open | QStyle::State_Children : result | QStyle::State_Children;
    if (kind == EClass::Button && part == BP_GROUPBOX)
        return state == 2 ? QStyle::State_None : result;
    int phase = state;
    if (kind == EClass::Button && (part == BP_CHECKBOX || part == BP_RADIOBUTTON))
    {
        const int mark = (state - 1) / 4;
        result |= mark == 0 ? QStyle::State_Off : mark == 1 ? QStyle::State_On : QStyle::State_NoChange;
        phase = (state - 1) % 4 + 1;
    }
    switch (phase)
    {
    case 2:
        result |= QStyle::State_MouseOver;
        break;
    case 3:
        result |= kind == EClass::Tab ? QStyle::State_Selected : QStyle::State_Sunken;
        break;
    case 4:
        result &= ~QStyle::State_Enabled;
        break;
    case 5:
        result |= QStyle::State_HasFocus;
        break;
    default:
        break;
    }
    return result;
}

Qt::Alignment TextAlignment(uint32_t flags)
{
    Qt::Alignment alignment = (flags & DT_CENTER) ? Qt::AlignHCenter : (flags & DT_RIGHT) ? Qt::AlignRight
                                                                                           : Qt::AlignLeft;
    if (flags & DT_SINGLELINE)
        alignment |= (flags & DT_VCENTER) ? Qt::AlignVCenter : (flags & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    else
        alignment |= Qt::AlignTop;
    return alignment;
}

int TextFlags(uint32_t flags)
{
    return static_cast<int>(TextAlignment(flags)) | ((flags & DT_WORDBREAK) ? Qt::TextWordWrap : 0) |
           ((flags & DT_SINGLELINE) ? Qt::TextSingleLine : 0);
}

// A length of -1 stands for the whole text.
QString TextOfLength(const QString& text, int length)
{
    return length < 0 ? text : text.left(length);
}
} // namespace

struct UxThemeWrapper::STheme
{
    EClass kind;
    QWidget* window;
};

bool UxThemeWrapper::IsThemeActive()
{
    return ApplicationStyle() != nullptr;
}

bool UxThemeWrapper::IsAppThemed()
{
    // The plain "Windows" style draws like the classic controls: the application is then not themed.
    const QStyle* style = ApplicationStyle();
    return style && style->name().compare(QLatin1String("windows"), Qt::CaseInsensitive) != 0;
}

UxThemeWrapper::HTHEME UxThemeWrapper::OpenThemeData(QWidget* window, const QString& classList)
{
    if (!IsThemeActive() || !IsAppThemed())
        return nullptr;
    for (QString name : classList.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    {
        name = name.trimmed();
        const qsizetype prefix = name.lastIndexOf(QLatin1String("::"));
        if (prefix >= 0)
            name = name.mid(prefix + 2);
        for (const SClassName& known : CLASS_NAMES)
            if (name.compare(QLatin1String(known.name), Qt::CaseInsensitive) == 0)
                return new STheme{known.kind, window};
    }
    return nullptr;
}

UxThemeWrapper::HRESULT UxThemeWrapper::CloseThemeData(HTHEME theme)
{
    if (!theme)
        return E_FAIL;
    delete theme;
    return S_OK;
}

bool UxThemeWrapper::IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int /*state*/)
{
    // Tabs have rounded tops and caption buttons round corners; the panels fill their whole rectangle.
    if (!theme || !IsPartDrawn(theme->kind, part))
        return false;
    return (theme->kind == EClass::Tab && part <= TABP_TOPTABITEMBOTHEDGE) || theme->kind == EClass::Window ||
           (theme->kind == EClass::Button && part != BP_PUSHBUTTON);
}

UxThemeWrapper::HRESULT UxThemeWrapper::DrawThemeBackground(HTHEME theme, QPainter* painter, int part, int state,
                                                            const QRect& rectangle, const QRect* clip)
{
    QStyle* style = ApplicationStyle();
    if (!theme || !painter || !style || !IsPartDrawn(theme->kind, part))
        return E_FAIL;
    painter->save();
    if (clip)
        painter->setClipRect(*clip, Qt::IntersectClip);
    QStyleOption option;
    if (theme->window)
        option.initFrom(theme->window);
    option.rect = rectangle;
    option.state = StyleState(theme->kind, part, state);
    QWidget* window = theme->window;
    switch (theme->kind)
    {
    case EClass::ToolTip:
        option.palette = QApplication::palette("QTipLabel");
        style->drawPrimitive(QStyle::PE_PanelTipLabel, &option, painter, window);
        break;
    case EClass::Tab:
        if (part == TABP_PANE || part == TABP_BODY)
        {
            QStyleOptionTabWidgetFrame frame;
            static_cast<QStyleOption&>(frame) = option;
            style->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, painter, window);
        }
        else
        {
            QStyleOptionTab tab;
            static_cast<QStyleOption&>(tab) = option;
            style->drawControl(QStyle::CE_TabBarTabShape, &tab, painter, window);
        }
        break;
    case EClass::Button:
    {
        static constexpr std::array<QStyle::PrimitiveElement, 4> BUTTON_ELEMENTS = {
            QStyle::PE_PanelButtonCommand, QStyle::PE_IndicatorRadioButton, QStyle::PE_IndicatorCheckBox,
            QStyle::PE_FrameGroupBox};
        if (part == BP_GROUPBOX)
        {
            QStyleOptionFrame frame;
            static_cast<QStyleOption&>(frame) = option;
            frame.lineWidth = 1;
            style->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, painter, window);
        }
        else
        {
            QStyleOptionButton button;
            static_cast<QStyleOption&>(button) = option;
            style->drawPrimitive(BUTTON_ELEMENTS[part - 1], &button, painter, window);
        }
        break;
    }
    case EClass::Window:
    {
        const QStyle::StandardPixmap pixmap =
            part == WP_MINBUTTON ? QStyle::SP_TitleBarMinButton : QStyle::SP_TitleBarCloseButton;
        const QIcon::Mode mode = !(option.state & QStyle::State_Enabled) ? QIcon::Disabled
                                 : (option.state & (QStyle::State_MouseOver | QStyle::State_Sunken))
                                     ? QIcon::Active
                                     : QIcon::Normal;
        style->standardIcon(pixmap, &option, window).paint(painter, rectangle, Qt::AlignCenter, mode);
        break;
    }
    case EClass::TreeView:
        style->drawPrimitive(QStyle::PE_IndicatorBranch, &option, painter, window);
        break;
    }
    painter->restore();
    return S_OK;
}

UxThemeWrapper::HRESULT UxThemeWrapper::DrawThemeParentBackground(QWidget* window, QPainter* painter,
                                                                  const QRect& rectangle)
{
    if (!window || !painter || !ApplicationStyle() || !window->parentWidget())
        return E_FAIL;
    const QWidget* parent = window->parentWidget();
    painter->fillRect(rectangle, parent->palette().brush(parent->backgroundRole()));
    return S_OK;
}

UxThemeWrapper::HRESULT UxThemeWrapper::DrawThemeText(HTHEME theme, QPainter* painter, int part, int state,
                                                      const QString& text, int length, uint32_t textFlags,
                                                      uint32_t /*textFlags2*/, const QRect& rectangle)
{
    QStyle* style = ApplicationStyle();
    if (!theme || !painter || !style || !IsPartDrawn(theme->kind, part))
        return E_FAIL;
    const QPalette palette = theme->kind == EClass::ToolTip ? QApplication::palette("QTipLabel")
                             : theme->window                 ? theme->window->palette()
                                                             : QApplication::palette();
    const QPalette::ColorRole role = theme->kind == EClass::ToolTip   ? QPalette::ToolTipText
                                     : theme->kind == EClass::Button ? QPalette::ButtonText
                                                                      : QPalette::WindowText;
    const bool enabled = StyleState(theme->kind, part, state) & QStyle::State_Enabled;
    QString shown = TextOfLength(text, length);
    if (textFlags & DT_END_ELLIPSIS)
        shown = painter->fontMetrics().elidedText(shown, Qt::ElideRight, rectangle.width());
    style->drawItemText(painter, rectangle, TextFlags(textFlags), palette, enabled, shown, role);
    return S_OK;
}

UxThemeWrapper::HRESULT UxThemeWrapper::DrawThemeEdge(HTHEME theme, QPainter* painter, int part, int state,
                                                      const QRect& rectangle, uint32_t /*edge*/, uint32_t /*flags*/,
                                                      QRect* contentRectangle)
{
    QStyle* style = ApplicationStyle();
    if (!theme || !painter || !style || !IsPartDrawn(theme->kind, part))
        return E_FAIL;
    QStyleOptionFrame frame;
    if (theme->window)
        frame.initFrom(theme->window);
    frame.rect = rectangle;
    frame.state = StyleState(theme->kind, part, state) | QStyle::State_Sunken;
    frame.lineWidth = style->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, theme->window);
    style->drawPrimitive(QStyle::PE_Frame, &frame, painter, theme->window);
    if (contentRectangle)
        *contentRectangle = rectangle.adjusted(frame.lineWidth, frame.lineWidth, -frame.lineWidth, -frame.lineWidth);
    return S_OK;
}

UxThemeWrapper::HRESULT UxThemeWrapper::GetThemeBackgroundContentRect(HTHEME theme, QPainter* /*painter*/,
                                                                      int part, int /*state*/,
                                                                      const QRect& bounding, QRect* content)
{
    QStyle* style = ApplicationStyle();
    if (!theme || !content || !style || !IsPartDrawn(theme->kind, part))
        return E_FAIL;
    const int inset = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, theme->window);
    *content = bounding.adjusted(inset, inset, -inset, -inset);
    return S_OK;
}

UxThemeWrapper::HRESULT UxThemeWrapper::GetThemeTextExtent(HTHEME theme, QPainter* painter, int part, int /*state*/,
                                                           const QString& text, int length, uint32_t textFlags,
                                                           const QRect* bounding, QRect* extent)
{
    if (!theme || !extent || !ApplicationStyle() || !IsPartDrawn(theme->kind, part))
        return E_FAIL;
    const QFontMetrics metrics = painter ? painter->fontMetrics()
                                 : theme->window ? theme->window->fontMetrics()
                                                 : QFontMetrics(QApplication::font());
    const QRect area = bounding ? *bounding : QRect(0, 0, 0x7FFF, 0x7FFF);
    *extent = metrics.boundingRect(area, TextFlags(textFlags), TextOfLength(text, length));
    return S_OK;
}

UxThemeWrapper::HRESULT UxThemeWrapper::GetCurrentThemeName(QString* fileName, QString* colourScheme,
                                                            QString* sizeName)
{
    const QStyle* style = ApplicationStyle();
    if (!style || !IsAppThemed())
        return E_FAIL;
    if (fileName)
        *fileName = style->name();
    if (colourScheme)
        *colourScheme = QApplication::palette().color(QPalette::Window).lightness() < 128 ? QStringLiteral("Dark")
                                                                                          : QStringLiteral("Light");
    if (sizeName)
        *sizeName = QStringLiteral("NormalSize");
    return S_OK;
}
