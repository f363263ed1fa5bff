/*
 * Runs the theme calls under two Qt styles: with "Windows" they must return their failure values
 * and leave the image as it was, with "Fusion" they must draw. A scope object swaps the
 * application's style for the length of a test, so it is declared before the widgets that are to
 * take up that style. A theme handle comes from OpenThemeData, is passed to the draw and measure
 * calls and ends with CloseThemeData. Drawing is judged by comparing an image with a blank copy of
 * it.
 */
#include "gui/controls/UxThemeWrapper.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{
using W = UxThemeWrapper;

// Puts a style in place for one test and the suite's own back afterwards.
class CStyleScope final
{
public:
    explicit CStyleScope(const QString& name) : previous(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(name));
    }
    ~CStyleScope() { QApplication::setStyle(QStyleFactory::create(previous)); }

private:
    // A name and not a pointer: setStyle takes ownership and deletes the style it replaces, so the
    // old object is gone by the time the destructor runs and has to be created anew.
    QString previous;
};

QImage BlankImage()
{
    QImage image(64, 32, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so comparing two images would mean nothing without
    // the fill.
    image.fill(Qt::transparent);
    return image;
}

struct SDrawCase
{
    const char* classList;
    int part;
    int state;
};
} // namespace

TEST(UxThemeWrapper, TheClassicStyleTurnsEveryOperationIntoItsFailureValueWithoutDrawing)
{
    CStyleScope classic(QStringLiteral("Windows"));
    QWidget window;
    // The two queries part here: IsThemeActive stays true under the classic style, and IsAppThemed
    // is the one that tells it apart.
    EXPECT_TRUE(W::IsThemeActive());
    EXPECT_FALSE(W::IsAppThemed());
    EXPECT_EQ(W::OpenThemeData(&window, QStringLiteral("TOOLTIP")), nullptr);
    EXPECT_EQ(W::CloseThemeData(nullptr), W::E_FAIL);
    EXPECT_FALSE(W::IsThemeBackgroundPartiallyTransparent(nullptr, 1, 1));
    QString name;
    EXPECT_EQ(W::GetCurrentThemeName(&name, nullptr, nullptr), W::E_FAIL);

    QImage image = BlankImage();
    const QImage untouched = image;
    QPainter painter(&image);
    const QRect box(0, 0, 64, 32);
    QRect out;
    EXPECT_EQ(W::DrawThemeBackground(nullptr, &painter, 1, 1, box, nullptr), W::E_FAIL);
    EXPECT_EQ(W::DrawThemeText(nullptr, &painter, 1, 1, QStringLiteral("x"), -1, 0, 0, box), W::E_FAIL);
    EXPECT_EQ(W::DrawThemeEdge(nullptr, &painter, 1, 1, box, 0, 0, &out), W::E_FAIL);
    EXPECT_EQ(W::GetThemeBackgroundContentRect(nullptr, &painter, 1, 1, box, &out), W::E_FAIL);
    EXPECT_EQ(W::GetThemeTextExtent(nullptr, &painter, 1, 1, QStringLiteral("x"), -1, 0, nullptr, &out), W::E_FAIL);
    EXPECT_EQ(W::DrawThemeParentBackground(&window, &painter, box), W::E_FAIL) << "a window without a parent";
    painter.end();
    EXPECT_EQ(image, untouched);
}

TEST(UxThemeWrapper, AThemedStyleDrawsEachKnownClassPartAndFailsOnlyTheUnknownOnes)
{
    CStyleScope themed(QStringLiteral("Fusion"));
    QWidget window;
    ASSERT_TRUE(W::IsThemeActive() && W::IsAppThemed());
    QString file, colours, size;
    EXPECT_EQ(W::GetCurrentThemeName(&file, &colours, &size), W::S_OK);
    EXPECT_EQ(file.toLower(), QStringLiteral("fusion"));
    EXPECT_TRUE(colours == QStringLiteral("Light") || colours == QStringLiteral("Dark"));
    EXPECT_EQ(W::OpenThemeData(&window, QStringLiteral("LISTVIEW;HEADER")), nullptr) << "no class the style draws";

    // The last entry names LISTVIEW first, which by the check above has no theme, so its handle
    // has to come from TREEVIEW after the semicolon and the blank.
    const SDrawCase drawn[] = {
        {"TOOLTIP", 1, 1},        {"TAB", 1, 3},     {"TAB", 9, 1},    {"BUTTON", 1, 2}, {"BUTTON", 3, 5},
        {"BUTTON", 4, 1},         {"WINDOW", 15, 1}, {"WINDOW", 18, 2}, {"Explorer::TreeView", 2, 2},
        {"LISTVIEW; TREEVIEW", 2, 1},
    };
    for (const SDrawCase& c : drawn)
    {
        W::HTHEME theme = W::OpenThemeData(&window, QString::fromLatin1(c.classList));
        ASSERT_NE(theme, nullptr) << c.classList;
        QImage image = BlankImage();
        const QImage blank = image;
        QPainter painter(&image);
        EXPECT_EQ(W::DrawThemeBackground(theme, &painter, c.part, c.state, QRect(0, 0, 64, 32), nullptr), W::S_OK)
            << c.classList << " part " << c.part;
        painter.end();
        EXPECT_NE(image, blank) << c.classList << " part " << c.part << " drew nothing";
        EXPECT_EQ(W::CloseThemeData(theme), W::S_OK);
    }

    W::HTHEME tip = W::OpenThemeData(&window, QStringLiteral("TOOLTIP"));
    QImage image = BlankImage();
    QPainter painter(&image);
    // Copying an image that a painter is at work on makes a deep copy, so blank keeps the empty
    // pixels.
    const QImage blank = image;
    EXPECT_EQ(W::DrawThemeBackground(tip, &painter, 2, 1, QRect(0, 0, 64, 32), nullptr), W::E_FAIL)
        << "a part the class does not have";
    EXPECT_EQ(W::DrawThemeText(tip, &painter, 1, 1, QStringLiteral("Hello there"), 5, 0x20 | 0x4, 0,
                               QRect(0, 0, 64, 32)),
              W::S_OK);
    QRect extent, fiveLetters;
    EXPECT_EQ(W::GetThemeTextExtent(tip, &painter, 1, 1, QStringLiteral("Hello there"), -1, 0x20, nullptr, &extent),
              W::S_OK);
    EXPECT_EQ(W::GetThemeTextExtent(tip, &painter, 1, 1, QStringLiteral("Hello there"), 5, 0x20, nullptr,
                                    &fiveLetters),
              W::S_OK);
    EXPECT_GT(extent.width(), fiveLetters.width()) << "the length cuts the text";
    QRect content;
    EXPECT_EQ(W::GetThemeBackgroundContentRect(tip, &painter, 1, 1, QRect(0, 0, 64, 32), &content), W::S_OK);
    // QRect::contains is false for a null rectangle, so a content rectangle left unset fails here
    // too.
    EXPECT_TRUE(QRect(0, 0, 64, 32).contains(content));
    painter.end();
    EXPECT_NE(image, blank) << "the text was drawn";
    W::CloseThemeData(tip);

    QWidget parent;
    // Declared after its parent and so destroyed first, which takes it off the parent's child list
    // before the parent would delete it.
    QWidget child(&parent);
    QImage behind = BlankImage();
    QPainter behindPainter(&behind);
    EXPECT_EQ(W::DrawThemeParentBackground(&child, &behindPainter, QRect(0, 0, 8, 8)), W::S_OK);
    behindPainter.end();
    EXPECT_EQ(behind.pixelColor(4, 4), parent.palette().color(parent.backgroundRole()));
}
