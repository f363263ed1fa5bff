#include "files/queue/DownloadQueue.h"

#include "core/settings/Category.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/TextHelpers.h"
#include "files/partfile/PartFile.h"

#include <QRegularExpression>

namespace
{
constexpr uint8_t AUTO_PRIORITY = 5;

// The shell's file-pattern test: "*" and "?" over the whole name, case as given.
bool MatchesFilePattern(const QString& name, const QString& pattern)
{
    // Names hold no folder separator: the path-aware conversion matches them as the shell does.
    const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern));
    return expression.match(name).hasMatch();
}
} // namespace

void CDownloadQueue::SetAutoCategory(CPartFile& file)
{
    const size_t count = CPreferenceStore::GetCategoryCount();
    if (count < 2)
        return;
    const QString name = file.GetFileName();
    const QString lowerName = name.toLower();
    for (size_t index = 1; index < count; ++index)
    {
        const Category_Struct* category = CPreferenceStore::GetCategory(index);
        if (category == nullptr || category->autoCat.isEmpty())
            continue;
        if (category->autoCatAsRegularExpression)
        {
            // Every matching expression assigns its category: the last one wins.
            if (RegularExpressionMatch(category->regularExpression, name))
                file.SetCategory(uint32_t(index));
            continue;
        }
        for (const QString& piece : category->autoCat.toLower().split(u'|', Qt::SkipEmptyParts))
        {
            const bool wildcard = piece.contains(u'*') || piece.contains(u'?');
            if (wildcard ? MatchesFilePattern(lowerName, piece) : lowerName.contains(piece))
            {
                file.SetCategory(uint32_t(index));
                return;
            }
        }
    }
}

void CDownloadQueue::MoveCategory(uint32_t from, uint32_t to)
{
    const uint32_t target = from < to ? to - 1 : to;
    const uint32_t low = std::min(from, target);
    const uint32_t high = std::max(from, target);
    for (const auto& file : filelist)
    {
        const uint32_t category = file->GetCategory();
        if (category < low || category > high)
            continue;
        if (category == from)
            file->SetCategory(target);
        else
            file->SetCategory(from < target ? category - 1 : category + 1);
    }
}

void CDownloadQueue::ResetCategory(uint32_t deleted)
{
    for (const auto& file : filelist)
    {
        const uint32_t category = file->GetCategory();
        if (category == deleted)
            file->SetCategory(0);
        else if (category > deleted)
            file->SetCategory(category - 1);
    }
}

void CDownloadQueue::SetCategoryPriority(uint32_t category, uint8_t priority)
{
    for (const auto& file : filelist)
    {
        if (category != 0 && file->GetCategory() != category)
            continue;
        if (priority == AUTO_PRIORITY)
            file->SetDownloadPriority(true, PR_HIGH, false);
        else
            file->SetDownloadPriority(false, priority, false);
    }
    SortByPriority();
    CheckDiskspaceTimed();
}

void CDownloadQueue::RemoveAutoPriorityInCategory(uint32_t category)
{
    for (const auto& file : filelist)
    {
        if (!file->IsAutoDownPriority() || (category != 0 && file->GetCategory() != category))
            continue;
        file->SetAutoDownPriority(false);
        file->SetDownloadPriority(PR_NORMAL, false);
    }
    SortByPriority();
    CheckDiskspaceTimed();
}

void CDownloadQueue::ApplyFileCommandToCategory(int category, int command)
{
    const auto selected = [category](CPartFile& file)
    {
        if (category == -1)
            return true;
        if (category == -2)
            return file.GetCategory() == 0;
        if (category == 0)
            return file.IsVisibleInCategory(0);
        return file.GetCategory() == uint32_t(category);
    };
    for (size_t index = 0; index < filelist.size();)
    {
        CPartFile& file = *filelist[index];
        if (!selected(file))
        {
            ++index;
            continue;
        }
        switch (command)
        {
        case MP_CANCEL:
            // Cancelling takes the download out of the list: the walk starts again from the head.
            file.DeleteDownload();
            if (index < filelist.size() && filelist[index].get() == &file)
                ++index;
            else
                index = 0;
            continue;
        case MP_STOP:
            file.StopFile(false, false);
            break;
        case MP_PAUSE:
            file.PauseFile(false, false);
            break;
        case MP_RESUME:
            if (file.CanResume())
            {
                if (file.GetStatus() == StatusInsufficientSpace)
                    file.ResumeFromInsufficientSpace();
                else
                    file.ResumeFile(false);
            }
            break;
        default:
            break;
        }
        ++index;
    }
    if (command == MP_STOP || command == MP_PAUSE || command == MP_RESUME)
    {
        SortByPriority();
        CheckDiskspace(false);
    }
}

CPartFile* CDownloadQueue::FindPausedPreferred(int category, bool anyCategory) const
{
    // Category 0 takes the downloads of the other categories too while its filter shows everything.
    const bool withOthers = category == 0 && CPreferenceStore::GetCatFilter(0) == 0;
    CPartFile* best = nullptr;
    for (const auto& file : filelist)
    {
        if (file->GetStatus() != StatusPaused)
            continue;
        if (!anyCategory && !withOthers && file->GetCategory() != uint32_t(category))
            continue;
        if (CPartFile::IsRightFilePreferred(best, file.get()))
            best = file.get();
    }
    return best;
}

void CDownloadQueue::StartNextFile(int category, bool fallBack)
{
    CPartFile* next = category >= 0 ? FindPausedPreferred(category, false) : nullptr;
    if (next == nullptr && (fallBack || category == -1))
        next = FindPausedPreferred(-1, true);
    if (next != nullptr)
        next->ResumeFile();
}

void CDownloadQueue::ResumeFromCommand()
{
    for (const auto& file : filelist)
    {
        const PartFileStatus status = file->GetStatus();
        if (status == StatusInsufficientSpace)
            file->ResumeFromInsufficientSpace();
        else if (status == StatusError && file->CanResume())
            file->ResumeFile(false);
    }
    if (CPartFile* paused = FindPausedPreferred(-1, true))
        paused->ResumeFile(false);
    SortByPriority();
    CheckDiskspace(false);
}

void CDownloadQueue::StartNextFileByPreference(uint32_t category)
{
    switch (CPreferenceStore::GetInt(EPref::StartNextFile))
    {
    case 1:
        StartNextFile(-1, false);
        break;
    case 2:
        StartNextFile(int(category), true);
        break;
    case 3:
        StartNextFile(int(category), false);
        break;
    default:
        break;
    }
}
