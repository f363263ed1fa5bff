/*
 * Keeps a list of timed setting changes in an ini file and applies those that are due. The
 * constructor loads the list and copies five preferences as base values; the destructor writes the
 * list back. Check puts the base values back and then lets ActivateSchedule run the actions of
 * each enabled schedule whose day and time match, so nothing has to be undone when a window
 * closes. RunAction either sets a preference, which may also become the new base value, or sends a
 * command to a download category.
 */
#include "services/ScheduleTable.h"

#include "core/settings/Ini.h"
#include "core/settings/PreferenceStore.h"
#include "files/queue/DownloadQueue.h"
#include "platform/Clock.h"

#include <cstdlib>
#include <ctime>

namespace
{
// Day rules: 0 and anything unknown is every day.
constexpr uint32_t DAY_SATURDAY = 6;
// Sunday is 7 here but 0 in tm_wday, because a day rule of 0 already means every day.
constexpr uint32_t DAY_SUNDAY = 7;
constexpr uint32_t DAY_WORKDAYS = 8;
constexpr uint32_t DAY_MONDAY_TO_SATURDAY = 9;
constexpr uint32_t DAY_WEEKEND = 10;
constexpr int MINUTES_PER_HOUR = 60;

std::tm LocalTime(time_t value)
{
    std::tm local{};
    localtime_r(&value, &local);
    return local;
}

int MinuteOfDay(time_t value)
{
    // Only the local hour and minute of a stored time count, its date is dropped: 13:45 gives 13 *
    // 60 + 45 = 825.
    const std::tm local = LocalTime(value);
    return local.tm_hour * MINUTES_PER_HOUR + local.tm_min;
}

QString ScheduleSection(size_t index)
{
    return QStringLiteral("Schedule#%1").arg(index);
}
} // namespace

CScheduleTable::CScheduleTable(const QString& file, CDownloadQueue* downloads)
    : settingsFile(file), downloadQueue(downloads)
{
    LoadFromFile();
    // The base values must be taken before the first Check, whose RestoreOriginals would otherwise
    // write the zeros of a fresh SOriginals into the preferences.
    SaveOriginals();
}

CScheduleTable::~CScheduleTable()
{
    SaveToFile();
}

// Appends to the schedules already held, so a reload needs RemoveAll first if they are not to
// appear twice.
void CScheduleTable::LoadFromFile()
{
    CIni ini(settingsFile, QStringLiteral("Scheduler"));
    const int count = ini.GetInt(QStringLiteral("Count"), 0);
    for (int i = 0; i < count; ++i)
    {
        ini.SetSection(ScheduleSection(size_t(i)));
        auto schedule = std::make_unique<Schedule_Struct>();
        schedule->title = ini.GetString(QStringLiteral("Title"));
        // An empty title ends the list even when Count promises more.
        if (schedule->title.isEmpty())
            break;
        schedule->day = uint32_t(ini.GetInt(QStringLiteral("Day"), 0));
        schedule->startTime = uint32_t(ini.GetInt(QStringLiteral("StartTime"), 0));
        schedule->endTime = uint32_t(ini.GetInt(QStringLiteral("EndTime"), 0));
        schedule->enabled = ini.GetBool(QStringLiteral("Enabled"), false);
        // The ini array call works on int while the actions are unsigned, so they pass through a
        // temporary here and in SaveToFile.
        std::array<int, Schedule_Struct::ACTION_SLOTS> actions{};
        ini.SerializeIntArray(true, QStringLiteral("Actions"), Schedule_Struct::ACTION_SLOTS, 0, actions.data());
        for (int slot = 0; slot < Schedule_Struct::ACTION_SLOTS; ++slot)
            schedule->actions[size_t(slot)] = uint32_t(actions[size_t(slot)]);
        ini.SerializeStringArray(true, QStringLiteral("Values"), Schedule_Struct::ACTION_SLOTS,
                                 schedule->values.data());
        schedules.push_back(std::move(schedule));
    }
}

void CScheduleTable::SaveToFile() const
{
    CIni ini(settingsFile, QStringLiteral("Scheduler"));
    ini.BeginBatch();
    // Sections of removed schedules are not erased here; the smaller Count keeps LoadFromFile from
    // reading them.
    ini.WriteInt(QStringLiteral("Count"), int(schedules.size()));
    for (size_t i = 0; i < schedules.size(); ++i)
    {
        Schedule_Struct& schedule = *schedules[i];
        ini.SetSection(ScheduleSection(i));
        ini.WriteString(QStringLiteral("Title"), schedule.title);
        ini.WriteInt(QStringLiteral("Day"), int(schedule.day));
        ini.WriteInt(QStringLiteral("StartTime"), int(schedule.startTime));
        ini.WriteInt(QStringLiteral("EndTime"), int(schedule.endTime));
        ini.WriteBool(QStringLiteral("Enabled"), schedule.enabled);
        std::array<int, Schedule_Struct::ACTION_SLOTS> actions{};
        for (size_t slot = 0; slot < actions.size(); ++slot)
            actions[slot] = int(schedule.actions[slot]);
        ini.SerializeIntArray(false, QStringLiteral("Actions"), Schedule_Struct::ACTION_SLOTS, 0, actions.data());
        ini.SerializeStringArray(false, QStringLiteral("Values"), Schedule_Struct::ACTION_SLOTS,
                                 schedule.values.data());
    }
    ini.EndBatch();
}

size_t CScheduleTable::AddSchedule(std::unique_ptr<Schedule_Struct> schedule)
{
    // The position decides precedence, as later schedules overwrite earlier ones in Check. The
    // pointer must not be null, since Check and SaveToFile dereference each entry.
    schedules.push_back(std::move(schedule));
    return schedules.size() - 1;
}

void CScheduleTable::RemoveSchedule(size_t index)
{
    // Later schedules move down by one, so indexes held elsewhere no longer fit, while pointers
    // from GetSchedule to the other schedules stay valid.
    if (index < schedules.size())
        schedules.erase(schedules.begin() + std::ptrdiff_t(index));
}

void CScheduleTable::RemoveAll()
{
    schedules.clear();
}

Schedule_Struct* CScheduleTable::GetSchedule(size_t index) const
{
    return index < schedules.size() ? schedules[index].get() : nullptr;
}

int64_t* CScheduleTable::Original(SOriginals& values, EPref id)
{
    switch (id)
    {
    case EPref::MaxUpload:
        return &values.upload;
    case EPref::MaxDownload:
        return &values.download;
    case EPref::MaxConnections:
        return &values.maxConnections;
    case EPref::MaxConnectionsPerFiveSeconds:
        return &values.maxConnectionsPerFive;
    case EPref::MaxSourcesPerFile:
        return &values.maxSourcesPerFile;
    default:
        return nullptr;
    }
}

void CScheduleTable::SaveOriginals()
{
    for (EPref id : {EPref::MaxUpload, EPref::MaxDownload, EPref::MaxConnections, EPref::MaxConnectionsPerFiveSeconds,
                     EPref::MaxSourcesPerFile})
        SaveOriginal(id);
}

void CScheduleTable::SaveOriginal(EPref id)
{
    if (int64_t* original = Original(originals, id))
        *original = thePrefs.GetInt(id);
}

void CScheduleTable::RestoreOriginals()
{
    CPreferenceStore::SetMaxUpload(uint16_t(originals.upload));
    CPreferenceStore::SetMaxDownload(uint16_t(originals.download));
    CPreferenceStore::SetValue(EPref::MaxConnections, qlonglong(originals.maxConnections));
    CPreferenceStore::SetValue(EPref::MaxConnectionsPerFiveSeconds, qlonglong(originals.maxConnectionsPerFive));
    CPreferenceStore::SetValue(EPref::MaxSourcesPerFile, qlonglong(originals.maxSourcesPerFile));
}

void CScheduleTable::RunAction(uint32_t action, int value, bool makePermanent)
{
    // Remembers which preference was changed for the SaveOriginal at the end; the initial value
    // already serves the upload case.
    EPref setting = EPref::MaxUpload;
    switch (action)
    {
    case ACTION_SET_UPLOAD:
        CPreferenceStore::SetMaxUpload(uint16_t(value));
        break;
    case ACTION_SET_DOWNLOAD:
        setting = EPref::MaxDownload;
        CPreferenceStore::SetMaxDownload(uint16_t(value));
        break;
    case ACTION_SOURCES_PER_FILE:
        setting = EPref::MaxSourcesPerFile;
        CPreferenceStore::SetValue(setting, qlonglong(value));
        break;
    case ACTION_CONNECTIONS_PER_FIVE:
        setting = EPref::MaxConnectionsPerFiveSeconds;
        CPreferenceStore::SetValue(setting, qlonglong(value));
        break;
    case ACTION_CONNECTIONS:
        setting = EPref::MaxConnections;
        CPreferenceStore::SetValue(setting, qlonglong(value));
        break;
    // Here value is the category. There is no base value to keep, hence the return, and the
    // command is sent again at each check while the window is open.
    case ACTION_CATEGORY_STOP:
    case ACTION_CATEGORY_RESUME:
        if (downloadQueue)
            downloadQueue->ApplyFileCommandToCategory(
                value, action == ACTION_CATEGORY_STOP ? CDownloadQueue::MP_STOP : CDownloadQueue::MP_RESUME);
        return;
    default:
        return;
    }
    // SaveOriginal reads the preference back instead of taking value, so the base is what the
    // preference holds after the change.
    if (makePermanent)
        SaveOriginal(setting);
}

void CScheduleTable::ActivateSchedule(size_t index, bool makePermanent)
{
    const Schedule_Struct* schedule = GetSchedule(index);
    if (!schedule)
        return;
    // The first ACTION_NONE ends the list, whereas an empty value only skips its own slot. Text
    // that does not begin with a number counts as 0, and "12abc" as 12.
    for (int slot = 0; slot < Schedule_Struct::ACTION_SLOTS && schedule->actions[size_t(slot)] != ACTION_NONE; ++slot)
    {
        const QString& value = schedule->values[size_t(slot)];
        if (value.isEmpty())
            continue;
        // A decimal number as far as it goes, as the page stores what was typed.
        RunAction(schedule->actions[size_t(slot)], std::atoi(value.toLatin1().constData()), makePermanent);
    }
}

bool CScheduleTable::IsDayMatching(uint32_t day, int weekday)
{
    const bool workday = weekday >= 1 && weekday <= 5;
    switch (day)
    {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case DAY_SATURDAY:
        return int(day) == weekday;
    case DAY_SUNDAY:
        return weekday == 0;
    case DAY_WORKDAYS:
        return workday;
    case DAY_MONDAY_TO_SATURDAY:
        return weekday != 0;
    case DAY_WEEKEND:
        return weekday == 0 || weekday == 6;
    default:
        return true;
    }
}

bool CScheduleTable::IsTimeInWindow(int start, int end, int now)
{
    // The end minute is excluded: 540 to 1020 holds 1019 but not 1020, and equal start and end
    // hold nothing. A window from 1320 to 360 takes the branch below and holds 1380 and 300, but
    // not 720.
    if (end >= start)
        return start <= now && now < end;
    // Across midnight.
    return now >= start || now < end;
}

int CScheduleTable::Check(bool forced)
{
    if (!thePrefs.GetBool(EPref::EnableScheduler) || schedules.empty())
        return -1;
    const time_t now = CClock::GetTime();
    const std::tm local = LocalTime(now);
    // lastMinute starts at 60, which no clock minute equals, so the first check goes through.
    if (!forced && local.tm_min == lastMinute)
        return -1;
    lastMinute = local.tm_min;
    // Going back to the base first drops the values of schedules that have ended. If schedule 0
    // sets the upload to 50 and schedule 1 to 20, 20 holds while both are open, and the first
    // check after schedule 1 ends gives 50 again.
    RestoreOriginals();
    const int nowMinute = local.tm_hour * MINUTES_PER_HOUR + local.tm_min;
    for (size_t i = 0; i < schedules.size(); ++i)
    {
        // The day rule is tested against the current weekday, not the day the window opened. A
        // Monday schedule from 22:00 to 6:00 therefore applies on Monday before 6:00 and from
        // 22:00, but not on Tuesday morning.
        const Schedule_Struct& schedule = *schedules[i];
        if (schedule.actions[0] == ACTION_NONE || !schedule.enabled || !IsDayMatching(schedule.day, local.tm_wday))
            continue;
        // With an end time of 0 the values set also become base values, so the next
        // RestoreOriginals keeps them instead of taking them back.
        if (IsTimeInWindow(MinuteOfDay(schedule.startTime), MinuteOfDay(schedule.endTime), nowMinute))
            ActivateSchedule(i, schedule.endTime == 0);
    }
    return -1;
}
