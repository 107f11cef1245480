// A VDCP source's play list with the server simulator at the far end and the manual clock
// stepped by the test: an item whose clip the server ends before the item does is told ended
// once; an item whose clip the server lacks is passed over at its start, never told on air,
// and the item on air before it ends at its own end; an item whose PLAY is not answered is
// told on air only when the server says it plays. Across the station's changeover to the
// backup chain and back, the mode posted on the changeover switch's channel: back on the
// main chain, an item the source marked cued
// while it was virtual is cued on the server before its PLAY, so the clip on air is its own,
// or, when the server cannot cue it in time, it is flagged and never played; a source that
// goes virtual while it waits to send an item's PLAY sends no frame more, and the item goes
// on air at its start as a virtual one; nor does one that goes virtual while a cue of its play
// list still polls the server's status, or waits for the server's answer to it: that cue counts
// as one made while virtual, no fault of the server. The sources the process unit drives, a
// VDCP and a MAV70 decoder under either manager, send the server nothing on the backup chain and
// raise no flag, their items cued and put on air (a timed one at its start, a triggered one at
// the take) as the simulated source's; back on the main chain an item cued while virtual is
// cued on the server before it starts, so each plays its own clip.
#include "drivers/changeover/CVideoDevEchg.h"
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/sources/vdcp/CVideoSrc_VDCP.h"
#include "tests/kit/CaseName.h"
#include "tests/kit/DebugOn.h"
#include "tests/sources/VdcpTestKit.h"

#include "Kest20/KestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace vdcptest;

namespace {

constexpr int kPort = 61;
constexpr uint32_t kStepMs = 10;
constexpr int64_t kMs = devtest::kMs;

std::string Settings()
{
    return devtest::Section("CHG1", {{"class", "CVideoSrc_VDCP"},
                                     {"Com", std::to_string(kPort)},
                                     {"Decoder", "1"},
                                     {"Exchange", "TRUE"},
                                     {"ComTimeout", "300"}});
}

using kit::DebugOn;

// The play tasks' status calls, with the framework time of each.
class Journal : public CVideoPlayTaskReceiver {
public:
    int OnStatus(int32_t id, int32_t status, int32_t extra)
    {
        return TaskCalls::OnStatus(&calls, id, status, extra);
    }
    TaskCalls calls;
};

class VdcpChangeover : public ::testing::Test {
protected:
    VdcpChangeover() { source.InitInstance("/etc/tvx/CHG1", "CHG1"); }
    ~VdcpChangeover() override { source.DevClose(); }
    void SetUp() override
    {
        ASSERT_TRUE(line.pty.Valid());
        ASSERT_EQ(source.DevOpen(), 1);
        ASSERT_EQ(source.GetDevStatus().nCode, DEVSTATUS_NORMAL);
    }

    // Task `id` playing `clip` for `frames` (2 s) from `startMs` after the test began.
    void Add(int32_t id, const char *clip, int64_t startMs, int32_t frames = 50)
    {
        CVideoPlayTask task;
        task.m_nTaskID = id;
        task.m_strClipID = clip;
        task.m_nStart = m_origin + startMs * kMs;
        task.m_nDUR = frames;
        task.SetCallBack(&journal, &Journal::OnStatus);
        ASSERT_EQ(source.DevAddPlayTask(task), 1);
    }
    int64_t StartOf(int64_t startMs) const { return m_origin + startMs * kMs; }
    // The operator's mode on the changeover switch's channel, followed by the source.
    void Changeover(int mode)
    {
        glReportLog(echg.GetChannelName(), mode == 1 ? "<Mode=\"1\">" : "<Mode=\"2\">", "");
        ASSERT_TRUE(devtest::Eventually([&] { return source.IsVirtual() == (mode != 1); }));
    }
    bool StepUntil(const std::function<bool()> &done, uint32_t maxMs = 20000)
    {
        return devtest::AdvanceUntil(done, kStepMs, maxMs);
    }
    size_t Plays() { return line.sim.CountOf(0x10, 0x01); }
    std::string Dump() { return journal.calls.Dump(m_origin); }

    devtest::ManualTime m_time;
    SimLine line{kPort};
    devtest::MountedSettings m_settings{Settings()};
    CVideoDevEchg echg;
    Journal journal;
    CVideoSrc_VDCP source;
    const int64_t m_origin = devtest::ManualTime::Now();
};

} // namespace

// Task 1 is 8 s long; the server ends its clip 5 s after the PLAY. The list's trace step
// finds the channel stopped with too little of the item left to cue it again: the item has
// ended, told once, and nothing more is told of it.
TEST_F(VdcpChangeover, AnItemWhoseClipTheServerEndsEarlyIsToldEndedOnce)
{
    line.sim.SetPlayEndsAfter(5000);
    Add(1, "CLIP1", 4000, 200);
    ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(1, PLAYTASK_STOPPED) > 0; }, 15000))
        << Dump();
    EXPECT_GE(journal.calls.At(1, PLAYTASK_STOPPED), StartOf(9000)) << Dump();
    StepUntil([] { return false; }, 6000); // past its end, and the end's second of grace
    EXPECT_EQ(journal.calls.Count(1, PLAYTASK_ON_AIR), 1) << Dump();
    EXPECT_EQ(journal.calls.Count(1, PLAYTASK_STOPPED), 1) << Dump();
    EXPECT_EQ(journal.calls.Count(1, PLAYTASK_WAITING), 0) << "not cued again" << Dump();
    EXPECT_EQ(Plays(), 1u);
}

// Task 1 plays until 14 s; task 2, from 14 s, plays a clip the server lacks. 2 is held back
// until its start and passed over then, never told on air and never played; 1 ends at its
// own end, not when 2 was taken to be started.
TEST_F(VdcpChangeover, AnItemWhoseClipIsMissingIsPassedOverAtItsStartAndTheItemBeforeEndsAtItsEnd)
{
    Add(1, "CLIP1", 4000, 250);
    Add(2, "MISSING", 14000, 50);
    ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(1, PLAYTASK_STOPPED) > 0; })) << Dump();
    StepUntil([] { return false; }, 3000);
    EXPECT_EQ(journal.calls.Count(2, PLAYTASK_ON_AIR), 0) << Dump();
    EXPECT_EQ(journal.calls.Count(2, PLAYTASK_STOPPED), 1) << Dump();
    EXPECT_EQ(journal.calls.Flags(2), 2) << "the missing clip, told once" << Dump();
    EXPECT_EQ(journal.calls.Count(2, PLAYTASK_ERR_NOTIFY), 1) << Dump();
    const int64_t passed = journal.calls.At(2, PLAYTASK_STOPPED);
    EXPECT_GE(passed, StartOf(14000)) << Dump();
    EXPECT_LE(passed, StartOf(14000) + 2 * kStepMs * kMs) << Dump();
    EXPECT_GE(journal.calls.At(1, PLAYTASK_STOPPED), StartOf(14000)) << "at its own end" << Dump();
    EXPECT_EQ(Plays(), 1u) << "only task 1 played";
}

// The PLAY of an item is left unanswered, by a server gone silent or by one that plays and
// loses both answers: the source asks the server whether it plays, and the item is told on
// air, without a flag, only when it does; else it ends at once with the flag of a play that
// failed, never told on air.
TEST_F(VdcpChangeover, AnItemWhosePlayIsNotAnsweredIsToldOnAirOnlyWhenTheServerPlays)
{
    for (const bool plays : {false, true}) {
        SCOPED_TRACE(plays ? "the answers lost" : "the server silent");
        const int32_t id = plays ? 2 : 1;
        const int64_t base = (devtest::ManualTime::Now() - m_origin) / kMs;
        line.sim.SetFaults({});
        Add(id, "CLIP1", base + 4000, 100);
        ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(id, PLAYTASK_CUED) > 0; }))
            << Dump();
        if (plays)
            line.sim.SetUnanswered(0x10, 0x01, 2);
        else
            line.sim.SetFaults(Silent());
        ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(id, PLAYTASK_STOPPED) > 0; }))
            << Dump();
        EXPECT_EQ(journal.calls.Count(id, PLAYTASK_ON_AIR), plays ? 1 : 0) << Dump();
        EXPECT_EQ(journal.calls.Flags(id), plays ? 0 : 1) << Dump();
        EXPECT_EQ(journal.calls.Count(id, PLAYTASK_STOPPED), 1) << Dump();
        if (!plays) {
            EXPECT_LT(journal.calls.At(id, PLAYTASK_STOPPED), StartOf(base + 6000))
                << "ended once the server failed to answer" << Dump();
        }
    }
    line.sim.SetFaults({});
}

// Task 1 plays CLIP1; the backup chain comes as it goes on air, so task 2 is marked cued while
// the source is virtual; the main chain comes back 4.5 s before task 2's start, when the
// source no longer checks its preset on the server.
TEST_F(VdcpChangeover, BackOnMainAnItemCuedWhileVirtualIsCuedOnTheServerAndPlaysItsOwnClip)
{
    for (const bool cueTakes : {true, false}) {
        SCOPED_TRACE(cueTakes ? "the server cues" : "the server never confirms the cue");
        if (!cueTakes) {
            // A second run: a list of its own, further on.
            source.DevDeletePlayTask(0);
            line.sim.ClearCommands();
        }
        const int64_t base = (devtest::ManualTime::Now() - m_origin) / kMs;
        const int32_t first = cueTakes ? 1 : 3, second = first + 1;
        Add(first, "CLIP1", base + 4000);
        Add(second, "NEWS0100", base + 9000);
        ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(first, PLAYTASK_ON_AIR) > 0; }))
            << Dump();
        ASSERT_EQ(line.sim.OnAirClip(), "CLIP1");
        const size_t playsBefore = Plays();

        Changeover(2);
        ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(second, PLAYTASK_CUED) > 0; }))
            << Dump();
        if (!cueTakes) line.sim.SetCueDelay(600000);
        Changeover(1);
        ASSERT_GT(StartOf(base + 9000) - devtest::ManualTime::Now(), 4000 * kMs);

        ASSERT_TRUE(StepUntil([&] {
            return journal.calls.Count(second, PLAYTASK_ON_AIR) +
                       journal.calls.Count(second, PLAYTASK_STOPPED) >
                   0;
        })) << Dump();
        if (cueTakes) {
            EXPECT_EQ(line.sim.OnAirClip(), "NEWS0100") << "the item's own clip" << Dump();
            EXPECT_EQ(Plays(), playsBefore + 1);
            const int64_t late = journal.calls.At(second, PLAYTASK_ON_AIR) - StartOf(base + 9000);
            EXPECT_GE(late, -5 * kMs) << Dump();
            EXPECT_LT(late, 100 * kMs) << Dump();
            EXPECT_EQ(journal.calls.Flags(second), 0) << Dump();
        } else {
            EXPECT_EQ(Plays(), playsBefore) << "never played with another clip" << Dump();
            EXPECT_NE(journal.calls.Flags(second), 0) << "passed over with a flag" << Dump();
            EXPECT_EQ(journal.calls.Count(second, PLAYTASK_ON_AIR), 0) << "never on air" << Dump();
            EXPECT_GE(journal.calls.At(second, PLAYTASK_STOPPED), StartOf(base + 9000))
                << "passed over at its start" << Dump();
            line.sim.SetCueDelay(0);
        }
        // Both tasks off the list before the next run.
        StepUntil([&] { return journal.calls.Count(second, PLAYTASK_STOPPED) > 0; });
    }
}

// The backup chain is announced 1.48 s before the start, while the source sleeps inside its
// play to send the PLAY.
TEST_F(VdcpChangeover, ASourceThatGoesVirtualWhileItWaitsToPlaySendsNothingAndGoesOnAirAtTheStart)
{
    DebugOn debug;
    devtest::LogCapture tasks("LOG_PLAYTASK");
    Add(1, "CLIP1", 4000);
    const auto waitsToPlay = [&] {
        for (const std::string &text : tasks.Lines())
            if (text.rfind("Start new Task(TaskID=1,", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(StepUntil([&] {
        return waitsToPlay() && devtest::ManualTime::Now() >= StartOf(4000 - 1480);
    })) << Dump();
    ASSERT_EQ(journal.calls.Count(1, PLAYTASK_CUED), 1) << Dump();
    ASSERT_EQ(line.sim.CuedClip(), "CLIP1");

    Changeover(2);
    const size_t heard = line.sim.Commands().size();
    ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(1, PLAYTASK_ON_AIR) > 0; }, 5000))
        << Dump();
    const int64_t late = journal.calls.At(1, PLAYTASK_ON_AIR) - StartOf(4000);
    EXPECT_GE(late, 0) << Dump();
    EXPECT_LT(late, 2 * kStepMs * kMs) << Dump();
    EXPECT_EQ(journal.calls.Flags(1), 0) << "on air as a virtual item" << Dump();
    // Until well past the start and the task's end.
    StepUntil([] { return false; }, 4000);
    EXPECT_EQ(line.sim.Commands().size(), heard) << "a frame after the announcement";
    EXPECT_EQ(Plays(), 0u);
}

// The backup chain is announced while the play list's cue of task 1 polls the status of a
// server that does not report it cued: the cue ends there, unconfirmed, and nothing more
// reaches the server's line.
TEST_F(VdcpChangeover, ACueThatPollsTheServerEndsWhenTheSourceGoesVirtual)
{
    line.sim.SetCueDelay(600000);
    Add(1, "CLIP1", 8000);
    ASSERT_TRUE(StepUntil([&] { return line.sim.CountOf(0x20, 0x25) > 0; })) << Dump();
    // Announced just after a poll was heard, well before the next one.
    const size_t polls = line.sim.CountOf(0x30, 0x05);
    ASSERT_TRUE(StepUntil([&] { return line.sim.CountOf(0x30, 0x05) > polls; }, 5000)) << Dump();
    Changeover(2);
    const size_t heard = line.sim.Commands().size();
    // Past the item's start and end, and past the longest the cue polled for.
    StepUntil([] { return false; }, 12000);
    EXPECT_EQ(line.sim.Commands().size(), heard) << "a frame after the announcement";
    EXPECT_EQ(Plays(), 0u);
}

// The server leaves the first CUE WITH DATA of the item unanswered and the backup chain is
// announced as it arrives: the cue the changeover cut short is a cue made while virtual, no
// fault of the server. On the backup chain the item goes on air at its start as a virtual one
// with no frame more on the line; back on the main chain before its start it is cued on the
// server before its PLAY.
TEST_F(VdcpChangeover, ACueCutShortByTheChangeoverIsTakenAsCuedWhileVirtualAndRaisesNoAlarm)
{
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "back on the main chain before the start" : "on the backup chain");
        const int32_t id = back ? 2 : 1;
        if (back) {
            source.DevDeletePlayTask(0);
            Changeover(1);
            line.sim.ClearCommands();
        }
        // Far enough for the main chain to come back before the start step takes the item.
        const int64_t start = (devtest::ManualTime::Now() - m_origin) / kMs + 12000;
        line.sim.SetUnanswered(0x20, 0x25, 1);
        Add(id, "CLIP1", start);
        ASSERT_TRUE(StepUntil([&] { return line.sim.CountOf(0x20, 0x25) > 0; })) << Dump();
        Changeover(2);
        const size_t heard = line.sim.Commands().size();
        if (back) {
            ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(id, PLAYTASK_CUED) > 0; }))
                << Dump();
            Changeover(1);
        }
        ASSERT_TRUE(StepUntil([&] { return journal.calls.Count(id, PLAYTASK_ON_AIR) > 0; }))
            << Dump();
        EXPECT_EQ(journal.calls.Count(id, PLAYTASK_ERR_NOTIFY), 0) << "no alarm" << Dump();
        const auto commands = line.sim.Commands();
        if (back) {
            const auto after = commands.begin() + static_cast<long>(heard);
            const auto play = std::find_if(after, commands.end(), [](const VdcpSim::Command &c) {
                return c.cmd1 == 0x10 && c.cmd2 == 0x01;
            });
            EXPECT_TRUE(std::any_of(
                after, play,
                [](const VdcpSim::Command &c) { return c.cmd1 == 0x20 && c.cmd2 == 0x25; }))
                << "cued on the server before its PLAY" << Dump();
            EXPECT_EQ(line.sim.OnAirClip(), "CLIP1");
        } else {
            EXPECT_EQ(commands.size(), heard) << "a frame after the announcement";
            EXPECT_EQ(Plays(), 0u);
        }
        StepUntil([&] { return journal.calls.Count(id, PLAYTASK_STOPPED) > 0; });
    }
}

namespace {

constexpr int kProcessPort = 63;

// The process unit's source PX1 of class `cls`, with Exchange, on its own line.
struct ProcessCase {
    const char *name;
    const char *cls;
    int variant;
    bool triggeredBack; // the item cued while virtual and started after the return is triggered
};

using kit::PrintTo;

class ProcessUnitChangeover : public ::testing::TestWithParam<ProcessCase> {
protected:
    ProcessUnitChangeover() { m_devices.Initlization("/etc/tvx/DevMgr"); }
    ~ProcessUnitChangeover() override
    {
        m_mgr.reset();
        m_devices.Finalization();
    }
    void SetUp() override { ASSERT_TRUE(line.pty.Valid()); }

    static std::string Settings()
    {
        return devtest::Section("DevMgr", {{"VideoSrc", "{\"PX1\"}"}}) +
               devtest::Section("PX1", {{"class", GetParam().cls},
                                        {"Com", std::to_string(kProcessPort)},
                                        {"Decoder", "1"},
                                        {"Exchange", "TRUE"},
                                        {"ComTimeout", "300"}});
    }
    tagVideoBroTask Task(int32_t id, const char *clip, int64_t startMs, int32_t frames,
                         bool triggered = false)
    {
        tagVideoBroTask task = calls.Task(id, "PX1", clip, m_origin + startMs * kMs, frames);
        if (triggered) task.StartType = BROTASK_START_TRIGGER;
        return task;
    }
    IVideoBroTaskMgr &Submit(const std::vector<tagVideoBroTask> &tasks)
    {
        m_mgr = std::make_unique<AnyMgr>(GetParam().variant);
        EXPECT_EQ(m_mgr->Submit(tasks), 1);
        return **m_mgr;
    }
    bool Waiting(IVideoBroTaskMgr &m, int32_t id, int cues = 1)
    {
        return calls.Count(id, BROTASK_ENDCUE) >= cues &&
               m.GetTPU()->GetUnitState(TPU_UNIT_NEW) == TPU_UNIT_BUSY;
    }
    void Changeover(int mode)
    {
        glReportLog(echg.GetChannelName(), mode == 1 ? "<Mode=\"1\">" : "<Mode=\"2\">", "");
        CVideoSrcA *source = m_devices.GetVideoSrcDev("PX1", 0, nullptr);
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(devtest::Eventually([&] { return source->IsVirtual() == (mode != 1); }));
        devtest::WaitQuiet(2000); // what was under way at the announcement has ended
    }
    bool StepUntil(const std::function<bool()> &done, uint32_t maxMs = 20000)
    {
        return devtest::AdvanceUntil(done, kStepMs, maxMs);
    }
    // The clip of the last cue sent from frame `from` on before the first start frame (PLAY
    // or CONTINUE) after it; "" when no cue came before one.
    std::string CuedBeforeStart(size_t from)
    {
        const auto commands = line.sim.Commands();
        std::string clip;
        for (size_t i = from; i < commands.size(); ++i) {
            const VdcpSim::Command &c = commands[i];
            if (c.cmd1 == 0x10 && (c.cmd2 == 0x01 || c.cmd2 == 0x06)) return clip;
            if (c.cmd1 == 0x20 && c.cmd2 == 0x25)
                clip = std::string(c.data.begin(), c.data.begin() + 8).c_str();
        }
        return "";
    }
    std::string Dump() { return calls.Dump(m_origin); }

    devtest::ManualTime m_time;
    SimLine line{kProcessPort};
    devtest::MountedSettings m_settings{Settings()};
    CVideoDevEchg echg;
    CVideoDevMgr m_devices;
    devtest::DeleteDevices m_cleanup{{"PX1"}};
    TaskCalls calls;
    const int64_t m_origin = devtest::ManualTime::Now();
    std::unique_ptr<AnyMgr> m_mgr;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Sources, ProcessUnitChangeover,
    ::testing::Values(ProcessCase{"VdcpVariant1", "CVideoSrcX_VDCP", 1, false},
                      ProcessCase{"VdcpTriggeredBackVariant3", "CVideoSrcX_VDCP", 3, true},
                      ProcessCase{"Mav70Variant3", "CVideoSrcX_MAV70", 3, false},
                      ProcessCase{"Mav70TriggeredBackVariant1", "CVideoSrcX_MAV70", 1, true}),
    kit::CaseName());

// 1 plays CLIP1 on the main chain; the backup chain is announced as it goes on air. 2, left to
// the operator, is cued and taken on the backup chain; 3 is cued there too (a 12 s slot of 2
// before it), and the main chain comes back well before 3 is due: a timed 3 goes on air at its
// start, a triggered one is taken at once (that take finds it not cued on the server) and again
// once it is cued there.
TEST_P(ProcessUnitChangeover, OnTheBackupChainNothingReachesTheServerAndBackOnMainEachPlaysItsOwn)
{
    const ProcessCase &c = GetParam();
    line.sim.AddClip("LONG", 3000);
    line.sim.SetPlayOnTicks(true);
    IVideoBroTaskMgr &m = Submit({Task(1, "CLIP1", 4000, 50), Task(2, "NEWS0100", 5000, 300, true),
                                  Task(3, "LONG", 20000, 50, c.triggeredBack)});
    ASSERT_TRUE(StepUntil([&] { return calls.Count(1, BROTASK_BEGINPLAY) > 0; })) << Dump();
    Changeover(2);
    const size_t heard = line.sim.Commands().size();

    ASSERT_TRUE(StepUntil([&] {
        return Waiting(m, 2) && devtest::ManualTime::Now() >= m_origin + 8000 * kMs;
    })) << Dump();
    ASSERT_EQ(m_mgr->Take(), 1);
    ASSERT_TRUE(StepUntil([&] { return calls.Count(2, BROTASK_BEGINPLAY) > 0; }, 2000)) << Dump();
    ASSERT_TRUE(StepUntil([&] { return calls.Count(3, BROTASK_ENDCUE) > 0; }, 5000)) << Dump();
    EXPECT_EQ(line.sim.Commands().size(), heard) << "a frame after the announcement";
    for (const int32_t id : {1, 2, 3}) EXPECT_EQ(calls.Flags(id), 0) << "task " << id << Dump();

    ASSERT_TRUE(StepUntil([&] { return devtest::ManualTime::Now() >= m_origin + 11000 * kMs; }));
    tagVideoBroTask pst;
    ASSERT_EQ(m.GetPstTask(pst), 3);
    Changeover(1);
    const size_t back = line.sim.Commands().size();
    if (c.triggeredBack) {
        ASSERT_TRUE(StepUntil([&] { return Waiting(m, 3); }, 2000)) << Dump();
        const int told = calls.Count(3, BROTASK_BEGIN);
        EXPECT_EQ(m_mgr->Take(), 1) << "cued, as the manager has it";
        ASSERT_TRUE(StepUntil([&] { return calls.Count(3, BROTASK_BEGIN) > told; }, 2000))
            << "the take finds it not cued on the server" << Dump();
        EXPECT_EQ(calls.Count(3, BROTASK_BEGINPLAY), 0);
        ASSERT_TRUE(StepUntil([&] { return Waiting(m, 3, 2); }, 8000)) << Dump();
        ASSERT_EQ(m_mgr->Take(), 1);
    } else {
        EXPECT_GT(pst.Start - devtest::ManualTime::Now(), 6000 * kMs);
    }
    ASSERT_TRUE(StepUntil([&] { return calls.Count(3, BROTASK_BEGINPLAY) > 0; }, 12000)) << Dump();
    EXPECT_EQ(CuedBeforeStart(back), "LONG") << "cued on the server before it started";
    EXPECT_EQ(calls.Flags(3), 0) << Dump();
    if (!c.triggeredBack) {
        const int64_t late = calls.At(3, BROTASK_BEGINPLAY) - pst.Start;
        EXPECT_GE(late, -5 * kMs) << Dump();
        EXPECT_LT(late, 400 * kMs) << Dump();
    }
}

// The server leaves the CUE WITH DATA of 1 unanswered and the backup chain is announced as it
// arrives: the cue the change cut short is the virtual one's, no fault of the server; 1 goes on
// air at its start with no flag, and once the exchange under way has ended (its reply wait and
// second try, which the process unit's call keeps) no frame more reaches the line.
TEST_P(ProcessUnitChangeover, ACueCutShortByTheChangeoverRaisesNoFlag)
{
    line.sim.SetUnanswered(0x20, 0x25, 1);
    Submit({Task(1, "CLIP1", 6000, 50)});
    ASSERT_TRUE(StepUntil([&] { return line.sim.CountOf(0x20, 0x25) > 0; })) << Dump();
    Changeover(2);
    StepUntil([] { return false; }, 400);
    const size_t heard = line.sim.Commands().size();
    ASSERT_TRUE(StepUntil([&] { return calls.Count(1, BROTASK_BEGINPLAY) > 0; })) << Dump();
    EXPECT_EQ(calls.Count(1, BROTASK_ENDCUE), 1) << Dump();
    EXPECT_EQ(calls.Flags(1), 0) << Dump();
    EXPECT_EQ(line.sim.Commands().size(), heard) << "a frame after the announcement";
}
