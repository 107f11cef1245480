// The whole road of a play-out schedule, with the process unit's threads driving line sources
// that the device manager creates from the settings: tasks on two sources and, between them,
// one on a device nobody knows, in both manager variants, on the manual clock stepped from the test
// (so the times checked do not depend on the machine's load); the operator's take and hold of
// triggered tasks and a manager destroyed while its start thread waits in a source, in real
// time. A list with a mistake a host can make, handed while a schedule runs, is refused whole
// and the schedule plays on as it was.
#include "tests/tasks/BroTaskTestKit.h"
#include "tests/kit/CaseName.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

using namespace brotest;

namespace {

using V = std::vector<int32_t>;

constexpr int32_t kSlot = 60; // frames: each task's share of the schedule, 2.4 s
constexpr int64_t kSlotUnits = kSlot * tagVideoBroTask::kUnitsPerFrame;
constexpr uint32_t kStepMs = 10; // each step of the manual clock

class PlayoutRoadTest : public BroTaskTest {
protected:
    // A and B one slot apart on LINE1 and LINE2, then a task on GHOST, then C on LINE1 (half a
    // slot long), as the example program's schedule; A starts 2 s from now.
    TaskList Schedule()
    {
        const int64_t first = 2 * kSecond;
        return TaskList{calls.Task(1, "LINE1", first, kSlot),
                        calls.Task(2, "LINE2", first + kSlotUnits, kSlot),
                        calls.Task(4, "GHOST", first + 2 * kSlotUnits, kSlot),
                        calls.Task(3, "LINE1", first + 3 * kSlotUnits, kSlot / 2)};
    }

    // Index of the first call (id, status) in the order the calls were made; -1 when none.
    int IndexOf(int32_t id, int32_t status)
    {
        const auto all = calls.Calls();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].id == id && all[i].status == status) return static_cast<int>(i);
        return -1;
    }

    // What both variants must show once the schedule has run; the variants differ in the
    // order of a hand-over's two calls and in what the stop thread tells.
    void CheckRoad(const TaskList &planned, bool handOverNewFirst, const V &tail, const V &ghost)
    {
        V expected{3, 4, 6, 7, 9, 10, 11, 13};
        expected.insert(expected.end(), tail.begin(), tail.end());
        const tagVideoBroTask *byId[] = {nullptr, &planned[0], &planned[1], &planned[3]};
        for (int32_t id : {1, 2, 3}) {
            EXPECT_EQ(calls.Statuses(id), expected) << "task " << id;
            const int64_t late = calls.First(id, BROTASK_BEGINPLAY).at - byId[id]->Start;
            EXPECT_GE(late, -5 * kMs) << "task " << id << " went on air early";
            EXPECT_LT(late, 3 * kStepMs * kMs) << "task " << id << " went on air late";
        }
        // A hands over to B: A ends as B goes on air, not a second later by the trace.
        const int64_t gap =
            calls.First(1, BROTASK_ENDPLAY).at - calls.First(2, BROTASK_BEGINPLAY).at;
        EXPECT_LT(std::llabs(gap), 100 * kMs);
        EXPECT_EQ(IndexOf(2, 11) < IndexOf(1, 13), handOverNewFirst);
        // Nothing replaces B when its slot ends, nor C after it: the trace ends each 1 s after
        // its end.
        for (const tagVideoBroTask *task : {&planned[1], &planned[3]}) {
            const int64_t traced = calls.First(task->TaskID, BROTASK_ENDPLAY).at;
            EXPECT_GT(traced, task->GetEndTime() + kSecond) << "task " << task->TaskID;
            EXPECT_LT(traced, task->GetEndTime() + kSecond + 800 * kMs) << "task " << task->TaskID;
        }
        // The task on GHOST is reported once, never goes on air and is passed over when C must
        // be prepared: C's start less the line source's PrepareTime (1 s).
        EXPECT_EQ(calls.Statuses(4), ghost);
        EXPECT_EQ(calls.First(4, BROTASK_ERRNOTIFY).extra, BROTASK_FLAG_DEVICE);
        const int64_t passed = calls.First(4, BROTASK_ENDPLAY).at;
        // (In variant 3 that start follows B's, which the framework clock read a little early.)
        EXPECT_GE(passed, planned[3].Start - kSecond - kMs);
        EXPECT_LE(passed, planned[3].Start - kSecond + 2 * kStepMs * kMs);
        EXPECT_LT(passed, calls.First(3, BROTASK_DEVCHECKING).at + kMs) << "C is cued after it";
    }

    // Steps the manual clock until `done` holds, then 600 ms more for any call that should
    // not come.
    bool RunUntil(const std::function<bool()> &done)
    {
        const bool held = devtest::AdvanceUntil(done, kStepMs, 15000);
        devtest::AdvanceUntil([] { return false; }, kStepMs, 600);
        return held;
    }
};

class OperatorRoadTest : public RealTime, public BroTaskTest {};

// Two tasks in a row on devices nobody knows, the second shorter than the line source's
// PrepareTime, between A and C on the line sources: both are passed over by the moment C must
// be prepared, so that C plays at its time.
struct RunCase {
    const char *name;
    int variant;
    int32_t secondFrames; // the second unknown task's length
};

class UnplayableRunTest : public PlayoutRoadTest, public ::testing::WithParamInterface<RunCase> {};

using kit::PrintTo;

// A list handed while the first of three tasks on the line sources is on air, with one
// mistake in it.
enum class Mistake { SameIdTwice, NegativeLength };

struct RefusedCase {
    const char *name;
    int variant;
    Mistake mistake;
    const char *logged; // what the refusal's log line names
};

class RefusedListTest : public PlayoutRoadTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, RefusedListTest,
                         ::testing::Values(RefusedCase{"SameIdTwiceVariant1", 1,
                                                       Mistake::SameIdTwice, "(ID=3 twice)"},
                                           RefusedCase{"NegativeLengthVariant1", 1,
                                                       Mistake::NegativeLength, "(ID=9 DUR=-50)"},
                                           RefusedCase{"NegativeLengthVariant3", 3,
                                                       Mistake::NegativeLength, "(ID=9 DUR=-50)"}),
                         kit::CaseName());

TEST_P(RefusedListTest, TheListIsRefusedWholeAndTheScheduleRunsOnAsItWas)
{
    const RefusedCase &c = GetParam();
    const int64_t first = 2 * kSecond;
    const TaskList planned{calls.Task(1, "LINE1", first, kSlot),
                           calls.Task(2, "LINE2", first + kSlotUnits, kSlot),
                           calls.Task(3, "LINE1", first + 2 * kSlotUnits, kSlot)};
    std::unique_ptr<CVideoBroTaskMgr1> one;
    std::unique_ptr<CVideoBroTaskMgr3> three;
    IVideoBroTaskMgr *m = nullptr;
    std::function<int32_t(const TaskList &)> submit;
    if (c.variant == 1) {
        one = std::make_unique<CVideoBroTaskMgr1>();
        m = one->operator->();
        submit = [&](const TaskList &list) { return (*one)->Submit(list, 0); };
    } else {
        three = std::make_unique<CVideoBroTaskMgr3>();
        m = three->operator->();
        submit = [&](const TaskList &list) { return (*three)->Submit(list, 1); };
    }
    ASSERT_EQ(submit(planned), 1);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return calls.Count(1, BROTASK_BEGINPLAY) > 0; },
                                      kStepMs, 5000));

    // The same schedule, one record changed: a fourth task under the third one's id, or a
    // task of negative length between the second and the third.
    const tagVideoBroTask wrong =
        c.mistake == Mistake::SameIdTwice
            ? calls.Task(3, "LINE2", first + 3 * kSlotUnits, kSlot, BROTASK_START_TIME, "OTHER")
            : calls.Task(9, "LINE2", first + 2 * kSlotUnits, -50);
    const TaskList mistaken = c.mistake == Mistake::SameIdTwice
                                  ? TaskList{planned[0], planned[1], planned[2], wrong}
                                  : TaskList{planned[0], planned[1], wrong, planned[2]};
    CDWordArray before, after;
    m->GetTaskIDList(before);
    tagVideoBroTask pstBefore, pstAfter;
    m->GetPstTask(pstBefore);
    EXPECT_EQ(submit(mistaken), 0);
    EXPECT_TRUE(HasLine(tmuLog, std::string("Error Task ") + c.logged + ", Submit refused"));
    m->GetTaskIDList(after);
    EXPECT_EQ(V(after.begin(), after.end()), V(before.begin(), before.end()));
    m->GetPstTask(pstAfter);
    EXPECT_EQ(pstAfter.TaskID, 2);
    EXPECT_EQ(pstAfter.Start, pstBefore.Start);

    ASSERT_TRUE(RunUntil([&] { return calls.Count(3, BROTASK_ENDPLAY) > 0; }));
    for (int32_t id : {1, 2, 3}) {
        EXPECT_EQ(calls.Count(id, BROTASK_BEGINPLAY), 1) << "task " << id;
        EXPECT_EQ(calls.Count(id, BROTASK_ERRNOTIFY), 0) << "task " << id;
        const int64_t late = calls.First(id, BROTASK_BEGINPLAY).at - planned[id - 1].Start;
        EXPECT_GE(late, -5 * kMs) << "task " << id << " went on air early";
        EXPECT_LT(late, 3 * kStepMs * kMs) << "task " << id << " went on air late";
    }
    EXPECT_TRUE(calls.Statuses(9).empty());
}

TEST_F(PlayoutRoadTest, Variant1PlaysTheScheduleOnTime)
{
    CVideoBroTaskMgr1 mgr;
    const TaskList planned = Schedule();
    ASSERT_EQ(mgr->Submit(planned, 0), 1);
    ASSERT_TRUE(RunUntil([&] { return calls.Count(3, BROTASK_ENDPLAY) > 0; }));
    CheckRoad(planned, true, {}, {BROTASK_ERRNOTIFY, BROTASK_ENDPLAY});
}

TEST_F(PlayoutRoadTest, Variant3PlaysTheScheduleOnTimeAndStopsWhatHasPlayed)
{
    CVideoBroTaskMgr3 mgr;
    const TaskList planned = Schedule();
    ASSERT_EQ(mgr->Submit(planned, 1), 1) << "a timed first task, not one left to the operator";
    // This variant moves each start to the end of the task before, which here is where each
    // one starts anyway; the task on GHOST ends as played tasks end here.
    ASSERT_TRUE(RunUntil([&] { return calls.Count(3, BROTASK_EJECTEND) > 0; }));
    CheckRoad(planned, false, {14, 16},
              {BROTASK_ERRNOTIFY, BROTASK_ENDPLAY, BROTASK_EJECTBEGIN, BROTASK_EJECTEND});
}

TEST_F(OperatorRoadTest, TheOperatorTakesAndHoldsTriggeredTasks)
{
    CVideoBroTaskMgr3 mgr;
    IVideoBroTaskMgr3 &m = *mgr.operator->();
    IVideoBroTaskTPU &tpu = *m.GetTPU();
    auto cuedAndWaiting = [&](int32_t id) {
        return Eventually(
            [&] { return calls.Count(id, BROTASK_ENDCUE) && tpu.GetUnitState(TPU_UNIT_NEW) != 0; });
    };
    ASSERT_EQ(m.Submit(TaskList{calls.Task(1, "LINE1", 0, 250, BROTASK_START_TRIGGER),
                                calls.Task(2, "LINE2", 0, 250, BROTASK_START_TRIGGER)},
                       0),
              1);
    ASSERT_TRUE(cuedAndWaiting(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(calls.Count(1, BROTASK_BEGINPLAY), 0) << "waits for the operator";
    const int64_t taken = Now();
    EXPECT_EQ(m.Take(0), 1);
    ASSERT_TRUE(Eventually([&] { return calls.Count(1, BROTASK_BEGINPLAY) == 1; }));
    EXPECT_LT(calls.First(1, BROTASK_BEGINPLAY).at - taken, 200 * kMs) << "on air at the take";
    EXPECT_EQ(m.Take(1), 0) << "refused while a task is on air";

    ASSERT_TRUE(cuedAndWaiting(2));
    EXPECT_EQ(m.Hold(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(calls.Count(2, BROTASK_BEGINPLAY), 0) << "held";
    tagVideoBroTask pst;
    EXPECT_EQ(m.GetPstTask(pst), 0);
}

TEST_F(OperatorRoadTest, DestructionEndsStartCallsThatWaitPromptly)
{
    auto mgr1 = std::make_unique<CVideoBroTaskMgr1>();
    auto mgr3 = std::make_unique<CVideoBroTaskMgr3>();
    (*mgr1)->AddTask(calls.Task(1, "LINE1", 0, 250, BROTASK_START_TRIGGER));
    (*mgr3)->AddTask(calls.Task(2, "LINE2", 10 * kSecond, 250));
    (*mgr3)->Goto(0);
    for (IVideoBroTaskMgr *m : {static_cast<IVideoBroTaskMgr *>(mgr1->operator->()),
                                static_cast<IVideoBroTaskMgr *>(mgr3->operator->())})
        ASSERT_TRUE(
            Eventually([m] { return m->GetTPU()->GetUnitState(TPU_UNIT_NEW) == TPU_UNIT_BUSY; }));
    const auto begin = std::chrono::steady_clock::now();
    mgr1.reset();
    mgr3.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
    EXPECT_EQ(calls.Count(1, BROTASK_BEGINPLAY) + calls.Count(2, BROTASK_BEGINPLAY), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnplayableRunTest,
                         ::testing::Values(RunCase{"ShortSecondVariant1", 1, 15},
                                           RunCase{"VeryShortSecondVariant1", 1, 5},
                                           RunCase{"ShortSecondVariant3", 3, 15},
                                           RunCase{"VeryShortSecondVariant3", 3, 5}),
                         kit::CaseName());

TEST_P(UnplayableRunTest, ARunOfUnplayableTasksIsPassedOverInTimeForTheNextOne)
{
    const RunCase &c = GetParam();
    const int64_t first = 2 * kSecond;
    const int64_t second = first + 2 * kSlotUnits;
    const int64_t next = second + c.secondFrames * tagVideoBroTask::kUnitsPerFrame;
    const TaskList planned{
        calls.Task(1, "LINE1", first, kSlot), calls.Task(2, "GHOST", first + kSlotUnits, kSlot),
        calls.Task(3, "GHOST2", second, c.secondFrames), calls.Task(4, "LINE2", next, kSlot)};
    std::unique_ptr<CVideoBroTaskMgr1> one;
    std::unique_ptr<CVideoBroTaskMgr3> three;
    if (c.variant == 1) {
        one = std::make_unique<CVideoBroTaskMgr1>();
        ASSERT_EQ((*one)->Submit(planned, 0), 1);
    } else {
        // Each task follows the one before, which here is where each one starts anyway.
        three = std::make_unique<CVideoBroTaskMgr3>();
        ASSERT_EQ((*three)->Submit(planned, 1), 1);
    }
    ASSERT_TRUE(RunUntil([&] { return calls.Count(4, BROTASK_BEGINPLAY) > 0; }));

    const int64_t late = calls.First(4, BROTASK_BEGINPLAY).at - planned[3].Start;
    EXPECT_GE(late, -5 * kMs);
    EXPECT_LT(late, 3 * kStepMs * kMs) << "the task after the run went on air late";
    EXPECT_EQ(calls.Count(4, BROTASK_ERRNOTIFY), 0);
    for (const int32_t id : {2, 3}) {
        EXPECT_EQ(calls.First(id, BROTASK_ERRNOTIFY).extra, BROTASK_FLAG_DEVICE) << "task " << id;
        EXPECT_EQ(calls.Count(id, BROTASK_BEGINPLAY), 0) << "task " << id;
        // By the moment the next task must be prepared: its start less 1 s.
        const int64_t passed = calls.First(id, BROTASK_ENDPLAY).at;
        EXPECT_GT(passed, 0) << "task " << id;
        EXPECT_LE(passed, planned[3].Start - kSecond + 2 * kStepMs * kMs) << "task " << id;
    }
    // The first of the run keeps its chance until then (or until the second one's start).
    EXPECT_GE(calls.First(2, BROTASK_ENDPLAY).at,
              std::min(planned[3].Start - kSecond, planned[2].Start) - kMs);
}

namespace {

// How the host takes the preset out of the schedule: the task removed, a list without it, the
// list emptied and handed again without it, or the next task inserted before it.
enum class Removal { RemoveTask, SubmitWithout, RemoveAll, InsertBefore };

struct ReplacedCase {
    const char *name;
    int variant;
    Removal removal;
    int32_t gapMs; // from the removed task's start to the next one's (its length, so variant 3
                   // plans the same)
    int32_t startType = BROTASK_START_TIME; // the removed task's: a triggered one waits hours
};

class ReplacedPresetTest : public PlayoutRoadTest,
                           public ::testing::WithParamInterface<ReplacedCase> {};

using kit::PrintTo;

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedPresetTest,
    ::testing::Values(ReplacedCase{"Removed200Variant1", 1, Removal::RemoveTask, 200},
                      ReplacedCase{"Removed800Variant1", 1, Removal::RemoveTask, 800},
                      ReplacedCase{"Removed1480Variant1", 1, Removal::RemoveTask, 1480},
                      ReplacedCase{"SubmittedWithout200Variant1", 1, Removal::SubmitWithout, 200},
                      ReplacedCase{"SubmittedWithout800Variant1", 1, Removal::SubmitWithout, 800},
                      ReplacedCase{"SubmittedWithout200Variant3", 3, Removal::SubmitWithout, 200},
                      ReplacedCase{"SubmittedWithout800Variant3", 3, Removal::SubmitWithout, 800},
                      ReplacedCase{"SubmittedWithout1480Variant3", 3, Removal::SubmitWithout, 1480},
                      ReplacedCase{"TriggeredRemovedVariant1", 1, Removal::RemoveTask, 800,
                                   BROTASK_START_TRIGGER},
                      ReplacedCase{"TriggeredSubmittedWithoutVariant1", 1, Removal::SubmitWithout,
                                   800, BROTASK_START_TRIGGER},
                      ReplacedCase{"TriggeredSubmittedWithoutVariant3", 3, Removal::SubmitWithout,
                                   800, BROTASK_START_TRIGGER},
                      ReplacedCase{"TriggeredRemovedAllVariant1", 1, Removal::RemoveAll, 800,
                                   BROTASK_START_TRIGGER},
                      ReplacedCase{"TriggeredRemovedAllVariant3", 3, Removal::RemoveAll, 800,
                                   BROTASK_START_TRIGGER},
                      ReplacedCase{"TriggeredInsertedBeforeVariant1", 1, Removal::InsertBefore, 800,
                                   BROTASK_START_TRIGGER}),
    kit::CaseName());

// 1 and 2 on LINE1, 2 a little after 1; 3 s before 1's start, while the start thread waits in
// 1's start for its moment (or, for a triggered 1, for the operator's take), the host takes 1
// out. 2 is cued at once and goes on air at its start, not at the start thread's next cycle.
TEST_P(ReplacedPresetTest, TheTaskAfterAPresetTakenOutWhileItsStartWaitsGoesOnAirAtItsStart)
{
    const ReplacedCase &c = GetParam();
    const int64_t first = 5 * kSecond;
    const TaskList planned{calls.Task(1, "LINE1", first, c.gapMs / 40, c.startType),
                           calls.Task(2, "LINE1", first + c.gapMs * kMs, kSlot)};
    const TaskList rest{planned[1]};
    const TaskList alone{planned[0]};
    const TaskList &handed = c.removal == Removal::InsertBefore ? alone : planned;
    std::unique_ptr<CVideoBroTaskMgr1> one;
    std::unique_ptr<CVideoBroTaskMgr3> three;
    IVideoBroTaskMgr *m = nullptr;
    if (c.variant == 1) {
        one = std::make_unique<CVideoBroTaskMgr1>();
        m = one->operator->();
        ASSERT_EQ((*one)->Submit(handed, 0), 1);
    } else {
        three = std::make_unique<CVideoBroTaskMgr3>();
        m = three->operator->();
        ASSERT_EQ((*three)->Submit(handed, 1), 1);
    }
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return Now() >= planned[0].Start - 3 * kSecond; },
                                      kStepMs, 5000));
    ASSERT_EQ(calls.Count(1, BROTASK_ENDCUE), 1);
    ASSERT_EQ(m->GetTPU()->GetUnitState(TPU_UNIT_NEW), TPU_UNIT_BUSY) << "waiting in 1's start";
    // Handed again after the list was emptied: a variant 3 manager is told its preset.
    const auto submit = [&](int32_t pstId) {
        return c.variant == 1 ? (*one)->Submit(rest, 0) : (*three)->Submit(rest, pstId);
    };
    switch (c.removal) {
    case Removal::RemoveTask:
        EXPECT_EQ(m->RemoveTask(1), 1);
        break;
    case Removal::SubmitWithout:
        EXPECT_EQ(submit(0), 1);
        break;
    case Removal::RemoveAll:
        EXPECT_EQ(m->RemoveAllTask(), 1);
        EXPECT_EQ(submit(2), 1);
        break;
    case Removal::InsertBefore:
        m->InsertTask(planned[1], 1);
        break;
    }

    ASSERT_TRUE(RunUntil([&] { return calls.Count(2, BROTASK_BEGINPLAY) > 0; }));
    const int64_t late = calls.First(2, BROTASK_BEGINPLAY).at - planned[1].Start;
    EXPECT_GE(late, -5 * kMs) << "on air early";
    EXPECT_LE(late, kStepMs * kMs) << "on air late";
    EXPECT_EQ(calls.Count(2, BROTASK_ERRNOTIFY), 0);
    EXPECT_EQ(calls.Count(1, BROTASK_BEGINPLAY), 0);
}

// 1 on LINE4, whose start is told once the line's pre-roll of 500 ms has run out after its
// start, 2 on LINE2 due to be prepared 200 ms after 1's start. A line's start waits for no
// device's answer: 1, its start held past the moment 2 must be prepared, is not given up as
// unanswered; it goes on air late and without a flag.
TEST_F(PlayoutRoadTest, ALineTaskWhoseStartIsHeldPastItsStartGoesOnAirLateWithNoFlag)
{
    for (const int variant : {1, 3}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        calls.Clear();
        tpuLog.Clear();
        const int64_t first = 3 * kSecond;
        const TaskList planned{calls.Task(1, "LINE4", first, 30),
                               calls.Task(2, "LINE2", first + 1200 * kMs, kSlot)};
        std::unique_ptr<CVideoBroTaskMgr1> one;
        std::unique_ptr<CVideoBroTaskMgr3> three;
        if (variant == 1) {
            one = std::make_unique<CVideoBroTaskMgr1>();
            ASSERT_EQ((*one)->Submit(planned, 0), 1);
        } else {
            three = std::make_unique<CVideoBroTaskMgr3>();
            ASSERT_EQ((*three)->Submit(planned, 1), 1);
        }
        ASSERT_TRUE(RunUntil([&] {
            return calls.Count(1, BROTASK_BEGINPLAY) + calls.Count(1, BROTASK_ENDPLAY) > 0;
        }));
        EXPECT_EQ(calls.Count(1, BROTASK_BEGINPLAY), 1) << "given up";
        const int64_t late = calls.First(1, BROTASK_BEGINPLAY).at - planned[0].Start;
        EXPECT_GE(late, 500 * kMs - kMs);
        EXPECT_LE(late, 500 * kMs + kStepMs * kMs);
        EXPECT_EQ(calls.Count(1, BROTASK_ERRNOTIFY), 0);
        EXPECT_FALSE(HasLine(tpuLog, "pst task never aired"));
        devtest::RunAdvancing([&] {
            one.reset();
            three.reset();
            return 0;
        });
    }
}
