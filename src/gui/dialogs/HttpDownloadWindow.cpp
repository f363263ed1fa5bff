#include "gui/dialogs/HttpDownloadWindow.h"

#include "core/net/HttpDownloadDlg.h"
#include "core/text/Localisation.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr uint32_t STR_CANCEL = 126;
constexpr uint32_t STR_TIME_LEFT_LABEL = 1156;
constexpr uint32_t STR_RATE_LABEL = 1157;

QLabel* PlainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}
} // namespace

CHttpDownloadWindow::CHttpDownloadWindow()
{
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(440);
    auto* layout = new QVBoxLayout(this);
    statusText = PlainLabel(this);
    statusText->setObjectName(QStringLiteral("statusText"));
    fileText = PlainLabel(this);
    fileText->setObjectName(QStringLiteral("fileText"));
    progress = new QProgressBar(this);
    progress->setTextVisible(false);
    progress->setRange(0, 1);
    progress->setValue(0);
    layout->addWidget(statusText);
    layout->addWidget(fileText);
    layout->addWidget(progress);

    auto* figures = new QGridLayout;
    timeLeftText = PlainLabel(this);
    timeLeftText->setObjectName(QStringLiteral("timeLeftText"));
    rateText = PlainLabel(this);
    rateText->setObjectName(QStringLiteral("rateText"));
    QLabel* timeLeftLabel = PlainLabel(this);
    timeLeftLabel->setText(LoadResourceString(STR_TIME_LEFT_LABEL));
    QLabel* rateLabel = PlainLabel(this);
    rateLabel->setText(LoadResourceString(STR_RATE_LABEL));
    figures->addWidget(timeLeftLabel, 0, 0);
    figures->addWidget(timeLeftText, 0, 1);
    figures->addWidget(rateLabel, 1, 0);
    figures->addWidget(rateText, 1, 1);
    figures->setColumnStretch(1, 1);
    layout->addLayout(figures);

    cancelButton = new QPushButton(LoadResourceString(STR_CANCEL), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &CHttpDownloadWindow::reject);
}

void CHttpDownloadWindow::Install()
{
    IHttpDownloadView::SetFactory([] { return std::make_unique<CHttpDownloadWindow>(); });
}

void CHttpDownloadWindow::Open(CHttpDownloadDlg& running)
{
    download = &running;
    show();
}

void CHttpDownloadWindow::Close()
{
    download = nullptr;
    hide();
}

void CHttpDownloadWindow::reject()
{
    if (!download)
        return;
    cancelButton->setEnabled(false);
    download->Cancel();
}

void CHttpDownloadWindow::SetCaption(const QString& text)
{
    setWindowTitle(text);
}

void CHttpDownloadWindow::SetStatusText(const QString& text)
{
    statusText->setText(text);
}

void CHttpDownloadWindow::SetFileText(const QString& text)
{
    fileText->setText(text);
}

void CHttpDownloadWindow::SetProgressRange(int upper)
{
    // Without a length the bar stays empty while the rate still shows.
    progress->setRange(0, upper > 0 ? upper : 1);
    progress->setValue(0);
}

void CHttpDownloadWindow::SetProgressPos(int position)
{
    progress->setValue(std::min(position, progress->maximum()));
}

void CHttpDownloadWindow::SetRateText(const QString& text)
{
    rateText->setText(text);
}

void CHttpDownloadWindow::SetTimeLeftText(const QString& text)
{
    timeLeftText->setText(text);
}

bool CHttpDownloadWindow::AskCredentials(const QString& realm, bool proxy, QString& user, QString& password)
{
    QDialog prompt(this);
    prompt.setObjectName(QStringLiteral("loginPrompt"));
    prompt.setWindowTitle(proxy ? QStringLiteral("Proxy login") : QStringLiteral("Login"));
    auto* form = new QFormLayout(&prompt);
    QLabel* realmText = PlainLabel(&prompt);
    realmText->setText(realm);
    auto* userEdit = new QLineEdit(&prompt);
    userEdit->setObjectName(QStringLiteral("user"));
    auto* passwordEdit = new QLineEdit(&prompt);
    passwordEdit->setObjectName(QStringLiteral("password"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(realmText);
    form->addRow(QStringLiteral("User name:"), userEdit);
    form->addRow(QStringLiteral("Password:"), passwordEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &prompt);
    connect(buttons, &QDialogButtonBox::accepted, &prompt, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &prompt, &QDialog::reject);
    form->addRow(buttons);
    if (prompt.exec() != QDialog::Accepted)
        return false;
    user = userEdit->text();
    password = passwordEdit->text();
    return true;
}
