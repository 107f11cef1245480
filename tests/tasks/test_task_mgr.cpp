// The broadcast task managers of both variants without their threads: the status machine and
// the order of its callbacks, flag reports, Submit's refusals and take-overs, the operator
// operations and the unit messages they send, SyncTask, and the registries of live managers.
#include "tests/tasks/BroTaskTestKit.h"

#include <thread>

using namespace brotest;

namespace {

using V = std::vector<int32_t>;
using Msg = std::pair<int32_t, int32_t>;

// The `play` flag picks GetPlayIDList over GetTaskIDList; copying the ids into a vector lets a
// test compare the whole order against a braced list at once.
V IdList(IVideoBroTaskMgr &mgr, bool play = false)
{
    CDWordArray ids;
    play ? mgr.GetPlayIDList(ids) : mgr.GetTaskIDList(ids);
    return V(ids.begin(), ids.end());
}

// GetPgmTask's return is ignored and only the copy's TaskID is read, so the tests take an id of 0
// to mean that no task is on air.
int32_t PgmId(IVideoBroTaskMgr &mgr)
{
    tagVideoBroTask pgm;
    mgr.GetPgmTask(pgm);
    return pgm.TaskID;
}

// Unlike PgmId, this uses GetPstTask's return value as the preset id, which the tests compare with
// 0 when nothing is preset.
int32_t PstId(IVideoBroTaskMgr &mgr)
{
    tagVideoBroTask pst;
    return mgr.GetPstTask(pst);
}

// GetTask's result is not checked, so for an id the manager lacks, the copy holds whatever GetTask
// leaves in it.
tagVideoBroTask Stored(IVideoBroTaskMgr &mgr, int32_t id)
{
    tagVideoBroTask task;
    mgr.GetTask(id, task);
    return task;
}

// The message waiting on a unit, {0, 0} when none.
Msg UnitMsg(IVideoBroTaskMgr &mgr, int32_t unit)
{
    int32_t cmd = 0, param = 0;
    mgr.GetTPU()->GetUnitMsg(unit, &cmd, &param, 0);
    return {cmd, param};
}

// One fixture serves both variants through Handle; `m` is the manager behind the handle, so each
// test calls it directly.
template <class Handle> class TaskMgrTest : public BroTaskTest {
protected:
    TaskMgrTest() : m(*mgr.operator->()) { StepOnly(m); }
    // Tasks 1, 2 and 3 on SRC1, SRC2 and SRC1, 60, 70 and 80 s ahead, 10 s each.
    void AddThree()
    {
        // Starts come out as (50 + 10 × id) s, so ids 1, 2 and 3 start 60, 70 and 80 s ahead; 250
        // frames of 40 ms make each task 10 s long.
        for (int32_t id : {1, 2, 3})
            m.AddTask(calls.Task(id, id == 2 ? "SRC2" : "SRC1", (50 + 10 * id) * kSecond, 250));
    }
    void SetBusy(std::initializer_list<int32_t> units)
    {
        // The tests mark a unit busy before an operation so the manager leaves its command there,
        // where UnitMsg can then read it.
        for (int32_t unit : units) m.GetTPU()->SetUnitState(unit, TPU_UNIT_BUSY);
    }
    // The order of the calls told so far, as {id, status}.
    std::vector<Msg> Told()
    {
        // Each recorded call becomes its {id, status} with the extra word dropped, keeping the
        // order in which the callbacks ran.
        std::vector<Msg> told;
        for (const Call &call : calls.Calls()) told.emplace_back(call.id, call.status);
        return told;
    }

    // `mgr` is declared before `m`, so it is built before the constructor binds `m` through it;
    // swapping the two would bind `m` through a handle not yet constructed.
    Handle mgr;
    decltype(*mgr.operator->()) m;
};

using TaskMgr1Test = TaskMgrTest<CVideoBroTaskMgr1>;
using TaskMgr3Test = TaskMgrTest<CVideoBroTaskMgr3>;

} // namespace

TEST_F(TaskMgr1Test, OnlyThePresetBeginsAndItReplacesTheProgramAtTheHead)
{
    AddThree();
    // Handing the recorder the manager is what lets calls.lockHeld report below whether a callback
    // ran while the manager's lock was taken.
    calls.probe = &m;
    // Nothing is on air and task 1 heads the list as preset, so task 2 may not begin and task 1,
    // never begun, may not end.
    m.SetTaskStatus(2, BROTASK_BEGINPLAY);
    m.SetTaskStatus(1, BROTASK_ENDPLAY);
    EXPECT_TRUE(calls.Calls().empty()) << "neither the preset nor the program";
    EXPECT_TRUE(HasLine(tmuLog, "Set CLIP2 Status to Begin Play Failed"));

    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    EXPECT_EQ(PgmId(m), 1);
    EXPECT_EQ(PstId(m), 2);
    calls.Clear();
    // Task 2 is now the preset, so its BeginPlay ends task 1, which leaves the pending list for
    // the ended list; hence ids {2, 3}.
    m.SetTaskStatus(2, BROTASK_BEGINPLAY);
    EXPECT_EQ(IdList(m), (V{2, 3}));
    EXPECT_EQ(Told(), (std::vector<Msg>{{2, 11}, {1, 13}})) << "the new program first";
    EXPECT_FALSE(calls.lockHeld) << "callbacks run after the lock is left";
    tagVideoBroTask ended;
    EXPECT_EQ(m.PopEndedTask(&ended), 1);
    EXPECT_EQ(ended.Status, BROTASK_ENDPLAY);

    calls.Clear();
    // Task 1 was popped off the ended list just above, so a stop status for it reaches no
    // callback.
    m.SetTaskStatus(1, BROTASK_EJECTBEGIN);
    EXPECT_TRUE(calls.Calls().empty()) << "a task taken off the ended list is not told";
    // Ending the program with no successor begun leaves no program, and the head of the list, task
    // 3, becomes the preset.
    m.SetTaskStatus(2, BROTASK_ENDPLAY);
    EXPECT_EQ(PgmId(m), 0);
    EXPECT_EQ(PstId(m), 3);
    EXPECT_TRUE(HasLine(tmuLog, "Set CLIP2 Status to End Play OK"));
}

TEST_F(TaskMgr1Test, FlagReportsTellTheWordOnlyWhenBitsAreAdded)
{
    AddThree();
    // A clip check with no answer, the next cue's success, a missing clip, the device again.
    for (int32_t flags : {1, 1, 0, 2, 1}) m.SetTaskFlag(1, flags);
    std::vector<int32_t> extras;
    for (const auto &call : calls.Calls()) {
        EXPECT_EQ(call.status, BROTASK_ERRNOTIFY);
        extras.push_back(call.extra);
    }
    EXPECT_EQ(extras, (std::vector<int32_t>{1, 3})) << "the word as it stands, once per change";
    EXPECT_EQ(m.GetTaskFlag(1), 3) << "bits are only added";
    // An id the manager does not hold returns 0 and is not told.
    EXPECT_EQ(m.SetTaskFlag(9, 1), 0);
}

TEST_F(TaskMgr1Test, TheProgramTaskLeavingTheListTakesTheProgramIdWithIt)
{
    AddThree();
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    // Index 1 puts task 4 straight after the task on air even though its 65 s start falls between
    // 60 and 70 s.
    m.InsertTask(calls.Task(4, "SRC2", 65 * kSecond, 250), 1);
    EXPECT_EQ(IdList(m), (V{1, 4, 2, 3})) << "nothing goes before the task on air";
    m.RemoveTask(1);
    EXPECT_EQ(PgmId(m), 0);
    EXPECT_EQ(PstId(m), 4) << "the head is the preset, not taken for the task on air";
    m.SetTaskStatus(4, BROTASK_BEGINPLAY);
    // The program, task 4, is removed along with the rest, so a task added afterwards must not
    // find a program id left over from it.
    m.RemoveAllTask();
    m.AddTask(calls.Task(5, "SRC1", 90 * kSecond, 250));
    EXPECT_EQ(PgmId(m), 0);
    EXPECT_EQ(PstId(m), 5);
}

TEST_F(TaskMgr1Test, SubmitKeepsTheProgramAtTheHeadAndWhatTheSourcesWrote)
{
    AddThree();
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    m.SetTaskParam1(2, 77);
    m.SetTaskStatus(2, BROTASK_ENDCUE);
    // Task 3 is missing from the list and is dropped; task 7's start 5 s in the past sorts it
    // before task 2 but not before the task on air.
    ASSERT_EQ(m.Submit(TaskList{calls.Task(1, "SRC1", 60 * kSecond, 500),
                                calls.Task(2, "SRC2", 70 * kSecond, 250),
                                calls.Task(7, "SRC2", -5 * kSecond, 250)},
                       0),
              1);
    EXPECT_EQ(IdList(m), (V{1, 7, 2})) << "sorted by start, the task on air first";
    EXPECT_EQ(PgmId(m), 1);
    // Status and Param1 were written by sources before the Submit and survive it, while DUR is
    // taken from the submitted copy (500 instead of 250).
    EXPECT_EQ(Stored(m, 2).Status, BROTASK_ENDCUE);
    EXPECT_EQ(Stored(m, 2).Param1, 77);
    EXPECT_EQ(Stored(m, 1).DUR, 500);
    EXPECT_EQ(Stored(m, 7).Status, BROTASK_BEGIN);
}

TEST_F(TaskMgr1Test, SubmitRefusesToMoveTheProgramOrAnImminentPreset)
{
    AddThree();
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    // A list that leaves out the task on air is refused whole: the return is 0 and the pending
    // list stays {1, 2, 3}.
    EXPECT_EQ(m.Submit(TaskList{calls.Task(2, "SRC2", 70 * kSecond, 250)}, 0), 0) << "dropped";
    const auto other = calls.Task(1, "SRC1", 60 * kSecond, 250, BROTASK_START_TIME, "OTHER");
    EXPECT_EQ(m.Submit(TaskList{other}, 0), 0) << "another clip on air";
    EXPECT_EQ(IdList(m), (V{1, 2, 3}));

    // `later` is built before the list is emptied; it is submitted twice below against different
    // states of preset 5.
    const TaskList later{calls.Task(6, "SRC1", 60 * kSecond, 250)};
    m.RemoveAllTask();
    m.AddTask(calls.Task(5, "SRC1", 1 * kSecond, 250));
    EXPECT_EQ(m.Submit(TaskList{calls.Task(5, "SRC1", 1 * kSecond, 250)}, 0), 0)
        << "a timed preset 1 s ahead stays, even unchanged";
    // Moving the start back 2 s turns the 1 s lead into 1 s overdue, which is still refused.
    Edit(m, 5, [](tagVideoBroTask &task) { task.Start -= 2 * kSecond; });
    EXPECT_EQ(m.Submit(later, 0), 0) << "overdue";
    Edit(m, 5, [](tagVideoBroTask &task) { task.StartType = BROTASK_START_TRIGGER; });
    EXPECT_EQ(m.Submit(later, 0), 1) << "a triggered preset may go";
    EXPECT_EQ(IdList(m), V{6});
}

TEST_F(TaskMgr3Test, BeginPlayKeepsTheTaskAndPresetsTheOneAfterIt)
{
    AddThree();
    m.Goto(0);
    const int64_t before = Now();
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    EXPECT_EQ(IdList(m), (V{1, 2, 3}));
    const tagVideoBroTask one = Stored(m, 1);
    // With the clock held still, the bound of 10 ms only allows for time spent inside the call.
    EXPECT_GE(one.Start, before) << "the start becomes the time of the call";
    EXPECT_LT(one.Start, before + 10 * kMs);
    tagVideoBroTask pst;
    EXPECT_EQ(m.GetPstTask(pst), 2);
    // The preset's start is recomputed from the program's end, which here is the call time plus 10
    // s.
    EXPECT_EQ(pst.Start, one.GetEndTime());

    calls.Clear();
    m.SetTaskStatus(2, BROTASK_BEGINPLAY);
    // Variant 3 tells these two changes in the opposite order to variant 1, and keeps task 1 in
    // its list marked EndPlay rather than removing it.
    EXPECT_EQ(Told(), (std::vector<Msg>{{1, 13}, {2, 11}})) << "the old program first";
    EXPECT_EQ(Stored(m, 1).Status, BROTASK_ENDPLAY) << "the played task stays";
    EXPECT_EQ(m.PopEndedTask(nullptr), 1);
    EXPECT_EQ(IdList(m, true), (V{2, 3}));

    // Task 1 is no longer the preset, so BeginPlay finds no preset to start and is only logged.
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    EXPECT_TRUE(HasLine(tmuLog, "Pst not found"));
    m.SetTaskValue(3, 1);
    m.SetTaskStatus(3, BROTASK_CUING);
    EXPECT_EQ(m.GetTaskValue(3), 0) << "not cued to its first frame any more";
}

TEST_F(TaskMgr3Test, SubmitRenumbersLaterDuplicatesAndPresetsTheFirstButNeverTheProgram)
{
    const TaskList list{calls.Task(5, "SRC1", 60 * kSecond, 250),
                        calls.Task(5, "SRC2", 70 * kSecond, 250),
                        calls.Task(6, "SRC1", 80 * kSecond, 250)};
    ASSERT_EQ(m.Submit(list, 0), 1);
    // Ids 5 and 6 are in the list, so the second 5 is given 7, and the task keeps its place by
    // start between 5 and 6.
    EXPECT_EQ(IdList(m), (V{5, 7, 6})) << "the later 5 takes the first id the list leaves free";
    EXPECT_EQ(list[1].TaskID, 7) << "the host's record carries the id it will hear";
    EXPECT_TRUE(HasLine(tmuLog, "Error Task (ReGen(ID=7))"));
    // Submit still returns 1 even though the log calls it failed; a renumbering counts as an error
    // in the log only.
    EXPECT_TRUE(HasLine(tmuLog, "End Submit TaskList(Failed)"));
    EXPECT_EQ(PstId(m), 5) << "with nothing on air the first task is chosen";
    EXPECT_EQ(Stored(m, 5).StartType, BROTASK_START_TRIGGER) << "and waits for the operator";

    m.SetTaskStatus(5, BROTASK_BEGINPLAY);
    // A list holding only the task on air leaves nothing to preset, and the task's BeginPlay is
    // kept instead of being reset.
    ASSERT_EQ(m.Submit(TaskList{calls.Task(5, "SRC1", 60 * kSecond, 250)}, 0), 1);
    EXPECT_EQ(PstId(m), 0) << "the task on air is the only one left";
    EXPECT_EQ(Stored(m, 5).Status, BROTASK_BEGINPLAY) << "and is not set back to Begin";
}

// A task the host names alone keeps its id, and with it the program or preset it is: the
// renumbered one takes an id no task of the list or of the manager has.
TEST_F(TaskMgr3Test, ARenumberedTaskTakesAnIdNoOtherTaskHolds)
{
    AddThree();
    m.Goto(0);
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    m.SetTaskStatus(2, BROTASK_ENDCUE);
    // The ended task holds id 4, so renumbering must skip it: the second 1 becomes 5, and the
    // second 2 becomes 6 because 5 was just handed out.
    m.AddEndedTask(calls.Task(4, "SRC2", 0, 250)); // a task still to be stopped
    const TaskList list{calls.Task(1, "SRC1", 60 * kSecond, 250),
                        calls.Task(1, "SRC2", 65 * kSecond, 250, BROTASK_START_TIME, "OTHER"),
                        calls.Task(2, "SRC2", 70 * kSecond, 250),
                        calls.Task(3, "SRC1", 80 * kSecond, 250),
                        calls.Task(2, "SRC1", 90 * kSecond, 250)};
    ASSERT_EQ(m.Submit(list, 0), 1);
    // Order is by start: 60, 65, 70, 80 and 90 s.
    EXPECT_EQ(IdList(m), (V{1, 5, 2, 3, 6}));
    EXPECT_EQ(list[1].TaskID, 5);
    EXPECT_EQ(list[4].TaskID, 6) << "nor one given already";
    EXPECT_EQ(PgmId(m), 1);
    EXPECT_EQ(Stored(m, 1).Status, BROTASK_BEGINPLAY);
    EXPECT_EQ(PstId(m), 2);
    EXPECT_EQ(Stored(m, 2).Status, BROTASK_ENDCUE) << "the cued preset stays cued";
    EXPECT_EQ(Stored(m, 5).Status, BROTASK_BEGIN);
    EXPECT_STREQ(Stored(m, 5).ID, "OTHER");
}

TEST_F(TaskMgr3Test, SubmitWithoutTheProgramStopsItAndLetsATriggeredPresetGo)
{
    AddThree();
    m.Goto(0);
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    Edit(m, 2, [](tagVideoBroTask &task) { task.StartType = BROTASK_START_TRIGGER; });
    calls.Clear();
    // Both task 1 (on air) and task 2 (a triggered preset) are missing from the list; task 1 is
    // ended and task 2 is told Begin twice before task 3 is preset.
    ASSERT_EQ(m.Submit(TaskList{calls.Task(3, "SRC1", 80 * kSecond, 250)}, 0), 1);
    EXPECT_EQ(calls.Statuses(1), V{BROTASK_ENDPLAY});
    EXPECT_EQ(calls.Statuses(2), (V{BROTASK_BEGIN, BROTASK_BEGIN})) << "aborted, passed over";
    EXPECT_EQ(PgmId(m), 0);
    EXPECT_EQ(m.PopEndedTask(nullptr), 1);
    EXPECT_EQ(IdList(m), V{3});
    EXPECT_EQ(PstId(m), 3) << "the dropped preset's successor";
    EXPECT_TRUE(HasLine(tmuLog, "(GotoNext."));
}

TEST_F(TaskMgr3Test, TakeHoldAndPauseReachTheWaitingStart)
{
    AddThree();
    m.Goto(0);
    const int64_t planned = Stored(m, 1).Start;
    // An uncued preset cannot be taken, and its planned start is left as it was.
    EXPECT_EQ(m.Take(1), 0) << "not cued yet: nothing to take";
    EXPECT_TRUE(HasLine(tpuLog, "Get unCued task (ID=CLIP1)"));
    EXPECT_EQ(Stored(m, 1).Start, planned) << "left as it was";
    m.SetTaskStatus(1, BROTASK_ENDCUE);
    EXPECT_EQ(m.Take(1), 1) << "nothing on air";
    // Taking a cued preset with nothing on air makes it due at once by switching it to follow with
    // no time left.
    EXPECT_EQ(Stored(m, 1).StartType, BROTASK_START_FOLLOW) << "no start call waits: due now";
    EXPECT_LE(Stored(m, 1).GetTimeToStart(), 0);

    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    EXPECT_EQ(m.Take(1), 0) << "refused while a task is on air";
    Edit(m, 2, [](tagVideoBroTask &task) { task.StartType = BROTASK_START_FOLLOW; });
    m.SetTaskStatus(2, BROTASK_ENDCUE);
    SetBusy({TPU_UNIT_NEW});
    // With task 1 on air and a cued follow preset, the take posts a play-now command to the busy
    // unit and cuts the program's end back to the preset's start.
    m.Take(0);
    EXPECT_EQ(UnitMsg(m, TPU_UNIT_NEW), Msg(TPU_CMD_PLAY_NOW, TPU_FROM_TAKE));
    EXPECT_EQ(Stored(m, 1).GetEndTime(), Stored(m, 2).Start) << "the program ends at the take";

    calls.Clear();
    // Hold turns the preset back to trigger, drops it as preset, cancels the waiting start and
    // tells it Begin.
    EXPECT_EQ(m.Hold(), 1);
    EXPECT_EQ(Stored(m, 2).StartType, BROTASK_START_TRIGGER);
    EXPECT_EQ(PstId(m), 0) << "held: no preset until the operator chooses one";
    EXPECT_EQ(UnitMsg(m, TPU_UNIT_NEW), Msg(TPU_CMD_CANCEL, TPU_FROM_ABORT3));
    EXPECT_EQ(calls.Statuses(2), V{BROTASK_BEGIN});

    m.GotoTask(3);
    SetBusy({TPU_UNIT_NEW});
    // Pause stops the program and cancels the start that GotoTask just set waiting, leaving task 3
    // waiting for a trigger.
    EXPECT_EQ(m.Pause(), 1);
    EXPECT_EQ(PgmId(m), 0) << "the program is stopped";
    EXPECT_EQ(UnitMsg(m, TPU_UNIT_NEW), Msg(TPU_CMD_CANCEL, TPU_FROM_TAKE));
    EXPECT_EQ(Stored(m, 3).StartType, BROTASK_START_TRIGGER);
}

TEST_F(TaskMgr3Test, GotoPresetsAfterTheProgramAndAPresetFollowsIt)
{
    AddThree();
    m.Goto(0);
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    calls.Clear();
    // Goto takes a list index, so 2 presets task 3, timed to start at the program's end, and the
    // former preset is told Begin.
    m.Goto(2);
    EXPECT_EQ(PstId(m), 3);
    EXPECT_EQ(Stored(m, 3).Start, Stored(m, 1).GetEndTime());
    EXPECT_EQ(calls.Statuses(2), V{BROTASK_BEGIN}) << "the former preset";
    // An index past the list's end is ignored and keeps task 3 as preset.
    m.Goto(9);
    EXPECT_EQ(PstId(m), 3) << "no such index";
    EXPECT_EQ(IdList(m, true), (V{1, 3}));

    // A preset of start type 1 follows the program; the copy handed out is the one before.
    Edit(m, 3, [](tagVideoBroTask &task) {
        task.StartType = BROTASK_START_FOLLOW;
        task.Start = 0;
    });
    tagVideoBroTask pst;
    // The copy handed out still shows a start of 0, while the stored task has already been moved
    // to follow the program's end.
    m.GetPstTask(pst);
    EXPECT_EQ(pst.Start, 0);
    EXPECT_EQ(Stored(m, 3).Start, Stored(m, 1).GetEndTime());
}

TEST_F(TaskMgr3Test, ResetClearsProgramAndPresetAndPausesTheFirstSource)
{
    AddThree();
    m.Goto(0);
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    SetBusy({TPU_UNIT_NEW});
    calls.Clear();
    // Reset tells the program and then the preset, cancels the start on the busy unit and pauses
    // SRC1 exactly once.
    EXPECT_EQ(m.Reset(), 1);
    EXPECT_EQ(PgmId(m) + PstId(m), 0);
    EXPECT_EQ(Told(), (std::vector<Msg>{{1, 1}, {2, 1}}));
    EXPECT_EQ(UnitMsg(m, TPU_UNIT_NEW), Msg(TPU_CMD_CANCEL, TPU_FROM_RESET));
    EXPECT_EQ(Src("SRC1").pauses, 1);
}

TEST_F(TaskMgr3Test, SyncTaskRecuesADriftingProgramAheadOfItself)
{
    AddThree();
    Edit(m, 1, [](tagVideoBroTask &task) { task.SOM = 100; });
    m.Goto(0);
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    CStubBroSrc &src = Src("SRC1");
    // The clock stands still, so 3 frames past the SOM of 100 is within tolerance and nothing is
    // recued (cuedSom stays -1).
    src.position = 100 + 3;
    const int64_t given = Now() - 7 * kSecond;
    EXPECT_EQ(m.SyncTask(1, &given, 0), 1);
    EXPECT_EQ(src.cuedSom, -1) << "within 9 frames";

    src.position = 100 + 40;
    const int64_t before = Now();
    EXPECT_EQ(m.SyncTask(1, &given, 0), 1);
    // 40 frames off forces a recue: the stub's PrepareTime of 2000 ms is 50 frames of 40 ms, so
    // the cue point is 150 and play is set 2 s later.
    EXPECT_EQ(src.cuedSom, 100 + 2000 / 40) << "cued PrepareTime ahead of where it should be";
    EXPECT_GE(src.playAt, before + 2000 * kMs);
    EXPECT_LT(src.playAt, before + 2010 * kMs);
    EXPECT_EQ(Stored(m, 1).Start, given);
    EXPECT_EQ(m.SyncTask(2, &given, 0), 0) << "another task than the one on air";
}

TEST_F(TaskMgr1Test, SyncTaskAbortsThePresetOfAProgramThatHasDrifted)
{
    EXPECT_EQ(m.SyncTask(1, nullptr, 0), 0) << "no program on air";
    AddThree();
    // The start is moved 10 s into the past, which is 250 frames of 40 ms, so the source is
    // expected at position 250.
    Edit(m, 1, [](tagVideoBroTask &task) { task.Start = Now() - 10 * kSecond; });
    m.SetTaskStatus(1, BROTASK_BEGINPLAY);
    m.SetTaskStatus(2, BROTASK_ENDCUE);
    SetBusy({TPU_UNIT_CUE}); // a cue under way hears the abort
    CStubBroSrc &src = Src("SRC1");
    struct Case {
        int32_t position; // 250 frames have passed since the start
        bool aborts;
    };
    for (const Case &c :
         {Case{250 + 9, false}, Case{250 - 9, false}, Case{250 + 10, true}, Case{250 - 10, true}}) {
        // The preset is cued again and the log cleared at each pass, so every case starts cued and
        // its log check sees only its own lines.
        m.SetTaskStatus(2, BROTASK_ENDCUE);
        tmuLog.Clear();
        src.position = c.position;
        // Drift of 9 frames either way leaves the cued preset alone; at 10 frames it is aborted
        // back to Begin and the busy cue unit gets a cancel.
        EXPECT_EQ(m.SyncTask(0, nullptr, 0), 1) << c.position;
        EXPECT_EQ(Stored(m, 2).Status, c.aborts ? BROTASK_BEGIN : BROTASK_ENDCUE) << c.position;
        EXPECT_EQ(UnitMsg(m, TPU_UNIT_CUE),
                  c.aborts ? Msg(TPU_CMD_CANCEL, TPU_FROM_ABORT) : Msg(0, 0))
            << c.position;
        EXPECT_EQ(HasLine(tmuLog, ") : pst abort (id=CLIP2 dev=SRC2)"), c.aborts) << c.position;
    }
}

TEST_F(TaskMgr1Test, TheStagingListIsSubmittedAsAWholeAndEmptiedOnRequest)
{
    AddThree();
    // Staged tasks do not touch the pending list until SubmitStaged, which replaces that list with
    // them sorted by start.
    EXPECT_EQ(m.AddStaged(calls.Task(5, "SRC1", 90 * kSecond, 250)), 1);
    EXPECT_EQ(m.AddStaged(calls.Task(4, "SRC2", 80 * kSecond, 250)), 1);
    EXPECT_EQ(IdList(m), (V{1, 2, 3})) << "staging leaves the pending list alone";
    ASSERT_EQ(m.SubmitStaged(), 1);
    EXPECT_EQ(IdList(m), (V{4, 5})) << "submitted and sorted by start";
    // RemoveAllStaged empties the staging list, so the next SubmitStaged carries only task 6.
    EXPECT_EQ(m.RemoveAllStaged(), 1);
    m.AddStaged(calls.Task(6, "SRC1", 100 * kSecond, 250));
    ASSERT_EQ(m.SubmitStaged(), 1);
    EXPECT_EQ(IdList(m), (V{6})) << "only what was staged since";
}

TEST_F(TaskMgr3Test, SyncTaskPutsAStoppedProgramBackOnAirAtItsPlace)
{
    AddThree();
    EXPECT_EQ(m.SyncTask(0, nullptr, 0), 0) << "no program and no id";
    EXPECT_EQ(m.SyncTask(1, nullptr, 0), 0) << "no start given";
    // Being 4 s ago, at 40 ms a frame the material is 100 frames in.
    const int64_t given = Now() - 4 * kSecond; // 100 frames into its material
    calls.Clear();
    const int64_t before = Now();
    // The last argument, 20, is added to the cue point, giving 20 + 100 + 50 = 170; play is timed
    // for where the material should then be.
    ASSERT_EQ(m.SyncTask(1, &given, 20), 1);
    CStubBroSrc &src = Src("SRC1");
    const int32_t offset = 20 + 100 + 2000 / 40; // the position, the time since, PrepareTime
    EXPECT_EQ(src.cuedSom, offset);
    EXPECT_GE(src.playAt, given + (offset - 20) * 400000);
    EXPECT_LT(src.playAt, before + 2010 * kMs);
    EXPECT_EQ(calls.Statuses(1),
              (std::vector<int32_t>{BROTASK_CUING, BROTASK_ENDCUE, BROTASK_PLAYING}));
    EXPECT_EQ(PgmId(m), 1);
    EXPECT_EQ(Stored(m, 1).Start, given);
    EXPECT_EQ(Stored(m, 1).Status, BROTASK_PLAYING);
    EXPECT_TRUE(HasLine(tmuLog, "SyncStoppedPgm:StartTime."));
    EXPECT_TRUE(HasLine(tmuLog, ": ClipID =CLIP1,SOM=")) << "SyncStoppedPgmCue";
    EXPECT_EQ(m.SyncTask(2, &given, 0), 0) << "another task than the one on air";

    // A task whose material has all been played by now is not cued.
    m.StopPgm(0);
    src.cuedSom = -1;
    // Starting 60 s ago, a 10 s task has no material left to cue, so the call returns 0 and the
    // source is not cued.
    const int64_t longAgo = Now() - 60 * kSecond;
    EXPECT_EQ(m.SyncTask(3, &longAgo, 0), 0);
    EXPECT_EQ(src.cuedSom, -1);
}

TEST_F(TaskMgr3Test, TheSynchronisedStatusNamesTheProgramTask)
{
    AddThree();
    // A playing report with id 0 and no program is only logged and names no program.
    m.SetTaskStatus(0, BROTASK_PLAYING);
    EXPECT_TRUE(HasLine(tmuLog, ": SyncPgmID not found"));
    EXPECT_EQ(PgmId(m), 0);
    calls.Clear();
    // A playing report for a task not on air makes it the program, and it is told once.
    m.SetTaskStatus(2, BROTASK_PLAYING);
    EXPECT_EQ(PgmId(m), 2);
    EXPECT_EQ(Stored(m, 2).Status, BROTASK_PLAYING);
    EXPECT_EQ(Told(), (std::vector<Msg>{{2, BROTASK_PLAYING}}));
}

TEST(BroTaskMgrRegistry, LiveManagersInOrderOfCreationFromAnyThread)
{
    {
        CVideoBroTaskMgr3 a;
        CVideoBroTaskMgr3 b;
        EXPECT_EQ(CVideoBroTaskMgr3::GetMgr(0), a.operator->());
        EXPECT_EQ(CVideoBroTaskMgr3::GetMgr(1), b.operator->());
        EXPECT_EQ(CVideoBroTaskMgr3::GetMgr(2), nullptr);
        EXPECT_EQ(CVideoBroTaskMgr1::GetMgr(0), nullptr) << "one list per variant";
        {
            // Copying and assigning a handle share the manager, so neither adds a registry entry
            // and destroying the copy removes none.
            CVideoBroTaskMgr3 copy = a;
            copy = b;
        }
        EXPECT_EQ(CVideoBroTaskMgr3::GetMgr(1), b.operator->()) << "copies share the manager";
    }
    EXPECT_EQ(CVideoBroTaskMgr3::GetMgr(0), nullptr);

    std::atomic<bool> done{false};
    // A reader polls the variant-1 registry while six threads each create and destroy 30 managers;
    // once all of them are joined, the registry must be empty again.
    std::thread reader([&] {
        while (!done) CVideoBroTaskMgr1::GetMgr(0);
    });
    std::vector<std::thread> makers;
    for (int i = 0; i < 6; ++i)
        makers.emplace_back([] {
            for (int n = 0; n < 30; ++n) CVideoBroTaskMgr1 mgr;
        });
    for (std::thread &maker : makers) maker.join();
    done = true;
    reader.join();
    EXPECT_EQ(CVideoBroTaskMgr1::GetMgr(0), nullptr);
}
