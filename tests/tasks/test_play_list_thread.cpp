// The play list's thread on the manual clock: submitted lists merged with what is on air, the
// steps of the owner in each cycle, the waits between cycles, and starting and stopping.
#include "PlayListTest.h"

#include <utility>

using namespace playlist_test;

namespace {

// Submits `tasks` and waits until the thread has merged them.
bool Merged(CVideoPlayTaskList &list, kit::LogCapture &logs, const CVideoPlayTaskArray &tasks)
{
    // The logs are cleared first so that an end-of-merge line from an earlier merge cannot satisfy
    // the wait.
    logs.Clear();
    list.SubmitTaskList(tasks);
    // Eventually polls until the thread logs the end of MergeTaskList. Merged returns false if
    // that line never comes.
    return Eventually([&] { return logs.Has("trace@CVideoPlayTaskList:End MergeTaskList"); });
}

// Builds a CVideoPlayTaskArray in the order of the initializer list.
CVideoPlayTaskArray ArrayOf(std::initializer_list<CVideoPlayTask> tasks)
{
    CVideoPlayTaskArray array;
    for (const CVideoPlayTask &task : tasks) array.Add(task);
    return array;
}

} // namespace

// A submitted list whose program matches the running one in all but id and text keeps it on air.
// The program takes the new id and text, and the busy preset keeps status 10.
TEST_F(PlayListTest, MergeDropsEndedTasksAndKeepsAnUnchangedProgram)
{
    StubOwner owner;
    Recorder recorder;
    CVideoPlayTaskList list(&owner);
    CVideoPlayTask program = recorder.Task(1, "pgm", -30, 120);
    list.SetActiveTask(program);
    CVideoPlayTask preset = recorder.Task(2, "pst", 60, 30);
    list.Add(preset);
    preset.m_nStatus = 10;
    list.ModifyTask(preset, 0);
    recorder.Clear();

    // Started 61 s ago with 60 s length, this task has already ended, so the merge drops it.
    CVideoPlayTask ended = recorder.Task(9, "gone", -61, 60); // ended a second ago
    // Same content as the program, but a different id and text. The merge still treats it as the
    // program, logging NewPgm=pgm(11).
    CVideoPlayTask renamed = program;
    renamed.m_nTaskID = 11;
    renamed.m_strText = "new text";
    CVideoPlayTask samePreset = preset;
    // The same preset with its start moved 3 s later is still matched as the old preset
    // (NewPst=pst(2)).
    samePreset.m_nStart += 3 * kSecond; // a new start, yet the same task
    ASSERT_TRUE(Merged(list, logs, ArrayOf({ended, renamed, samePreset})));

    EXPECT_TRUE(logs.Has("trace@MergeTaskList;OldPst=pst(2);NewPst=pst(2);OldPgm=pgm(1);"
                         "NewPgm=pgm(11)"));
    CVideoPlayTask onAir;
    ASSERT_EQ(list.GetPgmTask(onAir), 11) << "the program takes the new task's id";
    EXPECT_EQ(onAir.m_nStatus, 11) << "and stays on air";
    EXPECT_EQ(std::string(onAir.m_strText), "new text");
    CVideoPlayTaskArray tasks;
    list.GetTaskList(tasks, 1);
    // GetTaskList with 1 also lists stopped tasks. Only the program and the preset are there.
    ASSERT_EQ(tasks.GetSize(), 2) << "nothing stopped, the ended task dropped";
    EXPECT_EQ(tasks[1].m_nTaskID, 2);
    EXPECT_EQ(tasks[1].m_nStatus, 10) << "the busy preset keeps its status";
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(PlayListTest, MergeWithoutTheProgramStopsItAndCancelsABusyPreset)
{
    StubOwner owner;
    Recorder recorder;
    CVideoPlayTaskList list(&owner);
    recorder.probe = &list;
    list.SetActiveTask(recorder.Task(1, "pgm", -30, 120));
    CVideoPlayTask preset = recorder.Task(2, "pst", 60, 30);
    list.Add(preset);
    preset.m_nStatus = 8;
    list.ModifyTask(preset, 0);
    recorder.Clear();

    // An empty list stops the program and cancels the busy preset. The log shows the stop, then a
    // start line for the empty task (no clip, zero file time), then CancelPst.
    ASSERT_TRUE(Merged(list, logs, CVideoPlayTaskArray()));
    EXPECT_EQ(
        logs.Lines(),
        (std::vector<std::string>{
            "Submit a Play taskList(Queue = 0)", "trace@CVideoPlayTaskList:Begin MergeTaskList",
            "trace@MergeTaskList;OldPst=pst(2);NewPst=nil(0);OldPgm=pgm(1);NewPgm=nil(0)",
            "trace@Add actStopPgm", "trace@Add actCancelPst",
            "停止播出 ID = pgm startTime = 2019-12-31 23:59:30",
            "开始播出 ID =  startTime = 1601-01-01 00:00:00", "trace@StopPgm",
            "trace@Add StopPgm()", "trace@CancelPst;pst=pst(2)",
            "trace@CVideoPlayTaskList:End MergeTaskList"}));
    // The program's stop call comes first, then the preset's return to status 1, both made outside
    // the lock.
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{1, 13, 3}, {2, 1, 0}}));
    EXPECT_FALSE(recorder.lockHeld);
    EXPECT_EQ(list.Active(), 0);
    EXPECT_TRUE(Ids(list).empty());
}

// The re-cue of a running task starts 5 s beyond the owner's lead (PrepareTime and
// PlayBeforeTime, in whole frames), so that the owner cues it before it takes it to start,
// with SOM and DUR moved on to match; with 5 s or less of it left then, it is dropped.
TEST_F(PlayListTest, MergeRecuesARunningTaskThatIsNotOnAir)
{
    // Each row gives the owner's lead and the task's length. The re-cue starts 125 frames (5 s)
    // plus the lead rounded up to whole frames. With 2000 + 1000 ms that is 75 + 125 = 200 frames;
    // with 3000 + 1 ms it is 76 + 125 = 201.
    const struct {
        const char *name;
        int32_t prepareTime, playBeforeTime; // ms
        int32_t durSeconds;                  // of a task running for 60 s
        int32_t startFrames;                 // of the re-cue from now; 0: none
    } rows[] = {
        {"no lead", 0, 0, 120, 125},
        {"a lead of whole frames", 2000, 1000, 120, 200},
        {"a lead of part of a frame", 3000, 1, 120, 201},
        {"the tape's lead, 17 s left", 3000, 5000, 77, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        StubOwner owner;
        owner.prepareTime = row.prepareTime;
        owner.playBeforeTime = row.playBeforeTime;
        CVideoPlayTaskList list(&owner);
        list.SetActiveTask(Task(1, "pgm", -30, 120));
        CVideoPlayTask replaced = Task(5, "other", -60, row.durSeconds, 10);
        CVideoPlayTask next = Task(6, "next", 100, 30);
        ASSERT_TRUE(Merged(list, logs, ArrayOf({replaced, next})));

        EXPECT_EQ(list.Active(), 0) << "the old program is dropped from the air";
        CVideoPlayTaskArray tasks;
        list.GetTaskList(tasks, 0);
        ASSERT_EQ(tasks.GetSize(), row.startFrames ? 2 : 1);
        EXPECT_EQ(tasks[tasks.GetSize() - 1].m_nTaskID, 6);
        if (!row.startFrames) continue;
        // For a 120 s task, left is 60 s = 1500 frames. With no lead, DUR is then 1500 − 125 =
        // 1375.
        const int32_t left = (row.durSeconds - 60) * kFramesPerSecond;
        EXPECT_EQ(tasks[0].m_nTaskID, 5);
        EXPECT_NEAR(tasks[0].m_nStart, kFileTime2020 + row.startFrames * kSecond / 25, kHalfMs);
        EXPECT_EQ(tasks[0].m_nDUR, left - row.startFrames);
        EXPECT_EQ(tasks[0].m_nSOM, 10 + 60 * kFramesPerSecond + row.startFrames)
            << "60 s played and the lead to come";
        EXPECT_TRUE(logs.Has(
            "trace@MergeTaskList;OldPst=nil(0);NewPst=other(5);OldPgm=pgm(1);NewPgm=nil(0)"));
    }
}

// A program displaced by another running task is stopped and reported once (status 13). When the
// running task is the program itself under the same id, nothing is stopped or reported.
TEST_F(PlayListTest, AProgramReplacedByAnotherTasksRecueEndsAsAReplacedProgramDoes)
{
    const struct {
        const char *name;
        int32_t runningId; // the running task of the new list
        std::vector<Call> told;
        std::vector<int32_t> stopped;
    } cases[] = {
        {"another task", 5, {{1, 13, 3}}, {1}},
        {"the program itself, moved on", 1, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StubOwner owner;
        Recorder recorder;
        CVideoPlayTaskList list(&owner);
        recorder.probe = &list;
        list.SetActiveTask(recorder.Task(1, "pgm", -30, 120));
        recorder.Clear();
        CVideoPlayTask running = recorder.Task(c.runningId, "other", -60, 120, 10);
        ASSERT_TRUE(Merged(list, logs, ArrayOf({running})));

        EXPECT_EQ(list.Active(), 0);
        EXPECT_EQ(Ids(list), std::vector<int32_t>{c.runningId}) << "the re-cue is the preset";
        EXPECT_EQ(recorder.Calls(), c.told);
        EXPECT_FALSE(recorder.lockHeld);
        std::vector<int32_t> stopped;
        CVideoPlayTask task;
        // Drains the stopped list with take-off set; each task there must carry status 13.
        while (list.GetStoppedTask(task, 1)) {
            EXPECT_EQ(task.m_nStatus, 13);
            stopped.push_back(task.m_nTaskID);
        }
        EXPECT_EQ(stopped, c.stopped) << "what the source's stop step takes off its device";
        EXPECT_EQ(logs.Has("停止播出 ID = pgm startTime = 2019-12-31 23:59:30"), !c.told.empty());
    }
}

// A busy preset whose SOM changed in the new list is cancelled (a status 1 call) and takes the new
// SOM.
TEST_F(PlayListTest, MergeCancelsABusyPresetThatChanged)
{
    StubOwner owner;
    Recorder recorder;
    CVideoPlayTaskList list(&owner);
    CVideoPlayTask preset = recorder.Task(2, "pst", 60, 30);
    list.Add(preset);
    preset.m_nStatus = 10;
    list.ModifyTask(preset, 0);
    recorder.Clear();
    CVideoPlayTask changed = preset;
    changed.m_nSOM = 50;
    ASSERT_TRUE(Merged(list, logs, ArrayOf({changed})));
    EXPECT_TRUE(logs.Has("trace@Add actCancelPst 2"));
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{2, 1, 0}}));
    CVideoPlayTask now;
    list.GetPresetTask(now, 0);
    EXPECT_EQ(now.m_nSOM, 50);
    EXPECT_EQ(now.m_nStatus, 1);
}

// Start returns 0 without an owner. With one, Add starts the thread, and after Stop a later Add
// starts it again.
TEST_F(PlayListTest, TheThreadStartsOnDemandAndStops)
{
    StubOwner owner;
    CVideoPlayTaskList idle;
    idle.Add(Task(1, "a", 60, 10));
    EXPECT_EQ(idle.Start(), 0) << "no owner, no thread";
    EXPECT_EQ(idle.WorkingFine(), 0);

    CVideoPlayTaskList list(&owner);
    EXPECT_EQ(list.WorkingFine(), 0);
    list.Add(Task(1, "a", 60, 10));
    ASSERT_TRUE(CyclesDone(owner, 1));
    EXPECT_EQ(list.WorkingFine(), 1);
    EXPECT_EQ(owner.starts, 1);
    EXPECT_EQ(owner.checks, 1);

    EXPECT_EQ(list.Stop(), 1);
    EXPECT_EQ(list.WorkingFine(), 0);
    // owner.traces counts the thread's cycles, so this is the count before the restart.
    const int cycles = owner.traces;
    list.Add(Task(2, "b", 70, 10));
    ASSERT_TRUE(CyclesDone(owner, cycles + 1)) << "started again";
    EXPECT_EQ(list.WorkingFine(), 1);
}

// A step that calls Stop on its own list from the list's thread gets 1, and no further step, such
// as the check, runs.
TEST_F(PlayListTest, AStepMayStopItsOwnList)
{
    StubOwner owner;
    CVideoPlayTaskList list(&owner);
    std::atomic<int> stopResult{-1};
    owner.onStart = [&] { stopResult = list.Stop(); }; // a step that closes the device
    list.Add(Task(1, "a", 60, 10));
    ASSERT_TRUE(Eventually([&] { return stopResult == 1; }));
    EXPECT_TRUE(Eventually([&] { return list.WorkingFine() == 0; }));
    EXPECT_EQ(owner.checks, 0) << "no step after the stop";
}

TEST_F(PlayListTest, StopGivesUpAThreadStuckInAStep)
{
    struct StuckStep {
        plat::Event release{true, false};
        std::atomic<bool> entered{false};
    };
    // Shared with the lambda so the event and flag stay alive after the list is destroyed while
    // its thread is still blocked.
    auto stuck = std::make_shared<StuckStep>(); // outlives the list with the given-up thread
    StubOwner owner;
    auto list = std::make_unique<CVideoPlayTaskList>(&owner);
    owner.onStart = [stuck] {
        stuck->entered = true;
        stuck->release.Wait(plat::INFINITE);
    };
    list->Add(Task(1, "a", 60, 10));
    ASSERT_TRUE(Eventually([&] { return stuck->entered.load(); }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        list->Stop();
        stopped = true;
    });
    // Confirms the stopper is the only thread waiting on the manual clock before the clock is
    // moved.
    ASSERT_TRUE(OnlyTimedWaiter());
    // One millisecond short of the bound: Stop must still be waiting.
    plat::TestClock::Advance(CVideoPlayTaskList::kStopBoundMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stopped) << "waits for its bound";
    plat::TestClock::Advance(1);
    stopper.join();
    EXPECT_EQ(list->WorkingFine(), 0);
    // The list is destroyed while its thread is still blocked in the step.
    list.reset(); // the given-up thread outlives the list
    stuck->release.Set();
    ASSERT_TRUE(Eventually([&] { return owner.starts == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Once released, the given-up thread returns from the start step and calls no check.
    EXPECT_EQ(owner.checks, 0) << "a given-up thread calls no further step";
}

TEST_F(PlayListTest, TheThreadWaitsUntilThePresetIsToBePrepared)
{
    StubOwner owner;
    CVideoPlayTaskList list(&owner);
    // With the default lead of 2000 + 1000 ms and 500 ms added, the first wait is 10000 − 3000 +
    // 500 = 7500 ms.
    list.Add(Task(1, "a", 10, 10)); // 10 s ahead: wait 10000 - 2000 - 1000 + 500 ms
    ASSERT_TRUE(CyclesDone(owner, 1));
    EXPECT_EQ(owner.listChecks, 0) << "the preset is due before the poll interval";
    // 7500 ms on, the start is 2.5 s away, and the next wait is capped at 300 ms.
    ASSERT_TRUE(NextCycleAfter(owner, 7500));
    // Now 2.5 s before the start: the preset wait is held to 300 ms.
    EXPECT_TRUE(NextCycleAfter(owner, 300));

    // Submitting a list wakes the thread at once instead of letting it finish its wait.
    list.SubmitTaskList(CVideoPlayTaskArray());
    EXPECT_TRUE(CyclesDone(owner, 4)) << "a queued list is merged at once";
}

TEST_F(PlayListTest, AMachinePutAwayForLongWaitsNoLongerThanUntilThePresetIsToBePrepared)
{
    StubOwner owner;
    // A poll interval of 3000 ms, with a first stop step that sleeps 7000 ms.
    owner.pollInterval = 3000;
    bool first = true;
    owner.onStop = [&] {
        if (std::exchange(first, false)) plat::Sleep(7000); // a still and an eject
    };
    CVideoPlayTaskList list(&owner);
    // Preparing is due 12000 − 3000 + 500 = 9500 ms on. After the 7000 ms stop, the wait is 2500
    // ms, not the 3000 ms poll.
    list.Add(Task(1, "a", 12, 10)); // to be prepared 12000 - 2000 - 1000 + 500 ms on
    ASSERT_TRUE(CyclesDone(owner, 1));
    plat::TestClock::Advance(7000);
    ASSERT_TRUE(Eventually([&] { return owner.stopChecks == 1; }) && OnlyTimedWaiter());
    EXPECT_TRUE(NextCycleAfter(owner, 2500)) << "not a whole poll after the put-away";
}

TEST_F(PlayListTest, TheThreadWaitsForTheEndOfTheProgramOrPolls)
{
    StubOwner owner;
    CVideoPlayTaskList list(&owner);
    // Started 56 s ago with 60 s length, it ends in 4 s, so the first wait is 4000 ms.
    list.SetActiveTask(Task(1, "pgm", -56, 60)); // ends in 4 s
    list.Start();
    ASSERT_TRUE(CyclesDone(owner, 1));
    EXPECT_EQ(owner.listChecks, 0);
    ASSERT_TRUE(NextCycleAfter(owner, 4000));
    // Ended now: 300 ms steps until it has been over for a second, then it is cleared.
    for (int cycle = 3; cycle <= 6; ++cycle) ASSERT_TRUE(NextCycleAfter(owner, 300));
    EXPECT_EQ(list.Active(), 0);
    EXPECT_TRUE(logs.Has("Set ActiveTask.m_nTaskID = 0"));
    // Nothing due: the list is checked at the poll interval.
    EXPECT_EQ(owner.listChecks, 1);
    EXPECT_EQ(owner.stopChecks, 1);
    // With nothing active or pending, the default poll interval of 10000 ms applies.
    EXPECT_TRUE(NextCycleAfter(owner, 10000));
    EXPECT_EQ(owner.listChecks, 2);
}
