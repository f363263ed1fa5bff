/*
 * Builds the online help address from the homepage, the interface language and the topic number
 * and opens it through the platform.
 */
#include "app/Help.h"

#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "platform/ShellExecute.h"

void OpenHelp(uint32_t topic, int /*command*/)
{
    ShellExecuteOpen(CPreferenceStore::GetHomepageURL(0) +
                     QStringLiteral("/home/perl/help.cgi?language=%1&topic=%2")
                         .arg(CLanguages::Instance().GetLanguageId())
                         .arg(topic));
}
