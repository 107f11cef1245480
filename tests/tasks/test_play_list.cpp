// The play list's own operations, without its thread: placement, the on-air task, changes
// to tasks and the status callbacks that go with them.
#include "PlayListTest.h"

#include <cstring>

using namespace playlist_test;

namespace {
const std::string kStart2020 = "2020-01-01 00:00:00";
}

// Add rejects a task with id 0 by returning 0. Tasks of equal start go in reverse order of adding:
// 3 is added after 2 at start 10, so it comes first, giving {3, 2, 1}.
TEST_F(PlayListTest, TasksArePlacedByStartBeforeTasksOfTheSameStart)
{
    CVideoPlayTaskList list;
    EXPECT_EQ(list.Add(Task(0, "none", 5, 10)), 0) << "a task needs an id";
    ASSERT_EQ(list.Add(Task(1, "c20", 20, 10)), 1);
    ASSERT_EQ(list.Add(Task(2, "c10a", 10, 10)), 1);
    ASSERT_EQ(list.Add(Task(3, "c10b", 10, 10)), 1);
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{3, 2, 1}));

    // Adding id 3 again replaces the old entry. Its new start of 30 moves it last, and the status
    // 8 and flags 2 set below are reset, as tasks[2] later shows.
    CVideoPlayTask later = Task(3, "c30", 30, 10);
    later.m_nStatus = 8;
    later.m_nFlags = 2;
    list.Add(later);
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{2, 1, 3})) << "replaces the task of its id";
    CVideoPlayTask preset;
    // GetPresetTask returns the id of the first pending task, which is 2 once task 3 has moved to
    // 30.
    EXPECT_EQ(list.GetPresetTask(preset, 0), 2);
    CVideoPlayTaskArray tasks;
    list.GetTaskList(tasks, 0);
    EXPECT_EQ(tasks[2].m_nStatus, 1) << "an added task waits";
    EXPECT_EQ(tasks[2].m_nFlags, 0);
    // Built without an owner, so no thread runs even though tasks were added.
    EXPECT_FALSE(list.WorkingFine()) << "no thread without an owner";
}

// The preset is made busy (status 8); then an earlier task is added ahead of it, and the old
// preset drops to second place with status 1.
TEST_F(PlayListTest, ADisplacedPresetGoesBackToWaiting)
{
    CVideoPlayTaskList list;
    list.Add(Task(1, "a", 20, 10));
    CVideoPlayTask preset;
    list.GetPresetTask(preset, 0);
    preset.m_nStatus = 8;
    ASSERT_EQ(list.ModifyTask(preset, 0), 1);
    list.Add(Task(2, "b", 10, 10));
    CVideoPlayTaskArray tasks;
    list.GetTaskList(tasks, 0);
    ASSERT_EQ(tasks.GetSize(), 2);
    EXPECT_EQ(tasks[0].m_nTaskID, 2);
    EXPECT_EQ(tasks[1].m_nStatus, 1);
}

// Adding a task whose id matches the active task only replaces DUR, converted from seconds to
// frames. The clip, SOM and status 11 of the running task stay, and no pending entry is made.
TEST_F(PlayListTest, AddingTheActiveTaskOnlyChangesItsDuration)
{
    CVideoPlayTaskList list;
    // A start of -5 s makes the task already running when it is set active.
    list.SetActiveTask(Task(7, "onair", -5, 60));
    CVideoPlayTask changed = Task(7, "other", 100, 90, 33);
    ASSERT_EQ(list.Add(changed), 1);
    CVideoPlayTask program;
    ASSERT_EQ(list.GetPgmTask(program), 7);
    EXPECT_EQ(program.m_nDUR, 90 * kFramesPerSecond);
    EXPECT_EQ(std::string(program.m_strClipID), "onair");
    EXPECT_EQ(program.m_nSOM, 0);
    EXPECT_EQ(program.m_nStatus, 11);
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{7})) << "nothing pending";
}

// The Recorder logs each status callback as {id, status, extra value}. Through probe, it also
// notes whether the list's lock was held while a callback ran.
TEST_F(PlayListTest, SettingTheActiveTaskStopsTheOldOneAndTellsBoth)
{
    Recorder recorder;
    CVideoPlayTaskList list;
    recorder.probe = &list;
    CVideoPlayTask first = recorder.Task(1, "first", 0, 60);
    // The status 10 given here is not kept: the callback reports 11.
    first.m_nStatus = 10;
    list.SetActiveTask(first);
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{1, 11, 0}}));
    EXPECT_TRUE(logs.Has("开始播出 ID = first startTime = " + kStart2020));

    CVideoPlayTask second = recorder.Task(2, "second", 60, 60);
    second.m_nFlags = 16;
    recorder.Clear();
    logs.Clear();
    list.SetActiveTask(second);
    // The old task's stop call comes before the new task's start call. The further call with 32
    // goes with the nonzero m_nFlags set on second.
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{1, 13, 3}, {2, 11, 0}, {2, 32, 1}}));
    EXPECT_EQ(logs.Lines(),
              (std::vector<std::string>{"停止播出 ID = first startTime = " + kStart2020,
                                        "开始播出 ID = second startTime = 2020-01-01 00:01:00"}));
    EXPECT_FALSE(recorder.lockHeld) << "callbacks run outside the lock";

    CVideoPlayTask stopped;
    // With 0 as its second argument, GetStoppedTask only reads the task. Task 1 is still on the
    // stopped list when Ids(list, 1) is checked further down.
    ASSERT_EQ(list.GetStoppedTask(stopped, 0), 1);
    EXPECT_EQ(stopped.m_nStatus, 13);
    EXPECT_EQ(list.Active(), 2);

    recorder.Clear();
    // StopPgm moves task 2 to the stopped list and clears the active id, yet returns 0.
    EXPECT_EQ(list.StopPgm(), 0);
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{2, 13, 3}})) << "none for the empty task";
    EXPECT_EQ(list.Active(), 0);
    EXPECT_TRUE(logs.Has("trace@StopPgm"));

    recorder.Clear();
    // Setting an empty task (id 0) neither calls back nor adds anything to the stopped list, which
    // still holds 1 and 2.
    list.SetActiveTask(CVideoPlayTask());
    EXPECT_TRUE(recorder.Calls().empty()) << "no callback for task id 0";
    EXPECT_EQ(Ids(list, 1), (std::vector<int32_t>{1, 2}));
    // With 1 as the second argument, each call takes one stopped task off in order: 1, then 2,
    // then 0 once the list is empty.
    EXPECT_EQ(list.GetStoppedTask(stopped, 1), 1);
    EXPECT_EQ(list.GetStoppedTask(stopped, 1), 2);
    EXPECT_EQ(list.GetStoppedTask(stopped, 1), 0);
}

// ModifyTask copies status and flags into the task with the given id, but not m_szName. Its second
// argument chooses whether callbacks are made; it returns 0 when no task matches.
TEST_F(PlayListTest, ModifyTaskWritesTheTargetAndReportsChanges)
{
    Recorder recorder;
    CVideoPlayTaskList list;
    list.SetActiveTask(recorder.Task(1, "pgm", 0, 60));
    CVideoPlayTask pending = recorder.Task(2, "pst", 60, 60);
    std::strcpy(pending.m_szName, "kept name");
    list.Add(pending);
    recorder.Clear();

    CVideoPlayTask change = recorder.Task(2, "pst", 60, 60);
    std::strcpy(change.m_szName, "new name");
    change.m_nStatus = 5;
    change.m_nFlags = 2;
    EXPECT_EQ(list.ModifyTask(change, 1), 1);
    // Changing the status to 5 and the flags to 2 gives two calls, one for each field.
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{2, 5, 0}, {2, 32, 2}}));
    CVideoPlayTask preset;
    list.GetPresetTask(preset, 0);
    EXPECT_STREQ(preset.m_szName, "kept name") << "the name is not copied";
    EXPECT_EQ(preset.m_nStatus, 5);

    recorder.Clear();
    // Sending the same values again changes nothing, so no callback is made even with notify set.
    EXPECT_EQ(list.ModifyTask(change, 1), 1);
    EXPECT_TRUE(recorder.Calls().empty()) << "nothing changed";
    change.m_nStatus = 8;
    EXPECT_EQ(list.ModifyTask(change, 0), 1);
    EXPECT_TRUE(recorder.Calls().empty()) << "not asked to notify";

    // Id 0 targets the active task. Its DUR becomes 90 s in frames while it keeps id 1.
    CVideoPlayTask program = recorder.Task(0, "pgm", 0, 90);
    program.m_nStatus = 12;
    EXPECT_EQ(list.ModifyTask(program, 1), 1) << "id 0 names the active task";
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{1, 12, 0}}));
    CVideoPlayTask onAir;
    EXPECT_EQ(list.GetPgmTask(onAir), 1) << "and keeps its id";
    EXPECT_EQ(onAir.m_nDUR, 90 * kFramesPerSecond);

    // Id 9 is neither pending nor active, so the call returns 0.
    EXPECT_EQ(list.ModifyTask(recorder.Task(9, "x", 0, 1), 1), 0);
    list.StopPgm();
    EXPECT_EQ(list.ModifyTask(program, 1), 0) << "no active task";
}

// The argument to RemoveAt acts as a task id here. Removing 2 leaves 1 as the preset and makes no
// call; removing 2 again returns 0; removing 1, the preset, reports status 1.
TEST_F(PlayListTest, RemovingThePresetTellsIt)
{
    Recorder recorder;
    CVideoPlayTaskList list;
    recorder.probe = &list;
    for (int id = 1; id <= 3; ++id) list.Add(recorder.Task(id, "c", id * 10, 5));
    EXPECT_EQ(list.RemoveAt(2), 1);
    EXPECT_TRUE(recorder.Calls().empty()) << "not the preset";
    EXPECT_EQ(list.RemoveAt(2), 0);
    EXPECT_EQ(list.RemoveAt(1), 1);
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{1, 1, 0}}));
    list.Add(recorder.Task(4, "d", 50, 5));
    recorder.Clear();
    // RemoveAll empties the pending list but calls back only for the preset at that time, task 3.
    EXPECT_EQ(list.RemoveAll(), 1);
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{3, 1, 0}}));
    EXPECT_TRUE(Ids(list).empty());
    EXPECT_FALSE(recorder.lockHeld);
}

// CancelPst returns 0 both with and without a preset. With a busy preset (status 10), it reports
// status 1 and logs the preset's clip and id.
TEST_F(PlayListTest, CancellingThePresetPutsItBackToWaiting)
{
    Recorder recorder;
    CVideoPlayTaskList list;
    EXPECT_EQ(list.CancelPst(), 0);
    EXPECT_TRUE(logs.Has("trace@CancelPst;pst=nil(0)"));
    CVideoPlayTask task = recorder.Task(4, "clip4", 30, 5);
    list.Add(task);
    task.m_nStatus = 10;
    list.ModifyTask(task, 0);
    EXPECT_EQ(list.CancelPst(), 0);
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{4, 1, 0}}));
    EXPECT_TRUE(logs.Has("trace@CancelPst;pst=clip4(4)"));
    CVideoPlayTask preset;
    // A second argument of 1 takes the preset off the list, so the next call finds none and
    // returns 0.
    list.GetPresetTask(preset, 1);
    EXPECT_EQ(preset.m_nStatus, 1);
    EXPECT_EQ(list.GetPresetTask(preset, 1), 0) << "taken off";
}

TEST_F(PlayListTest, ListsClipsAndProgramDuration)
{
    CVideoPlayTaskList list;
    // The second SetActiveTask pushes task 1 onto the stopped list, so only Ids(list, 1) shows it.
    list.SetActiveTask(Task(1, "old", -100, 10));
    list.SetActiveTask(Task(2, "pgm", -8, 60));
    list.Add(Task(3, "a", 60, 5));
    list.Add(Task(4, "b", 70, 5));
    list.Add(Task(5, "a", 80, 5));
    EXPECT_EQ(Ids(list, 0), (std::vector<int32_t>{2, 3, 4, 5}));
    EXPECT_EQ(Ids(list, 1), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // The match on clip text is exact and case-sensitive; the return value counts the tasks
    // changed, 2 for the two "a" clips.
    EXPECT_EQ(list.ModifyTaskClip("a", "z"), 2);
    EXPECT_EQ(list.ModifyTaskClip("A", "y"), 0) << "exact match";
    EXPECT_EQ(list.RecuePgm(CVideoPlayTask(), CVideoPlayTaskArray()), 1);

    // The program started 8 s before, so about 10 s have now played. ModifyPgmTaskDur sets DUR to
    // the played part: 10 s at 25 frames a second is 250.
    plat::TestClock::Advance(2001); // 10 s and half a millisecond since its start
    EXPECT_EQ(list.ModifyPgmTaskDur(), 1);
    CVideoPlayTask program;
    list.GetPgmTask(program);
    EXPECT_EQ(program.m_nDUR, 250) << "10 s played";
}

// SyncPlay ends the active task and queues what is left of it. Started 60 s ago with 120 s and SOM
// 100, the rest starts 5 s from now: DUR is 120 − 60 − 5 = 55 s, and SOM is 100 + 65 s, both in
// frames.
TEST_F(PlayListTest, SyncPlayQueuesTheRestOfTheActiveTask)
{
    Recorder recorder;
    CVideoPlayTaskList list;
    list.SetActiveTask(recorder.Task(1, "long", -60, 120, 100));
    CVideoPlayTask preset = recorder.Task(2, "next", 60, 10);
    list.Add(preset);
    // The busy preset goes back to status 1, which the single call {2, 1, 0} shows.
    preset.m_nStatus = 10;
    list.ModifyTask(preset, 0);
    recorder.Clear();

    ASSERT_EQ(list.SyncPlay(), 1);
    EXPECT_EQ(list.Active(), 0);
    EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{2, 1, 0}}));
    CVideoPlayTaskArray tasks;
    list.GetTaskList(tasks, 0);
    ASSERT_EQ(tasks.GetSize(), 2);
    const CVideoPlayTask &recue = tasks[0];
    EXPECT_EQ(recue.m_nTaskID, 1);
    EXPECT_NEAR(recue.m_nStart, kFileTime2020 + 5 * kSecond, kHalfMs);
    EXPECT_EQ(recue.m_nDUR, 55 * kFramesPerSecond);
    EXPECT_EQ(recue.m_nSOM, 100 + 65 * kFramesPerSecond) << "60 s played and 5 s to come";
    EXPECT_EQ(recue.m_nStatus, 1) << "to be cued again";
    EXPECT_EQ(tasks[1].m_nStatus, 1);
}

TEST_F(PlayListTest, SyncPlayWithLittleLeftEndsTheActiveTaskOnce)
{
    // 8 s left, or only the last frame (the channel found stopped as the list's thread woke a
    // millisecond before the end): nothing to play again, so the task has ended.
    for (const int64_t playedMs : {52000, 59999}) {
        SCOPED_TRACE(playedMs);
        logs.Clear();
        Recorder recorder;
        CVideoPlayTaskList list;
        CVideoPlayTask program = recorder.Task(1, "short", 0, 60);
        // m_nStart counts 100 ns units, so each played millisecond is 10000. This leaves 8 s, or 1
        // ms, of the 60 s task.
        program.m_nStart -= playedMs * 10000;
        list.SetActiveTask(program);
        list.Add(recorder.Task(2, "next", 60, 10));
        recorder.Clear();
        ASSERT_EQ(list.SyncPlay(), 1);
        EXPECT_EQ(list.Active(), 0);
        EXPECT_EQ(Ids(list), (std::vector<int32_t>{2}));
        EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{1, 13, 3}}));
        EXPECT_EQ(Ids(list, 1), (std::vector<int32_t>{1, 2})) << "on the stopped list";
        const auto lines = logs.Lines();
        // Exactly one stop line is logged for the task, however much of it was left.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string &line) {
                                    return line.rfind("停止播出 ID = short ", 0) == 0;
                                }),
                  1);

        recorder.Clear();
        // A second SyncPlay finds no active task and reports nothing. The next SetActiveTask then
        // yields only the new task's start call.
        list.SyncPlay();
        list.SetActiveTask(recorder.Task(3, "new", 0, 10));
        EXPECT_EQ(recorder.Calls(), (std::vector<Call>{{3, 11, 0}})) << "told once";
    }
}
