/*
 * Builds the server preferences page from one retry field and a table of eight check boxes. The
 * table drives creation, loading, labelling and storing, so a box and its preference stay paired
 * by index. OnApply limits the retry count, repaints the server list if the count changed, and
 * reloads the page to show the stored values. The list button opens the address file in a text
 * editor, independently of OnApply.
 */
#include "gui/prefs/pages/PPgServer.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/prefs/pages/MainChildWindow.h"
#include "gui/prefs/pages/TypedNumber.h"
#include "gui/server/ServerListCtrl.h"
#include "gui/server/ServerWnd.h"
#include "services/TextEditor.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// One check box of the page. Its position in SERVER_CHECKS is also its index in checks, and the
// loops over both run to 8, so a new entry means changing the array sizes and the loops together.
struct SServerCheck
{
    EPref setting;
    uint32_t label;
    bool misc; // in the miscellaneous group
};

// The eight boxes in the order of the page.
constexpr SServerCheck SERVER_CHECKS[8] = {
    {EPref::Serverlist, 411, false},           {EPref::AddServersFromServer, 408, false},
    {EPref::AddServersFromClient, 409, false}, {EPref::SmartIdCheck, 730, true},
    {EPref::SafeServerConnect, 680, true},     {EPref::AutoConnectStaticOnly, 560, true},
    {EPref::Scoresystem, 407, true},           {EPref::ManualHighPrio, 744, true},
};
} // namespace

CPPgServer::CPPgServer(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent) {}

// Limits the count to 1 to 10: 0 becomes 1 and 25 becomes 10.
uint32_t CPPgServer::ClampDeadServerRetry(uint32_t typed)
{
    return std::clamp<uint32_t>(typed, 1, 10);
}

bool CPPgServer::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    updateGroup = new QGroupBox(this);
    auto* update = new QGridLayout(updateGroup);
    removeLabel = new QLabel(updateGroup);
    retryEdit = new QLineEdit(updateGroup);
    retryEdit->setAlignment(Qt::AlignCenter);
    retryEdit->setValidator(new QIntValidator(0, 999999, retryEdit));
    retryEdit->setMaximumWidth(50);
    retriesLabel = new QLabel(updateGroup);
    update->addWidget(removeLabel, 0, 0);
    update->addWidget(retryEdit, 0, 1);
    update->addWidget(retriesLabel, 0, 2);
    update->setColumnStretch(3, 1);
    miscGroup = new QGroupBox(this);
    auto* misc = new QVBoxLayout(miscGroup);
    // Created before the loop because the first check box shares its row with this button.
    listButton = new QPushButton(updateGroup);
    // Row 0 holds the retry field. Only boxes of the update group advance the row, so the first
    // three entries land in rows 1, 2 and 3.
    int row = 1;
    for (int i = 0; i < 8; ++i)
    {
        checks[i] = new QCheckBox(SERVER_CHECKS[i].misc ? static_cast<QWidget*>(miscGroup) : updateGroup);
        if (SERVER_CHECKS[i].misc)
            misc->addWidget(checks[i]);
        else if (i == 0)
        {
            update->addWidget(checks[i], row, 0, 1, 3);
            update->addWidget(listButton, row++, 3, Qt::AlignRight);
        }
        else
            update->addWidget(checks[i], row++, 0, 1, 4);
        ConnectValueChanged({checks[i]});
    }
    layout->addWidget(updateGroup);
    layout->addWidget(miscGroup);
    layout->addStretch(1);
    ConnectValueChanged({retryEdit});
    connect(listButton, &QPushButton::clicked, this, &CPPgServer::OnEditAddresses);
    return CPropertyPage::OnInitDialog();
}

void CPPgServer::LoadSettings()
{
    if (!HasWindow())
        return;
    retryEdit->setText(QString::number(static_cast<uint32_t>(thePrefs.GetInt(EPref::DeadServerRetry))));
    for (int i = 0; i < 8; ++i)
        checks[i]->setChecked(thePrefs.GetBool(SERVER_CHECKS[i].setting));
}

void CPPgServer::Localize()
{
    if (!HasWindow())
        return;
    setWindowTitle(LoadResourceString(404));
    updateGroup->setTitle(LoadResourceString(371));
    removeLabel->setText(LoadResourceString(405));
    retriesLabel->setText(LoadResourceString(406));
    listButton->setText(LoadResourceString(754));
    miscGroup->setTitle(LoadResourceString(412));
    for (int i = 0; i < 8; ++i)
        checks[i]->setText(LoadResourceString(SERVER_CHECKS[i].label));
}

bool CPPgServer::OnApply()
{
    // Taken before the new value is stored, as the comparison below needs the old one.
    const auto before = static_cast<uint32_t>(thePrefs.GetInt(EPref::DeadServerRetry));
    const int64_t typed = ReadTypedNumber(retryEdit->text());
    // A negative result counts as 0 and ends up as 1. The upper limit is applied before narrowing
    // to 32 bits: 4294967296 would otherwise wrap to 0 and give 1 instead of 10.
    const uint32_t retries = ClampDeadServerRetry(typed < 0 ? 0 : uint32_t(std::min<int64_t>(typed, 0xFFFFFFFF)));
    thePrefs.SetValue(EPref::DeadServerRetry, retries);
    if (retries != before)
        if (auto* servers = FindMainChildWindow<CServerWnd>(CMainDialogWindow::SERVER_WND))
            servers->GetServerList().viewport()->update();
    for (int i = 0; i < 8; ++i)
        thePrefs.SetValue(SERVER_CHECKS[i].setting, checks[i]->isChecked() ? 1 : 0);
    // Shows the limited count, so a typed 25 turns into 10 in the field.
    LoadSettings();
    return CPropertyPage::OnApply();
}

void CPPgServer::OnEditAddresses()
{
    OpenInTextEditor(CPreferenceStore::GetFolderPath(OV_CONFIGDIR) + QStringLiteral("addresses.dat"));
}
