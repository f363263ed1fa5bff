#include "gui/dialogs/NetworkInfoDlg.h"

#include "app/NetworkInfoReport.h"
#include "core/text/Localisation.h"
#include "gui/controls/RichEditCtrlX.h"


#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_NETWORK_INFO = 1284;
constexpr uint32_t IDS_TREEOPTIONS_OK = 1073;
// Tab stops of 900 to 1200 twips, in pixels at 96 dpi.
constexpr double TAB_STOP_PIXELS = 900.0 / 15.0;
} // namespace

CNetworkInfoDlg::CNetworkInfoDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NetworkInfoDlg"));
    setWindowTitle(LoadResourceString(IDS_NETWORK_INFO));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(LoadResourceString(IDS_NETWORK_INFO), this);
    layout->addWidget(caption);
    report = new CRichEditCtrlX(this);
    report->setObjectName(QStringLiteral("report"));
    report->setReadOnly(true);
    report->setOpenExternalLinks(false);
    report->document()->setDocumentMargin(3);
    report->setTabStopDistance(TAB_STOP_PIXELS);
    report->setFont(caption->font());
    layout->addWidget(report);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setText(LoadResourceString(IDS_TREEOPTIONS_OK));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(480, 360);

    AppendReport(*report, true);
}

void CNetworkInfoDlg::AppendReport(QTextEdit& view, bool full)
{
    QTextCursor cursor(view.document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat normal;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (const SReportRun& run : BuildNetworkInfoReport(full))
        cursor.insertText(QString(run.text).remove(QLatin1Char('\r')), run.bold ? bold : normal);
    // The view's own cursor was carried along to the end; the report is read from its top.
    view.moveCursor(QTextCursor::Start);
}
