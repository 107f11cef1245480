// The broadcast task panel and the add/modify dialog: what the list shows of the manager's
// tasks, adding, deleting behind the question, showing a row for modification, and the start
// entered in local time.
#include "tests/KestLib20/ScopedTimeZone.h"

#include "devext/device/CMxtControlDialog.h"
#include "drivers/model/pages/CMxtTimecodeCtrl.h"
#include "drivers/tasks/CVideoBroTaskDialog.h"
#include "drivers/tasks/CVideoBroTaskDialogPanel.h"
#include "drivers/tasks/CVideoBroTaskMgr3.h"
#include "drivers/tasks/CVideoBroTaskTPU.h"

#include "KestLib20/CFileTime.h"
#include "platform/ui/CDateTimeCtrl.h"
#include "platform/ui/CListCtrl.h"
#include "platform/ui/UiInput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Panel = CVideoBroTaskDialogPanel;
using TaskDlg = CVideoBroTaskDialog;

// The panel's task list, found by its control id; every dialog test here reads rows and counts
// through it.
CListCtrl &ListOf(CDialog &dlg)
{
    return *dynamic_cast<CListCtrl *>(dlg.GetDlgItem(Panel::IDC_TASK_LIST));
}

// Reads the seven cells of one row, columns 0 to 6, in the order the list test compares them:
// number, clip, task id, device, start, duration and status name.
std::vector<CString> Row(CListCtrl &list, int row)
{
    std::vector<CString> texts;
    for (int column = 0; column < 7; ++column) texts.push_back(list.GetItemText(row, column));
    return texts;
}

// Reads a control's text by id into a fresh CString, for the fields of the add and modify dialogs.
CString Text(CWnd &dlg, int id)
{
    CString text;
    dlg.GetDlgItemText(id, text);
    return text;
}

// 2020-01-01 10:00:00.200 in the zone in force.
int64_t LocalStart()
{
    // Fields run year, month, weekday, day, hour, minute, second, milliseconds; the 200 ms show in
    // the list as frame 5, since at 25 frames a second a frame lasts 40 ms.
    plat::SYSTEMTIME local{2020, 1, 3, 1, 10, 0, 0, 200};
    return CFileTime(local).GetTime();
}

// A timed task (BROTASK_START_TIME) of 250 frames, which the list shows as 00:00:10:00 at 25
// frames a second.
tagVideoBroTask MakeTask(int32_t id, const char *clip, const char *dev)
{
    tagVideoBroTask task;
    task.TaskID = id;
    task.ID = clip;
    task.Dev = dev;
    task.Start = LocalStart();
    task.DUR = 250;
    task.StartType = BROTASK_START_TIME;
    return task;
}

// The process's one variant-3 manager, its process unit shut down so that the tasks stay as
// the test leaves them.
class BroTaskDialogTest : public ::testing::Test {
protected:
    // Runs before each test body, so the unit is stopped before any task is added.
    BroTaskDialogTest() { static_cast<CVideoBroTaskTPU &>(*m_mgr->GetTPU()).ShutDown(); }

    // Walks GetTaskAt from index 0 until it fails, giving the manager's ids in stored order; an
    // empty manager gives an empty vector.
    std::vector<int32_t> Ids()
    {
        std::vector<int32_t> ids;
        tagVideoBroTask task;
        for (int32_t i = 0; m_mgr->GetTaskAt(i, task); ++i) ids.push_back(task.TaskID);
        return ids;
    }

    // Changes the stored record in place, between Lock and Unlock so the write does not overlap
    // other use of the manager; an unknown id changes nothing.
    void SetStatus(int32_t id, int32_t status)
    {
        m_mgr->Lock();
        tagVideoBroTask *stored = nullptr;
        if (m_mgr->FindTask(id, &stored)) stored->Status = status;
        m_mgr->Unlock();
    }

    // Runs the panel with `script`, after it has been refreshed.
    void RunPanel(const std::function<void(CDialog &)> &script)
    {
        // The panel's OK is pressed before the script runs, so the script sees the list as that
        // press leaves it.
        m_runner.Then([script](CDialog &dlg) {
            ui::PressOK(dlg);
            script(dlg);
        });
        // A temporary panel, run modally until the queued scripts close it.
        Panel().DoModal();
    }

    // Declared before the manager, so the zone is in force when the manager is built; Shanghai is
    // eight hours ahead of UTC, which the add test's stored start checks.
    ScopedTimeZone m_tz{"Asia/Shanghai"};
    CVideoBroTaskMgr3 m_mgr;
    ui::CScriptedRunner m_runner;
};

} // namespace

TEST(BroTaskPanel, IsFoundByClassAndKeyAndStaysEmptyWithoutAManager)
{
    CMxtControlDialog holder;
    // Opening by class name and key returns 1 and yields the panel type, even though no manager of
    // that class exists.
    ASSERT_EQ(holder.OpenDialog("CVideoBroTaskMgr", "BroTask_ControlPanel"), 1);
    ASSERT_NE(dynamic_cast<Panel *>(holder.GetDialog()), nullptr);

    ui::CScriptedRunner runner;
    std::optional<int> rows;
    runner.Then([&](CDialog &dlg) {
        CListCtrl &list = ListOf(dlg);
        EXPECT_EQ(list.GetExtendedStyle(), 0x221u);
        LVCOLUMN column;
        column.mask = LVCF_WIDTH;
        ASSERT_TRUE(list.GetColumn(6, &column));
        EXPECT_EQ(column.cx, 80);
        ui::PressOK(dlg);
        ui::Click(dlg, Panel::IDC_ADD_TASK); // the add dialog, answered below
        // With no manager, the add dialog's OK leaves the list empty: rows is read after that
        // dialog closes and must be 0.
        rows = list.GetItemCount();
    });
    runner.Then([](CDialog &dlg) { ui::PressOK(dlg); });
    holder.DoModal();
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(runner.Runs().size(), 2u) << "the panel and the add dialog ran";
    EXPECT_EQ(CVideoBroTaskMgr3::GetMgr(0), nullptr);
}

TEST_F(BroTaskDialogTest, ListShowsEachPendingTaskWithItsStartFrameDurationAndStatusName)
{
    m_mgr->AddTask(MakeTask(7, "CLIP7", "LINE1"));
    m_mgr->AddTask(MakeTask(8, "CLIP8", "LINE2"));
    m_mgr->AddTask(MakeTask(9, "CLIP9", "LINE2"));
    SetStatus(8, BROTASK_ERRNOTIFY);
    // Status 99 has no name, so its cell in row 2 comes out empty, while ErrNotify is shown by
    // name.
    SetStatus(9, 99);
    RunPanel([](CDialog &dlg) {
        CListCtrl &list = ListOf(dlg);
        ASSERT_EQ(list.GetItemCount(), 3);
        // The number is the row plus one in three digits; the start is local time with the frame
        // after the last colon (200 ms = 5 frames); 250 frames = 10 s; a new task reads Begin.
        EXPECT_EQ(Row(list, 0),
                  (std::vector<CString>{"001", "CLIP7", "7", "LINE1", "2020-01-01 10:00:00:5",
                                        "00:00:10:00", "Begin"}));
        EXPECT_EQ(list.GetItemText(1, 0), "002");
        EXPECT_EQ(list.GetItemText(1, 6), "ErrNotify");
        EXPECT_EQ(list.GetItemText(2, 6), "");
    });
}

TEST_F(BroTaskDialogTest, DeleteRemovesTheSelectedRowsOnlyWhenConfirmed)
{
    for (int32_t id : {1, 2, 3}) m_mgr->AddTask(MakeTask(id, "C", "LINE1"));
    // Answers to the two delete questions, taken in order: the first Delete is refused, the second
    // confirmed.
    m_runner.Answer(IDNO);
    m_runner.Answer(IDYES);
    RunPanel([](CDialog &dlg) {
        ui::ClickRow(dlg, Panel::IDC_TASK_LIST, 0);
        // The last argument adds row 2 to the selection, so rows 0 and 2, tasks 1 and 3, are
        // selected.
        ui::ClickRow(dlg, Panel::IDC_TASK_LIST, 2, true);
        ui::PressKey(VK_DELETE);
        EXPECT_EQ(ListOf(dlg).GetItemCount(), 3) << "No keeps every task";
        ui::PressKey(VK_DELETE);
        // After Yes only task 2 is left, in the list and, checked below, in the manager.
        ASSERT_EQ(ListOf(dlg).GetItemCount(), 1);
        EXPECT_EQ(ListOf(dlg).GetItemText(0, 2), "2");
    });
    EXPECT_EQ(Ids(), std::vector<int32_t>{2});
    ASSERT_EQ(m_runner.Boxes().size(), 2u);
    EXPECT_EQ(m_runner.Boxes()[0].text, "确认删除?");
    // A yes/no question whose default button is the second one, No.
    EXPECT_EQ(m_runner.Boxes()[0].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
}

TEST_F(BroTaskDialogTest, ARowShownForModificationReadsBackItsCellsAndChangesNothing)
{
    m_mgr->AddTask(MakeTask(42, "NEWS", "LINE1"));
    SetStatus(42, BROTASK_ENDCUE);
    // The first run presses the panel's OK and double-clicks row 0, opening the modify dialog that
    // the next run handles.
    m_runner.Then([](CDialog &dlg) {
        ui::PressOK(dlg);
        ui::DoubleClickRow(dlg, Panel::IDC_TASK_LIST, 0);
    });
    std::optional<timecode_t> shownDuration;
    m_runner.Then([&](CDialog &dlg) {
        CString caption;
        dlg.GetWindowText(caption);
        EXPECT_EQ(caption, "任务修改");
        EXPECT_EQ(Text(dlg, TaskDlg::IDC_CLIP_ID), "NEWS");
        EXPECT_EQ(Text(dlg, TaskDlg::IDC_DEV_ID), "LINE1");
        EXPECT_EQ(Text(dlg, TaskDlg::IDC_TASK_ID), "42");
        EXPECT_EQ(Text(dlg, TaskDlg::IDC_STATUS), "10") << "the status name read back";
        shownDuration =
            dynamic_cast<CMxtTimecodeCtrl *>(dlg.GetDlgItem(TaskDlg::IDC_DURATION))->GetTimecode();
        // Changing clip and id and pressing OK must leave the stored task as it was: the manager
        // still holds one task, id 42, clip NEWS.
        dlg.SetDlgItemText(TaskDlg::IDC_CLIP_ID, "CHANGED");
        dlg.SetDlgItemText(TaskDlg::IDC_TASK_ID, "43");
        ui::PressOK(dlg);
    });
    Panel().DoModal();
    EXPECT_EQ(shownDuration, timecode_t(250));
    tagVideoBroTask task;
    ASSERT_TRUE(m_mgr->GetTaskAt(0, task));
    EXPECT_EQ(task.TaskID, 42);
    EXPECT_STREQ(task.ID, "NEWS");
    EXPECT_EQ(m_mgr->GetTaskCount(), 1);
}

TEST_F(BroTaskDialogTest, AddingTakesTheFieldsWithTheStartEnteredInLocalTime)
{
    std::optional<int64_t> shownOffset;
    std::optional<int> rows;
    const plat::SYSTEMTIME entered{2021, 6, 2, 15, 20, 30, 45, 0};
    // The first run opens the add dialog from the panel; rows is read once that dialog has closed.
    m_runner.Then([&](CDialog &dlg) {
        ui::PressOK(dlg);
        ui::Click(dlg, Panel::IDC_ADD_TASK);
        rows = ListOf(dlg).GetItemCount();
    });
    m_runner.Then([&](CDialog &dlg) {
        CString caption;
        dlg.GetWindowText(caption);
        EXPECT_EQ(caption, "增加任务");
        EXPECT_EQ(Text(dlg, TaskDlg::IDC_STATUS), "1");
        auto &start = *dynamic_cast<CDateTimeCtrl *>(dlg.GetDlgItem(TaskDlg::IDC_START));
        plat::SYSTEMTIME shown{};
        start.GetTime(&shown);
        // The difference is in 100 ns file-time units, so the bound of 2 s below is 2 * 10000000.
        shownOffset = CFileTime(shown) - CFileTime::GetCurrentTime();
        ui::SetTime(dlg, TaskDlg::IDC_START, entered);
        // 37 characters, more than the record's name field keeps; only the first 31 are stored.
        dlg.SetDlgItemText(TaskDlg::IDC_CLIP_ID, "A_CLIP_ID_LONGER_THAN_THE_FIELD_OF_32");
        dlg.SetDlgItemText(TaskDlg::IDC_DEV_ID, "LINE2");
        dlg.SetDlgItemText(TaskDlg::IDC_TASK_ID, "-5");
        // Hours 0, minutes 1, seconds 2, frames 3: (60 + 2) * 25 + 3 = 1553 frames stored.
        dynamic_cast<CMxtTimecodeCtrl *>(dlg.GetDlgItem(TaskDlg::IDC_DURATION))
            ->SetTimecode(0, 1, 2, 3, 1);
        ui::PressOK(dlg);
    });
    Panel().DoModal();
    EXPECT_EQ(rows, 1);
    // The control opens on the current time as the operator reads it (local, not UTC).
    ASSERT_TRUE(shownOffset.has_value());
    EXPECT_LT(std::llabs(*shownOffset), 2 * 10000000LL);
    tagVideoBroTask task;
    ASSERT_TRUE(m_mgr->GetTaskAt(0, task));
    EXPECT_EQ(task.TaskID, -5);
    EXPECT_STREQ(task.ID, "A_CLIP_ID_LONGER_THAN_THE_FIELD") << "31 characters and the end";
    EXPECT_STREQ(task.Dev, "LINE2");
    EXPECT_EQ(task.DUR, (60 + 2) * 25 + 3);
    EXPECT_EQ(task.Status, BROTASK_BEGIN);
    EXPECT_EQ(task.StartType, BROTASK_START_FOLLOW) << "left as the default record has it";
    int64_t utc = 0;
    // 20:30:45 in Shanghai is 12:30:45 UTC, eight hours earlier on the same day.
    ASSERT_TRUE(plat::SystemTimeToFileTime({2021, 6, 2, 15, 12, 30, 45, 0}, &utc));
    EXPECT_EQ(task.Start, utc) << "the hour entered is Shanghai's";
}

TEST_F(BroTaskDialogTest, CancellingTheAddDialogAddsNothing)
{
    m_runner.Then([](CDialog &dlg) {
        ui::PressOK(dlg);
        ui::Click(dlg, Panel::IDC_ADD_TASK);
    });
    // The add dialog is cancelled, so the manager stays empty.
    m_runner.Then([](CDialog &dlg) { ui::PressCancel(dlg); });
    Panel().DoModal();
    EXPECT_EQ(m_mgr->GetTaskCount(), 0);
}
