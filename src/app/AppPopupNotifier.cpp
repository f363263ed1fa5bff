#include "app/AppPopupNotifier.h"

#include "core/settings/PreferenceStore.h"
#include "services/mail/NotifierMailThread.h"

void CAppPopupNotifier::Show(int kind, const QString& text)
{
    const bool wanted = (kind == KIND_DOWNLOAD_FINISHED && CPreferenceStore::GetBool(EPref::NotifyOnDownload)) ||
                        (kind == KIND_IMPORTANT_ERROR && CPreferenceStore::GetBool(EPref::NotifyOnImportantError));
    if (wanted)
        CNotifierMailThread::SendNotificationMail(kind, text);
}
