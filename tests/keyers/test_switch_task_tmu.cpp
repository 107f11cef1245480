// The switcher task management unit: ids and order, the preset rules ahead of a take, the
// take's lead time, status and error reports, its settings, its registry and its stop.
#include "tests/keyers/KeyerTestKit.h"

#include "drivers/model/tasks/CVideoSwitchTaskArray.h"
#include "drivers/tasks/CVideoSwitchTaskTMU.h"

#include "KestLib20/CResAccess.h"

#include <optional>

using namespace keytest;

namespace {

constexpr int64_t kFrame = 400000;
// The framework clock's sleep ends up to 57 units (5.7 us) before its target.
constexpr int64_t kSleepMargin = 57;

struct Told {
    int32_t id, status, param;
    int64_t at;
};

// Records the callbacks; each call also enters the unit, which must not hold its lock then.
class Recorder {
public:
    static int32_t OnStatus(void *self, int32_t id, int32_t status, int32_t param)
    {
        auto *recorder = static_cast<Recorder *>(self);
        if (recorder->tmu) recorder->tmu->GetTaskCount();
        std::lock_guard<std::mutex> lk(recorder->m_lock);
        recorder->m_told.push_back({id, status, param, devtest::ManualTime::Now()});
        return 0;
    }
    std::vector<Told> Told_()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_told;
    }
    std::vector<int32_t> Statuses()
    {
        std::vector<int32_t> statuses;
        for (const Told &told : Told_()) statuses.push_back(told.status);
        return statuses;
    }
    IVideoSwitchTaskTMU *tmu = nullptr;

private:
    std::mutex m_lock;
    std::vector<Told> m_told;
};

class SwitchTaskTest : public KeyerTest {
protected:
    explicit SwitchTaskTest(const std::string &settings = Settings()) : KeyerTest(settings)
    {
        recorder.tmu = tmu.Get();
    }

    tagVideoSwitchTask Task(int64_t at, int32_t src = 5, int32_t type = kSwitchTransCut,
                            int32_t rate = 0, const char *dev = "SW1")
    {
        tagVideoSwitchTask task;
        task.DevID = dev;
        task.Time = at;
        task.ChnID = 2;
        task.SrcID = src;
        task.TransType = type;
        task.TransRate = rate;
        task.pUserData = &recorder;
        task.pfnCallBack = &Recorder::OnStatus;
        return task;
    }

    // Advances in small steps until the switcher has taken `count` times.
    bool UntilTakes(CStubSwitch &sw, size_t count, const char *op = "take")
    {
        return devtest::AdvanceUntil([&] { return sw.Cmds(op).size() >= count; }, 2, 120000);
    }

    Recorder recorder;
    CVideoSwitchTaskTMUPtr tmu;
    devtest::LogCapture switchLog{"LOG_AIR_SWITCH"};
};

TEST_F(SwitchTaskTest, GivesIdsThatAreFreeAndKeepsTheTasksInTimeOrder)
{
    const int64_t at = Now() + 300 * kSecond;
    tagVideoSwitchTask a = Task(at + 2 * kSecond);
    EXPECT_EQ(tmu->AddTask(a), 4661);
    EXPECT_EQ(a.TaskID, 4661) << "written back";
    tagVideoSwitchTask own = Task(at + kSecond);
    own.TaskID = 4664;
    EXPECT_EQ(tmu->AddTask(own), 4664);
    tagVideoSwitchTask b = Task(at + kSecond);
    b.Status = 7;
    b.Error = 2;
    EXPECT_EQ(tmu->AddTask(b), 4671) << "4664 is taken";
    tagVideoSwitchTask c = Task(at);
    EXPECT_EQ(tmu->AddTask(c), 4667);

    CVideoSwitchTaskArrayPtr tasks;
    ASSERT_EQ(tmu->GetTaskList(nullptr, tasks.Get()), 4);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 4; ++i) ids.push_back(tasks->ElementAt(i)->TaskID);
    EXPECT_EQ(ids.front(), 4667);
    EXPECT_EQ(ids.back(), 4661);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(tasks->ElementAt(i)->Status, SWITCHTASK_BEGIN);
        EXPECT_EQ(tasks->ElementAt(i)->Error, SWITCHTASK_ERR_NONE);
    }

    CVideoSwitchTaskArrayPtr replacement;
    replacement->Add(Task(at + 9 * kSecond));
    replacement->Add(Task(at + 8 * kSecond));
    EXPECT_EQ(tmu->SubmitTaskList("any", replacement.Get()), 2);
    ASSERT_EQ(tmu->GetTaskList(nullptr, tasks.Get()), 2);
    EXPECT_EQ(tasks->ElementAt(0)->Time, at + 8 * kSecond);
    EXPECT_EQ(tasks->ElementAt(0)->TaskID, 4673) << "the second given, ids 4670 and 4673";
    EXPECT_EQ(tmu->IsRunning(), 1);
    tmu->RemoveAll();
    EXPECT_EQ(tmu->GetTaskCount(), 0);
}

// Tasks of one time stay in the order the host gave them, also once an earlier task is added
// behind them: [a@1, b@2, c@2] and e@1 give [a, e, b, c], added one by one or submitted.
TEST_F(SwitchTaskTest, TasksOfOneTimeStayInTheOrderTheHostGaveThem)
{
    const int64_t at = Now() + 300 * kSecond;
    // Each task is known by its source entry: a 1, b 2, c 3, e 4.
    const std::vector<tagVideoSwitchTask> given{Task(at + kSecond, 1), Task(at + 2 * kSecond, 2),
                                                Task(at + 2 * kSecond, 3), Task(at + kSecond, 4)};
    const auto order = [&] {
        CVideoSwitchTaskArrayPtr tasks;
        std::vector<int32_t> sources;
        for (int32_t i = 0; i < tmu->GetTaskList(nullptr, tasks.Get()); ++i)
            sources.push_back(tasks->ElementAt(i)->SrcID);
        return sources;
    };
    for (const bool submit : {false, true}) {
        SCOPED_TRACE(submit ? "submitted" : "added");
        tmu->RemoveAll();
        if (submit) {
            CVideoSwitchTaskArrayPtr list;
            for (const tagVideoSwitchTask &task : given) list->Add(task);
            ASSERT_EQ(tmu->SubmitTaskList(nullptr, list.Get()), 4);
        } else {
            for (tagVideoSwitchTask task : given) ASSERT_NE(tmu->AddTask(task), 0);
        }
        EXPECT_EQ(order(), (std::vector<int32_t>{1, 4, 2, 3}));
    }
}

TEST_F(SwitchTaskTest, ATaskDueSoonIsPresetInHasteAndACutTakesTheSwitchersDelayAhead)
{
    CStubSwitch &sw = Switch("SW1");
    const int64_t at = Now() + 2 * kSecond;
    tagVideoSwitchTask task = Task(at, 5, kSwitchTransCut, 3);
    const int32_t id = tmu->AddTask(task);
    ASSERT_TRUE(UntilTakes(sw, 1));

    const auto cmds = sw.Cmds();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].op, "pst");
    EXPECT_EQ(cmds[0].a, 2);
    EXPECT_EQ(cmds[0].b, 5);
    EXPECT_EQ(cmds[1].op, "type");
    EXPECT_EQ(cmds[2].op, "rate");
    EXPECT_EQ(cmds[2].a, 3);
    EXPECT_EQ(cmds[3].statusReads, cmds[0].statusReads)
        << "the take is made on the switcher its preset found, without looking it up again";
    // DelayTime 80 ms is two frames; a cut has no lead of its own.
    const int64_t start = at - 2 * kFrame;
    EXPECT_GE(cmds[3].at, start - kSleepMargin);
    EXPECT_LT(cmds[3].at, at) << "before the task's own time";
    // The end of the switch is told once the switcher's take has returned.
    EXPECT_TRUE(Eventually([&] { return recorder.Statuses().size() >= 5; }));
    EXPECT_EQ(recorder.Statuses(), (std::vector<int32_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(recorder.Told_()[0].id, id);
    EXPECT_EQ(tmu->GetTaskCount(), 0);
    EXPECT_TRUE(Eventually([&] { return switchLog.Has("Start switching(Src=5,Channel=2)"); }));
    // Logged after the end of the switch is reported.
    EXPECT_TRUE(
        Eventually([&] { return switchLog.Has("end switch( Src=5, Dev DelayTime=80), (OK)"); }));
}

TEST_F(SwitchTaskTest, AMixAtRateThreeStartsOneSecondEarlier)
{
    CStubSwitch &sw = Switch("SW1");
    const int64_t at = Now() + 10 * kSecond;
    tagVideoSwitchTask task = Task(at, 7, 2, 3);
    tmu->AddTask(task);
    ASSERT_TRUE(UntilTakes(sw, 1));
    const int64_t start = at - 25 * kFrame - 2 * kFrame;
    EXPECT_GE(sw.Cmds("take")[0].at, start - kSleepMargin);
    EXPECT_LT(sw.Cmds("take")[0].at, start + 2 * kFrame);
}

TEST_F(SwitchTaskTest, PresetsOnceWithinTheRestTimeThenOnEveryPassFrom23To8SecondsAhead)
{
    CStubSwitch &sw = Switch("SW1");
    // The passes come whole seconds after the task was added; the task is due a millisecond
    // off that grid, so that no pass falls on the 30 s bound itself (the framework clock moves
    // a unit at each reading while the manual clock stands, and which thread reads first is
    // up to the scheduler).
    const int64_t at = Now() + 60 * kSecond + kMs;
    tagVideoSwitchTask task = Task(at);
    tmu->AddTask(task);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return Now() >= at - 5 * kSecond; }, 50, 60000));

    // Whole seconds ahead of each preset; the framework clock reads the tick clock's steps a
    // few microseconds apart, hence the half millisecond.
    std::vector<int64_t> ahead;
    for (const SwitchCmd &cmd : sw.Cmds("pst")) ahead.push_back((at - cmd.at + kMs / 2) / kSecond);
    ASSERT_FALSE(ahead.empty());
    EXPECT_EQ(ahead[0], 29) << "first preset once within PSTRestTime";
    EXPECT_EQ(std::count_if(ahead.begin(), ahead.end(), [](int64_t s) { return s >= 23; }), 1);
    const auto repeated =
        std::count_if(ahead.begin(), ahead.end(), [](int64_t s) { return s >= 8 && s < 23; });
    // A pass a second over 15 s: 13 to 16.
    EXPECT_GE(repeated, 13);
    EXPECT_LE(repeated, 16);
    EXPECT_EQ(std::count_if(ahead.begin(), ahead.end(), [](int64_t s) { return s < 8; }), 0);
    ASSERT_TRUE(UntilTakes(sw, 1));
    EXPECT_EQ(sw.Cmds("pst").size(), ahead.size()) << "no haste preset for a preset task";
}

TEST_F(SwitchTaskTest, FailuresAreToldAsErrorsAndTheTaskStaysToBePresetAgain)
{
    CStubSwitch &sw = Switch("SW1");
    sw.refuse = true;
    const int64_t at = Now() + 20 * kSecond;
    tagVideoSwitchTask task = Task(at);
    tmu->AddTask(task);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return !recorder.Told_().empty(); }, 50, 30000));
    EXPECT_EQ(recorder.Told_()[0].status, SWITCHTASK_ERROR);
    EXPECT_EQ(recorder.Told_()[0].param, SWITCHTASK_ERR_SWITCH);
    CVideoSwitchTaskArrayPtr tasks;
    ASSERT_EQ(tmu->GetTaskList(nullptr, tasks.Get()), 1);
    EXPECT_EQ(tasks->ElementAt(0)->Status, SWITCHTASK_BEGIN);
    EXPECT_EQ(tasks->ElementAt(0)->Error, SWITCHTASK_ERR_SWITCH);
    EXPECT_TRUE(Eventually([&] { return switchLog.Has("set switch(SW1) pst to 5(failed)"); }));

    // The haste preset fails too: the task ends without a take.
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return tmu->GetTaskCount() == 0; }, 50, 30000));
    devtest::AdvanceUntil([] { return false; }, 50, 3000);
    EXPECT_TRUE(sw.Cmds("take").empty());

    tagVideoSwitchTask ghost = Task(Now() + 2 * kSecond, 5, kSwitchTransCut, 0, "GHOST");
    const int32_t id = tmu->AddTask(ghost);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return recorder.Told_().back().id == id; }));
    EXPECT_EQ(recorder.Told_().back().status, SWITCHTASK_ERROR);
    EXPECT_EQ(recorder.Told_().back().param, SWITCHTASK_ERR_DEVICE);
    EXPECT_TRUE(Eventually([&] { return switchLog.Has("Get Switch Device failed"); }));
}

// The told statuses of one task, in order.
std::vector<int32_t> StatusesOf(Recorder &recorder, int32_t id)
{
    std::vector<int32_t> statuses;
    for (const Told &told : recorder.Told_())
        if (told.id == id) statuses.push_back(told.status);
    return statuses;
}

TEST_F(SwitchTaskTest, ATaskDueEarlierGoesFirstAtItsTimeAndEachTakeFollowsItsOwnPreset)
{
    CStubSwitch &sw = Switch("SW1");
    struct Case {
        const char *what;
        int64_t laterMs, addMs, earlierMs; // the later task's time, when the earlier one is
                                           // added, and its time, after the case's start
    };
    const Case cases[] = {
        {"added while the later take waits", 2500, 500, 1500},
        {"added after the later task was preset", 10000, 5000, 7000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = sw.Cmds().size();
        const size_t takesBefore = sw.Cmds("take").size();
        const int64_t t0 = Now();
        tagVideoSwitchTask later = Task(t0 + c.laterMs * kMs, 5);
        const int32_t laterId = tmu->AddTask(later);
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return Now() >= t0 + c.addMs * kMs; }, 10));
        ASSERT_GE(StatusesOf(recorder, laterId).size(), 3u) << "preset";
        tagVideoSwitchTask earlier = Task(t0 + c.earlierMs * kMs, 6);
        const int32_t earlierId = tmu->AddTask(earlier);
        ASSERT_TRUE(UntilTakes(sw, takesBefore + 2));

        std::vector<SwitchCmd> cmds = sw.Cmds();
        cmds.erase(cmds.begin(), cmds.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<const SwitchCmd *> takes;
        int32_t preset = 0; // the source of the switcher's last preset
        std::vector<int32_t> takenSources;
        for (const SwitchCmd &cmd : cmds) {
            if (cmd.op == "pst") preset = cmd.b;
            if (cmd.op != "take") continue;
            takes.push_back(&cmd);
            takenSources.push_back(preset);
        }
        ASSERT_EQ(takes.size(), 2u);
        EXPECT_EQ(takenSources, (std::vector<int32_t>{6, 5}));
        // DelayTime 80 ms: two frames ahead of each task's time.
        EXPECT_GE(takes[0]->at, earlier.Time - 2 * kFrame - kSleepMargin);
        EXPECT_LT(takes[0]->at, earlier.Time);
        EXPECT_GE(takes[1]->at, later.Time - 2 * kFrame - kSleepMargin);
        EXPECT_LT(takes[1]->at, later.Time);
        EXPECT_TRUE(Eventually([&] { return StatusesOf(recorder, laterId).back() == 7; }));
        EXPECT_EQ(StatusesOf(recorder, earlierId), (std::vector<int32_t>{3, 4, 5, 6, 7}));
        EXPECT_EQ(tmu->GetTaskCount(), 0);
        // Past the rest after a take: the next case's presets are not held off.
        devtest::AdvanceUntil([] { return false; }, 50, 3500);
    }
}

TEST_F(SwitchTaskTest, ATakeThatWaitsIsNotMadeOnceItsTaskIsRemovedOrReplaced)
{
    CStubSwitch &sw = Switch("SW1");
    // SubmitOther lists another task under the id of the one being taken.
    enum class Change { RemoveAll, SubmitOther, SubmitSame };
    struct Case {
        Change change;
        int64_t leadMs; // how long before the task's time the host changes the list: 2450
                        // while its take presets it in haste, else while the take waits
    };
    const Case cases[] = {{Change::RemoveAll, 2000},  {Change::RemoveAll, 100},
                          {Change::SubmitOther, 100}, {Change::SubmitOther, 2450},
                          {Change::SubmitSame, 100},  {Change::SubmitSame, 2000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(c.change) << ", " << c.leadMs << " ms ahead");
        const size_t takesBefore = sw.Cmds("take").size();
        const int64_t at = Now() + 2500 * kMs;
        tagVideoSwitchTask task = Task(at, 5);
        const int32_t id = tmu->AddTask(task);
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return Now() >= at - c.leadMs * kMs; }, 10));
        const bool waits = c.leadMs <= 2000;
        if (waits) {
            ASSERT_EQ(StatusesOf(recorder, id).back(), SWITCHTASK_BEGINSWITCH) << "its take waits";
        } else {
            ASSERT_LT(StatusesOf(recorder, id).back(), SWITCHTASK_SETRATE) << "in its preset";
        }

        CVideoSwitchTaskArrayPtr list;
        tagVideoSwitchTask other = Task(at + 60 * kSecond, 9);
        other.TaskID = id;
        if (c.change == Change::SubmitOther) list->Add(other);
        if (c.change == Change::SubmitSame) list->Add(Task(at, 5));
        if (c.change == Change::RemoveAll)
            tmu->RemoveAll();
        else
            EXPECT_EQ(tmu->SubmitTaskList("any", list.Get()), 1);
        devtest::AdvanceUntil([&] { return Now() >= at + kSecond; }, 10);

        const std::vector<SwitchCmd> takes = sw.Cmds("take");
        if (c.change == Change::SubmitSame) {
            ASSERT_EQ(takes.size(), takesBefore + 1) << "taken once";
            EXPECT_GE(takes.back().at, at - 2 * kFrame - kSleepMargin);
            EXPECT_LT(takes.back().at, at);
            EXPECT_EQ(StatusesOf(recorder, id).back(), SWITCHTASK_ENDSWITCH);
            EXPECT_EQ(tmu->GetTaskCount(), 0);
        } else {
            EXPECT_EQ(takes.size(), takesBefore) << "not taken";
            // Its preset in haste ends; nothing more is told of it.
            EXPECT_EQ(StatusesOf(recorder, id).back(),
                      waits ? SWITCHTASK_BEGINSWITCH : SWITCHTASK_SETRATE);
        }
        if (c.change == Change::SubmitOther) {
            CVideoSwitchTaskArrayPtr listed;
            ASSERT_EQ(tmu->GetTaskList(nullptr, listed.Get()), 1);
            EXPECT_EQ(listed->ElementAt(0)->SrcID, 9);
            EXPECT_EQ(listed->ElementAt(0)->Status, SWITCHTASK_BEGIN)
                << "the other task of the id is told nothing of the one taken";
        }
        tmu->RemoveAll();
        devtest::AdvanceUntil([] { return false; }, 50, 3500);
    }
}

class DirectTakeTest : public SwitchTaskTest {
protected:
    DirectTakeTest()
        : SwitchTaskTest(Settings(
              true,
              devtest::Section("Direct", {{"DirectTake", "yes"}, {"EnableFirstPreset", "TRUE"}})))
    {
    }
};

TEST_F(DirectTakeTest, SettingsChooseTheTakeAndTheFirstPreset)
{
    CStubSwitch &sw = Switch("SW1");
    EXPECT_EQ(CResAccess("/etc/tvx/Environment")["DirectTake"].GetAsString(), "FALSE")
        << "the value in use is written back";
    tagVideoSwitchTask second = Task(Now() + 3 * kSecond + 500 * kMs, 6);
    second.Take2 = 1;
    tmu->AddTask(second);
    ASSERT_TRUE(UntilTakes(sw, 1, "take2"));
    EXPECT_EQ(sw.Cmds("take2")[0].b, 1) << "switch type 1 first";

    tmu->LoadConfig("/etc/tvx/Direct");
    EXPECT_EQ(CResAccess("/etc/tvx/Direct")["DirectTake"].GetAsString(), "TRUE");
    const int64_t at = Now() + 200 * kSecond;
    tagVideoSwitchTask direct = Task(at, 9);
    tmu->AddTask(direct);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return sw.Cmds("pst").size() == 2; }, 50, 10000))
        << "preset at once with EnableFirstPreset";
    tmu->RemoveAll();
    direct = Task(Now() + 2 * kSecond, 9);
    tmu->AddTask(direct);
    ASSERT_TRUE(UntilTakes(sw, 1, "direct"));
    EXPECT_EQ(sw.Cmds("direct")[0].b, 9);
}

// Two switchers without a delay, SW2 listed beside SW1.
class TwoSwitchersTest : public SwitchTaskTest {
protected:
    TwoSwitchersTest()
        : SwitchTaskTest(devtest::Section("DevMgr", {{"VideoSwitch", R"({"SW1","SW2"})"}}) +
                         devtest::Section("SW1", {{"class", "CStubSwitch"}, {"DelayTime", "0"}}) +
                         devtest::Section("SW2", {{"class", "CStubSwitch"}, {"DelayTime", "0"}}) +
                         devtest::Section("Environment", {{"PSTRestTime", "30000"}}))
    {
    }
    devtest::DeleteDevices m_cleanupSecond{{"SW2"}};
};

// The one worker serves both switchers. Takes a second apart on each, SW2's a little after
// SW1's: each switcher's task is preset while the other's take is still far, so no take waits
// behind the other switcher's haste preset; and each switcher hears its own preset, type and
// rate before each of its takes, as when it is alone.
TEST_F(TwoSwitchersTest, ATakeShortlyAfterAnotherSwitchersFindsItsPresetMade)
{
    for (const int64_t afterMs : {150, 400}) {
        SCOPED_TRACE("SW2 " + std::to_string(afterMs) + " ms after SW1");
        CStubSwitch *sws[] = {&Switch("SW1"), &Switch("SW2")};
        const size_t before[] = {sws[0]->Cmds().size(), sws[1]->Cmds().size()};
        const int64_t t0 = Now() + 4 * kSecond;
        constexpr int kTakes = 4;
        std::vector<tagVideoSwitchTask> tasks[2];
        // SW1's first take waits before SW2's first task comes within its own window.
        tasks[0].push_back(Task(t0, 5, kSwitchTransCut, 0, "SW1"));
        ASSERT_NE(tmu->AddTask(tasks[0].back()), 0);
        ASSERT_TRUE(devtest::AdvanceUntil(
            [&] { return recorder.Statuses().size() >= 3 && Now() > t0 - 3 * kSecond; }, 10));
        for (int i = 0; i < kTakes; ++i)
            for (int w = 0; w < 2; ++w) {
                if (i == 0 && w == 0) continue;
                tagVideoSwitchTask task = Task(t0 + i * kSecond + w * afterMs * kMs, 5 + i % 2,
                                               kSwitchTransCut, 0, w ? "SW2" : "SW1");
                ASSERT_NE(tmu->AddTask(task), 0);
                tasks[w].push_back(task);
            }
        ASSERT_TRUE(UntilTakes(*sws[1], sws[1]->Cmds("take").size() + kTakes));
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(w ? "SW2" : "SW1");
            std::vector<SwitchCmd> cmds = sws[w]->Cmds();
            cmds.erase(cmds.begin(), cmds.begin() + static_cast<std::ptrdiff_t>(before[w]));
            std::vector<std::string> ops;
            std::vector<int64_t> late;
            std::vector<int32_t> takenSources;
            int32_t preset = 0;
            for (const SwitchCmd &cmd : cmds) {
                ops.push_back(cmd.op);
                if (cmd.op == "pst") preset = cmd.b;
                if (cmd.op != "take") continue;
                late.push_back(cmd.at - tasks[w][late.size()].Time);
                takenSources.push_back(preset);
            }
            ASSERT_EQ(late.size(), static_cast<size_t>(kTakes));
            EXPECT_EQ(takenSources, (std::vector<int32_t>{5, 6, 5, 6}));
            for (size_t i = 0; i < ops.size(); i += 4)
                EXPECT_EQ(
                    std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(i),
                                             ops.begin() + static_cast<std::ptrdiff_t>(i + 4)),
                    (std::vector<std::string>{"pst", "type", "rate", "take"}));
            for (const int64_t by : late) {
                EXPECT_GE(by, -kSleepMargin);
                EXPECT_LT(by, 10 * kMs) << "a take waited behind the other switcher";
            }
        }
        devtest::AdvanceUntil([] { return false; }, 50, 3500);
    }
}

TEST_F(SwitchTaskTest, StopEndsTheSleepBeforeATakeAndTheRegistryFollowsTheUnits)
{
    CStubSwitch &sw = Switch("SW1");
    EXPECT_EQ(GetVideoSwitchTaskTMU(""), tmu.Get());
    EXPECT_EQ(GetVideoSwitchTaskTMU("Main"), tmu.Get());
    tagVideoSwitchTask task = Task(Now() + 2500 * kMs);
    tmu->AddTask(task);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return recorder.Statuses().size() >= 4; }, 10));
    devtest::RunAdvancing([&] { return tmu->Stop(); });
    EXPECT_EQ(tmu->IsRunning(), 0);
    devtest::AdvanceUntil([] { return false; }, 50, 3000);
    EXPECT_TRUE(sw.Cmds("take").empty());

    std::optional<CVideoSwitchTaskTMUPtr> second;
    second.emplace();
    EXPECT_EQ(GetVideoSwitchTaskTMU("Main"), second->Get());
    EXPECT_EQ(GetVideoSwitchTaskTMU(nullptr), second->Get()) << "replaced under its name";
    second.reset();
    EXPECT_EQ(GetVideoSwitchTaskTMU("Main"), nullptr);
}

// Tells the recorder, and asks the unit to stop from the callback that tells `stopAt`.
struct StopOnStatus {
    static int32_t OnStatus(void *self, int32_t id, int32_t status, int32_t param)
    {
        auto *stopper = static_cast<StopOnStatus *>(self);
        Recorder::OnStatus(&stopper->recorder, id, status, param);
        if (status == stopper->stopAt) stopper->tmu->Stop();
        return 0;
    }
    Recorder recorder;
    IVideoSwitchTaskTMU *tmu = nullptr;
    int32_t stopAt = 0;
};

TEST_F(SwitchTaskTest, AWorkerAskedToStopCallsNoSwitcherAndNoCallbackMore)
{
    CStubSwitch &sw = Switch("SW1");
    struct StopCase {
        int32_t stopAt;
        std::vector<std::string> ops; // the switcher's commands up to the stop
    };
    const StopCase cases[] = {
        {SWITCHTASK_PRESET, {"pst"}},
        {SWITCHTASK_SETMODE, {"pst", "type"}},
        {SWITCHTASK_SETRATE, {"pst", "type", "rate"}},
        {SWITCHTASK_BEGINSWITCH, {"pst", "type", "rate"}},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.stopAt);
        StopOnStatus stopper;
        stopper.tmu = tmu.Get();
        stopper.stopAt = c.stopAt;
        const size_t before = sw.Cmds().size();
        // Due soon: a haste preset, then the take.
        tagVideoSwitchTask task = Task(Now() + 2 * kSecond);
        task.pUserData = &stopper;
        task.pfnCallBack = &StopOnStatus::OnStatus;
        tmu->AddTask(task);
        ASSERT_TRUE(devtest::AdvanceUntil(
            [&] { return !stopper.recorder.Statuses().empty() && tmu->IsRunning() == 0; }, 10));
        devtest::AdvanceUntil([] { return false; }, 50, 4000);

        std::vector<std::string> ops;
        const auto cmds = sw.Cmds();
        for (size_t i = before; i < cmds.size(); ++i) ops.push_back(cmds[i].op);
        EXPECT_EQ(ops, c.ops);
        EXPECT_EQ(stopper.recorder.Statuses().back(), c.stopAt) << "nothing told after the stop";
        EXPECT_EQ(stopper.recorder.Statuses().size(), static_cast<size_t>(c.stopAt - 2));
        tmu->RemoveAll();
    }
}

} // namespace
