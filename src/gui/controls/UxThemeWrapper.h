#pragma once

#include <QString>

#include <cstdint>

class QPainter;
class QRect;
class QWidget;

// The one way the windows reach the desktop's visual style, which is the application's Qt style. A style that
// cannot serve an operation (no application, the classic style, a class or part it has no element for) answers
// that operation's fixed failure value, and the caller then draws classically. GUI thread only.
class UxThemeWrapper final
{
public:
    using HRESULT = int32_t;
    static constexpr HRESULT S_OK = 0;
    static constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

    // The drawing elements of one window class: what OpenThemeData hands out and CloseThemeData takes back.
    struct STheme;
    using HTHEME = STheme*;

    UxThemeWrapper() = delete;

    // The first class of the semicolon-separated list the style draws ("TOOLTIP", "TAB", "BUTTON", "WINDOW",
    // "TREEVIEW", a "Name::" prefix ignored); null when none is, or visual styles are off.
    static HTHEME OpenThemeData(QWidget* window, const QString& classList);
    static HRESULT CloseThemeData(HTHEME theme);
    static bool IsAppThemed();
    static bool IsThemeActive();
    static bool IsThemeBackgroundPartiallyTransparent(HTHEME theme, int part, int state);
    static HRESULT DrawThemeBackground(HTHEME theme, QPainter* painter, int part, int state, const QRect& rectangle,
                                       const QRect* clip);
    static HRESULT DrawThemeParentBackground(QWidget* window, QPainter* painter, const QRect& rectangle);
    // Text flags are the DT_ values of the windows' own text drawing (alignment, word break, single line, ellipsis).
    static HRESULT DrawThemeText(HTHEME theme, QPainter* painter, int part, int state, const QString& text,
                                 int length, uint32_t textFlags, uint32_t textFlags2, const QRect& rectangle);
    static HRESULT DrawThemeEdge(HTHEME theme, QPainter* painter, int part, int state, const QRect& rectangle,
                                 uint32_t edge, uint32_t flags, QRect* contentRectangle);
    static HRESULT GetThemeBackgroundContentRect(HTHEME theme, QPainter* painter, int part, int state,
                                                 const QRect& bounding, QRect* content);
    static HRESULT GetThemeTextExtent(HTHEME theme, QPainter* painter, int part, int state, const QString& text,
                                      int length, uint32_t textFlags, const QRect* bounding, QRect* extent);
    // The style's name, its colour scheme ("Light" or "Dark", from the window colour) and size ("NormalSize");
    // a null buffer is skipped.
    static HRESULT GetCurrentThemeName(QString* fileName, QString* colourScheme, QString* sizeName);
};
