#pragma once

#include "core/settings/PreferenceKeys.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CDownloadQueue;

// One schedule: on the days of its day rule, from its start to its end time (local hour and minute), its actions
// are in force.
struct Schedule_Struct
{
    static constexpr int ACTION_SLOTS = 16;

    QString title;
    bool enabled = false;
    uint32_t day = 0;
    uint32_t startTime = 0;
    uint32_t endTime = 0; // 0: no end, the schedule's values stay once it applied
    std::array<QString, ACTION_SLOTS> values;
    std::array<uint32_t, ACTION_SLOTS> actions{}; // the list ends at the first 0
};

// The user's schedules, kept in the settings file. Once a minute the settings go back to their base values and
// every schedule whose window holds the current time applies its actions, later ones over earlier ones. The base
// values follow what the user sets meanwhile, so that a schedule's values never become the user's.
class CScheduleTable final
{
public:
    enum EAction : uint32_t
    {
        ACTION_NONE = 0,
        ACTION_SET_UPLOAD = 1,
        ACTION_SET_DOWNLOAD = 2,
        ACTION_SOURCES_PER_FILE = 3,
        ACTION_CONNECTIONS_PER_FIVE = 4,
        ACTION_CONNECTIONS = 5,
        ACTION_CATEGORY_STOP = 6,
        ACTION_CATEGORY_RESUME = 7,
    };

    // The schedules come from the "Scheduler" and "Schedule#<i>" sections of settingsFile; downloads (may be
    // null) takes the category actions.
    CScheduleTable(const QString& settingsFile, CDownloadQueue* downloads);
    ~CScheduleTable();
    CScheduleTable(const CScheduleTable&) = delete;
    CScheduleTable& operator=(const CScheduleTable&) = delete;

    void LoadFromFile();
    void SaveToFile() const;

    size_t AddSchedule(std::unique_ptr<Schedule_Struct> schedule);
    void RemoveSchedule(size_t index);
    void RemoveAll();
    Schedule_Struct* GetSchedule(size_t index) const;
    size_t GetCount() const { return schedules.size(); }

    // The five settings the schedules change, copied from and back to the preferences.
    void SaveOriginals();
    void RestoreOriginals();
    // A value the user set for one of the five settings (other settings are ignored) becomes its base value.
    void SaveOriginal(EPref id);

    void ActivateSchedule(size_t index, bool makePermanent);
    // The minute's check; unless forced only once a minute. Always -1.
    int Check(bool forced);

    // Whether the rule of day covers the weekday (0 Sunday ... 6 Saturday).
    static bool IsDayMatching(uint32_t day, int weekday);
    // Whether a window from start to end (minutes of the day) holds now.
    static bool IsTimeInWindow(int start, int end, int now);

private:
    struct SOriginals
    {
        int64_t upload = 0;
        int64_t download = 0;
        int64_t maxConnections = 0;
        int64_t maxConnectionsPerFive = 0;
        int64_t maxSourcesPerFile = 0;
    };

    static int64_t* Original(SOriginals& values, EPref id);
    void RunAction(uint32_t action, int value, bool makePermanent);

    QString settingsFile;
    CDownloadQueue* downloadQueue = nullptr;
    std::vector<std::unique_ptr<Schedule_Struct>> schedules;
    SOriginals originals;
    int lastMinute = 60;
};
