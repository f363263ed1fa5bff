/*
 * Builds the main toolbar from a fixed button table and an order text, and keeps its labels,
 * images, font and button sizes in step with the preferences, the language and the connection.
 * Init does the setup after construction, loading images and labels before it adds the buttons
 * that use them. What a button shows is kept by table index in labels and buttonImages as well as
 * in its action, so buttons can be deleted and added again without losing it. UpdateButtonSize has
 * to come after changes to text, font, icon size or label mode, because it works from what is
 * there.
 */
#include "gui/toolbar/VrixToolbarCtrl.h"

#include "app/OvrixApp.h"
#include "core/registry/MainDialog.h"
#include "core/registry/ServiceRegistry.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlSkin.h"
#include "gui/toolbar/ToolbarCustomizeDlg.h"
#include "platform/image/EnBitmap.h"
#include "servers/connection/ServerConnect.h"

#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t IDS_MAIN_BTN_CONNECT = 208;
constexpr uint32_t IDS_MAIN_BTN_DISCONNECT = 144;
constexpr uint32_t IDS_MAIN_BTN_CANCEL = 194;
constexpr qsizetype LABEL_BUFFER = 200;
constexpr int LABEL_WIDTH_MIN = 56;
constexpr int LABEL_WIDTH_MAX = 72;
constexpr int LABEL_PADDING = 10;
constexpr double LABEL_POINT_SIZE_MIN = 7;
constexpr QRgb MAGENTA = 0xFF00FF;
} // namespace

// An entry's position is its two-digit order code and also its command id less FIRST_COMMAND. The
// methods convert between these by plain subtraction and stored orders hold the codes, so entries
// must keep their places without gaps. No entry starts with image 1 or 2; a button gets those
// through ChangeBitmap.
const std::array<CVrixToolbarCtrl::SButton, CVrixToolbarCtrl::BUTTON_COUNT> CVrixToolbarCtrl::BUTTON_TABLE = {{
    {0, FIRST_COMMAND + 0, false, IDS_MAIN_BTN_CONNECT},
    {3, FIRST_COMMAND + 1, true, 1176},
    {4, FIRST_COMMAND + 2, true, 429},
    {5, FIRST_COMMAND + 3, true, 428},
    {6, FIRST_COMMAND + 4, true, 430},
    {7, FIRST_COMMAND + 5, true, 431},
    {8, FIRST_COMMAND + 6, true, 432},
    {9, FIRST_COMMAND + 7, true, 360},
    {10, FIRST_COMMAND + 8, true, 433},
    {11, FIRST_COMMAND + 9, false, 434},
    {12, FIRST_COMMAND + 10, false, 1118},
    {13, FIRST_COMMAND + 11, false, 1207},
}};

// Each name stands at the index its picture has in a bitmap strip, so the same image indexes work
// for both sources.
const std::array<const char*, CVrixToolbarCtrl::IMAGE_COUNT> CVrixToolbarCtrl::IMAGE_NAMES = {
    "CONNECT", "DISCONNECT", "STOPCONNECTING", "KADEMLIA",    "SERVER",      "TRANSFER", "SEARCH",
    "SharedFiles", "MESSAGES", "IRC",           "STATISTICS", "PREFERENCES", "TOOLS",    "HELP"};

CVrixToolbarCtrl::CVrixToolbarCtrl(QWidget* parent) : CToolBarCtrlX(parent)
{
    setObjectName(QStringLiteral("MainToolbar"));
    // Any stored size other than 16 becomes 32.
    iconWidth = iconHeight = thePrefs.GetInt(EPref::ToolbarIconSize) == 16 ? 16 : 32;
    windowButtons = new QActionGroup(this);
    windowButtons->setExclusive(true);
    for (size_t i = 0; i < BUTTON_TABLE.size(); ++i)
        buttonImages[i] = BUTTON_TABLE[i].imageIndex;
}

CVrixToolbarCtrl::~CVrixToolbarCtrl() = default;

// The order of the steps matters: AddTableButton takes its icon and text from images and labels,
// so both are filled before the buttons are added. UpdateLabels then sets the tooltips and the
// connect button's current text, and the font and sizes come after the texts.
void CVrixToolbarCtrl::Init()
{
    bitmapPaths.clear();
    setFloatable(false);
    setMovable(false);
    setIconSize(QSize(iconWidth, iconHeight));
    LoadImages(thePrefs.GetText(EPref::ToolbarBitmap), false);
    for (size_t i = 0; i < BUTTON_TABLE.size(); ++i)
        labels[i] = LoadResourceString(BUTTON_TABLE[i].labelStringId).left(LABEL_BUFFER - 1);
    AddButtonsInOrder(thePrefs.GetText(EPref::ToolbarSetting));
    UpdateLabels();
    ApplyLabelFont();
    // Forced, because labelMode starts as NO_LABELS and a stored 0 would otherwise return early.
    SetLabelMode(int(thePrefs.GetInt(EPref::ToolbarLabels)), false, true);
    UpdateButtonSize();
    RememberHeight();
}

// The index must lie within the table; AddButtonsInOrder checks that, and that the button is not
// there yet.
QAction* CVrixToolbarCtrl::AddTableButton(int index)
{
    const SButton& entry = BUTTON_TABLE[size_t(index)];
    QAction* action = AddButton(entry.commandId, labels[size_t(index)]);
    if (entry.checkGroup)
    {
        action->setCheckable(true);
        // checkedButton outlives the actions, so a window switch that is removed and added again
        // comes back checked.
        action->setChecked(entry.commandId == checkedButton);
        windowButtons->addAction(action);
    }
    if (size_t(buttonImages[size_t(index)]) < images.size())
        action->setIcon(images[size_t(buttonImages[size_t(index)])]);
    return action;
}

// Appends to what is already on the toolbar, reading two characters at a time: "009901" gives
// connect, a separator and button 1. Pairs that are not a number, codes outside the table, buttons
// already present and a single character left at the end are skipped; separators may repeat. To
// replace an order, the buttons have to be deleted first, as OnReset does.
void CVrixToolbarCtrl::AddButtonsInOrder(const QString& order)
{
    for (qsizetype at = 0; at + 2 <= order.size(); at += 2)
    {
        bool ok = false;
        const int code = order.mid(at, 2).toInt(&ok);
        if (!ok)
            continue;
        if (code == SEPARATOR_CODE)
            addSeparator();
        else if (code >= 0 && code < BUTTON_COUNT && !FindButton(FIRST_COMMAND + code))
            AddTableButton(code);
    }
    buttonCount = GetButtonCount();
    ApplyLabelStyle();
}

// The reverse of AddButtonsInOrder: command id 16132 becomes "03", a separator "99". The zero
// padding is needed because the text is read back in fixed pairs.
QString CVrixToolbarCtrl::GetOrderText() const
{
    QString order;
    for (const QAction* action : actions())
        order += QStringLiteral("%1").arg(action->isSeparator() ? SEPARATOR_CODE : action->data().toInt() - FIRST_COMMAND,
                                          2, 10, QLatin1Char('0'));
    return order;
}

QString CVrixToolbarCtrl::GetLabel(int commandId) const
{
    const int index = commandId - FIRST_COMMAND;
    return index >= 0 && index < BUTTON_COUNT ? labels[size_t(index)] : QString();
}

void CVrixToolbarCtrl::UpdateLabels()
{
    uint32_t connectLabel = IDS_MAIN_BTN_CONNECT;
    // Without a connection object the plain connect text stays.
    if (theApp.serverconnect && theApp.serverconnect->IsConnected())
        connectLabel = IDS_MAIN_BTN_DISCONNECT;
    else if (theApp.serverconnect && theApp.serverconnect->IsConnecting())
        connectLabel = IDS_MAIN_BTN_CANCEL;
    for (size_t i = 0; i < BUTTON_TABLE.size(); ++i)
        SetLabel(BUTTON_TABLE[i].commandId, LoadResourceString(i == 0 ? connectLabel : BUTTON_TABLE[i].labelStringId));
}

// The text is remembered even when the button is not on the toolbar, so AddTableButton can use it
// later. The ampersand of a mnemonic stays in the button's text but would show up in the tooltip,
// so it is removed there.
void CVrixToolbarCtrl::SetLabel(int commandId, const QString& text)
{
    const int index = commandId - FIRST_COMMAND;
    if (index < 0 || index >= BUTTON_COUNT)
        return;
    QString& label = labels[size_t(index)];
    label = text.left(LABEL_BUFFER - 1);
    if (QAction* action = FindButton(commandId))
    {
        action->setText(label);
        action->setToolTip(QString(label).remove(QLatin1Char('&')));
    }
}

// Tries sizes downwards in steps of one, starting one below the window font's: for 12 points these
// are 11, 10, 9 and 8, and 7 is returned untested if none fits. A label fits if its text takes at
// most 62 pixels, the 72 of the widest button less 10 of padding. QFontInfo is asked because a
// QFont set in pixels has no point size of its own.
double CVrixToolbarCtrl::LabelPointSize(const QFont& windowFont)
{
    QStringList standard = {LoadResourceString(IDS_MAIN_BTN_DISCONNECT), LoadResourceString(IDS_MAIN_BTN_CANCEL)};
    for (const SButton& entry : BUTTON_TABLE)
        standard.append(LoadResourceString(entry.labelStringId));
    for (QString& label : standard)
        label.remove(QLatin1Char('&'));
    const auto fits = [&standard](const QFont& font)
    {
        const QFontMetrics metrics(font);
        for (const QString& label : standard)
            if (metrics.horizontalAdvance(label) + LABEL_PADDING > LABEL_WIDTH_MAX)
                return false;
        return true;
    };
    QFont candidate = windowFont;
    for (double size = std::floor(QFontInfo(windowFont).pointSizeF()) - 1; size > LABEL_POINT_SIZE_MIN; size -= 1)
    {
        candidate.setPointSizeF(size);
        if (fits(candidate))
            return size;
    }
    return LABEL_POINT_SIZE_MIN;
}

void CVrixToolbarCtrl::ApplyLabelFont()
{
    // Only the size is the toolbar's own: family and style follow the window.
    QFont labelFont;
    labelFont.setPointSizeF(LabelPointSize(parentWidget() ? parentWidget()->font() : QApplication::font()));
    // A changed font also reaches event() as a FontChange, which measures the buttons again.
    setFont(labelFont);
}

void CVrixToolbarCtrl::Localize()
{
    UpdateLabels();
    ApplyLabelFont();
    UpdateButtonSize();
    adjustSize();
    UpdateBandIdealSize();
}

// The id is remembered even if its button is not on the toolbar. In that case no window switch
// shows as checked until AddTableButton brings the button back.
void CVrixToolbarCtrl::CheckWindowButton(int commandId)
{
    if (checkedButton != -1)
        if (QAction* previous = FindButton(checkedButton))
            previous->setChecked(false);
    if (QAction* action = FindButton(commandId))
        action->setChecked(true);
    checkedButton = commandId;
}

QSize CVrixToolbarCtrl::GetMaxSize() const
{
    return sizeHint();
}

// Sets the height that UpdateLayout compares with to see whether the main window is affected.
void CVrixToolbarCtrl::RememberHeight()
{
    rememberedHeight = height();
}

void CVrixToolbarCtrl::ApplyLabelStyle()
{
    // Indexed by the label mode, so the styles must stay in the order of ELabelMode's values.
    static constexpr Qt::ToolButtonStyle styles[] = {Qt::ToolButtonIconOnly, Qt::ToolButtonTextUnderIcon,
                                                     Qt::ToolButtonTextBesideIcon};
    setToolButtonStyle(styles[std::clamp(labelMode, 0, 2)]);
}

void CVrixToolbarCtrl::SetLabelMode(int mode, bool updateLayout, bool force)
{
    mode = std::clamp(mode, int(NO_LABELS), int(LABELS_RIGHT));
    if (mode == labelMode && !force)
        return;
    labelMode = mode;
    ApplyLabelStyle();
    if (updateLayout)
        UpdateLayout();
}

// Sets size limits on the table's buttons that are on the toolbar; separators have none. Every
// mode sets both width and height, so that no limit from the previous mode or icon size stays
// behind.
void CVrixToolbarCtrl::UpdateButtonSize()
{
    if (GetButtonCount() == 0)
        return;
    std::vector<QToolButton*> buttons;
    for (const SButton& entry : BUTTON_TABLE)
        if (QToolButton* button = GetButtonWidget(entry.commandId))
            buttons.push_back(button);
    const auto setWidth = [&](int minimum, int maximum)
    {
        for (QToolButton* button : buttons)
        {
            button->setMinimumWidth(minimum);
            button->setMaximumWidth(maximum);
        }
    };
    // A height of 0 lifts the limits and lets the style decide.
    const auto setHeight = [&](int fixed)
    {
        for (QToolButton* button : buttons)
        {
            button->setMinimumHeight(fixed);
            button->setMaximumHeight(fixed > 0 ? fixed : QWIDGETSIZE_MAX);
        }
    };
    if (labelMode == LABELS_BELOW)
    {
        int widest = 0;
        // isHidden() asks about the toolbar itself. While that is hidden none of its buttons is
        // visible, so all are measured; otherwise a button that does not show does not widen the
        // others.
        for (QToolButton* button : buttons)
            if (button->isVisible() || isHidden())
                widest = std::max(widest, button->fontMetrics().horizontalAdvance(
                                              QString(button->defaultAction()->text()).remove(QLatin1Char('&'))));
        int width = widest + LABEL_PADDING;
        // With the rebar, a widest text of 40 pixels gives 50, raised to 56, and one of 70 gives
        // 80, cut to 72. Without it the buttons share the toolbar's width: 600 pixels for 12
        // buttons allow at most 50 each.
        if (CPreferenceStore::GetUseReBarToolbar())
            width = std::clamp(width, LABEL_WIDTH_MIN, LABEL_WIDTH_MAX);
        else
            width = std::min(width, std::max(1, this->width() / int(buttons.size())));
        setWidth(width, width);
        setHeight(0);
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int smallHeight = screen && screen->geometry().height() > 600 ? 28 : 16;
    if (labelMode == NO_LABELS)
    {
        const int width = iconWidth == 16 ? 28 : 56;
        setWidth(width, width);
        setHeight(iconWidth == 16 ? smallHeight : 0);
        return;
    }
    // Text on the right: each button as wide as its text.
    setWidth(0, QWIDGETSIZE_MAX);
    setHeight(iconWidth == 16 ? smallHeight : 0);
}

void CVrixToolbarCtrl::RefreshTextRows()
{
    RecalcLayout();
}

void CVrixToolbarCtrl::UpdateLayout()
{
    UpdateButtonSize();
    RecalcLayout();
    UpdateBandIdealSize();
    if (height() == rememberedHeight)
    {
        update();
        return;
    }
    // The pages below follow the toolbar's new height through the main window's layout.
    RememberHeight();
    if (QWidget* mainWindow = window())
        mainWindow->update();
}

void CVrixToolbarCtrl::UpdateBandIdealSize()
{
    updateGeometry();
}

// A file is taken only if it is exactly 14 pictures wide at the current icon size, 448 by 32 or
// 224 by 16 pixels. The images are replaced as a whole, so strip and skin icons never mix. With
// updateLayout false the caller sets the sizes itself, as Init does.
void CVrixToolbarCtrl::LoadImages(const QString& path, bool updateLayout)
{
    std::vector<QIcon> loaded;
    if (!path.isEmpty())
    {
        CEnBitmap bitmap;
        if (bitmap.LoadImage(path) && bitmap.GetImage().width() == IMAGE_COUNT * iconWidth &&
            bitmap.GetImage().height() == iconHeight)
        {
            // Pictures with an alpha channel keep it; others take magenta as their transparent colour.
            QImage strip = bitmap.GetImage();
            // Asked before the conversion, since an ARGB32 image always reports an alpha channel.
            // The depth test leaves palette pictures with a transparent entry to the magenta rule.
            const bool alpha = strip.depth() > 24 && strip.hasAlphaChannel();
            strip = strip.convertToFormat(QImage::Format_ARGB32);
            if (!alpha)
                for (int y = 0; y < strip.height(); ++y)
                {
                    auto* row = reinterpret_cast<QRgb*>(strip.scanLine(y));
                    // The mask drops the alpha byte, so the opaque 0xFFFF00FF matches; 0 is fully
                    // transparent.
                    for (int x = 0; x < strip.width(); ++x)
                        if ((row[x] & RGB_MASK) == MAGENTA)
                            row[x] = 0;
                }
            for (int i = 0; i < IMAGE_COUNT; ++i)
                loaded.emplace_back(QPixmap::fromImage(strip.copy(i * iconWidth, 0, iconWidth, iconHeight)));
        }
    }
    // Must be set before the skin's icons go into the same vector.
    imagesFromBitmap = !loaded.empty();
    if (loaded.empty())
        for (const char* name : IMAGE_NAMES)
            loaded.push_back(ControlSkin::LoadIcon(QLatin1String(name), iconWidth, iconHeight));
    images = std::move(loaded);
    ApplyImages();
    if (updateLayout)
    {
        UpdateBackground();
        update();
        UpdateLayout();
    }
}

void CVrixToolbarCtrl::ApplyImages()
{
    setIconSize(QSize(iconWidth, iconHeight));
    for (size_t i = 0; i < BUTTON_TABLE.size(); ++i)
        if (QAction* action = FindButton(BUTTON_TABLE[i].commandId))
            action->setIcon(size_t(buttonImages[i]) < images.size() ? images[size_t(buttonImages[i])] : QIcon());
}

// The choice is kept in buttonImages, so it survives a reload of the images and a rebuild of the
// buttons.
void CVrixToolbarCtrl::ChangeBitmap(int commandId, int imageIndex)
{
    const int index = commandId - FIRST_COMMAND;
    if (index < 0 || index >= BUTTON_COUNT || imageIndex < 0 || imageIndex >= IMAGE_COUNT)
        return;
    buttonImages[size_t(index)] = imageIndex;
    ApplyImages();
}

void CVrixToolbarCtrl::UpdateBackground()
{
    const QImage background = theOvrixApp.LoadSkinnedBitmap(QStringLiteral("MainToolBarBk"), QStringLiteral("BMP"));
    QPalette colours = palette();
    // Without a skin bitmap the application's own brush returns, which undoes the background of an
    // earlier skin.
    if (background.isNull())
    {
        colours.setBrush(QPalette::Window, QGuiApplication::palette().brush(QPalette::Window));
        setAutoFillBackground(false);
    }
    else
    {
        colours.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(background)));
        setAutoFillBackground(true);
    }
    setPalette(colours);
}

// The order is read from the toolbar's actions, so they must already be in their new places.
void CVrixToolbarCtrl::OnToolbarChange()
{
    thePrefs.SetValue(EPref::ToolbarSetting, GetOrderText());
    Localize();
    // The connect button's text and image follow the connection again.
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->RefreshConnectionState();
    // The connect button's text may have changed since Localize measured it.
    UpdateButtonSize();
    RecalcLayout();
}

void CVrixToolbarCtrl::OnReset()
{
    // Needed first, because AddButtonsInOrder skips buttons that are still present.
    DeleteAllButtons();
    AddButtonsInOrder(QLatin1String(DEFAULT_ORDER));
    thePrefs.SetValue(EPref::ToolbarSetting, QLatin1String(DEFAULT_ORDER));
    Localize();
    if (theApp.ovrixdlg)
        theApp.ovrixdlg->RefreshConnectionState();
    SetLabelMode(int(thePrefs.GetInt(EPref::ToolbarLabels)), false, true);
    UpdateButtonSize();
    RecalcLayout();
}

void CVrixToolbarCtrl::Customize()
{
    CToolbarCustomizeDlg dialog(*this, this);
    dialog.exec();
}

void CVrixToolbarCtrl::resizeEvent(QResizeEvent* event)
{
    CToolBarCtrlX::resizeEvent(event);
    // Only in this mode do the button widths depend on the toolbar's width.
    if (labelMode == LABELS_BELOW && !CPreferenceStore::GetUseReBarToolbar())
        UpdateButtonSize();
}

bool CVrixToolbarCtrl::event(QEvent* event)
{
    // The fonts or the style changed: the buttons are measured again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        UpdateButtonSize();
    return CToolBarCtrlX::event(event);
}

void CVrixToolbarCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    OnRightClick(event->globalPos(), event->modifiers());
    // Accepting keeps the event from reaching the parent, where a QMainWindow would offer its own
    // menu.
    event->accept();
}
