/*
 * Builds the eD2K links of the selected files as one text to read and copy. OnSetActive works out
 * from the files which options are possible, sets the boxes accordingly and calls UpdateLink,
 * which writes the whole text anew; a click on a box leads to UpdateLink as well. The hash checks
 * run again for each file there, because a selection can mix files that have the data with files
 * that lack them. Objects that are not a CKnownFile are skipped.
 */
#include "gui/controls/ControlFeedback.h"
#include "gui/details/ED2kLinkDlg.h"
#include "app/OvrixApp.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/FileNames.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "core/text/UrlCoding.h"
#include "files/hashing/AICHFileHashSet.h"
#include "files/known/KnownFile.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr int IDD_ED2KLINK = 2787;

bool HasCompleteHashset(const CKnownFile& file)
{
    // A file that expects no part hashes has no set to offer, and a partly loaded one does not
    // count: 2 hashes where 3 are expected gives false.
    return file.GetPartHashCount() != 0 && file.GetPartHashes().size() == file.GetPartHashCount();
}

bool HasUsableAICH(const CKnownFile& file)
{
    const CAICHFileHashSet& set = file.GetAICHHashset();
    // A valid master hash is not enough; in any other state of the set it is kept out of the link.
    return set.HasValidMasterHash() &&
           (set.GetStatus() == AICHStatusVerified || set.GetStatus() == AICHStatusComplete);
}

bool CanAddOwnSource()
{
    // Without a connection there is no id to write into the link, and a firewalled client could
    // not be reached by those who use it.
    return theOvrixApp.IsConnected() && !theOvrixApp.IsFirewalled();
}

bool HasUsableHostname()
{
    const QString host = CPreferenceStore::GetText(EPref::YourHostname);
    // A bare name such as "myhost" means nothing outside the local network, so at least one dot is
    // required.
    return !host.isEmpty() && host.contains(QLatin1Char('.'));
}
} // namespace

CED2kLinkDlg::CED2kLinkDlg(QWidget* parent)
    : CDetailPage(IDD_ED2KLINK, LoadResourceString(357), QStringLiteral("ED2KLINK"), parent)
{
    setObjectName(QStringLiteral("ED2kLinkDlg"));
    auto* linkBox = new QGroupBox(LoadResourceString(357), this);
    linkText = new QPlainTextEdit(linkBox);
    linkText->setReadOnly(true);
    linkText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    copyButton = new QPushButton(LoadResourceString(1335), linkBox);
    // An auto-default button could take the Enter key from the sheet's own default button.
    copyButton->setAutoDefault(false);
    connect(copyButton, &QPushButton::clicked, this, &CED2kLinkDlg::CopyLink);
    auto* linkLayout = new QVBoxLayout(linkBox);
    linkLayout->addWidget(linkText, 1);
    auto* copyRow = new QHBoxLayout;
    copyRow->addStretch();
    copyRow->addWidget(copyButton);
    linkLayout->addLayout(copyRow);

    auto* basic = new QGroupBox(LoadResourceString(122), this);
    ownSource = new QCheckBox(LoadResourceString(123), basic);
    aich = new QCheckBox(LoadResourceString(124), basic);
    auto* basicLayout = new QVBoxLayout(basic);
    basicLayout->addWidget(ownSource);
    basicLayout->addWidget(aich);

    auto* advanced = new QGroupBox(LoadResourceString(125), this);
    html = new QCheckBox(LoadResourceString(127), advanced);
    hashset = new QCheckBox(LoadResourceString(130), advanced);
    hostname = new QCheckBox(LoadResourceString(1336), advanced);
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->addWidget(html);
    advancedLayout->addWidget(hashset);
    advancedLayout->addWidget(hostname);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(linkBox, 1);
    layout->addWidget(basic);
    layout->addWidget(advanced);

    // Decided once, as the page is made.
    ownSource->setEnabled(CanAddOwnSource());
    hostname->setEnabled(CanAddOwnSource() && HasUsableHostname());
    // Uses clicked, which setChecked does not emit, so the boxes OnSetActive sets do not each
    // rebuild the text.
    for (QCheckBox* box : {ownSource, aich, html, hashset, hostname})
        connect(box, &QCheckBox::clicked, this, &CED2kLinkDlg::UpdateLink);
}

void CED2kLinkDlg::OnSetActive()
{
    if (!dataChanged)
        return;
    bool anyHashset = false, anyAICH = false, anyKnown = false;
    for (void* object : GetCheckedObjects())
    {
        // The array's pointers were stored as CAbstractFile, so they have to return to that type
        // before the dynamic_cast looks for a known file.
        const auto* file = dynamic_cast<const CKnownFile*>(static_cast<CAbstractFile*>(object));
        if (!file)
            continue;
        anyKnown = true;
        anyHashset = anyHashset || HasCompleteHashset(*file);
        anyAICH = anyAICH || HasUsableAICH(*file);
        // Nothing more can change: anyKnown is already true at this point.
        if (anyHashset && anyAICH)
            break;
    }
    hashset->setEnabled(anyHashset);
    // The user's choice survives a step to other files as long as one of them has a complete set.
    // The AICH box below is different: it is checked anew whenever a usable hash exists, even if
    // the user had cleared it.
    if (!anyHashset)
        hashset->setChecked(false);
    aich->setEnabled(anyAICH);
    aich->setChecked(anyAICH);
    html->setEnabled(anyKnown);
    UpdateLink();
    dataChanged = false;
}

void CED2kLinkDlg::UpdateLink()
{
    const bool withHashset = hashset->isChecked();
    const bool withHTML = html->isChecked();
    const bool withAICH = aich->isChecked();
    // A box checked before the client became firewalled adds nothing.
    const bool withOwnSource = ownSource->isChecked() && CanAddOwnSource();
    const bool withHostname = hostname->isChecked() && CanAddOwnSource() && HasUsableHostname();
    const uint16_t port = uint16_t(CPreferenceStore::GetInt(EPref::Port));

    QString text;
    for (void* object : GetCheckedObjects())
    {
        const auto* file = dynamic_cast<const CKnownFile*>(static_cast<CAbstractFile*>(object));
        if (!file)
            continue;
        if (!text.isEmpty())
            text += QStringLiteral("\r\n\r\n");
        // Gathers what follows the plain file link. With part hashes H1 and H2, an AICH hash X and
        // a source S it becomes "p=H1:H2|h=X|/|sources,S|/": the optional fields stand before the
        // slash, the source after it.
        QString tail;
        if (withHashset && HasCompleteHashset(*file))
        {
            QStringList parts;
            for (const FileHash& part : file->GetPartHashes())
                parts << HashToHexString(part.data());
            tail += QStringLiteral("p=") + parts.join(QLatin1Char(':')) + QLatin1Char('|');
        }
        if (withAICH && HasUsableAICH(*file))
            tail += QStringLiteral("h=%1|").arg(file->GetAICHHashset().GetMasterHash().GetBase32String());
        tail += QLatin1Char('/');
        // The host name wins when both source boxes are checked, so a link names one source at
        // most.
        if (withHostname)
            tail += QStringLiteral("|sources,%1:%2|/").arg(CPreferenceStore::GetText(EPref::YourHostname)).arg(port);
        else if (withOwnSource)
        {
            // The lowest byte of the id is the first number of the dotted form: if it is 0x0A, the
            // text begins with 10.
            const uint32_t id = theOvrixApp.GetID();
            tail += QStringLiteral("|sources,%1.%2.%3.%4:%5|/")
                        .arg(id & 0xFF)
                        .arg((id >> 8) & 0xFF)
                        .arg((id >> 16) & 0xFF)
                        .arg((id >> 24) & 0xFF)
                        .arg(port);
        }
        const uint8_t* hash = file->GetFileHash().data();
        // The anchor is escaped for HTML, so that an '&' of a name cannot break the page it is pasted into.
        text += withHTML ? MakeEd2kHtmlLink(file->GetFileName(), file->GetFileSize(), hash, tail)
                         : MakeEd2kFileLink(file->GetFileName(), file->GetFileSize(), hash) + tail;
    }
    linkText->setPlainText(text);
}

QString CED2kLinkDlg::GetLinkText() const
{
    return linkText->toPlainText();
}

void CED2kLinkDlg::CopyLink()
{
    CControlFeedback::CopyText(GetLinkText());
}
