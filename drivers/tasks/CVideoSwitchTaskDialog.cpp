/*
 * Fills the switcher task dialog's list from the switcher task unit's current task list, one row
 * per task in the unit's order. SwitchTaskStateText gives each row's state cell and is exported
 * for other users.
 */
#include "drivers/tasks/CVideoSwitchTaskDialog.h"

#include "drivers/model/tasks/CVideoSwitchTaskArray.h"
#include "drivers/tasks/CVideoSwitchTaskTMU.h"

#include "KestLib20/CFileTime.h"
#include "platform/ui/CListCtrl.h"

#include <string>

namespace {

// The same id names the registered template and the dialog built on it.
constexpr UINT IDD_SWITCH_TASK_LIST = 5021;

const CDlgTemplateReg g_template(TaskListTemplate(IDD_SWITCH_TASK_LIST, "切换任务"));

struct tagStateName {
    int32_t status;
    const char *name;
};
// Searched in order by SwitchTaskStateText; a status with no row shows as "未知".
constexpr tagStateName kStatusNames[] = {
    {SWITCHTASK_BEGIN, "stTaskBegin"},         {SWITCHTASK_CHECKDEV, "stTaskCheckDev"},
    {SWITCHTASK_PRESET, "stTaskPreset"},       {SWITCHTASK_SETMODE, "stTaskSetMode"},
    {SWITCHTASK_SETRATE, "stTaskSetRate"},     {SWITCHTASK_BEGINSWITCH, "stTaskBeginSwitch"},
    {SWITCHTASK_ENDSWITCH, "stTaskEndSwitch"}, {SWITCHTASK_ERROR, "stTaskError"},
};

class CSwitchTaskListDlg : public CKeySwitchTaskListDlg {
public:
    // Seven columns with their widths; FillRows passes its cells in this order.
    CSwitchTaskListDlg()
        : CKeySwitchTaskListDlg(IDD_SWITCH_TASK_LIST, {{"NO", 20},
                                                       {"TaskID", 100},
                                                       {"设备ID", 60},
                                                       {"时间", 150},
                                                       {"ChnID", 45},
                                                       {"SrcID", 45},
                                                       {"状态", 85}})
    {
    }

protected:
    void FillRows(CListCtrl &list) override
    {
        const std::shared_ptr<IVideoSwitchTaskTMU> tmu = HoldVideoSwitchTaskTMU(nullptr);
        // With no unit, no row is added.
        if (!tmu) return;
        CVideoSwitchTaskArrayPtr tasks;
        tmu->GetTaskList(nullptr, tasks.Get());
        // One time buffer, reused for every row's time text.
        char time[CFileTime::kDateTimeTextSize];
        for (int32_t i = 0; i < tasks->GetCount(); ++i) {
            const tagVideoSwitchTask &task = *tasks->ElementAt(i);
            // The NO cell counts from 1: index 0 shows "1".
            AddTaskListRow(list,
                           {std::to_string(i + 1).c_str(), std::to_string(task.TaskID).c_str(),
                            task.DevID.szText, CFileTime(task.Time).GetAsString(time),
                            std::to_string(task.ChnID).c_str(), std::to_string(task.SrcID).c_str(),
                            SwitchTaskStateText(task)});
        }
    }
};

} // namespace

const char *SwitchTaskStateText(const tagVideoSwitchTask &task)
{
    // Errors are checked before the status, so a failed task shows its error whatever status it
    // reached; any other error value falls through to the status name.
    if (task.Error == SWITCHTASK_ERR_DEVICE) return "设备没有准备好";
    if (task.Error == SWITCHTASK_ERR_SWITCH) return "切换失败";
    for (const tagStateName &state : kStatusNames)
        if (state.status == task.Status) return state.name;
    return "未知";
}

CVideoSwitchTaskDialogPtr::CVideoSwitchTaskDialogPtr()
    : CVideoTaskPtr(new CVideoTaskListDialog_Impl<CSwitchTaskListDlg>)
{
}
