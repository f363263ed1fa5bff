/*
 * Builds a form for two kinds of source, a peer or a web address, and hands what is typed to the
 * download queue for one file. SetSourceType keeps the radio buttons, the enabled fields and
 * sourceType in step, and AddSource chooses the parser by that stored type. SetFile has to come
 * first: without a file, or without a queue, AddSource does nothing. Input that fails a check is
 * dropped silently and stays in its field.
 */
#include "gui/dialogs/AddSourceDlg.h"

#include "app/OvrixApp.h"
#include "core/net/NetworkHelpers.h"
#include "core/text/Localisation.h"
#include "files/links/ED2KLink.h"
#include "files/partfile/PartFile.h"
#include "files/queue/DownloadQueue.h"
#include "gui/dialogs/AddressEntry.h"
#include "peers/client/UpDownClient.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QtEndian>

namespace
{
constexpr uint32_t IDS_ADD = 708;
constexpr uint32_t IDS_CANCEL = 126;
constexpr uint32_t IDS_SOURCECLIENT = 1349;
constexpr uint32_t IDS_SOURCETYPE = 1331;
constexpr uint32_t IDS_URL = 861;
constexpr uint32_t IDS_USERSIP = 1350;
constexpr uint32_t IDS_PORT = 340;
constexpr uint32_t IDS_OK = 1073;
constexpr int MAX_HOST_LENGTH = 255;
} // namespace

CAddSourceDlg::CAddSourceDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddSourceDlg"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(LoadResourceString(IDS_SOURCETYPE), this);
    auto* grid = new QGridLayout(group);
    peerChoice = new QRadioButton(LoadResourceString(IDS_SOURCECLIENT), group);
    grid->addWidget(peerChoice, 0, 0);
    grid->addWidget(new QLabel(LoadResourceString(IDS_USERSIP), group), 0, 1);
    address = new QLineEdit(group);
    address->setObjectName(QStringLiteral("address"));
    grid->addWidget(address, 0, 2);
    grid->addWidget(new QLabel(LoadResourceString(IDS_PORT), group), 0, 3);
    port = new QLineEdit(group);
    port->setObjectName(QStringLiteral("port"));
    port->setMaximumWidth(70);
    grid->addWidget(port, 0, 4);
    urlChoice = new QRadioButton(LoadResourceString(IDS_URL), group);
    grid->addWidget(urlChoice, 1, 0);
    url = new QLineEdit(group);
    url->setObjectName(QStringLiteral("url"));
    grid->addWidget(url, 1, 1, 1, 4);
    grid->setColumnStretch(2, 1);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(LoadResourceString(IDS_OK), this);
    ok->setDefault(true);
    auto* add = new QPushButton(LoadResourceString(IDS_ADD), this);
    add->setObjectName(QStringLiteral("addButton"));
    // Push buttons in a dialog are auto-default by nature, so Add and Cancel would take over the
    // Enter key once they had the focus. Switched off, Enter stays with OK.
    add->setAutoDefault(false);
    auto* cancel = new QPushButton(LoadResourceString(IDS_CANCEL), this);
    cancel->setAutoDefault(false);
    buttons->addWidget(ok);
    buttons->addWidget(add);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The clicked signal fires on user action, not on setChecked, so SetSourceType can set both
    // buttons without being called again.
    connect(peerChoice, &QRadioButton::clicked, this, [this] { SetSourceType(SOURCE_PEER); });
    connect(urlChoice, &QRadioButton::clicked, this, [this] { SetSourceType(SOURCE_URL); });
    connect(add, &QPushButton::clicked, this, &CAddSourceDlg::AddSource);
    // OK closes the dialog even when AddSource took nothing from the fields; Add leaves it open
    // for further sources.
    connect(ok, &QPushButton::clicked, this,
            [this]
            {
                AddSource();
                accept();
            });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(560, 150);
    SetSourceType(SOURCE_PEER);
}

void CAddSourceDlg::SetFile(CPartFile* target)
{
    file = target;
    if (file)
        setWindowTitle(file->GetFileName());
}

void CAddSourceDlg::SetSourceType(int type)
{
    sourceType = type;
    // A value other than SOURCE_PEER is treated as the web address.
    const bool peer = type == SOURCE_PEER;
    peerChoice->setChecked(peer);
    urlChoice->setChecked(!peer);
    address->setEnabled(peer);
    port->setEnabled(peer);
    url->setEnabled(!peer);
    (peer ? address : url)->setFocus();
}

void CAddSourceDlg::AddSource()
{
    if (!file || !theApp.downloadqueue)
        return;
    if (sourceType == SOURCE_PEER)
        AddPeerSource();
    else
        AddURLSource();
}

void CAddSourceDlg::AddPeerSource()
{
    const QString text = address->text().trimmed();
    if (text.isEmpty())
        return;
    // Only a dotted address: a host name is taken as a web address only.
    const std::optional<SAddressEntry> entry = ParseAddressEntry(text);
    if (!entry)
        return;
    uint16_t sourcePort = entry->port;
    if (!entry->hasPort)
    {
        const std::optional<uint16_t> typed = ParsePortEntry(port->text().trimmed());
        if (!typed)
            return;
        sourcePort = *typed;
    }
    if (!IsRoutableIPPort(entry->ip, sourcePort))
        return;
    // The download queue owns the client from here, keeping or deleting it.
    auto* source = new CUpDownClient(file, sourcePort, qFromBigEndian(entry->ip), 0, 0, false);
    theApp.downloadqueue->CheckAndAddSource(file, source);
}

void CAddSourceDlg::AddURLSource()
{
    const QString text = url->text().trimmed();
    if (text.isEmpty())
        return;
    const QUrl parsed(text, QUrl::StrictMode);
    // Text without a scheme, such as "file.bin", still parses as a valid relative URL, but its
    // host is empty, so it is dropped here.
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.host().size() > MAX_HOST_LENGTH)
        return;
    const SUnresolvedHostname host{.hostName = parsed.host(), .port = 0, .url = text};
    theApp.downloadqueue->ResolveLinkHostname(&host, file);
}
