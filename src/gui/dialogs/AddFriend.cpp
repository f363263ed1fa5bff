#include "gui/dialogs/AddFriend.h"

#include "core/crypto/HashCoding.h"
#include "core/log/LogFile.h"
#include "core/net/AddressText.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/ControlFeedback.h"
#include "gui/controls/ControlSkin.h"
#include "gui/dialogs/AddressEntry.h"
#include "peers/friends/Friend.h"
#include "peers/friends/FriendRegistry.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
constexpr uint32_t IDS_DETAILS = 891;
constexpr uint32_t IDS_ADDFRIEND = 704;
constexpr uint32_t IDS_REQUIRED_INFO = 705;
constexpr uint32_t IDS_ADDITIONAL_INFO = 706;
constexpr uint32_t IDS_WRONG_FRIEND_ADDRESS = 707;
constexpr uint32_t IDS_ADD = 708;
constexpr uint32_t IDS_CLOSE = 445;
constexpr uint32_t IDS_CANCEL = 126;
constexpr uint32_t IDS_NAME = 448;
constexpr uint32_t IDS_HASH = 449;
constexpr uint32_t IDS_USER_ID = 493;
constexpr uint32_t IDS_IP_ADDRESS = 451;
constexpr uint32_t IDS_PORT = 340;
constexpr uint32_t IDS_LAST_SEEN = 485;
constexpr uint32_t IDS_KADID = 1551;
constexpr uint32_t IDS_KNOWN = 1233;
constexpr uint32_t IDS_UNKNOWN = 250;
constexpr uint32_t IDS_FRIEND_EXISTS = 1208;
constexpr uint32_t IDS_FRIEND_LOW_ID = 67801;

bool IsAllZero(const CFriend::Hash& hash)
{
    return std::all_of(hash.begin(), hash.end(), [](uint8_t byte) { return byte == 0; });
}
} // namespace

CAddFriend::CAddFriend(CFriendRegistry& friends, const CFriend* friendShown, QWidget* parent)
    : QDialog(parent), registry(friends), shown(friendShown)
{
    setObjectName(QStringLiteral("AddFriend"));
    const bool viewing = shown != nullptr;
    setWindowTitle(LoadResourceString(viewing ? IDS_DETAILS : IDS_ADDFRIEND));
    setWindowIcon(ControlSkin::LoadIcon(viewing ? QStringLiteral("ClientDetails") : QStringLiteral("AddFriend")));

    auto* layout = new QVBoxLayout(this);
    auto* required = new QGroupBox(LoadResourceString(IDS_REQUIRED_INFO), this);
    auto* requiredForm = new QFormLayout(required);
    address = new QLineEdit(required);
    address->setObjectName(QStringLiteral("address"));
    port = new QLineEdit(required);
    port->setObjectName(QStringLiteral("port"));
    requiredForm->addRow(viewing ? LoadResourceString(IDS_USER_ID) + QLatin1Char(':') : LoadResourceString(IDS_IP_ADDRESS),
                         address);
    requiredForm->addRow(LoadResourceString(IDS_PORT) + QLatin1Char(':'), port);
    layout->addWidget(required);

    auto* additional = new QGroupBox(LoadResourceString(IDS_ADDITIONAL_INFO), this);
    auto* additionalForm = new QFormLayout(additional);
    name = new QLineEdit(additional);
    name->setObjectName(QStringLiteral("name"));
    hash = new QLabel(additional);
    hash->setTextFormat(Qt::PlainText);
    hash->setTextInteractionFlags(Qt::TextSelectableByMouse);
    kadID = new QLabel(additional);
    lastSeen = new QLineEdit(additional);
    lastSeen->setReadOnly(true);
    additionalForm->addRow(LoadResourceString(IDS_NAME), name);
    additionalForm->addRow(LoadResourceString(IDS_HASH), hash);
    additionalForm->addRow(LoadResourceString(IDS_KADID) + QLatin1Char(':'), kadID);
    additionalForm->addRow(LoadResourceString(IDS_LAST_SEEN) + QLatin1Char(':'), lastSeen);
    layout->addWidget(additional);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    addButton = new QPushButton(LoadResourceString(IDS_ADD), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    addButton->setDefault(true);
    connect(addButton, &QPushButton::clicked, this, &CAddFriend::OnAddFriend);
    buttons->addWidget(addButton);
    auto* close = new QPushButton(LoadResourceString(viewing ? IDS_CLOSE : IDS_CANCEL), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    if (!viewing)
    {
        name->setMaxLength(MAX_NAME_LENGTH);
        return;
    }
    address->setReadOnly(true);
    port->setReadOnly(true);
    name->setReadOnly(true);
    address->setText(QString::number(shown->GetLastUsedIP()));
    port->setText(QString::number(shown->GetLastUsedPort()));
    name->setText(shown->GetName());
    if (!IsAllZero(shown->GetUserHash()))
        hash->setText(HashToHexString(shown->GetUserHash().data()));
    if (shown->GetLastSeen() != 0)
        lastSeen->setText(FormatLocalTime(CPreferenceStore::GetText(EPref::DateTimeFormat).left(128).toLocal8Bit(),
                                          time_t(shown->GetLastSeen())));
    kadID->setText(LoadResourceString(IsAllZero(shown->GetKadID()) ? IDS_UNKNOWN : IDS_KNOWN));
    addButton->hide();
}

void CAddFriend::Refuse(uint32_t message, QLineEdit* field)
{
    CControlFeedback::Information(this, LoadResourceString(message));
    field->setFocus();
}

void CAddFriend::OnAddFriend()
{
    if (shown)
    {
        reject();
        return;
    }
    const std::optional<SAddressEntry> entry = ParseAddressEntry(address->text().trimmed());
    if (!entry)
    {
        Refuse(IDS_WRONG_FRIEND_ADDRESS, address);
        return;
    }
    uint16_t friendPort = entry->port;
    if (friendPort == 0)
    {
        const std::optional<uint16_t> typed = ParsePortEntry(port->text().trimmed());
        if (!typed || *typed == 0)
        {
            Refuse(IDS_WRONG_FRIEND_ADDRESS, port);
            return;
        }
        friendPort = *typed;
    }
    // A low ID names no address anybody could connect to.
    if (IsLowID(entry->ip))
    {
        Refuse(IDS_FRIEND_LOW_ID, address);
        return;
    }
    if (registry.SearchFriend(nullptr, entry->ip, friendPort))
    {
        Refuse(IDS_FRIEND_EXISTS, address);
        return;
    }
    registry.AddFriend(nullptr, entry->ip, friendPort, name->text().trimmed().left(MAX_NAME_LENGTH), false);
    reject();
}
