// The play-out road when a VDCP server stops answering while the process unit needs its
// threads for other tasks, both manager variants, on the manual clock stepped by the test: a
// server that goes silent as the task after its program goes on air (its pause waits out two
// replies of 1 s), one that misses only the answers to that pause while its own next task is
// cued (later, or at once as the stop thread is woken for the pause), one silent inside a cue
// while a line task must be cued, and one silent at the start of its cued task. Tasks on the
// healthy sources, and a server's next task once it answers again, go on air at their times
// without a flag; only a task on the silent server is passed over, with its own flag.
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/tasks/CVideoBroTaskMgr1.h"
#include "drivers/tasks/CVideoBroTaskMgr3.h"
#include "tests/kit/BusyThreads.h"
#include "tests/kit/CaseName.h"
#include "tests/sources/VdcpTestKit.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vdcptest;

namespace {

constexpr int kPortA = 53, kPortB = 54;
constexpr int64_t kMs = devtest::kMs;
constexpr uint32_t kStepMs = 10; // each step of the manual clock

class SilentServerTest : public ::testing::TestWithParam<int> {
protected:
    SilentServerTest() : SilentServerTest("") {}
    // `checked`: the device check list.
    explicit SilentServerTest(const std::string &checked)
        : m_settings(RoadSettings(kPortA, kPortB, 1000, checked))
    {
        m_devices.Initlization("/etc/tvx/DevMgr");
    }
    ~SilentServerTest() override
    {
        m_one.reset();
        m_three.reset();
        m_devices.Finalization();
        glSetDebugFlag(m_previousDebug);
    }

    tagVideoBroTask Task(int32_t id, const char *dev, int64_t startMs, int32_t frames)
    {
        return calls.Task(id, dev, "CLIP1", m_origin + startMs * kMs, frames);
    }
    void Submit(std::vector<tagVideoBroTask> tasks)
    {
        ASSERT_TRUE(m_lineA.pty.Valid() && m_lineB.pty.Valid());
        m_planned = tasks;
        std::vector<tagVideoBroTask *> list;
        for (tagVideoBroTask &task : tasks) list.push_back(&task);
        list.push_back(nullptr);
        if (GetParam() == 1) {
            m_one = std::make_unique<CVideoBroTaskMgr1>();
            ASSERT_EQ((*m_one)->Submit(list.data(), 0), 1);
        } else {
            // Each task starts as the one before ends, as they are planned here.
            m_three = std::make_unique<CVideoBroTaskMgr3>();
            ASSERT_EQ((*m_three)->Submit(list.data(), tasks[0].TaskID), 1);
        }
    }
    // Steps the clock until the last task is on air, silencing VDCP1 once `when` (asked after
    // every step) holds.
    void Run(const std::function<bool()> &when)
    {
        bool silenced = false;
        const int32_t last = m_planned.back().TaskID;
        ASSERT_TRUE(devtest::AdvanceUntil(
            [&] {
                if (when() && !silenced) {
                    m_lineA.sim.SetFaults(Silent());
                    silenced = true;
                }
                return calls.Count(last, BROTASK_BEGINPLAY) > 0;
            },
            kStepMs, 20000))
            << calls.Dump(m_origin);
    }
    // Releases the manager, as its host does, the clock going on meanwhile.
    void ReleaseMgr()
    {
        devtest::RunAdvancing([&] {
            m_one.reset();
            m_three.reset();
            return 0;
        });
    }
    // Task `id`, on a healthy source, went on air at its start and was never flagged.
    void ExpectOnTime(int32_t id)
    {
        const int64_t late = calls.At(id, BROTASK_BEGINPLAY) - m_planned[id - 1].Start;
        EXPECT_GE(late, -5 * kMs) << "task " << id << "\n" << calls.Dump(m_origin);
        EXPECT_LT(late, 100 * kMs) << "task " << id << "\n" << calls.Dump(m_origin);
        EXPECT_EQ(calls.Flags(id), 0) << "task " << id << "\n" << calls.Dump(m_origin);
    }
    // Task `id`, on the silent server, was passed over with a flag no later than the moment
    // the next task, on the line source, had to be prepared: its start (as it went on air;
    // variant 3 starts each task as the one before ends) less the line's PrepareTime.
    void ExpectPassedOver(int32_t id)
    {
        EXPECT_EQ(calls.Count(id, BROTASK_BEGINPLAY), 0) << calls.Dump(m_origin);
        EXPECT_NE(calls.Flags(id), 0) << "its own flag\n" << calls.Dump(m_origin);
        const int64_t passed = calls.At(id, BROTASK_ENDPLAY);
        EXPECT_GT(passed, 0) << calls.Dump(m_origin);
        const int64_t prepare = calls.At(id + 1, BROTASK_BEGINPLAY) - 1000 * kMs;
        EXPECT_LE(passed, prepare + 2 * kStepMs * kMs) << calls.Dump(m_origin);
        if (GetParam() == 3) {
            EXPECT_EQ(calls.Count(id, BROTASK_EJECTEND), 1);
        }
    }

    devtest::ManualTime m_time;
    int m_previousDebug = glSetDebugFlag(1);
    SimLine m_lineA{kPortA};
    SimLine m_lineB{kPortB};
    // The usual second for each reply, so that one exchange with a silent server lasts two
    // seconds; VDCP2 answers throughout.
    devtest::MountedSettings m_settings;
    CVideoDevMgr m_devices;
    devtest::DeleteDevices m_cleanup{kRoadSources};
    devtest::LogCapture m_tpuLog{"LOG_AIR_TPU"};
    TaskCalls calls;
    const int64_t m_origin = devtest::ManualTime::Now();
    std::vector<tagVideoBroTask> m_planned;
    std::unique_ptr<CVideoBroTaskMgr1> m_one;
    std::unique_ptr<CVideoBroTaskMgr3> m_three;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Variants, SilentServerTest, ::testing::Values(1, 3), kit::VariantName);

// 1 plays on VDCP1; its server is silent by the time 2 (on the line source) replaces it on
// air, so the pause of VDCP1 gets no answer. 3 on VDCP2 starts 1 s after 2, 4 on VDCP1 meets
// the silence, 5 on the line source follows it.
TEST_P(SilentServerTest, APauseOfTheReplacedProgramHoldsUpNoStart)
{
    Submit({Task(1, "VDCP1", 3000, 50), Task(2, "LINE1", 5000, 25), Task(3, "VDCP2", 6000, 50),
            Task(4, "VDCP1", 8000, 25), Task(5, "LINE1", 9000, 25)});
    Run([&] { return calls.Count(2, BROTASK_ENDCUE) > 0; });
    for (const int32_t id : {1, 2, 3, 5}) ExpectOnTime(id);
    ExpectPassedOver(4);
    EXPECT_TRUE(devtest::Eventually([&] {
        for (const std::string &line : m_tpuLog.Lines())
            if (line.find("still the last aired pgm,(id=CLIP1 dev=VDCP1)") != std::string::npos)
                return true;
        return false;
    })) << "VDCP1 was to be paused when 2 replaced it";
}

// 2 on VDCP1 is being cued when its server goes silent (after the clip check); it is passed
// over at its start, which is when 3, on the line source, must be prepared.
TEST_P(SilentServerTest, ACueInsideASilentServerHoldsUpNoCueOnAnotherSource)
{
    Submit({Task(1, "VDCP2", 3000, 50), Task(2, "VDCP1", 5000, 25), Task(3, "LINE1", 6000, 50),
            Task(4, "VDCP2", 8000, 25)});
    Run([&] { return calls.Count(2, BROTASK_CLIPCHECKING) > 0; });
    for (const int32_t id : {1, 3, 4}) ExpectOnTime(id);
    ExpectPassedOver(2);
    // The line task was cued from the moment 2 was passed over, within its PrepareTime.
    EXPECT_LE(calls.At(3, BROTASK_ENDCUE), m_planned[2].Start - 400 * kMs) << calls.Dump(m_origin);
}

// The same with VDCP1 in the device check list, as a station has it: the check polls its
// status every 5 s, and while its server is silent a poll holds the line for a reply wait.
// The cue of 2, given up as 2 is passed over, leaves its wait for that line at once, so the
// line task 1 s after 2 is cued and goes on air at its time.
class CheckedServerTest : public SilentServerTest {
protected:
    CheckedServerTest() : SilentServerTest("{\"VDCP1\"}") {}
};

INSTANTIATE_TEST_SUITE_P(Variants, CheckedServerTest, ::testing::Values(1, 3), kit::VariantName);

TEST_P(CheckedServerTest, AGivenUpCueWaitsForNoCheckOfItsLine)
{
    Submit({Task(1, "VDCP2", 7000, 50), Task(2, "VDCP1", 9000, 25), Task(3, "LINE1", 10000, 50),
            Task(4, "VDCP2", 12000, 25)});
    // 2's cue is never confirmed: its cue waits for the cued bit, asking the status again and
    // again. The server goes silent just before the check's poll at 8 s.
    bool slow = false;
    Run([&] {
        if (!slow && calls.Count(2, BROTASK_CLIPCHECKING) > 0) {
            m_lineA.sim.SetCueDelay(600000);
            slow = true;
        }
        return devtest::ManualTime::Now() >= m_origin + 7990 * kMs;
    });
    for (const int32_t id : {1, 3, 4}) ExpectOnTime(id);
    ExpectPassedOver(2);
    EXPECT_LE(calls.At(3, BROTASK_ENDCUE), m_planned[2].Start - 400 * kMs) << calls.Dump(m_origin);
}

// 1 plays on VDCP1 until 2, on the line source, replaces it; VDCP1 misses both answers to the
// pause (two replies of 1 s), then answers again. 4, its next task, is cued from the moment 3
// on VDCP2 goes on air, while the pause still waits: the cue gives the pause up and 4 goes on
// air at its time.
TEST_P(SilentServerTest, APauseLeftUnansweredHoldsUpNoCueOfItsServer)
{
    m_lineA.sim.SetUnanswered(0x10, 0x04, 2); // still
    Submit({Task(1, "VDCP1", 3000, 50), Task(2, "LINE1", 5000, 25), Task(3, "VDCP2", 6000, 25),
            Task(4, "VDCP1", 7000, 25), Task(5, "LINE1", 8000, 25)});
    Run([] { return false; });
    for (const int32_t id : {1, 2, 3, 4, 5}) ExpectOnTime(id);
    EXPECT_GE(m_lineA.sim.CountOf(0x10, 0x04), 1u) << "VDCP1 was paused when 2 replaced it";
}

// 2 on VDCP1 is cued when its server goes silent: its play is never answered. It is given up
// and 2 passed over, with the flag of a play that failed, when 3 on the line source must be
// prepared (at 2's start) and 2's play has had time for its answer; 3 is cued at once and goes
// on air at its time. 1, on air on VDCP2 meanwhile, is not paused: nothing replaced it.
TEST_P(SilentServerTest, APlayLeftUnansweredIsGivenUpWhenTheNextTaskMustBePrepared)
{
    Submit({Task(1, "VDCP2", 3000, 25), Task(2, "VDCP1", 4000, 25), Task(3, "LINE1", 5000, 50),
            Task(4, "VDCP2", 7000, 25)});
    size_t stillsBefore3 = 0; // VDCP2's pauses before 3 went on air
    Run([&] {
        if (!calls.Count(3, BROTASK_BEGINPLAY)) stillsBefore3 = m_lineB.sim.CountOf(0x10, 0x04);
        return calls.Count(2, BROTASK_ENDCUE) > 0;
    });
    for (const int32_t id : {1, 3, 4}) ExpectOnTime(id);
    EXPECT_EQ(calls.Count(2, BROTASK_BEGINPLAY), 0) << calls.Dump(m_origin);
    EXPECT_EQ(calls.Flags(2), BROTASK_FLAG_DEVICE) << calls.Dump(m_origin);
    const int64_t passed = calls.At(2, BROTASK_ENDPLAY);
    EXPECT_GE(passed, m_planned[1].Start) << "not before its start" << calls.Dump(m_origin);
    EXPECT_LE(passed, m_planned[1].Start + 300 * kMs) << calls.Dump(m_origin);
    EXPECT_LE(calls.At(3, BROTASK_ENDCUE), m_planned[2].Start - 200 * kMs) << calls.Dump(m_origin);
    EXPECT_EQ(stillsBefore3, 0u) << "the program on air was paused";
    if (GetParam() == 3) {
        EXPECT_EQ(calls.Count(2, BROTASK_EJECTEND), 1);
    }
}

// 1 on VDCP1 is cued and its PLAY left unanswered; 2 follows on VDCP1, whose server answers
// everything from then on, 3 on the line source. 1 is given up at its start + 200 ms, when the
// cue thread and the trace thread weigh it together; 2 is cued after the line has waited out
// the PLAY's reply, and goes on air, late, without a flag, in every round.
TEST_P(SilentServerTest, AHealthyItemAfterAGivenUpPlayOnItsServerGoesOnAirEveryRound)
{
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int64_t origin = devtest::ManualTime::Now();
        const int32_t id = round * 10 + 1;
        m_lineA.sim.SetUnanswered(0x10, 0x01, 1); // PLAY
        // Each one's start is the end of the one before, as variant 3 plans them.
        auto task = [&](int32_t n, const char *dev, int64_t startMs, int32_t frames) {
            return calls.Task(id + n, dev, "CLIP1", origin + startMs * kMs, frames);
        };
        Submit(
            {task(0, "VDCP1", 3000, 25), task(1, "VDCP1", 4000, 50), task(2, "LINE1", 6000, 25)});
        EXPECT_TRUE(devtest::AdvanceUntil(
            [&] {
                return calls.Count(id + 1, BROTASK_BEGINPLAY) +
                           calls.Count(id + 1, BROTASK_ENDPLAY) >
                       0;
            },
            2 * kStepMs, 8000));
        EXPECT_EQ(calls.Count(id, BROTASK_BEGINPLAY), 0) << calls.Dump(origin);
        EXPECT_EQ(calls.Flags(id), BROTASK_FLAG_DEVICE) << calls.Dump(origin);
        EXPECT_EQ(calls.Count(id + 1, BROTASK_BEGINPLAY), 1) << calls.Dump(origin);
        EXPECT_EQ(calls.Flags(id + 1), 0) << calls.Dump(origin);
        ReleaseMgr();
    }
}

// 1 plays on VDCP1 until 2, on the line source, replaces it; once 2 is cued, VDCP1 leaves its
// next two answers unanswered (both tries of its pause as 2 replaces 1), then answers again.
// 3, its next task, is cued at once as 2 goes on air, while the stop thread is woken for the
// pause: whichever of the two threads comes first, the pause goes out before the cue's
// requests, and 3 goes on air at its time without a flag in every round, beside threads that
// keep processors busy.
TEST_P(SilentServerTest, AReplacedProgramsUnansweredPauseMakesItsNextTaskNeitherLateNorFlagged)
{
    constexpr int kRounds = 50;
    const kit::BusyThreads busy(2);
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int64_t origin = devtest::ManualTime::Now();
        const int32_t id = round * 10 + 1;
        auto task = [&](int32_t n, const char *dev, int64_t startMs, int32_t frames) {
            return calls.Task(id + n, dev, "CLIP1", origin + startMs * kMs, frames);
        };
        const std::vector<tagVideoBroTask> planned = {
            task(0, "VDCP1", 3000, 50), task(1, "LINE1", 5000, 75), task(2, "VDCP1", 8000, 25)};
        Submit(planned);
        bool silenced = false;
        const auto until = [&](int64_t ms) {
            return [&, ms] {
                if (!silenced && calls.Count(id + 1, BROTASK_ENDCUE) > 0) {
                    m_lineA.sim.SetFaults(Silent(), 2);
                    silenced = true;
                }
                return devtest::ManualTime::Now() >= origin + ms * kMs ||
                       calls.Count(id + 2, BROTASK_BEGINPLAY) +
                               calls.Count(id + 2, BROTASK_ENDPLAY) >
                           0;
            };
        };
        // Coarse steps up to just before 2 replaces 1, fine ones from there on.
        EXPECT_TRUE(devtest::AdvanceUntil(until(4800), 5 * kStepMs, 6000));
        EXPECT_TRUE(devtest::AdvanceUntil(until(12000), 2 * kStepMs, 8000));
        for (const tagVideoBroTask &t : planned) {
            EXPECT_EQ(calls.Count(t.TaskID, BROTASK_BEGINPLAY), 1) << calls.Dump(origin);
            EXPECT_EQ(calls.Flags(t.TaskID), 0) << "task " << t.TaskID << "\n"
                                                << calls.Dump(origin);
        }
        for (const tagVideoBroTask &t : {planned[1], planned[2]}) {
            const int64_t late = calls.At(t.TaskID, BROTASK_BEGINPLAY) - t.Start;
            EXPECT_GE(late, -5 * kMs) << "task " << t.TaskID << "\n" << calls.Dump(origin);
            EXPECT_LT(late, 100 * kMs) << "task " << t.TaskID << "\n" << calls.Dump(origin);
        }
        ReleaseMgr();
    }
}

// 1, 10 s on VDCP1, is cued; its PLAY is left unanswered: by a server gone silent (nothing
// reaches its channel), or by one that plays and loses both answers. The source asks the
// server whether it plays: 1 is told on air once, without a flag, only when it does; else it
// is passed over with the flag of a play that failed as soon as the server has failed to
// answer, never told on air. 2, on the line source, follows it.
TEST_P(SilentServerTest, APlayNotAnsweredIsToldOnAirOnlyWhenTheServerPlays)
{
    for (const bool plays : {false, true}) {
        SCOPED_TRACE(plays ? "the answers lost" : "the server silent");
        const int64_t origin = devtest::ManualTime::Now();
        const int32_t id = plays ? 11 : 1;
        m_lineA.sim.SetFaults({});
        Submit({calls.Task(id, "VDCP1", "CLIP1", origin + 3000 * kMs, 250),
                calls.Task(id + 1, "LINE1", "CLIP1", origin + 13000 * kMs, 25)});
        bool faulted = false;
        EXPECT_TRUE(devtest::AdvanceUntil(
            [&] {
                if (!faulted && calls.Count(id, BROTASK_ENDCUE) > 0) {
                    if (plays)
                        m_lineA.sim.SetUnanswered(0x10, 0x01, 2);
                    else
                        m_lineA.sim.SetFaults(Silent());
                    faulted = true;
                }
                return calls.Count(id, BROTASK_ENDPLAY) > 0 &&
                       calls.Count(id + 1, BROTASK_BEGINPLAY) > 0;
            },
            kStepMs, 20000))
            << calls.Dump(origin);
        EXPECT_EQ(calls.Count(id, BROTASK_BEGINPLAY), plays ? 1 : 0) << calls.Dump(origin);
        EXPECT_EQ(calls.Count(id, BROTASK_ENDPLAY), 1) << calls.Dump(origin);
        EXPECT_EQ(calls.Flags(id), plays ? 0 : BROTASK_FLAG_DEVICE) << calls.Dump(origin);
        if (plays) {
            EXPECT_LT(calls.At(id, BROTASK_BEGINPLAY), calls.At(id, BROTASK_ENDPLAY));
        } else {
            // Passed over once both tries of the PLAY and of the status request went
            // unanswered, long before its slot ends.
            EXPECT_LT(calls.At(id, BROTASK_ENDPLAY), origin + 8000 * kMs) << calls.Dump(origin);
        }
        EXPECT_EQ(calls.Count(id + 1, BROTASK_BEGINPLAY), 1) << calls.Dump(origin);
        EXPECT_EQ(calls.Flags(id + 1), 0) << calls.Dump(origin);
        ReleaseMgr();
    }
}
