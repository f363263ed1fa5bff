/*
 * Holds one fixed table of the notification kinds and answers two questions from it: what belongs
 * to a kind, and whether the settings want it shown.
 */
#include "app/AppPopupNotifier.h"

#include "core/settings/PreferenceStore.h"

#include <array>

namespace
{
using SKind = CAppPopupNotifier::SKind;
// Columns follow the field order of SKind: kind, condition, sound event, important, mailed. Lookup
// compares the kind, so the order of the rows is free.
const std::array<SKind, 7> KINDS = {{
    {CAppPopupNotifier::KIND_PLAIN, std::nullopt, nullptr, false, false},
    {CAppPopupNotifier::KIND_CHAT, EPref::NotifyOnChat, "Ovrix_Chat", true, false},
    {CAppPopupNotifier::KIND_DOWNLOAD_FINISHED, EPref::NotifyOnDownload, "Ovrix_DownloadFinished", true, true},
    {CAppPopupNotifier::KIND_LOG, EPref::NotifyOnLog, "Ovrix_LogEntryAdded", false, false},
    {CAppPopupNotifier::KIND_IMPORTANT_ERROR, EPref::NotifyOnImportantError, "Ovrix_Urgent", true, true},
    {CAppPopupNotifier::KIND_NEW_VERSION, EPref::NotifierPopNewVersion, "Ovrix_NewVersion", true, false},
    {CAppPopupNotifier::KIND_DOWNLOAD_ADDED, EPref::NotifyOnNewDownload, "Ovrix_DownloadAdded", true, false},
}};
} // namespace

const CAppPopupNotifier::SKind* CAppPopupNotifier::Find(int kind)
{
    // The result points into the static table, so callers may keep it and must not delete it.
    for (const SKind& entry : KINDS)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

bool CAppPopupNotifier::IsWanted(int kind)
{
    const SKind* entry = Find(kind);
    // An unknown kind such as 9 has no entry and is not wanted; kind 1 has no condition and is
    // wanted without reading a setting.
    return entry && (!entry->condition || CPreferenceStore::GetBool(*entry->condition));
}
