/*
 * Builds the IRC preferences page and moves its values between the controls, an array of switches
 * and the preference store. The switches take two steps: LoadSettings reads them into values, and
 * Exchange copies them into the option tree; OnApply goes the other way. The tables below and the
 * enums in the class must keep the same order, since they are matched by index alone. OnApply also
 * passes a new nick and a changed smiley switch to the IRC window, if one is found.
 */
#include "gui/prefs/pages/PPgIRC.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/irc/IrcChannelTabCtrl.h"
#include "gui/irc/IrcWnd.h"
#include "gui/prefs/TreeOptionsCtrlEx.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace
{
// One row of the option tree. A parent has to stand before its children, because BuildTree looks
// it up among the items already made: row 4 names parent 3, so ITEM_IGNORE_MISC hangs under
// ITEM_IGNORE_INFO.
struct SItem
{
    // The id for LoadResourceString, used when the tree is built and again by Localize.
    uint32_t text;
    int parent; // an item index, -1 for the root
};
// Strings and parents in the order of insertion.
constexpr std::array<SItem, CPPgIRC::ITEM_COUNT> ITEMS = {{
    {1099, -1},
    {613, -1},
    {608, -1},
    {644, -1},
    {1232, 3},
    {546, 3},
    {548, 3},
    {565, 3},
    {729, -1},
    {679, 8},
    {760, 8},
    {1270, -1},
    {622, -1},
    {1101, -1},
    {1541, -1},
    {567, -1},
}};
// The setting behind each of the page's values, in the order of the values.
constexpr std::array<EPref, CPPgIRC::VALUE_COUNT> VALUE_KEYS = {
    EPref::IRCAddTimestamp,
    EPref::IRCSoundEvents,
    EPref::IRCIgnoreMiscMessages,
    EPref::IRCIgnoreJoinMessages,
    EPref::IRCIgnorePartMessages,
    EPref::IRCIgnoreQuitMessages,
    EPref::IRCIgnoreOvrixAddFriendMsgs,
    EPref::IRCAllowOvrixAddFriend,
    EPref::IRCIgnoreOvrixSendLinkMsgs,
    EPref::IRCAcceptLink,
    EPref::IRCAcceptLinkFriends,
    EPref::IRCHelpChannel,
    EPref::IRCListOnConnect,
    EPref::IRCEnableSmileys,
};
} // namespace

CPPgIRC::CPPgIRC(QWidget* parent) : CPropertyPage(IDD, 102, parent) {}

// The widgets are children of the page or of its boxes, and Qt deletes them with their parent. The
// IRC window is borrowed and is not deleted here.
CPPgIRC::~CPPgIRC() = default;

// Creates the controls and connects them, then loads the settings. LoadSettings also builds the
// tree, so it has to run before Localize can label the items.
bool CPPgIRC::OnInitDialog()
{
    serverBox = new QGroupBox(this);
    serverEdit = new QLineEdit(serverBox);
    serverEdit->setObjectName(QStringLiteral("IrcServerEdit"));
    serverEdit->setMaxLength(40);
    (new QVBoxLayout(serverBox))->addWidget(serverEdit);

    nickBox = new QGroupBox(this);
    nickEdit = new QLineEdit(nickBox);
    nickEdit->setObjectName(QStringLiteral("IrcNickEdit"));
    nickEdit->setMaxLength(20);
    (new QVBoxLayout(nickBox))->addWidget(nickEdit);

    channelsBox = new QGroupBox(this);
    useFilter = new QCheckBox(channelsBox);
    filterNameLabel = new QLabel(channelsBox);
    filterNameEdit = new QLineEdit(channelsBox);
    filterNameEdit->setMaxLength(40);
    filterUsersLabel = new QLabel(channelsBox);
    filterUsersEdit = new QLineEdit(channelsBox);
    filterUsersEdit->setMaxLength(6);
    // Digits or nothing at all: with the limit of six characters the highest number is 999999, and
    // an empty box counts as 0 in OnApply.
    filterUsersEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), filterUsersEdit));
    auto* channelsLayout = new QGridLayout(channelsBox);
    channelsLayout->addWidget(useFilter, 0, 0, 1, 2);
    channelsLayout->addWidget(filterNameLabel, 1, 0);
    channelsLayout->addWidget(filterNameEdit, 1, 1);
    channelsLayout->addWidget(filterUsersLabel, 2, 0);
    channelsLayout->addWidget(filterUsersEdit, 2, 1);

    performBox = new QGroupBox(this);
    usePerform = new QCheckBox(performBox);
    performEdit = new QLineEdit(performBox);
    performEdit->setMaxLength(250);
    auto* performLayout = new QVBoxLayout(performBox);
    performLayout->addWidget(usePerform);
    performLayout->addWidget(performEdit);

    miscBox = new QGroupBox(this);
    tree = new CTreeOptionsCtrlEx(miscBox);
    tree->setObjectName(QStringLiteral("IrcTree"));
    (new QVBoxLayout(miscBox))->addWidget(tree);

    auto* top = new QGridLayout;
    top->addWidget(serverBox, 0, 0);
    top->addWidget(nickBox, 0, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(channelsBox);
    layout->addWidget(performBox);
    // The stretch factor gives the spare height to the option tree.
    layout->addWidget(miscBox, 1);

    ConnectValueChanged({serverEdit, nickEdit, filterNameEdit, filterUsersEdit, performEdit});
    // clicked is not sent by setChecked, so LoadSettings calls UpdateDependentEdits itself.
    for (QCheckBox* box : {useFilter, usePerform})
        connect(box, &QCheckBox::clicked, this,
                [this]
                {
                    SetModified(true);
                    UpdateDependentEdits();
                });
    connect(tree, &CTreeOptionsCtrlEx::TreeOptionsNotify, this, &CPPgIRC::OnTreeChange);
    LoadSettings();
    Localize();
    return true;
}

void CPPgIRC::LoadSettings()
{
    // The tree stands for all the controls here: it is null until OnInitDialog has made them.
    if (!tree)
        return;
    for (int i = 0; i < VALUE_COUNT; ++i)
        values[size_t(i)] = CPreferenceStore::GetBool(VALUE_KEYS[size_t(i)]);
    // Every opening builds the tree anew from the stored values.
    BuildTree();
    Exchange(false);
    // Filling the controls must not count as an edit by the user. These two blockers last until
    // the end of the method; the line edits are blocked and released by hand around their texts.
    const QSignalBlocker quietFilter(useFilter);
    const QSignalBlocker quietPerform(usePerform);
    useFilter->setChecked(CPreferenceStore::GetBool(EPref::IRCUseFilter));
    usePerform->setChecked(CPreferenceStore::GetBool(EPref::IRCUsePerform));
    for (QLineEdit* edit : {serverEdit, nickEdit, filterNameEdit, filterUsersEdit, performEdit})
        edit->blockSignals(true);
    serverEdit->setText(CPreferenceStore::GetText(EPref::DefaultIRCServerNew));
    nickEdit->setText(CPreferenceStore::GetText(EPref::IRCNick));
    filterNameEdit->setText(CPreferenceStore::GetText(EPref::IRCFilterName));
    filterUsersEdit->setText(QString::number(CPreferenceStore::GetInt(EPref::IRCFilterUser)));
    performEdit->setText(CPreferenceStore::GetText(EPref::IRCPerformString));
    for (QLineEdit* edit : {serverEdit, nickEdit, filterNameEdit, filterUsersEdit, performEdit})
        edit->blockSignals(false);
    UpdateDependentEdits();
}

void CPPgIRC::BuildTree()
{
    // Clearing the tree leaves the kept item pointers stale, so they are reset before the new
    // items are put in.
    tree->clear();
    items.fill(nullptr);
    for (size_t i = 0; i < ITEMS.size(); ++i)
    {
        // Row 9 has parent 8, so it goes under items[8], which an earlier round has filled; -1
        // gives no parent and a row at the root.
        QTreeWidgetItem* parent = ITEMS[i].parent < 0 ? nullptr : items[size_t(ITEMS[i].parent)];
        items[i] = tree->InsertCheckBox(LoadResourceString(ITEMS[i].text), parent, false);
    }
    items[ITEM_IGNORE_INFO]->setExpanded(true);
    items[ITEM_IGNORE_PROTOCOL]->setExpanded(true);
    tree->scrollToTop();
}

// With save false the values go into the tree, with save true the tree's checks go into the
// values. The result is false when the exchange failed, and OnApply then stores nothing.
bool CPPgIRC::Exchange(bool save)
{
    CTreeOptionsExchange exchange(*tree, save);
    // Items and values are numbered differently, so each pair is spelled out: ITEM_TIMESTAMP is 2,
    // VALUE_TIMESTAMP is 0. The two ignore groups are missing because no setting stands behind
    // them.
    const std::pair<EItem, EValue> order[] = {
        {ITEM_TIMESTAMP, VALUE_TIMESTAMP},
        {ITEM_SOUNDS, VALUE_SOUNDS},
        {ITEM_IGNORE_MISC, VALUE_IGNORE_MISC},
        {ITEM_IGNORE_JOIN, VALUE_IGNORE_JOIN},
        {ITEM_IGNORE_PART, VALUE_IGNORE_PART},
        {ITEM_IGNORE_QUIT, VALUE_IGNORE_QUIT},
        {ITEM_IGNORE_ADD_FRIEND, VALUE_IGNORE_ADD_FRIEND},
        {ITEM_ALLOW_ADD_FRIEND, VALUE_ALLOW_ADD_FRIEND},
        {ITEM_IGNORE_SEND_LINK, VALUE_IGNORE_SEND_LINK},
        {ITEM_ACCEPT_LINKS, VALUE_ACCEPT_LINKS},
        {ITEM_ACCEPT_LINKS_FRIENDS, VALUE_ACCEPT_LINKS_FRIENDS},
        {ITEM_HELP_CHANNEL, VALUE_HELP_CHANNEL},
        {ITEM_LIST_ON_CONNECT, VALUE_LIST_ON_CONNECT},
        {ITEM_SMILEYS, VALUE_SMILEYS},
    };
    for (const auto& [item, value] : order)
        exchange.CheckBool(items[item], values[value]);
    // The groups are updated after the loop, once their children have their checks.
    tree->UpdateGroupCheck(items[ITEM_IGNORE_PROTOCOL]);
    tree->UpdateGroupCheck(items[ITEM_IGNORE_INFO]);
    // The friends switch can be used just while links are accepted at all.
    tree->SetCheckBoxEnable(items[ITEM_ACCEPT_LINKS_FRIENDS], values[VALUE_ACCEPT_LINKS]);
    return !exchange.Failed();
}

void CPPgIRC::Localize()
{
    if (!tree)
        return;
    serverBox->setTitle(LoadResourceString(404));
    miscBox->setTitle(LoadResourceString(412));
    nickBox->setTitle(LoadResourceString(392));
    filterNameLabel->setText(LoadResourceString(606));
    filterUsersLabel->setText(LoadResourceString(487));
    channelsBox->setTitle(LoadResourceString(592));
    useFilter->setText(LoadResourceString(609));
    performBox->setTitle(LoadResourceString(610));
    usePerform->setText(LoadResourceString(611));
    // Changes the texts in place and does not rebuild the tree, so checks that are not yet applied
    // survive a language change.
    for (size_t i = 0; i < ITEMS.size(); ++i)
        if (items[i])
            items[i]->setText(0, LoadResourceString(ITEMS[i].text));
}

void CPPgIRC::UpdateDependentEdits()
{
    performEdit->setEnabled(usePerform->isChecked());
    filterNameEdit->setEnabled(useFilter->isChecked());
    filterUsersEdit->setEnabled(useFilter->isChecked());
}

// Called for a change in the tree. The state is read from the tree because values keeps its old
// content until the next Exchange.
void CPPgIRC::OnTreeChange(int /*code*/, QTreeWidgetItem* item)
{
    if (item == items[ITEM_ACCEPT_LINKS])
        tree->SetCheckBoxEnable(items[ITEM_ACCEPT_LINKS_FRIENDS], tree->GetCheckBox(items[ITEM_ACCEPT_LINKS]));
    SetModified(true);
}

// A window given through SetIrcWindow goes first. The result can be null, so callers have to test
// it.
CIrcWnd* CPPgIRC::FindIrcWindow() const
{
    return ircWindow ? ircWindow : CIrcWnd::FindInMainWindow(this);
}

bool CPPgIRC::OnApply()
{
    if (!tree)
        return CPropertyPage::OnApply();
    if (!Exchange(true))
        return false;
    // Read before the loop below overwrites the setting; afterwards the old state could not be
    // told from the new one.
    const bool smileysBefore = CPreferenceStore::GetBool(EPref::IRCEnableSmileys);
    for (int i = 0; i < VALUE_COUNT; ++i)
        CPreferenceStore::SetValue(VALUE_KEYS[size_t(i)], values[size_t(i)] ? 1 : 0);
    CIrcWnd* irc = FindIrcWindow();
    if (irc && smileysBefore != values[VALUE_SMILEYS])
        irc->GetChannelTabs().SetSmileyUseAll(values[VALUE_SMILEYS]);
    CPreferenceStore::SetValue(EPref::IRCUseFilter, useFilter->isChecked() ? 1 : 0);
    CPreferenceStore::SetValue(EPref::IRCUsePerform, usePerform->isChecked() ? 1 : 0);

    // An empty box keeps the stored nick, and so does a text of which CleanNick leaves nothing.
    // The first 20 characters are compared with the stored nick, so an unchanged one is not sent
    // again.
    if (const QString typed = nickEdit->text();
        !typed.isEmpty() && typed.left(20) != CPreferenceStore::GetText(EPref::IRCNick))
        if (const QString nick = CIrcWnd::CleanNick(typed); !nick.isEmpty())
        {
            // NICK is the IRC command for changing the nick; for "Anna" the line is "NICK Anna".
            // The nick is stored below even when no window was found.
            if (irc)
                irc->SendIfConnected(QStringLiteral("NICK ") + nick);
            CPreferenceStore::SetValue(EPref::IRCNick, nick);
        }
    // An emptied server box does not erase the stored server; the LoadSettings call below puts the
    // old text back.
    if (!serverEdit->text().isEmpty())
        CPreferenceStore::SetValue(EPref::DefaultIRCServerNew, serverEdit->text());
    CPreferenceStore::SetValue(EPref::IRCFilterName, filterNameEdit->text());
    CPreferenceStore::SetValue(EPref::IRCPerformString, performEdit->text());
    // An empty box is stored as 0. Leading zeros are lost in the number: "000120" is stored as 120
    // and shown so after the reload.
    CPreferenceStore::SetValue(EPref::IRCFilterUser,
                               filterUsersEdit->text().isEmpty() ? 0 : filterUsersEdit->text().left(6).toLongLong());
    // Builds the tree anew and shows the stored values, among them the cleaned nick.
    LoadSettings();
    return CPropertyPage::OnApply();
}
