/*
 * Lists the schedules held by theApp.scheduler and edits the selected one in a details box. A row
 * in the list has the same index as its schedule in the table, and every method relies on that to
 * get from the selection to the data. LoadSchedule copies a schedule into the details, OnCommand
 * changes action rows there, and OnApplySchedule writes everything back and saves the file.
 * Enabling, adding, removing and applying do not wait for the page's OnApply; they act at once and
 * end with a forced check so that the scheduler follows.
 */
#include "gui/prefs/pages/PPgScheduler.h"

#include "app/OvrixApp.h"
#include "core/settings/PreferenceStore.h"
#include "core/text/Localisation.h"
#include "gui/controls/InputBox.h"
#include "gui/controls/TitleMenu.h"
#include "gui/prefs/PreferencesDlg.h"
#include "services/ScheduleTable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// The position is the day rule number stored in a schedule and also the index in the day combo
// box. The string numbers do not run in sequence, so they are looked up rather than calculated.
constexpr uint32_t DAY_STRINGS[CPPgScheduler::DAY_RULE_COUNT] = {878, 881, 882, 883, 884, 885,
                                                                 886, 887, 879, 899, 880};
// Entry 0 is only a filler, since action 0 marks an unused slot; ActionText accepts 1 to 7.
constexpr uint32_t ACTION_STRINGS[8] = {0, 399, 398, 900, 901, 400, 902, 903};
// The action code is kept as item data beside the translated text, so reading a row back does not
// depend on the language.
constexpr int ACTION_ROLE = Qt::UserRole;

// These two actions take a category number picked from a menu, while the others take a value typed
// into the input box.
bool IsCategoryAction(uint32_t action)
{
    return action == CScheduleTable::ACTION_CATEGORY_STOP || action == CScheduleTable::ACTION_CATEGORY_RESUME;
}

QString StartText(uint32_t time)
{
    return QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("HH:mm"));
}

void ForcedCheck()
{
    if (theApp.scheduler)
        theApp.scheduler->Check(true);
}

// The value is both the initial text and the result; it is left untouched when the user cancels.
bool AskWithInputBox(QWidget* parent, const QString& title, const QString& prompt, QString& value)
{
    InputBox box(parent);
    box.SetTexts(title, prompt, value);
    box.DoModal();
    if (box.WasCancelled())
        return false;
    value = box.GetInputText();
    return true;
}
} // namespace

CPPgScheduler::CPPgScheduler(QWidget* parent) : CPropertyPage(IDD, HELP_ID, parent)
{
    // Asking goes through a member, so OnCommand does not depend on InputBox itself and another
    // callable can take its place.
    askValue = [this](const QString& boxTitle, const QString& prompt, QString& value) {
        return AskWithInputBox(this, boxTitle, prompt, value);
    };
}

QString CPPgScheduler::DayRuleText(uint32_t day)
{
    return day < DAY_RULE_COUNT ? LoadResourceString(DAY_STRINGS[day]) : QString();
}

QString CPPgScheduler::ActionText(uint32_t action)
{
    return action >= 1 && action <= 7 ? LoadResourceString(ACTION_STRINGS[action]) : QString();
}

bool CPPgScheduler::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    enableScheduler = new QCheckBox(this);
    removeButton = new QPushButton(this);
    newButton = new QPushButton(this);
    top->addWidget(enableScheduler, 1);
    top->addWidget(removeButton);
    top->addWidget(newButton);
    schedules = new QTreeWidget(this);
    schedules->setColumnCount(3);
    schedules->setRootIsDecorated(false);
    schedules->setSelectionBehavior(QAbstractItemView::SelectRows);
    schedules->header()->resizeSection(0, 150);
    schedules->header()->resizeSection(1, 80);
    schedules->header()->resizeSection(2, 80);

    details = new QGroupBox(this);
    auto* grid = new QGridLayout(details);
    scheduleEnabled = new QCheckBox(details);
    titleLabel = new QLabel(details);
    title = new QLineEdit(details);
    timeLabel = new QLabel(details);
    days = new QComboBox(details);
    start = new QDateTimeEdit(details);
    end = new QDateTimeEdit(details);
    for (QDateTimeEdit* picker : {start, end})
        picker->setDisplayFormat(QStringLiteral("H:mm"));
    noEnd = new QCheckBox(details);
    actionLabel = new QLabel(details);
    actions = new QTreeWidget(details);
    actions->setColumnCount(2);
    actions->setRootIsDecorated(false);
    actions->setSelectionBehavior(QAbstractItemView::SelectRows);
    actions->header()->resizeSection(0, 150);
    actions->setContextMenuPolicy(Qt::CustomContextMenu);
    applyButton = new QPushButton(details);
    grid->addWidget(titleLabel, 0, 0);
    grid->addWidget(title, 0, 1, 1, 3);
    grid->addWidget(scheduleEnabled, 0, 4);
    grid->addWidget(timeLabel, 1, 0);
    grid->addWidget(days, 1, 1);
    grid->addWidget(start, 1, 2);
    grid->addWidget(end, 1, 3);
    grid->addWidget(noEnd, 1, 4);
    grid->addWidget(actionLabel, 2, 0, Qt::AlignTop);
    grid->addWidget(actions, 2, 1, 1, 4);
    grid->addWidget(applyButton, 3, 4, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    layout->addLayout(top);
    layout->addWidget(schedules, 1);
    layout->addWidget(details, 2);

    connect(enableScheduler, &QCheckBox::clicked, this, &CPPgScheduler::OnEnableScheduler);
    connect(newButton, &QPushButton::clicked, this, &CPPgScheduler::OnNewSchedule);
    connect(removeButton, &QPushButton::clicked, this, &CPPgScheduler::OnRemoveSchedule);
    connect(applyButton, &QPushButton::clicked, this, &CPPgScheduler::OnApplySchedule);
    connect(noEnd, &QCheckBox::clicked, this, &CPPgScheduler::OnNoEndTime);
    // itemClicked comes from the user's mouse and not from setCurrentItem, so FillScheduleList and
    // OnNewSchedule call LoadSchedule themselves.
    connect(schedules, &QTreeWidget::itemClicked, this, [this] {
        if (SelectionMark() >= 0)
            LoadSchedule(SelectionMark());
    });
    connect(actions, &QTreeWidget::itemDoubleClicked, this, &CPPgScheduler::OnActionsDblClick);
    connect(actions, &QTreeWidget::customContextMenuRequested, this, &CPPgScheduler::OnActionsRClick);

    // Localize fills the day combo box, and LoadSchedule selects an entry in it, so the texts have
    // to come before the list is filled.
    Localize();
    enableScheduler->setChecked(thePrefs.GetBool(EPref::EnableScheduler));
    FillScheduleList();
    return true;
}

int CPPgScheduler::SelectionMark() const
{
    // Returns the row of the current item, or -1 without one; callers test for that before they
    // convert it to size_t. The cast is needed because indexOfTopLevelItem takes a non-const
    // pointer.
    const QTreeWidgetItem* item = schedules->currentItem();
    return item ? schedules->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item)) : -1;
}

void CPPgScheduler::Localize()
{
    if (!HasWindow())
        return;
    setWindowTitle(LoadResourceString(359));
    enableScheduler->setText(LoadResourceString(848));
    scheduleEnabled->setText(LoadResourceString(848));
    titleLabel->setText(LoadResourceString(803));
    details->setTitle(LoadResourceString(891));
    timeLabel->setText(LoadResourceString(301));
    actionLabel->setText(LoadResourceString(892));
    applyButton->setText(LoadResourceString(427));
    removeButton->setText(LoadResourceString(893));
    newButton->setText(LoadResourceString(894));
    noEnd->setText(LoadResourceString(1103));
    schedules->setHeaderLabels({LoadResourceString(803), LoadResourceString(904), LoadResourceString(905)});
    actions->setHeaderLabels({LoadResourceString(892), LoadResourceString(906)});
    // Refilling the combo box loses its selection. It is taken again from the selected schedule,
    // or stays at the first entry when nothing is selected.
    days->clear();
    for (uint32_t day = 0; day < DAY_RULE_COUNT; ++day)
        days->addItem(DayRuleText(day));
    days->setCurrentIndex(0);
    if (const int mark = SelectionMark(); mark >= 0 && theApp.scheduler)
        if (const Schedule_Struct* schedule = theApp.scheduler->GetSchedule(size_t(mark)))
            days->setCurrentIndex(int(schedule->day));
}

void CPPgScheduler::SetScheduleRow(int row, const Schedule_Struct& schedule)
{
    QTreeWidgetItem* item = schedules->topLevelItem(row);
    item->setText(0, schedule.title);
    item->setText(1, DayRuleText(schedule.day));
    item->setText(2, StartText(schedule.startTime));
}

void CPPgScheduler::FillScheduleList()
{
    schedules->clear();
    if (!theApp.scheduler)
        return;
    for (size_t i = 0; i < theApp.scheduler->GetCount(); ++i)
    {
        // The empty row is added first because SetScheduleRow finds its item by index.
        schedules->addTopLevelItem(new QTreeWidgetItem);
        SetScheduleRow(int(i), *theApp.scheduler->GetSchedule(i));
    }
    if (schedules->topLevelItemCount() > 0)
    {
        schedules->setCurrentItem(schedules->topLevelItem(0));
        LoadSchedule(0);
    }
}

void CPPgScheduler::LoadSchedule(int index)
{
    const Schedule_Struct* schedule = theApp.scheduler ? theApp.scheduler->GetSchedule(size_t(index)) : nullptr;
    if (!schedule)
        return;
    // A time of 0 has nothing to show, so the picker gets the current time. One reading serves
    // both pickers, so they agree when both times are 0.
    const QDateTime now = QDateTime::currentDateTime();
    title->setText(schedule->title);
    start->setDateTime(schedule->startTime ? QDateTime::fromSecsSinceEpoch(schedule->startTime) : now);
    end->setDateTime(schedule->endTime ? QDateTime::fromSecsSinceEpoch(schedule->endTime) : now);
    days->setCurrentIndex(schedule->day < DAY_RULE_COUNT ? int(schedule->day) : 0);
    scheduleEnabled->setChecked(schedule->enabled);
    // An end time of 0 means that the schedule has no end. OnApplySchedule writes the same 0 when
    // this box is checked.
    noEnd->setChecked(schedule->endTime == 0);
    // setChecked does not emit clicked, so the end picker is enabled or disabled by hand.
    OnNoEndTime();
    actions->clear();
    // The first 0 ends the list: slots holding 5, 2, 0, 3 would give two rows. OnApplySchedule
    // fills the slots from the front, so it leaves no such gaps.
    for (int i = 0; i < Schedule_Struct::ACTION_SLOTS && schedule->actions[size_t(i)] != 0; ++i)
    {
        auto* row = new QTreeWidgetItem({ActionText(schedule->actions[size_t(i)]), schedule->values[size_t(i)]});
        row->setData(0, ACTION_ROLE, schedule->actions[size_t(i)]);
        actions->addTopLevelItem(row);
    }
}

// Takes effect on the click. The preference is written first, switching off then restores the
// original values, and the forced check comes after both.
void CPPgScheduler::OnEnableScheduler()
{
    const bool on = enableScheduler->isChecked();
    thePrefs.SetValue(EPref::EnableScheduler, on ? 1 : 0);
    if (!on && theApp.scheduler)
        theApp.scheduler->RestoreOriginals();
    ForcedCheck();
    // The limits may have changed under the connection page's feet.
    // The limits may have changed under the connection page's feet.
    if (auto* sheet = qobject_cast<CPreferencesDlg*>(window()); sheet && sheet->connection.HasWindow())
        sheet->connection.LoadSettings();
    SetModified(true);
}

void CPPgScheduler::OnNewSchedule()
{
    if (!theApp.scheduler)
        return;
    auto schedule = std::make_unique<Schedule_Struct>();
    const auto now = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
    schedule->title = QStringLiteral("?");
    schedule->startTime = now;
    schedule->endTime = now;
    // The reference is taken while the pointer still owns the schedule, since it is empty after
    // the move. Using it below relies on the table keeping the same object.
    const Schedule_Struct& added = *schedule;
    const size_t index = theApp.scheduler->AddSchedule(std::move(schedule));
    // The row goes in at the index the table returned, which keeps rows and schedules in step.
    schedules->insertTopLevelItem(int(index), new QTreeWidgetItem);
    SetScheduleRow(int(index), added);
    schedules->setCurrentItem(schedules->topLevelItem(int(index)));
    LoadSchedule(int(index));
    ForcedCheck();
}

void CPPgScheduler::OnRemoveSchedule()
{
    if (!theApp.scheduler)
        return;
    if (const int mark = SelectionMark(); mark >= 0)
        theApp.scheduler->RemoveSchedule(size_t(mark));
    // The list is rebuilt because later schedules move up: after removing index 1, the former 2 is
    // 1. This also selects and loads the first remaining schedule.
    FillScheduleList();
    // The original values come back before the check, so that settings made by the removed
    // schedule do not linger and the remaining ones are applied afresh.
    theApp.scheduler->RestoreOriginals();
    ForcedCheck();
}

// Copies the details box into the selected schedule; without a selection only the forced check
// runs.
void CPPgScheduler::OnApplySchedule()
{
    const int mark = SelectionMark();
    Schedule_Struct* schedule =
        mark >= 0 && theApp.scheduler ? theApp.scheduler->GetSchedule(size_t(mark)) : nullptr;
    if (schedule)
    {
        schedule->title = title->text();
        // The picker displays hours and minutes only but keeps the date it was loaded with, so the
        // stored value is still a full time stamp.
        schedule->startTime = static_cast<uint32_t>(start->dateTime().toSecsSinceEpoch());
        schedule->endTime = noEnd->isChecked() ? 0 : static_cast<uint32_t>(end->dateTime().toSecsSinceEpoch());
        schedule->day = uint32_t(std::max(days->currentIndex(), 0));
        schedule->enabled = scheduleEnabled->isChecked();
        // All slots are cleared first. With fewer rows than before, the leftover slots must be 0,
        // because LoadSchedule stops at the first 0.
        schedule->actions.fill(0);
        schedule->values.fill(QString());
        for (int i = 0; i < actions->topLevelItemCount() && i < Schedule_Struct::ACTION_SLOTS; ++i)
        {
            schedule->actions[size_t(i)] = actions->topLevelItem(i)->data(0, ACTION_ROLE).toUInt();
            schedule->values[size_t(i)] = actions->topLevelItem(i)->text(1);
        }
        SetScheduleRow(mark, *schedule);
        // The file is written straight away, so the change does not depend on the page being
        // applied.
        theApp.scheduler->SaveToFile();
    }
    ForcedCheck();
}

void CPPgScheduler::OnNoEndTime()
{
    end->setEnabled(!noEnd->isChecked());
}

void CPPgScheduler::OnActionsDblClick()
{
    const QTreeWidgetItem* item = actions->currentItem();
    // A category action has no text to type; its number comes from the submenu in OnActionsRClick,
    // so a double click on it does nothing.
    if (item && !IsCategoryAction(item->data(0, ACTION_ROLE).toUInt()))
        OnCommand(MP_CAT_EDIT);
}

// Builds the menu for the current action row and passes the chosen command to OnCommand. A
// category action gets a submenu of categories where other actions get the edit entry, and without
// a row edit and remove are greyed.
void CPPgScheduler::OnActionsRClick(const QPoint& position)
{
    const QTreeWidgetItem* item = actions->currentItem();
    CTitleMenu menu(this);
    menu.AddMenuTitle(LoadResourceString(892));
    CTitleMenu add(&menu);
    // Each command is MP_SCHACTIONS plus the action code, and OnCommand subtracts the same base to
    // get the code back.
    for (int code = 1; code <= 7; ++code)
        add.AppendMenu(CTitleMenu::MF_STRING, MP_SCHACTIONS + code, ActionText(uint32_t(code)));
    menu.AppendSubMenu(&add, LoadResourceString(708));
    CTitleMenu categories(&menu);
    if (item && IsCategoryAction(item->data(0, ACTION_ROLE).toUInt()))
    {
        // The offsets match the subtraction in OnCommand: MP_CAT_SET0 stores -2, the entry after
        // it stores -1, and category i stores i. Category 3, for example, has the command
        // MP_CAT_SET0 + 5, which gives 5 - 2 = 3. The first entry appears only when there is more
        // than one category.
        if (CPreferenceStore::GetCategoryCount() > 1)
            categories.AppendMenu(CTitleMenu::MF_STRING, MP_CAT_SET0, LoadResourceString(911));
        categories.AppendMenu(CTitleMenu::MF_STRING, MP_CAT_SET0 + 1, LoadResourceString(798));
        // The second condition keeps the commands within the range that OnCommand treats as
        // categories, so categories beyond it are not offered.
        for (size_t i = 1; i < CPreferenceStore::GetCategoryCount() && MP_CAT_SET0 + 2 + int(i) <= MP_CAT_SET_LAST;
             ++i)
            categories.AppendMenu(CTitleMenu::MF_STRING, MP_CAT_SET0 + 2 + int(i),
                                  CPreferenceStore::GetCategory(i)->title);
        menu.AppendSubMenu(&categories, LoadResourceString(910));
    }
    else
        menu.AppendMenu(item ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED, MP_CAT_EDIT, LoadResourceString(816));
    menu.AppendMenu(item ? CTitleMenu::MF_STRING : CTitleMenu::MF_GRAYED, MP_CAT_REMOVE, LoadResourceString(893));
    // The position is relative to the viewport, not to the whole tree, so it is mapped from there.
    // Only a positive result counts as a choice.
    if (const int command = menu.TrackPopupMenu(actions->viewport()->mapToGlobal(position)); command > 0)
        OnCommand(command);
}

// Changes only the action rows in the details box; the schedule itself stays as it was until
// OnApplySchedule reads them.
void CPPgScheduler::OnCommand(int command)
{
    if (command > MP_SCHACTIONS && command <= MP_SCHACTIONS_LAST)
    {
        // A schedule has a fixed number of slots, so a row beyond them could not be stored and is
        // not added.
        if (actions->topLevelItemCount() >= Schedule_Struct::ACTION_SLOTS)
            return;
        const auto code = uint32_t(command - MP_SCHACTIONS);
        auto* row = new QTreeWidgetItem({ActionText(code), QString()});
        row->setData(0, ACTION_ROLE, code);
        actions->addTopLevelItem(row);
        // The new row has to be current before the edit command below runs, because that command
        // works on the current item. If the user cancels the input box, the row stays with an
        // empty value.
        actions->setCurrentItem(row);
        if (!IsCategoryAction(code))
            OnCommand(MP_CAT_EDIT);
    }
    else if (command >= MP_CAT_SET0 && command <= MP_CAT_SET_LAST)
    {
        if (QTreeWidgetItem* item = actions->currentItem())
            item->setText(1, QString::number(command - MP_CAT_SET0 - 2));
    }
    else if (command == MP_CAT_EDIT)
    {
        QTreeWidgetItem* item = actions->currentItem();
        if (!item)
            return;
        const uint32_t code = item->data(0, ACTION_ROLE).toUInt();
        // The upload and download limits get a prompt with a second text in brackets; the other
        // actions share a plain one.
        const QString prompt = code == CScheduleTable::ACTION_SET_UPLOAD || code == CScheduleTable::ACTION_SET_DOWNLOAD
                                   ? LoadResourceString(907) + QStringLiteral(" (") + LoadResourceString(1340) +
                                         QStringLiteral(")")
                                   : LoadResourceString(908);
        QString value = item->text(1);
        if (askValue(LoadResourceString(909), prompt, value))
            item->setText(1, value);
    }
    else if (command == MP_CAT_REMOVE)
    {
        // Deleting a tree item also takes it out of its tree, so no separate removal is needed.
        if (QTreeWidgetItem* item = actions->currentItem())
            delete item;
    }
}

bool CPPgScheduler::OnApply()
{
    // The page has nothing of its own to store here: the enable box writes its preference when
    // clicked, and schedule details are written by OnApplySchedule.
    return CPropertyPage::OnApply();
}
