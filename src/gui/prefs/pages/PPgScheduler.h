#pragma once

#include "gui/prefs/PropertyPage.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
struct Schedule_Struct;

// The scheduler page: the scheduler's switch and the list of schedules with their days, times and actions. It
// edits the scheduler's schedules in place: New, Remove, the details' Apply and the switch act at once; the
// sheet's OK adds nothing.
class CPPgScheduler final : public CPropertyPage
{
    Q_OBJECT

public:
    static constexpr uint32_t IDD = 974;
    static constexpr uint32_t HELP_ID = 106;
    enum ECommand : int
    {
        MP_CAT_EDIT = 10322,
        MP_CAT_REMOVE = 10323,
        MP_SCHACTIONS = 10800, // + action code 1 to 7
        MP_SCHACTIONS_LAST = 10807,
        MP_CAT_SET0 = 10820, // value -2, then -1, then the categories from 1
        MP_CAT_SET_LAST = 10880,
    };
    static constexpr int DAY_RULE_COUNT = 11;

    explicit CPPgScheduler(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void Localize() override;
    bool OnApply() override;

    void FillScheduleList();
    void LoadSchedule(int index);
    void OnNewSchedule();
    void OnRemoveSchedule();
    void OnApplySchedule();
    void OnCommand(int command);

    // The value prompt of an action; a test answers it in place of the box. True when not cancelled.
    using ValuePrompt = std::function<bool(const QString& title, const QString& prompt, QString& value)>;
    void SetValuePrompt(ValuePrompt prompt) { askValue = std::move(prompt); }

    static QString DayRuleText(uint32_t day);
    static QString ActionText(uint32_t action);

    QCheckBox* GetEnableCheck() const { return enableScheduler; }
    QTreeWidget* GetScheduleList() const { return schedules; }
    QTreeWidget* GetActionList() const { return actions; }
    QLineEdit* GetTitleEdit() const { return title; }
    QComboBox* GetDayList() const { return days; }
    QDateTimeEdit* GetStartPicker() const { return start; }
    QDateTimeEdit* GetEndPicker() const { return end; }
    QCheckBox* GetNoEndCheck() const { return noEnd; }
    QCheckBox* GetScheduleEnabledCheck() const { return scheduleEnabled; }

private:
    void OnEnableScheduler();
    void OnNoEndTime();
    void OnActionsDblClick();
    void OnActionsRClick(const QPoint& position);
    int SelectionMark() const;
    void SetScheduleRow(int row, const Schedule_Struct& schedule);

    ValuePrompt askValue;
    QCheckBox* enableScheduler = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* newButton = nullptr;
    QTreeWidget* schedules = nullptr;
    QGroupBox* details = nullptr;
    QCheckBox* scheduleEnabled = nullptr;
    QLabel* titleLabel = nullptr;
    QLineEdit* title = nullptr;
    QLabel* timeLabel = nullptr;
    QComboBox* days = nullptr;
    QDateTimeEdit* start = nullptr;
    QDateTimeEdit* end = nullptr;
    QCheckBox* noEnd = nullptr;
    QLabel* actionLabel = nullptr;
    QTreeWidget* actions = nullptr;
    QPushButton* applyButton = nullptr;
};
