#include "gui/dialogs/NetworkInfoDlg.h"

#include "core/text/Localisation.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t IDS_NETWORK_INFO = 1284;
}

CNetworkInfoDlg::CNetworkInfoDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("NetworkInfoDlg"));
    setWindowTitle(LoadResourceString(IDS_NETWORK_INFO));
    auto* layout = new QVBoxLayout(this);
    auto* report = new QPlainTextEdit(this);
    report->setReadOnly(true);
    layout->addWidget(report);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(420, 320);
}
