/*
 * Hands files and pages to the desktop's launcher, with a yes-or-no question in front for
 * protected media files. The verb only decides whether that question can come up; it is not passed
 * on to the launcher. The address of the port test page is built from the ports and the
 * preferences and then opened like a file.
 */
#include "platform/shell/ShellOpen.h"

#include "core/registry/QuestionBox.h"
#include "core/crypto/HashCoding.h"
#include "core/fs/FileNames.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/ShellExecute.h"

#include <QUrl>

namespace
{
constexpr uint32_t STRING_DRM_WARNING = 1564;
const QString PORT_TEST_PAGE = QStringLiteral("http://porttest.ovrix.net/connectiontest.php");

bool IsUrl(const QString& path)
{
    const QUrl url(path, QUrl::StrictMode);
    // A one-letter scheme is taken for a drive letter, so "c:/x" counts as a path.
    return url.isValid() && url.scheme().size() > 1 && !url.isLocalFile();
}
} // namespace

int OpenWithShell(const QString& path, const QString& verb, IQuestionBox* box)
{
    if (verb.compare(QLatin1String("open"), Qt::CaseInsensitive) == 0 || ConfirmOpenDrmFile({}, path, box))
        return ShellExecuteOpen(path);
    return SHELL_EXECUTE_SUCCESS;
}

int OpenFileWithShell(const QString& path, IQuestionBox* box)
{
    return OpenWithShell(path, QStringLiteral("open"), box);
}

bool ConfirmOpenDrmFile(const QString& displayName, const QString& path, IQuestionBox* box)
{
    // The file is examined last, only when the preference is on and the path is no URL.
    if (!thePrefs.GetBool(EPref::CheckFileOpen) || IsUrl(path) || !IsDrmProtectedAsfFile(path))
        return true;
    return box && box->AskYesNo(ResText(STRING_DRM_WARNING, displayName.isEmpty() ? path : displayName));
}

QString GetPortTestPageUrl(uint16_t tcpPort, uint16_t udpPort)
{
    QString url = PORT_TEST_PAGE + QString::asprintf("?tcpport=%i&udpport=%i&lang=%i", tcpPort, udpPort,
                                                     static_cast<int>(thePrefs.GetInt(EPref::Language)));
    if (thePrefs.GetBool(EPref::CryptLayerSupported))
        url += QStringLiteral("&obfuscated_test=") + HashToHexString(CPreferenceStore::GetUserHash().data());
    return url;
}

void OpenPortTestPage(uint16_t tcpPort, uint16_t udpPort)
{
    OpenFileWithShell(GetPortTestPageUrl(tcpPort, udpPort));
}
