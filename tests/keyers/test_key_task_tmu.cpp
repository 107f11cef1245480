// The key task management unit and its process unit: keyer assignment, configuration, order,
// the outdated-caption rules, the hand-out window and the worker that serves the keyers.
#include "tests/keyers/KeyerTestKit.h"

#include "drivers/tasks/CVideoKeyTaskTMU.h"
#include "drivers/tasks/CVideoKeyTaskTPU.h"

#include "KestLib20/CFileTime.h"

#include <gmock/gmock.h>

#include <optional>

using namespace keytest;

namespace {

// The time is cut to whole milliseconds before it is formatted, so the text matches the start time
// printed in the unit's log lines.
std::string TimeText(int64_t time)
{
    char text[CFileTime::kDateTimeTextSize];
    return CFileTime(time / kMs * kMs).GetAsString(text);
}

bool HasLine(devtest::LogCapture &log, const std::string &line)
{
    return log.Has(line);
}

// The fixture's settings define the keyers that the unit assigns tasks to; titleLog collects
// Log_Title lines in pattern mode.
class KeyTaskTest : public KeyerTest {
protected:
    explicit KeyTaskTest(const std::string &settings = Settings()) : KeyerTest(settings) {}

    // A unit whose worker never runs, so that the test hands the tasks out itself.
    static CVideoKeyTaskTMU StepOnly()
    {
        CVideoKeyTaskTMU tmu;
        tmu->GetTPU()->ShutDown();
        return tmu;
    }
    static std::vector<tagVideoKeyTask> Tasks(CVideoKeyTaskTMU &tmu)
    {
        // The vector is sized from GetTaskCount and filled by index, so it keeps the unit's stored
        // order.
        std::vector<tagVideoKeyTask> tasks(static_cast<size_t>(tmu->GetTaskCount()));
        for (size_t i = 0; i < tasks.size(); ++i) tmu->GetTaskAt(static_cast<int32_t>(i), tasks[i]);
        return tasks;
    }
    static std::vector<int32_t> Ids(IVideoKeyTaskArray &tasks)
    {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < tasks.GetCount(); ++i) ids.push_back(tasks.GetPtrAt(i)->TaskID);
        return ids;
    }
    static std::vector<int32_t> Ids(CVideoKeyTaskTMU &tmu)
    {
        std::vector<int32_t> ids;
        for (const tagVideoKeyTask &task : Tasks(tmu)) ids.push_back(task.TaskID);
        return ids;
    }

    kit::LogCapture titleLog{"Log_Title", LOG_MODE_PATTERN};
};

// A title task with no DevID goes to TITLE1; a time task, with no clock inserter set up, goes to
// the first plain keyer; logo key 200 is rewritten through the LOGO entry to KEY2 key 7, while
// logo key 3 and plain key 200 are kept.
TEST_F(KeyTaskTest, AssignsTheFirstKeyerOfTheFunctionsExactTypeThenFillsFromConfiguration)
{
    CVideoKeyTaskTMU tmu = StepOnly();
    // Every task starts at least 60 s ahead, well outside the five-second hand-out window.
    const int64_t at = Now() + 60 * kSecond;
    EXPECT_EQ(tmu->AddTask(KeyTask(1, "", at, KEYTASK_FUNC_TITLE)), 1);
    EXPECT_EQ(tmu->AddTask(KeyTask(2, "", at + kSecond, KEYTASK_FUNC_TIME)), 1);
    EXPECT_EQ(tmu->AddTask(KeyTask(3, "KEY1", at + 2 * kSecond, KEYTASK_FUNC_LOGO, "", 200)), 1);
    EXPECT_EQ(tmu->AddTask(KeyTask(4, "KEY1", at + 3 * kSecond, KEYTASK_FUNC_LOGO, "", 3)), 1);
    EXPECT_EQ(tmu->AddTask(KeyTask(5, "KEY1", at + 4 * kSecond, 0, "", 200)), 1);

    const auto tasks = Tasks(tmu);
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_STREQ(tasks[0].DevID, "TITLE1") << "not TITLEX, whose type only begins alike";
    EXPECT_STREQ(tasks[1].DevID, "KEY1") << "no clock inserter: the first plain keyer";
    EXPECT_STREQ(tasks[2].DevID, "KEY2") << "key 200 is taken from the LOGO entry";
    EXPECT_EQ(tasks[2].nKey, 7);
    EXPECT_STREQ(tasks[3].DevID, "KEY1");
    EXPECT_EQ(tasks[3].nKey, 3);
    EXPECT_STREQ(tasks[4].DevID, "KEY1") << "no entry for plain keyer tasks";
    EXPECT_EQ(tasks[4].nKey, 200);
    for (const tagVideoKeyTask &task : tasks) EXPECT_EQ(task.Status, KEYTASK_BEGIN);
}

class NoTitleKeyerTest : public KeyTaskTest {
protected:
    NoTitleKeyerTest() : KeyTaskTest(Settings(false)) {}
};

// Settings(false) sets up no caption device, so the title task falls back to KEY1.
TEST_F(NoTitleKeyerTest, ACaptionWithoutCaptionDevicesFallsBackToTheFirstKeyer)
{
    CVideoKeyTaskTMU tmu = StepOnly();
    EXPECT_EQ(tmu->AddTask(KeyTask(1, "", Now() + 60 * kSecond, KEYTASK_FUNC_TITLE)), 1);
    EXPECT_STREQ(Tasks(tmu).at(0).DevID, "KEY1");
}

class NoKeyerTest : public KeyTaskTest {
protected:
    NoKeyerTest() : KeyTaskTest(devtest::Section("DevMgr", {{"VideoSwitch", R"({"SW1"})"}})) {}
};

// With only a video switch configured, no task can be assigned a keyer, so none is stored.
TEST_F(NoKeyerTest, ATaskWithoutAnyKeyerIsNotAdded)
{
    CVideoKeyTaskTMU tmu = StepOnly();
    EXPECT_EQ(tmu->AddTask(KeyTask(1, "", Now() + 60 * kSecond, KEYTASK_FUNC_TITLE)), 0);
    tagVideoKeyTask withDev = KeyTask(2, "KEYZ", Now() + 60 * kSecond, KEYTASK_FUNC_TITLE);
    // The list holds a pointer to one record twice, so clearing DevID afterwards changes both
    // entries before the list is submitted.
    tagVideoKeyTask *list[] = {&withDev, &withDev, nullptr};
    withDev.DevID = "";
    EXPECT_EQ(tmu->SubmitTaskList(list, "AUTO"), 0);
    EXPECT_EQ(tmu->GetTaskCount(), 0);
}

// A time unit is 100 ns (57 units is 5.7 us), so at+5000 and at+9999 fall in the same millisecond
// as at. Within that millisecond, KEY1's task 2 sorts ahead of KEY2's tasks 1 and 3, and task 4
// comes one second later.
TEST_F(KeyTaskTest, SortsByMillisecondThenKeyerAndHandsOutOneKeyerAndTimeAtOnce)
{
    CVideoKeyTaskTMU tmu = StepOnly();
    const int64_t at = (Now() + 2 * kSecond) / kMs * kMs;
    tmu->AddTask(KeyTask(1, "KEY2", at + 9999, KEYTASK_FUNC_TITLE)); // same millisecond
    tmu->AddTask(KeyTask(2, "KEY1", at + 5000, 0));
    tmu->AddTask(KeyTask(3, "KEY2", at, KEYTASK_FUNC_TITLE));
    tmu->AddTask(KeyTask(4, "KEY1", at + kSecond, 0));
    const auto ids = Ids(tmu);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], 2) << "KEY1 before KEY2 in the same millisecond";
    EXPECT_EQ(ids[3], 4);
    EXPECT_EQ(Tasks(tmu)[1].StartTime, at) << "cut to whole milliseconds";

    CVideoKeyTaskArray out;
    // Each call hands out one keyer's tasks for one millisecond and removes them from the unit;
    // once the unit is empty, the call returns 0 and leaves the output array empty.
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    EXPECT_EQ(Ids(*out.Get()), std::vector<int32_t>{2});
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    EXPECT_THAT(Ids(*out.Get()), ::testing::UnorderedElementsAre(1, 3)) << "two captions, one call";
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    EXPECT_EQ(Ids(*out.Get()), std::vector<int32_t>{4});
    EXPECT_EQ(tmu->GetPgmTask(out.Get()), 0);
    EXPECT_EQ(out->GetCount(), 0);
}

// Tasks of one keyer and time (a key put on and taken off at once) stay in the order the host
// gave them, also once an earlier task is added behind them, and go out in that order.
TEST_F(KeyTaskTest, TasksOfOneKeyerAndTimeStayInTheOrderTheHostGaveThem)
{
    // Task 4 is added last but shares task 1's millisecond and keyer, so it sorts after task 1 and
    // before tasks 2 and 3, which share the next millisecond.
    CVideoKeyTaskTMU tmu = StepOnly();
    const int64_t at = (Now() + 2 * kSecond) / kMs * kMs;
    tmu->AddTask(KeyTask(1, "KEY1", at, KEYTASK_FUNC_LOGO, "", 3, 1));        // a
    tmu->AddTask(KeyTask(2, "KEY1", at + kMs, KEYTASK_FUNC_TITLE, "", 4, 1)); // b: on
    tmu->AddTask(KeyTask(3, "KEY1", at + kMs, KEYTASK_FUNC_TITLE, "", 4, 0)); // c: off
    tmu->AddTask(KeyTask(4, "KEY1", at + 9999, 0, "", 5, 1));                 // e, a's millisecond
    EXPECT_EQ(Ids(tmu), (std::vector<int32_t>{1, 4, 2, 3}));

    CVideoKeyTaskArray out;
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    EXPECT_EQ(Ids(*out.Get()), (std::vector<int32_t>{1, 4}));
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    EXPECT_EQ(Ids(*out.Get()), (std::vector<int32_t>{2, 3})) << "on, then off";
}

TEST_F(KeyTaskTest, HandsOutATaskLessThanFiveWholeSecondsAhead)
{
    // The task starts 5 s plus 1 ms ahead, just outside the window, so the first call hands
    // nothing out.
    CVideoKeyTaskTMU tmu = StepOnly();
    tmu->AddTask(KeyTask(1, "KEY1", Now() + 5 * kSecond + kMs, 0));
    CVideoKeyTaskArray out;
    EXPECT_EQ(tmu->GetPgmTask(out.Get()), 0);
    EXPECT_EQ(tmu->GetTaskCount(), 1);
    // After the clock is advanced by 100 ms, the task is 4.901 s ahead and is handed out.
    plat::TestClock::Advance(100);
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1) << "4.9 s ahead";
    EXPECT_EQ(Ids(*out.Get()), std::vector<int32_t>{1});
    EXPECT_EQ(tmu->GetTaskCount(), 0);
}

// Handing out title task 1 at `at` records the last handed-out time for the title function. A
// later AUTO title that starts earlier than that time is skipped and logged, but a GUI one is
// still handed out.
TEST_F(KeyTaskTest, SkipsACaptionOlderThanTheLastHandedOutUnlessTheOperatorMadeIt)
{
    CVideoKeyTaskTMU tmu = StepOnly();
    const int64_t at = Now() + kSecond;
    CVideoKeyTaskArray out;
    tmu->AddTask(KeyTask(1, "KEY1", at, KEYTASK_FUNC_TITLE));
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);

    tmu->AddTask(KeyTask(2, "KEY1", at - kSecond, KEYTASK_FUNC_TITLE, "GUI"));
    tmu->AddTask(KeyTask(3, "KEY1", at - 2 * kSecond, KEYTASK_FUNC_TITLE, "AUTO"));
    tmu->AddTask(KeyTask(4, "KEY1", at, KEYTASK_FUNC_LOGO, "AUTO"));
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    // Task 3 starts earliest, so the call reaches it first, skips it, and returns task 2 in the
    // same call.
    EXPECT_EQ(Ids(*out.Get()), std::vector<int32_t>{2}) << "3 skipped, the GUI task kept";
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    EXPECT_EQ(Ids(*out.Get()), std::vector<int32_t>{4}) << "another function has its own time";
    EXPECT_TRUE(Eventually([&] {
        return HasLine(titleLog, "GetPgmTask Auto skip Title task, starttime = " +
                                     TimeText(at - 2 * kSecond) + ",functype=257");
    })) << ::testing::PrintToString(titleLog.Lines());

    // A GUI task handed out sets no time: an automatic one just after it still goes.
    tmu->AddTask(KeyTask(5, "KEY1", at + kSecond, KEYTASK_FUNC_TIME, "GUI"));
    // Both tasks start at the same time; KEY1 sorts first, so the first call hands out GUI task 5
    // and the second hands out task 6.
    tmu->AddTask(KeyTask(6, "KEY2", at + kSecond, KEYTASK_FUNC_TIME, "AUTO"));
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    ASSERT_EQ(tmu->GetPgmTask(out.Get()), 1);
    EXPECT_EQ(Ids(*out.Get()), std::vector<int32_t>{6});
}

// The unit already holds task 9 from another source and task 8 from AUTO.
TEST_F(KeyTaskTest, SubmittingKeepsOnlyTheLatestPastCaptionOfEachFunction)
{
    CVideoKeyTaskTMU tmu = StepOnly();
    const int64_t now = Now();
    tmu->AddTask(KeyTask(9, "KEY1", now + 60 * kSecond, 0, "OTHER"));
    tmu->AddTask(KeyTask(8, "KEY1", now + 60 * kSecond, 0, "AUTO"));
    std::vector<tagVideoKeyTask> tasks = {
        KeyTask(1, "KEY1", now - 30 * kSecond, KEYTASK_FUNC_TITLE),
        KeyTask(2, "KEY1", now - 10 * kSecond, KEYTASK_FUNC_TITLE),
        KeyTask(3, "KEY1", now - 20 * kSecond, KEYTASK_FUNC_TITLE),
        KeyTask(4, "KEY1", now - 40 * kSecond, KEYTASK_FUNC_LOGO),
        KeyTask(5, "KEY1", now - 50 * kSecond, KEYTASK_FUNC_LOGO),
        KeyTask(6, "KEY1", now + 30 * kSecond, KEYTASK_FUNC_TITLE),
        KeyTask(7, "KEY1", now - 60 * kSecond, 300),
    };
    std::vector<tagVideoKeyTask *> list;
    for (tagVideoKeyTask &task : tasks) list.push_back(&task);
    list.push_back(nullptr);
    // The returned 7 is the number of records submitted, not the number kept.
    EXPECT_EQ(tmu->SubmitTaskList(list.data(), "AUTO"), 7);

    // Of the past titles, only task 2 (-10 s) is kept; of the past logos, only task 4 (-40 s).
    // Task 7 is kept as the only past task of type 300, and the future task 6 is kept. Task 8 of
    // AUTO is replaced while task 9 stays, and the list is sorted by time.
    EXPECT_EQ(Ids(tmu), (std::vector<int32_t>{7, 4, 2, 6, 9})) << "task 8 of AUTO replaced";
    for (const tagVideoKeyTask &task : Tasks(tmu))
        if (task.TaskID != 9) {
            EXPECT_STREQ(task.Source, "AUTO");
        }
    EXPECT_TRUE(Eventually([&] {
        return HasLine(titleLog,
                       "_FilterOutdatedTaskAndKeep1 Auto Remove Title task, starttime = " +
                           TimeText(now - 30 * kSecond) + ",functype=257");
    })) << ::testing::PrintToString(titleLog.Lines());

    // The operator's past captions all stay; they are submitted under "GUI".
    tmu->BeginTaskList();
    tmu->AddToTaskList(KeyTask(11, "KEY1", now - 30 * kSecond, KEYTASK_FUNC_TITLE));
    tmu->AddToTaskList(KeyTask(12, "KEY1", now - 20 * kSecond, KEYTASK_FUNC_TITLE));
    // Both past GUI titles are kept and the AUTO tasks stay, so the count rises from 5 to 7.
    EXPECT_EQ(tmu->SubmitTaskList("GUI"), 2);
    tmu->EndTaskList();
    EXPECT_EQ(tmu->GetTaskCount(), 7);

    // Four tasks carry AUTO (7, 4, 2 and 6). The empty source then removes the three that are
    // left: task 9 and the two GUI tasks.
    EXPECT_EQ(tmu->RemoveBySource("AUTO"), 4);
    EXPECT_EQ(tmu->RemoveBySource(""), 3);
}

// A lookup by "" or "Main" returns the registered main unit, and names are matched
// case-sensitively. A newer unit takes over Main and stays registered when the older one is
// destroyed, and registering a name with nullptr clears it.
TEST_F(KeyTaskTest, RegistersAsMainUntilItGoesAndLeavesASuccessorRegistered)
{
    EXPECT_EQ(GetVideoKeyTaskTMU(nullptr), nullptr);
    std::optional<CVideoKeyTaskTMU> first;
    first.emplace();
    EXPECT_EQ(GetVideoKeyTaskTMU(""), first->Get());
    EXPECT_EQ(GetVideoKeyTaskTMU("Main"), first->Get());
    EXPECT_EQ(GetVideoKeyTaskTMU("main"), nullptr);
    {
        CVideoKeyTaskTMU second;
        EXPECT_EQ(GetVideoKeyTaskTMU("Main"), second.Get());
        first.reset();
        EXPECT_EQ(GetVideoKeyTaskTMU("Main"), second.Get());
        EXPECT_EQ(SetVideoKeyTaskTMU("Other", second.Get()), 1);
        EXPECT_EQ(SetVideoKeyTaskTMU("Other", nullptr), 1);
        EXPECT_EQ(GetVideoKeyTaskTMU("Other"), nullptr);
    }
    EXPECT_EQ(GetVideoKeyTaskTMU(nullptr), nullptr);
}

// This test keeps the unit's worker running. Task 2 names a GHOST keyer that the settings do not
// define.
TEST_F(KeyTaskTest, TheWorkerServesEachGroupAtItsTimeAndEndsWhenTheListIsEmpty)
{
    CVideoKeyTaskTMU tmu;
    const int64_t at = Now() + 8 * kSecond;
    tmu->AddTask(KeyTask(1, "", at, KEYTASK_FUNC_LOGO, "AUTO", 200));
    tmu->AddTask(KeyTask(2, "GHOST", at, 0));
    CStubKeyer &keyer = Keyer("KEY2");
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return keyer.Groups().size() == 1; }));
    // The worker's sleep can end up to 57 units (5.7 us) before its target.
    EXPECT_GE(Now(), at - 57) << "the framework clock's sleep ends up to 57 units early";
    EXPECT_EQ(keyer.Groups()[0].size(), 1u);
    EXPECT_EQ(keyer.Groups()[0][0].nKey, 7);
    // Once the list is empty, the worker stops and its state returns to idle; the group with no
    // keyer has been dropped rather than left behind.
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return tmu->GetTPU()->IsRunning() == 0; }));
    EXPECT_EQ(tmu->GetTaskCount(), 0) << "the group without a keyer is dropped";
    EXPECT_EQ(tmu->GetTPU()->GetState(), KEYTPU_IDLE);

    // A task added after the worker stopped is still served, giving KEY2 its second group.
    tmu->AddTask(KeyTask(3, "KEY2", Now() + kSecond, 0));
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return keyer.Groups().size() == 2; }));
}

// The unit is released while its worker is inside a keyer call (state KEYTPU_CALLING).
TEST_F(KeyTaskTest, ReleasingTheUnitWhileAKeyerWaitsGivesTheWorkerUpSafely)
{
    std::optional<CVideoKeyTaskTMU> tmu;
    tmu.emplace();
    const int64_t at = Now() + 4 * kSecond;
    tmu->Get()->AddTask(KeyTask(1, "KEY1", at, 0));
    CStubKeyer &keyer = Keyer("KEY1");
    ASSERT_TRUE(
        devtest::AdvanceUntil([&] { return (*tmu)->GetTPU()->GetState() == KEYTPU_CALLING; }));
    // The reset runs under RunAdvancing, which advances the manual clock while the reset finishes.
    devtest::RunAdvancing([&] {
        tmu.reset();
        return 0;
    });
    // The reset returned before the task's start time, so it did not wait for the keyer call to
    // end, and the unit's Main registration is gone.
    EXPECT_LT(Now(), at) << "not held up until the keyer returned";
    EXPECT_EQ(GetVideoKeyTaskTMU("Main"), nullptr);
    // The keyer call that was already in progress still completes and records its group.
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return keyer.Groups().size() == 1; }));
}

} // namespace
