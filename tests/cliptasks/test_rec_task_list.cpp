// The record task list: Submit's refusals, the device checks and the router take, a whole SEQ
// recording with its statuses, aborts, the TRIGGER wait, removal of a running task, and the
// name tables, with stub devices on the manual test clock.
#include "tests/cliptasks/ClipTaskTestKit.h"

#include "drivers/tasks/CVideoRecTaskList.h"

#include <algorithm>
#include <functional>
#include <string>

using namespace cliptest;

namespace {

using V = std::vector<int32_t>;

// Fixture whose helpers build record tasks wired to one Receiver, poll a list until a task's
// thread is through, and read a task's error; dub collects the LOG_DUB lines that the Has checks
// search.
class RecTaskTest : public ClipTaskTest {
protected:
    // A startIn of 0 leaves m_nStart at 0; otherwise the start is that far past the manual clock's
    // Now, so 3600 * kSecond puts it an hour ahead.
    CVideoRecTask Task(const char *id, int32_t type, int64_t startIn = 0, const char *src = "VTR1",
                       const char *rec = "REC1")
    {
        CVideoRecTask task;
        task.m_strTaskID = id;
        task.m_strSrcDev = src;
        task.m_strRecDev = rec;
        task.m_nTaskType = type;
        task.m_strTapeID = "TAPE0001";
        task.m_strClipID = "CLIP1";
        task.m_nLength = 250;
        task.m_tsom = 1000;
        task.m_nStart = startIn ? devtest::ManualTime::Now() + startIn : 0;
        task.SetCallBack(&receiver, &Receiver::OnStatus);
        return task;
    }
    // Takes the task by value, so a temporary built by Task can be handed to list.Submit, and
    // returns Submit's result unchanged.
    static int Submit(CVideoRecTaskList &list, CVideoRecTask task) { return list.Submit(task); }
    // True once the task is still listed and its thread handle is no longer valid; a task that has
    // left the list never counts as ended here.
    bool Ended(CVideoRecTaskList &list, const char *id)
    {
        return AdvanceUntil(
            [&] {
                CVideoRecTask task;
                return list.GetTaskAt(id, task) && !task.m_hThread.Valid();
            },
            100, 120000);
    }
    // GetTaskAt's result is ignored, so an unlisted id yields the error field of a
    // default-constructed task.
    int32_t Errors(CVideoRecTaskList &list, const char *id)
    {
        CVideoRecTask task;
        list.GetTaskAt(id, task);
        return task.m_nError;
    }

    Receiver receiver;
    devtest::LogCapture dub{"LOG_DUB"};
};

// Recorders are exclusive and are matched regardless of case, while a line source can be shared
// only by a task that names the line tape type.
TEST_F(RecTaskTest, ARecorderServesOneTaskWhileALineSourceMayBeShared)
{
    CVideoRecTaskList list;
    CVideoRecTask first = Task("T1", RECTASK_TIME, 3600 * kSecond, "LINE", "REC1");
    EXPECT_EQ(list.Submit(first), 1);
    EXPECT_EQ(first.m_nStatus, RECTASK_BEGIN); // the caller's record stays as it was
    // Refused because rec1 names the same recorder as T1's REC1.
    EXPECT_EQ(Submit(list, Task("T2", RECTASK_TIME, 3600 * kSecond, "VTR2", "rec1")), 0);
    EXPECT_TRUE(dub.Has("录制任务:<T2> CVideoRecTaskList::_Impl::Submit 退出 --- 000"));
    EXPECT_TRUE(dub.Has("录制任务:<T2> 使用的源设备为<VTR2> 录制设备为<rec1>"));
    // Refused: line is the LINE source T1 holds, and T3 carries no tape type that allows sharing
    // it.
    EXPECT_EQ(Submit(list, Task("T3", RECTASK_TIME, 3600 * kSecond, "line", "REC2")), 0);
    CVideoRecTask shared = Task("T4", RECTASK_TIME, 3600 * kSecond, "LINE", "REC2");
    shared.m_strTapeType = "X_LVSRC_LINE";
    // Accepted on the same LINE source as T1, because of the X_LVSRC_LINE tape type set just
    // above.
    EXPECT_EQ(list.Submit(shared), 1);
    EXPECT_EQ(list.DevIsFree("line"), 0);
    EXPECT_EQ(list.DevIsFree("VTR2"), 1);

    CStringArray ids;
    // Only T1 and T4 were accepted, so two ids come back, in the order they were submitted.
    EXPECT_EQ(list.GetTaskIDList(ids), 2);
    EXPECT_EQ(ids[1], "T4");
    CVideoRecTask copy;
    // The index form of GetTaskAt counts from 0, so index 2 is past the two listed tasks and
    // returns 0.
    EXPECT_EQ(list.GetTaskAt(1, copy), 1);
    EXPECT_EQ(copy.m_strTaskID, "T4");
    EXPECT_EQ(list.GetTaskAt(2, copy), 0);
    EXPECT_EQ(list.GetTaskAt("t4", copy), 0); // ids compare exactly
}

TEST_F(RecTaskTest, ALongTapeIdIsCheckedAndFoundByItsLastEightCharacters)
{
    CVideoRecTaskList list;
    CVideoRecTask task = Task("T1", RECTASK_TIME, 3600 * kSecond);
    task.m_strTapeID = "ABCD12345678";
    list.Submit(task);
    ASSERT_TRUE(AdvanceUntil([&] { return list.GetTaskStatus("T1") == RECTASK_INITED; }));
    // The stub's fields are written on the task's thread, so they are read here under its lock.
    std::lock_guard<std::mutex> lk(Dev<CStubVtr>("VTR1").lock);
    EXPECT_EQ(Dev<CStubVtr>("VTR1").checkedTape, "12345678");
    EXPECT_EQ(Dev<CStubVtr>("VTR1").cuedTape, "12345678");
    CStringArray ids;
    // A lookup by tape ID matches the stored last eight characters, so the full twelve-character
    // ID finds nothing.
    EXPECT_EQ(list.GetTaskIDArrByTapeID("12345678", ids), 1);
    EXPECT_EQ(list.GetTaskIDArrByTapeID("ABCD12345678", ids), 0);
}

TEST_F(RecTaskTest, AClipAlreadyOnTheRecorderEndsTheTaskBeforeTheCue)
{
    // 1000 frames already on the recorder; the log shows them as 0:0:40:0, that is 1000 / 25 = 40
    // seconds.
    Dev<CStubRec>("REC1").existing = 1000;
    CVideoRecTaskList list;
    Submit(list, Task("T1", RECTASK_SEQ));
    ASSERT_TRUE(Ended(list, "T1"));
    EXPECT_EQ(Errors(list, "T1"), RECTASK_ERR_CLIPEXISTS);
    EXPECT_EQ(receiver.calls.Statuses(), (V{5, 6, 7, 7, 7, 256}));
    // The clip check ends the task before the deck is ever cued.
    EXPECT_EQ(Dev<CStubVtr>("VTR1").cues, 0);
    EXPECT_TRUE(dub.Has("录制任务:<T1> 待录的素材编号为:<CLIP1> 素材已经存在，长度为:<0:0:40:0>"));
    // Once removed, the id reads back as RECTASK_ABORT, as an unlisted id does elsewhere in these
    // tests.
    list.ClearFinishedJob();
    EXPECT_EQ(list.GetTaskCount(), 0);
    EXPECT_EQ(list.GetTaskStatus("T1"), RECTASK_ABORT);
}

TEST_F(RecTaskTest, AFailingTakeIsRetriedEveryThreeSecondsUntilTheStartIsNear)
{
    CStubRouter &router = Dev<CStubRouter>("SW1");
    // With succeed at 0 every take the stub router receives fails.
    router.succeed = 0;
    CVideoRecTaskList list;
    CVideoRecTask seq = Task("T1", RECTASK_SEQ);
    seq.m_strSwitchDev = "SW1";
    list.Submit(seq);
    ASSERT_TRUE(Ended(list, "T1"));
    EXPECT_EQ(Errors(list, "T1"), RECTASK_ERR_TAKE);
    // Both outputs of REC1 from VTR1's input, once: a start of 0 is never far enough ahead.
    EXPECT_EQ(router.Takes(), (std::vector<std::pair<int, int>>{{7, 3}, {9, 3}}));

    CVideoRecTask timed = Task("T2", RECTASK_TIME, 60 * kSecond, "VTR2", "REC2");
    timed.m_strSwitchDev = "SW1";
    list.Submit(timed);
    ASSERT_TRUE(Ended(list, "T2"));
    EXPECT_EQ(Errors(list, "T2"), RECTASK_ERR_TAKE);
    // takes still begins with T1's two takes, hence the size less 2; waiting from 60 s down to
    // under 20 s at 3 s apart gives about 40 / 3, or 13, retries.
    const auto takes = router.Takes();
    EXPECT_EQ(takes.back(), (std::pair<int, int>{5, 1}));
    // 60 s ahead, 3 s apart, the last when less than 20 s were left (the manual clock may run
    // ahead of the task's thread, never behind it).
    EXPECT_GE(takes.size() - 2, 10u);
    EXPECT_LE(takes.size() - 2, 15u);

    // Now takes succeed, so T3, an hour ahead, gets through its device steps to INITED and logs
    // the take.
    router.succeed = 1;
    CVideoRecTask third = Task("T3", RECTASK_TIME, 3600 * kSecond, "VTR2", "REC2");
    third.m_strSwitchDev = "SW1";
    list.Submit(third);
    EXPECT_TRUE(AdvanceUntil([&] { return list.GetTaskStatus("T3") == RECTASK_INITED; }));
    EXPECT_TRUE(dub.Has("录制任务:<T3> CVideoRecTaskList::_Impl::__RecTaskProc 切换成功 源编号:1 "
                        "目的编号:5"));
}

TEST_F(RecTaskTest, ASequentialRecordingRunsThroughEveryStatusToItsEnd)
{
    CVideoRecTaskList list;
    Submit(list, Task("T1", RECTASK_SEQ));
    ASSERT_TRUE(Ended(list, "T1"));
    EXPECT_EQ(list.GetTaskStatus("T1"), RECTASK_FINISHED);
    EXPECT_EQ(Errors(list, "T1"), 0);
    // Progress (13) apart: 250 frames plan 13 s and run 14 passes.
    EXPECT_EQ(receiver.calls.Statuses(13),
              (V{5, 6, 7, 7, 7, 7, 9, 10, 10, 11, 12, 14, 15, 17, 16, 17, 18, 20, 23}));
    EXPECT_EQ(receiver.calls.Params(13),
              (V{2, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 250}));
    EXPECT_TRUE(dub.Has("录制任务:<T1> 计划录制13秒后退出"));
    // TRYTIME=<0> means the deck was found stopped at the first check.
    EXPECT_TRUE(dub.Has("录制任务:<T1> 经核对录像机已经停止 TRYTIME=<0>"));
    CStubVtr &vtr = Dev<CStubVtr>("VTR1");
    EXPECT_EQ(vtr.plays, 1);
    EXPECT_EQ(vtr.stops, 2); // the stop, then the end action STOP
    EXPECT_EQ(Dev<CStubRec>("REC1").records, 1);
}

// After its stop the tape creeps a frame across 12:00:00:00, where its reading turns negative:
// it has stopped, and is not stopped again.
TEST_F(RecTaskTest, ATapeThatCreptAFrameAcrossTwelveHoursHasStopped)
{
    CStubVtr &vtr = Dev<CStubVtr>("VTR1");
    // 12 h at 25 frames a second is 12 * 3600 * 25 = 1080000 frames, so the tape sits exactly at
    // 12:00:00:00 and creeps a frame past it.
    vtr.position = 1080000;
    vtr.creep = 1;
    CVideoRecTaskList list;
    Submit(list, Task("T1", RECTASK_SEQ));
    ASSERT_TRUE(Ended(list, "T1"));
    EXPECT_TRUE(dub.Has("录制任务:<T1> 经核对录像机已经停止 TRYTIME=<0>"));
    EXPECT_EQ(vtr.stops, 2); // the stop, then the end action STOP
}

TEST_F(RecTaskTest, AnAbortWhileRecordingEndsAbortedOrFinishedAsTheClipIsKept)
{
    CVideoRecTaskList list;
    // The two tasks use separate decks and recorders, so both can record at once.
    Submit(list, Task("DROP", RECTASK_SEQ));
    Submit(list, Task("KEEP", RECTASK_SEQ, 0, "VTR2", "REC2"));
    // Each of them recording: a count of progress calls alone may all be one task's.
    ASSERT_TRUE(AdvanceUntil([&] {
        return list.GetTaskStatus("DROP") == RECTASK_RECORDING &&
               list.GetTaskStatus("KEEP") == RECTASK_RECORDING;
    }));
    list.AbortTask("DROP", 0);
    // A second argument of 0 drops the clip and ends in ABORT; 1 keeps it and ends in FINISHED, as
    // checked below.
    list.AbortTask("KEEP", 1);
    ASSERT_TRUE(Ended(list, "DROP"));
    ASSERT_TRUE(Ended(list, "KEEP"));
    EXPECT_EQ(list.GetTaskStatus("DROP"), RECTASK_ABORT);
    EXPECT_EQ(list.GetTaskStatus("KEEP"), RECTASK_FINISHED);
    EXPECT_TRUE(dub.Has("录制任务:<DROP> 因为被不保留中断而停止录制"));
    EXPECT_TRUE(dub.Has("录制任务:<KEEP> 因为被保留中断而停止录制"));
    EXPECT_TRUE(dub.Has("录制任务:<DROP> 被手工终止录制"));
}

TEST_F(RecTaskTest, ATriggerAnsweredWithZeroEndsTheTaskAfterTheCue)
{
    CVideoRecTaskList list;
    // No answer is set for RECTASK_WAITING here, so the trigger wait gets back zero and the task
    // stops after its cue with no recording.
    Submit(list, Task("T1", RECTASK_TRIGGER));
    ASSERT_TRUE(Ended(list, "T1"));
    EXPECT_EQ(receiver.calls.All().back(), (Call{"T1", RECTASK_WAITING, 1800000}));
    EXPECT_EQ(list.GetTaskStatus("T1"), RECTASK_INITED);
    EXPECT_EQ(Dev<CStubRec>("REC1").records, 0);
    EXPECT_TRUE(dub.Has("录制任务:<T1> CVideoRecTaskList::_Impl::_RecTask_Trigger 退出 --- 013"));
}

TEST_F(RecTaskTest, AnAbortBeforeATimedStartEndsTheWaitWithoutRecording)
{
    CVideoRecTaskList list;
    Submit(list, Task("T1", RECTASK_TIME, 3600 * kSecond));
    ASSERT_TRUE(AdvanceUntil([&] { return list.GetTaskStatus("T1") == RECTASK_INITED; }));
    list.AbortTask("T1", 1);
    // The status reads ABORT straight after AbortTask, before the waiting thread has ended.
    EXPECT_EQ(list.GetTaskStatus("T1"), RECTASK_ABORT);
    ASSERT_TRUE(Ended(list, "T1"));
    EXPECT_EQ(Dev<CStubRec>("REC1").records, 0);
}

TEST_F(RecTaskTest, AnAbortBeforeTheRecordingStaysAndNothingIsRecordedAfterIt)
{
    // Three types times five statuses give fifteen cases, plus one aborted during a failing router
    // take.
    struct Case {
        int32_t type;
        int32_t status; // aborted when this status is told
        int32_t param;  // with this parameter; -1 any
        bool failingTake = false;
    };
    std::vector<Case> cases;
    for (const int32_t type : {RECTASK_SEQ, RECTASK_TIME, RECTASK_TRIGGER})
        for (const int32_t at : {RECTASK_DEVCHKBEGIN, RECTASK_DEVCHKING, RECTASK_BEGININIT,
                                 RECTASK_INITING, RECTASK_INITED})
            cases.push_back({type, at, -1});
    // While a failing router take is retried, an hour before the start.
    cases.push_back({RECTASK_TIME, RECTASK_DEVCHKING, 3, true});

    CStubVtr &vtr = Dev<CStubVtr>("VTR1");
    CStubRec &rec = Dev<CStubRec>("REC1");
    CStubRouter &router = Dev<CStubRouter>("SW1");
    for (const Case &c : cases) {
        const std::string name = CVideoRecTaskList::TaskTypeToString(c.type).GetString() +
                                 std::string(" aborted at ") + std::to_string(c.status);
        // The stub devices outlive each list, so their counters are reset for every case.
        vtr.plays = 0;
        rec.records = 0; // the clip is not there yet
        router.succeed = c.failingTake ? 0 : 1;
        CVideoRecTaskList list;
        Receiver told;
        // A trigger task that got past its wait would record, so a recording seen here would mean
        // the abort did not stand.
        told.calls.answer[RECTASK_WAITING] = 1; // a trigger would start the recording
        bool aborted = false;
        told.onStatus = [&](const char *id, int32_t status, int32_t param) {
            // The abort is made from inside the status callback, at most once, and counts only
            // when AbortTask returns 1.
            if (status == c.status && (c.param < 0 || param == c.param) && !aborted)
                aborted = list.AbortTask(id, 0) == 1;
        };
        // Every case starts an hour ahead, so the abort comes well before any start time.
        CVideoRecTask task = Task("T1", c.type, 3600 * kSecond);
        if (c.failingTake) task.m_strSwitchDev = "SW1";
        task.SetCallBack(&told, &Receiver::OnStatus);
        ASSERT_EQ(list.Submit(task), 1) << name;
        ASSERT_TRUE(Ended(list, "T1")) << name;
        CVideoRecTask stored;
        ASSERT_EQ(list.GetTaskAt("T1", stored), 1) << name;
        EXPECT_EQ(stored.m_nStatus, RECTASK_ABORT) << name;
        EXPECT_TRUE(aborted) << name;
        const V statuses = told.calls.Statuses();
        // ABORT must be told exactly once and last, even when the abort came while an earlier
        // status was being told.
        EXPECT_EQ(statuses.back(), RECTASK_ABORT) << name << ": the abort is told last";
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), RECTASK_ABORT), 1) << name;
        EXPECT_EQ(vtr.plays, 0) << name;
        EXPECT_EQ(rec.records, 0) << name;
    }
}

TEST_F(RecTaskTest, AnAbortStandsOnceMadeAndItsTaskStaysListedUntilItsThreadIsThrough)
{
    CStubRec &rec = Dev<CStubRec>("REC1");
    CVideoRecTaskList list;
    // Aborted while it waits for its timed start: its thread stops the recorder it set up
    // before the task leaves the list, and a second abort changes nothing.
    Submit(list, Task("T1", RECTASK_TIME, 3600 * kSecond));
    ASSERT_TRUE(AdvanceUntil([&] { return list.GetTaskStatus("T1") == RECTASK_INITED; }));
    list.AbortTask("T1", 0);
    // The thread is still running, so ClearFinishedJob keeps the aborted task listed.
    list.ClearFinishedJob();
    EXPECT_EQ(list.GetTaskCount(), 1);
    // The earlier keep-0 abort stands; this keep-1 abort leaves the status as ABORT.
    list.AbortTask("T1", 1);
    EXPECT_EQ(list.GetTaskStatus("T1"), RECTASK_ABORT);
    ASSERT_TRUE(Ended(list, "T1"));
    // The recorder set up during the cue is stopped once, and nothing was recorded.
    EXPECT_EQ(rec.stops, 1);
    EXPECT_EQ(rec.records, 0);
    list.ClearFinishedJob();
    EXPECT_EQ(list.GetTaskCount(), 0);

    // Aborted twice as the cue ends: the second abort does not let the steps go on.
    Receiver twice;
    // Both aborts come when INITING is told with parameter 4.
    twice.onStatus = [&](const char *id, int32_t status, int32_t param) {
        if (status != RECTASK_INITING || param != 4) return;
        list.AbortTask(id, 0);
        list.AbortTask(id, 1);
    };
    CVideoRecTask seq = Task("T2", RECTASK_SEQ);
    seq.SetCallBack(&twice, &Receiver::OnStatus);
    list.Submit(seq);
    ASSERT_TRUE(Ended(list, "T2"));
    EXPECT_EQ(list.GetTaskStatus("T2"), RECTASK_ABORT);
    EXPECT_EQ(rec.records, 0);

    // A finished task keeps its end.
    Submit(list, Task("T3", RECTASK_SEQ));
    ASSERT_TRUE(Ended(list, "T3"));
    // An abort after the task finished does not change its FINISHED status.
    list.AbortTask("T3", 0);
    EXPECT_EQ(list.GetTaskStatus("T3"), RECTASK_FINISHED);
}

TEST_F(RecTaskTest, AnAbortStoredWhileRecordingStaysAndTheDevicesAreStillStopped)
{
    CVideoRecTaskList list;
    Submit(list, Task("T1", RECTASK_SEQ));
    // Waits for three progress reports, so the recording is under way before the status is
    // overwritten.
    ASSERT_TRUE(AdvanceUntil([&] { return receiver.calls.Params(13).size() >= 3; }));
    // Writing ABORT directly, not through AbortTask, still makes the thread stop the recorder and
    // the deck.
    list.ModifyTaskStatus("T1", RECTASK_ABORT);
    ASSERT_TRUE(Ended(list, "T1"));
    EXPECT_EQ(list.GetTaskStatus("T1"), RECTASK_ABORT);
    EXPECT_EQ(Dev<CStubRec>("REC1").stops, 1);
    EXPECT_GE(Dev<CStubVtr>("VTR1").stops, 1);
}

TEST_F(RecTaskTest, ARemovedTaskIsGoneAtOnceAndItsThreadTellsNothingMore)
{
    CVideoRecTaskList list;
    Submit(list, Task("T1", RECTASK_TIME, 3600 * kSecond));
    ASSERT_TRUE(AdvanceUntil([&] { return list.GetTaskStatus("T1") == RECTASK_INITED; }));
    CVideoRecTask task;
    list.GetTaskAt("T1", task);
    // RemoveTask returns 1 for a listed task even while its thread is waiting for its start.
    EXPECT_EQ(list.RemoveTask("T1"), 1);
    // The copy taken before removal holds the thread handle; Join(0) is expected to succeed once
    // RemoveTask has returned.
    EXPECT_TRUE(task.m_hThread.Join(0));
    const size_t told = receiver.calls.Size();
    // An hour on the test clock passes the planned start, yet no further status is told and
    // nothing is recorded.
    plat::TestClock::Advance(3600 * 1000);
    // The id is gone, so a second removal returns 0 and the status reads ABORT.
    EXPECT_EQ(list.RemoveTask("T1"), 0);
    EXPECT_EQ(list.GetTaskStatus("T1"), RECTASK_ABORT);
    EXPECT_EQ(receiver.calls.Size(), told);
    EXPECT_EQ(Dev<CStubRec>("REC1").records, 0);
}

TEST(RecTaskTables, NamesStatusInfosAndErrorTexts)
{
    EXPECT_EQ(CVideoRecTaskList::TaskTypeToString(3), "TRIGGER");
    // Status 25 has no name and yields an empty string.
    EXPECT_EQ(CVideoRecTaskList::TaskStatusToString(25), "");
    EXPECT_EQ(CVideoRecTaskList::StringToTaskStatus("REVERSEABORT"), 22);
    // Names are matched regardless of case: seq gives 0.
    EXPECT_EQ(CVideoRecTaskList::StringToTaskType("seq"), 0);
    CString info = "kept";
    // An unknown status returns 0 and leaves info as it was.
    EXPECT_EQ(CVideoRecTaskList::GetTaskStatusInfo(99, info), 0);
    EXPECT_EQ(info, "kept");
    EXPECT_NE(CVideoRecTaskList::GetTaskStatusInfo(512, info), 0);
    EXPECT_EQ(info, "等待");

    CStringArray texts;
    texts.Add("before");
    // Texts are appended after the existing entry: 0x801 | 0x10 sets three bits (0x800, 0x010,
    // 0x001), so 1 + 3 = 4 entries.
    EXPECT_EQ(CVideoRecTaskList::GetTaskErrInfo(0x801 | 0x10, texts), 4);
    EXPECT_EQ(texts[1], "录制设备未就绪");
    EXPECT_EQ(texts[3], "录制停止失败");
    CString last;
    EXPECT_NE(CVideoRecTaskList::GetLastTaskError(0x10000 | 0x20, last), 0);
    EXPECT_EQ(last, "源预卷失败");
    // The 0x10000 bit has no text of its own: with only it set, the call returns 0 and empties
    // last.
    EXPECT_EQ(CVideoRecTaskList::GetLastTaskError(0x10000, last), 0);
    EXPECT_EQ(last, "");
}

} // namespace
