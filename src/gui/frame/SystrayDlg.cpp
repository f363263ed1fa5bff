#include "gui/frame/SystrayDlg.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STRING_CONNECT = 208;
constexpr uint32_t STRING_DISCONNECT = 144;
constexpr uint32_t STRING_RESTORE = 217;
constexpr uint32_t STRING_EXIT = 219;
constexpr uint32_t STRING_SPEED = 292;
constexpr uint32_t STRING_OPTIONS = 434;
constexpr uint32_t STRING_DOWNLOAD = 558;
constexpr uint32_t STRING_UPLOAD = 559;
constexpr uint32_t STRING_FULL_SPEED = 642;
constexpr uint32_t STRING_THROTTLE = 643;
constexpr uint32_t STRING_KBPS = 1340;
constexpr int ICON_SIZE = 16;
constexpr int BOLD_RAISE = 200;

QString MenuText(uint32_t id)
{
    return LoadResourceString(id).remove(u'&');
}

// The strip down the left edge with the program's name written upwards on the caption colours.
class CTitleStrip final : public QWidget
{
public:
    explicit CTitleStrip(QWidget* parent) : QWidget(parent)
    {
        setFixedWidth(24);
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(16);
        font.setWeight(QFont::Bold);
        setFont(font);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, height(), 0, 0);
        gradient.setColorAt(0, palette().color(QPalette::Highlight).lighter(150));
        gradient.setColorAt(1, palette().color(QPalette::Highlight));
        painter.fillRect(rect(), gradient);
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.translate(0, height());
        painter.rotate(-90);
        painter.drawText(QRect(6, 0, height() - 12, width()), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Ovrix ") + CovrixApp::GetVersionText());
    }
};

QFrame* Separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}
} // namespace

CTrayMenuBtn::CTrayMenuBtn(int commandId, const QString& label, const QIcon& entryIcon, const QFont& entryFont,
                           QWidget* parent)
    : QWidget(parent), command(commandId), text(label), icon(entryIcon)
{
    setFont(entryFont);
    setMouseTracking(true);
    setObjectName(QStringLiteral("TrayMenuBtn%1").arg(commandId));
}

QSize CTrayMenuBtn::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {2 + ICON_SIZE + 4 + metrics.horizontalAdvance(text) + 8, std::max(ICON_SIZE, metrics.height()) + 6};
}

void CTrayMenuBtn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool highlighted = hover && isEnabled() && !neverHighlight;
    painter.fillRect(rect(), palette().color(highlighted ? QPalette::Highlight : QPalette::Button));
    int x = 2;
    if (!icon.isNull())
    {
        icon.paint(&painter, QRect(x, (height() - ICON_SIZE) / 2, ICON_SIZE, ICON_SIZE));
        x += ICON_SIZE + 4;
    }
    painter.setPen(palette().color(!isEnabled()  ? QPalette::PlaceholderText
                                   : highlighted ? QPalette::HighlightedText
                                                 : QPalette::ButtonText));
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     text);
}

void CTrayMenuBtn::enterEvent(QEnterEvent*)
{
    hover = true;
    update();
}

void CTrayMenuBtn::leaveEvent(QEvent*)
{
    hover = false;
    update();
}

void CTrayMenuBtn::mouseReleaseEvent(QMouseEvent* event)
{
    // Posted: the window closes and goes only once the mouse event is done with it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        QMetaObject::invokeMethod(this, [this] { Q_EMIT Clicked(command); }, Qt::QueuedConnection);
}

CVrixSystrayDlg::CVrixSystrayDlg(QWidget* parent, const QPoint& click, int uploadLineCapacity, int downloadLineCapacity,
                                 int uploadLimit, int downloadLimit)
    : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint), clickPosition(click), uploadCapacity(uploadLineCapacity),
      downloadCapacity(downloadLineCapacity),
      uploadValue(std::min(uploadLimit == CPreferenceStore::UNLIMITED ? 0 : uploadLimit, uploadLineCapacity)),
      downloadValue(std::min(downloadLimit == CPreferenceStore::UNLIMITED ? 0 : downloadLimit, downloadLineCapacity))
{
    setObjectName(QStringLiteral("SystrayDlg"));
    // Not shown on the borderless window; the desktop's tools know it by it.
    setWindowTitle(MenuText(STRING_SPEED));
    BuildWindow();
}

void CVrixSystrayDlg::BuildWindow()
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    outer->addWidget(new CTitleStrip(this));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(1);
    outer->addLayout(column);

    const QFont normal = font();
    QFont bold = normal;
    bold.setWeight(QFont::Weight(std::min(int(QFont::Black), int(normal.weight()) + BOLD_RAISE / 2)));
    size_t next = 0;
    const auto entry = [&](int command, uint32_t text, const char* iconName, const QFont& entryFont)
    {
        auto* button =
            new CTrayMenuBtn(command, MenuText(text), theOvrixApp.LoadSkinnedIcon(QString::fromLatin1(iconName)),
                             entryFont, this);
        connect(button, &CTrayMenuBtn::Clicked, this, &CVrixSystrayDlg::OnEntry);
        entries[next++] = button;
        column->addWidget(button);
        return button;
    };
    entry(IDC_TITLE, STRING_SPEED, "SPEED", bold)->SetNeverHighlight(true);
    column->addWidget(BuildSpeedRow(QStringLiteral("UPLOAD"), LoadResourceString(STRING_UPLOAD), uploadSlider,
                                    uploadEdit, uploadCapacity, uploadValue));
    column->addWidget(BuildSpeedRow(QStringLiteral("DOWNLOAD"), LoadResourceString(STRING_DOWNLOAD),
                                    downloadSlider, downloadEdit, downloadCapacity, downloadValue));
    column->addWidget(Separator(this));
    entry(IDC_TOMAX, STRING_FULL_SPEED, "SPEEDMAX", normal);
    entry(IDC_TOMIN, STRING_THROTTLE, "SPEEDMIN", normal);
    column->addWidget(Separator(this));
    entry(IDC_RESTORE, STRING_RESTORE, "RESTOREWINDOW", bold);
    entry(IDC_CONNECT, STRING_CONNECT, "CONNECT", normal);
    entry(IDC_DISCONNECT, STRING_DISCONNECT, "DISCONNECT", normal);
    column->addWidget(Separator(this));
    entry(IDC_PREFERENCES, STRING_OPTIONS, "Preferences", normal);
    entry(IDC_EXIT, STRING_EXIT, "EXIT", normal);
    ShowValues();
}

QWidget* CVrixSystrayDlg::BuildSpeedRow(const QString& iconName, const QString& label, QSlider*& slider,
                                        QLineEdit*& edit, int capacity, int value)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* icon = new QLabel(row);
    icon->setPixmap(theOvrixApp.LoadSkinnedIcon(iconName).pixmap(ICON_SIZE, ICON_SIZE));
    layout->addWidget(icon);
    auto* name = new QLabel(label, row);
    name->setMinimumWidth(name->fontMetrics().horizontalAdvance(LoadResourceString(STRING_DOWNLOAD)) + 4);
    layout->addWidget(name);
    slider = new QSlider(Qt::Horizontal, row);
    slider->setRange(0, std::max(capacity, 0));
    slider->setValue(value);
    slider->setMinimumWidth(90);
    layout->addWidget(slider, 1);
    edit = new QLineEdit(row);
    edit->setValidator(new QIntValidator(0, 999999, edit));
    // A context menu would take the focus and close the window.
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 8);
    edit->setEnabled(value > 0);
    layout->addWidget(edit);
    layout->addWidget(new QLabel(LoadResourceString(STRING_KBPS), row));
    const bool upload = &slider == &uploadSlider;
    connect(slider, &QSlider::valueChanged, this, [this, upload](int position) { OnSliderMoved(upload, position); });
    connect(edit, &QLineEdit::textChanged, this, [this, upload] { OnEditChanged(upload); });
    return row;
}

CTrayMenuBtn* CVrixSystrayDlg::GetEntry(int command) const
{
    for (CTrayMenuBtn* button : entries)
        if (button && button->GetCommand() == command)
            return button;
    return nullptr;
}

QPoint CVrixSystrayDlg::ComputePosition(const QPoint& click, const QSize& size, const QRect& desktop)
{
    const int x = click.x() + size.width() <= desktop.right() + 1 ? click.x() : click.x() - size.width();
    const int y = click.y() - size.height() >= desktop.top() ? click.y() - size.height() : click.y();
    return {x, y};
}

int CVrixSystrayDlg::DoModal()
{
    return exec();
}

void CVrixSystrayDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const QScreen* screen = QGuiApplication::screenAt(clickPosition);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(ComputePosition(clickPosition, size(), screen ? screen->geometry() : QRect()));
}

void CVrixSystrayDlg::OnEntry(int command)
{
    lastCommand = command;
    done(command);
}

void CVrixSystrayDlg::OnSliderMoved(bool upload, int position)
{
    if (showingValues)
        return;
    const int value = std::max(position, 0);
    (upload ? uploadValue : downloadValue) = value;
    (upload ? uploadEdit : downloadEdit)->setEnabled(value > 0);
    ShowValues();
    SetLimit(upload, value);
}

void CVrixSystrayDlg::OnEditChanged(bool upload)
{
    if (showingValues)
        return;
    QLineEdit* edit = upload ? uploadEdit : downloadEdit;
    int capacity = upload ? CPreferenceStore::GetUploadCapacity(true) : int(thePrefs.GetInt(EPref::DownloadCapacity));
    if (capacity == CPreferenceStore::UNKNOWN_CAPACITY)
        capacity = upload ? 16 : 64;
    int value = std::min(edit->text().toInt(), capacity);
    (upload ? uploadSlider : downloadSlider)->blockSignals(true);
    (upload ? uploadSlider : downloadSlider)->setValue(value);
    (upload ? uploadSlider : downloadSlider)->blockSignals(false);
    if (value <= 0)
    {
        value = 0;
        edit->setEnabled(false);
    }
    (upload ? uploadValue : downloadValue) = value;
    SetLimit(upload, value);
    ShowValues();
}

void CVrixSystrayDlg::ShowValues()
{
    showingValues = true;
    for (QLineEdit* edit : {uploadEdit, downloadEdit})
    {
        const QString text = QString::number(edit == uploadEdit ? uploadValue : downloadValue);
        if (edit->text() != text)
        {
            const int cursor = edit->cursorPosition();
            edit->setText(text);
            edit->setCursorPosition(std::min(cursor, int(text.size())));
        }
    }
    showingValues = false;
}

void CVrixSystrayDlg::SetLimit(bool upload, int value)
{
    const uint16_t limit = uint16_t(value <= 0 ? CPreferenceStore::UNLIMITED : value);
    if (upload)
        CPreferenceStore::SetMaxUpload(limit);
    else
        CPreferenceStore::SetMaxDownload(limit);
}
