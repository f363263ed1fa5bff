/*
 * Builds menus, a drop-down button and a translucent window, and checks what they show by reading
 * actions, pixels and properties. For a menu, AddMenuTitle() comes first, because it adds the
 * title row and decides whether later AppendMenu() calls give icons to their entries. The button
 * and the opacity helper are tested on their own and share nothing with the menus.
 */
#include "ControlTestKit.h"
#include "gui/controls/DropDownButton.h"
#include "gui/controls/LayeredWindowHelperST.h"
#include "gui/controls/TitleMenu.h"

#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace
{
// Fully transparent pixels are skipped, as their colour is not visible. An image without a visible
// pixel therefore counts as grey.
bool IsGrey(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor p = image.pixelColor(x, y);
                p.alpha() > 0 && (p.red() != p.green() || p.green() != p.blue()))
                return false;
    return true;
}
} // namespace

TEST(TitleMenu, TheTitleRowShowsItsTextOnAGradientUnderEveryStyle)
{
    for (const QString& styleName : QStyleFactory::keys())
    {
        // setStyle() does not take ownership. The style is declared before the menu so that it
        // outlives it.
        std::unique_ptr<QStyle> style(QStyleFactory::create(styleName));
        CTitleMenu menu;
        menu.setStyle(style.get());
        menu.AddMenuTitle(QStringLiteral("&Files"));
        menu.AppendMenu(CTitleMenu::MF_STRING, 10103, QStringLiteral("Details"));
        // The ampersand marks a shortcut key and is not part of the title.
        EXPECT_EQ(menu.GetTitle(), QStringLiteral("Files"));
        auto* row = qobject_cast<QWidgetAction*>(menu.actions().front());
        ASSERT_NE(row, nullptr) << styleName.toStdString();
        QWidget* widget = row->defaultWidget();
        // The menu has not been shown, so nothing has laid the row out; it needs a size before it
        // can be grabbed.
        widget->resize(160, widget->minimumHeight());
        const QImage image = widget->grab().toImage();
        const int middle = image.height() / 2;
        // The two samples lie one pixel in from either side at the same height, so a plain
        // background would make them equal.
        EXPECT_NE(image.pixelColor(1, middle), image.pixelColor(image.width() - 2, middle)) << styleName.toStdString();
        if (styleName == QStringLiteral("Fusion"))
        {
            menu.adjustSize();
            KeepControlScreenshot(menu, QStringLiteral("title-menu"));
        }
    }
    CTitleMenu untitled;
    // An empty title adds no row, yet the flag for icons still takes effect.
    untitled.AddMenuTitle({}, true);
    EXPECT_TRUE(untitled.actions().isEmpty());
    EXPECT_TRUE(untitled.AreIconsEnabled());
}

TEST(TitleMenu, IconsAreSharedByNameGreyedAndNeverOnSeparators)
{
    CTitleMenu menu;
    menu.AddMenuTitle(QStringLiteral("Search"), true);
    QAction* lower = menu.AppendMenu(CTitleMenu::MF_STRING, 1, QStringLiteral("a"), QStringLiteral("Search"));
    // The name differs only in case from the one above. Equal cache keys show that both actions
    // share one icon, not two alike.
    QAction* upper = menu.AppendMenu(CTitleMenu::MF_STRING, 2, QStringLiteral("b"), QStringLiteral("SEARCH"));
    QAction* separator = menu.AppendMenu(CTitleMenu::MF_SEPARATOR, 0, {}, QStringLiteral("Search"));
    QAction* greyed = menu.AppendMenu(CTitleMenu::MF_GRAYED, 3, QStringLiteral("c"), QStringLiteral("Search"));
    ASSERT_FALSE(lower->icon().isNull());
    EXPECT_EQ(lower->icon().cacheKey(), upper->icon().cacheKey());
    EXPECT_TRUE(separator->icon().isNull());
    EXPECT_FALSE(greyed->isEnabled());
    // The icon keeps its colours in normal mode and loses them only in disabled mode. Testing both
    // also rules out an icon that is grey or blank from the start.
    EXPECT_FALSE(IsGrey(greyed->icon().pixmap(16, 16, QIcon::Normal).toImage()));
    EXPECT_TRUE(IsGrey(greyed->icon().pixmap(16, 16, QIcon::Disabled).toImage()));
    EXPECT_EQ(menu.FindCommand(3), greyed);

    CTitleMenu plain;
    QAction* unnamed = plain.AppendMenu(CTitleMenu::MF_STRING, 4, QStringLiteral("d"), QStringLiteral("Search"));
    EXPECT_TRUE(unnamed->icon().isNull()) << "icons only once enabled";
    // A single ampersand would be taken as a shortcut mark, so it is doubled. The tab becomes a
    // space, because Qt puts what follows a tab into the shortcut column.
    EXPECT_EQ(CTitleMenu::PlainText(QStringLiteral("Tom & Jerry\t1")), QStringLiteral("Tom && Jerry 1"));
}

TEST(DropDownButton, FillsItsControlOrHasNoButton)
{
    CDropDownButton unfilled(16140);
    unfilled.Setup(false);
    EXPECT_EQ(unfilled.GetButtonCount(), 0);

    CDropDownButton button(16140);
    button.resize(240, 30);
    button.Setup(true, true);
    button.show();
    button.SetIcon();
    button.ChangeButtonText(QStringLiteral("Downloads (3)"));
    ASSERT_NE(button.GetButton(), nullptr);
    EXPECT_EQ(button.GetButton()->popupMode(), QToolButton::InstantPopup);
    EXPECT_EQ(button.GetButton()->width(), button.contentsRect().width());
    // The button must follow a later resize too, not just take the size present at Setup().
    button.resize(300, 30);
    EXPECT_EQ(button.GetButton()->width(), button.contentsRect().width());
    KeepControlScreenshot(button, QStringLiteral("drop-down-button"));
}

TEST(LayeredWindowHelper, PercentagesAboveAHundredCountAsOpaque)
{
    QWidget window;
    EXPECT_TRUE(CLayeredWindowHelperST::SetTransparentPercentage(&window, 150));
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
    EXPECT_TRUE(CLayeredWindowHelperST::SetTransparentPercentage(&window, 50));
    // Half of 255 is 127.5 and is cut to 127. The tolerance is less than half a step of 1/255, so
    // 128 would fail.
    EXPECT_NEAR(window.windowOpacity(), 127.0 / 255.0, 1.0 / 512);
    EXPECT_FALSE(CLayeredWindowHelperST::SetTransparentPercentage(nullptr, 50));
}
