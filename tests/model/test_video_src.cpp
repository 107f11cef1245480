// The base sources, recorders and auxiliaries: the simulated transport, settings, the share
// bus's virtual mode and the play-task steps, on the manual test clock.
#include "tests/model/DeviceTestKit.h"

#include "drivers/model/CVideoAuxA.h"
#include "drivers/model/CVideoRecA.h"
#include "drivers/model/CVideoSrcA.h"

#include "Kest20/KestLog.h"

#include <atomic>
#include <future>

using namespace devtest;

namespace {

// A source that counts the device commands of the play-task steps and can fail them.
class CCountingSrc : public CVideoSrcA {
    // Pairs with the IMPLEMENT_KEST_CLASS below, which names CVideoSrcA as the base.
    DECLARE_KEST_CLASS(CCountingSrc)

    CCountingSrc() : CVideoSrcA("LVSRC_TEST") {}
    // Each Dev override counts its call and then runs the simulated base, so positions and timings
    // stay those of CVideoSrcA.
    int DevOpen() override
    {
        ++opens;
        return CVideoSrcA::DevOpen();
    }
    // Clearing isOpen fails the device check of the play-task steps, which leaves flag 1 on the
    // preset.
    int DevIsOpen() override { return isOpen; }
    int DevGetClipSize(const char *clip, timecode_t &size) override
    {
        ++clipChecks;
        // With clipOk cleared the clip check fails without asking the base, and the preset gets
        // flag 2.
        return clipOk ? CVideoSrcA::DevGetClipSize(clip, size) : 0;
    }
    int DevCue(const char *clip, timecode_t som, timecode_t dur) override
    {
        ++cues;
        return cueOk ? CVideoSrcA::DevCue(clip, som, dur) : 0;
    }
    // Counted apart from DevCue because the steps make the first cue with DevCue and the second
    // with DevCueEx.
    int DevCueEx(const char *clip, timecode_t som, timecode_t dur, tagCallBack *cb) override
    {
        ++secondCues;
        return cueOk ? CVideoSrcA::DevCueEx(clip, som, dur, cb) : 0;
    }
    int DevPlay(const int64_t *at) override
    {
        ++plays;
        // A play that fails after the transport ran: its answer was lost.
        const int played = playRuns ? CVideoSrcA::DevPlay(at) : 0;
        // playOk alone decides the answer, and playRuns decides whether the simulated transport
        // ran. The three cases of the on-air test come from these two flags.
        return playOk ? played : 0;
    }
    int DevStop() override
    {
        ++stops;
        return CVideoSrcA::DevStop();
    }
    int DevJog(int frames) override
    {
        ++jogs;
        return CVideoSrcA::DevJog(frames);
    }
    // Jogs are left out because the step tests use this sum to check that no transport command was
    // sent.
    int Commands() const { return opens + clipChecks + cues + secondCues + plays + stops; }

    // Steps are driven by the test: the play list's own thread stays off.
    void DriveStepsByHand() { GetPlayList().SetOwner(nullptr); }
    void SetVirtual(bool on) { m_bVirtual = on; }
    void SetCueWhilePlaying(int32_t on) { m_nCueWhilePlaying = on; }

    std::atomic<int> opens{0}, clipChecks{0}, cues{0}, secondCues{0}, plays{0}, stops{0}, jogs{0};
    // All are 1 by default, so the source acts as the plain simulated one until a test clears a
    // flag.
    int isOpen = 1, clipOk = 1, cueOk = 1, playOk = 1, playRuns = 1;
};

IMPLEMENT_KEST_CLASS(CCountingSrc, CVideoSrcA)

// Records a task's status callbacks.
using TaskCalls = kit::StatusRecorder<CVideoPlayTaskReceiver>;

// Half a millisecond past whole seconds: the framework clock, read a few units after the
// test's start, then sees whole seconds to the start.
CVideoPlayTask Task(int32_t id, int64_t startSeconds, const char *clip = "CLIP1",
                    int32_t option = 0)
{
    CVideoPlayTask task;
    task.m_nTaskID = id;
    task.m_strClipID = clip;
    // kFileTime2020 is 2020-01-01 00:00:00 on the framework clock, as the log check shows: Task(1,
    // 4) logs start=2020-01-01 00:00:04.
    task.m_nStart = kFileTime2020 + 5000 + startSeconds * kSecond;
    task.m_nSOM = 250;
    // 750 frames at 25 a second is 30 s, logged as dur=00:00:30:00.
    task.m_nDUR = 750;
    task.m_nOption = option;
    return task;
}

CVideoPlayTask Preset(CVideoSrcA &src)
{
    CVideoPlayTask task;
    // Reads the first waiting task. With none waiting, the tests see m_nTaskID 0.
    src.GetPlayList().GetPresetTask(task, 0);
    return task;
}

class StepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken off the list's own thread, so each step runs only when a test calls it.
        src.DriveStepsByHand();
        // The old value is saved so TearDown can put the process-wide flag back for the tests that
        // follow.
        m_previousDebug = glSetDebugFlag(1);
    }
    void TearDown() override { glSetDebugFlag(m_previousDebug); }

    // Runs a step that sleeps on the manual clock, advancing the clock until it returns.
    int RunAcross(int (CVideoSrcA::*step)())
    {
        return RunAdvancing([&] { return (src.*step)(); });
    }

    // Declared before src, so the manual clock is set up before the source is made and outlives
    // it, since members are destroyed in reverse order.
    ManualTime time;
    LogCapture logs{"LOG_PLAYTASK"};
    CCountingSrc src;
    int m_previousDebug = 0;
};

} // namespace

TEST(SimulatedSource, PositionFollowsCuePlayStopAndJog)
{
    ManualTime time;
    CVideoSrcA src;
    timecode_t pos;
    ASSERT_EQ(src.DevOpen(), 1);
    EXPECT_EQ(src.GetDevStatus().GetText(), CString("设备正常"));

    ASSERT_EQ(src.DevCue("CLIP", 250, 750), 1); // 00:00:10:00
    plat::TestClock::Advance(3000);
    src.DevGetPosition(1, pos);
    EXPECT_EQ(pos, 250) << "a cue leaves the transport stopped";
    ASSERT_EQ(src.DevPlay(nullptr), 1);
    plat::TestClock::Advance(2000);
    src.DevGetPosition(1, pos);
    EXPECT_EQ(pos, 300) << "25 frames a second from frame 250";
    src.DevStop();
    plat::TestClock::Advance(5000);
    // DevGetPosition2 reads the same position as DevGetPosition.
    src.DevGetPosition2(1, pos);
    EXPECT_EQ(pos, 300) << "after a stop the position stays";

    // Jogs 10 frames back from 300.
    src.DevJogEx(0, -10);
    src.DevGetPosition(1, pos);
    EXPECT_EQ(pos, 290);
    src.DevShuttle(2.0);
    plat::TestClock::Advance(1000);
    src.DevGetPosition(1, pos);
    // Shuttle at 2.0 for one second: 290 + 50.
    EXPECT_EQ(pos, 340);
    src.DevGoto(1000);
    plat::TestClock::Advance(1000);
    src.DevGetPosition(1, pos);
    EXPECT_EQ(pos, 1000) << "goto stops";
    src.DevEject();
    src.DevGetPosition(1, pos);
    // Eject puts the transport back to 0.
    EXPECT_EQ(pos, 0);

    timecode_t size;
    int present = 0;
    // The simulated device reports a size and presence for any name.
    EXPECT_EQ(src.DevGetClipSize("ANY", size), 1);
    EXPECT_EQ(size, 450000);
    EXPECT_EQ(src.DevIDReq("ANY", present), 1);
    EXPECT_EQ(present, 1);

    src.DevCue("CLIP", 250, 750);
    src.DevPlay(nullptr);
    src.DevClose();
    plat::TestClock::Advance(1000);
    src.DevGetPosition(1, pos);
    EXPECT_EQ(pos, 0) << "a close resets the transport";
}

TEST(SimulatedSource, PlayAtATimeWaitsForItThenForThePreRoll)
{
    ManualTime time;
    CVideoSrcA src;
    src.DevOpen();
    src.DevCue("CLIP", 0, 0);
    // Two seconds ahead on the framework clock.
    const int64_t start = ManualTime::Now() + 2 * kSecond;
    // RunAdvancing steps the manual clock until DevPlay returns, since the play sleeps to its
    // start.
    EXPECT_EQ(RunAdvancing([&] { return src.DevPlay(&start); }), 1);
    const int64_t now = ManualTime::Now();
    // The default PlayBeforeTime is 1000 ms (see SourceSettings). Checking for 999 leaves a
    // millisecond of slack.
    EXPECT_GE(now, start + 999 * kMs) << "returns after PlayBeforeTime";
    timecode_t pos;
    src.DevGetPosition(1, pos);
    // Some frames of slack: under load the test's clock steps go on after the play returned and
    // the playing thread may see several of them at once.
    EXPECT_NEAR(pos, (now - start) / CPlayCounter::kUnitsPerFrame, 10) << "running from the start";

    // A close ends a play that waits for its start: nothing plays.
    src.DevOpen();
    src.DevCue("CLIP", 0, 0);
    const int64_t later = ManualTime::Now() + 60 * kSecond;
    // Waits for a start a minute away, so only the close can end it.
    auto cancelled = std::async(std::launch::async, [&] { return src.DevPlay(&later); });
    src.DevClose();
    // The cancelled play returns 0, and the transport is back at 0.
    EXPECT_EQ(cancelled.get(), 0);
    src.DevGetPosition(1, pos);
    EXPECT_EQ(pos, 0);
}

TEST(SimulatedSource, PreviewGoesThroughTheDeviceSlots)
{
    ManualTime time;
    CCountingSrc src;
    int32_t frames = -1;
    src.DevOpen();
    // The transport is at 500 before the cue, so a later reading of 0 cannot be left over from an
    // earlier position.
    src.DevGoto(500);
    EXPECT_EQ(src.PreviewCue("CLIP", 100, 200, 1), 1);
    // PreviewCue goes through DevCue, counted once.
    EXPECT_EQ(src.cues, 1);
    EXPECT_EQ(src.PreviewGetPosition(&frames), 1);
    EXPECT_EQ(frames, 0) << "preview always cues from frame 0";
    src.PreviewJog(5);
    EXPECT_EQ(src.jogs, 1);
    src.PreviewPlay(1.0, nullptr);
    EXPECT_EQ(src.plays, 1);
    src.PreviewStill();
    src.PreviewStop();
    // Still and Stop together send one DevStop.
    EXPECT_EQ(src.stops, 1);
    src.PreviewGoto(100);
    src.PreviewGetPosition(&frames);
    // PreviewGoto 100 reads back as frame 100.
    EXPECT_EQ(frames, 100);
    EXPECT_EQ(src.OnPreviewPlayStop(0), 0);
}

TEST(SourceSettings, KeysOverrideTheDefaultsAndExchangeGatesVirtual)
{
    ManualTime time;
    MountedSettings settings(Section("SRC1", {{"PrepareTime", "3000"},
                                              {"PlayBeforeTime", "500"},
                                              {"FirstCueTime", "30"},
                                              {"Virtual", "TRUE"},
                                              {"AdjustFrame", "2"}}) +
                             Section("SRC2", {{"Virtual", "yes"}, {"Exchange", "ENABLE"}}));
    CVideoSrcA plain;
    ASSERT_EQ(plain.InitInstance("/etc/tvx/SRC1", "SRC1"), 1);
    EXPECT_EQ(plain.GetPrepareTime(), 3000);
    EXPECT_EQ(plain.GetPlayBeforeTime(), 500);
    // This is not set in SRC1, so it is the default.
    EXPECT_EQ(plain.GetTaskPollInterval(), 10000);
    EXPECT_FALSE(plain.IsVirtual()) << "without Exchange the source is never virtual";

    CVideoSrcA exchanging;
    ASSERT_EQ(exchanging.InitInstance("/etc/tvx/SRC2", "SRC2"), 1);
    EXPECT_TRUE(exchanging.IsExchange());
    // The values yes and ENABLE read as on, just as TRUE does.
    EXPECT_TRUE(exchanging.IsVirtual());
    // SRC2 sets neither time, so these are the defaults of 2000 and 1000 ms.
    EXPECT_EQ(exchanging.GetPrepareTime(), 2000);
    EXPECT_EQ(exchanging.GetPlayBeforeTime(), 1000);
}

TEST(SourceSettings, ShareBusSwitchesVirtualOnlyWithExchange)
{
    ManualTime time;
    MountedSettings settings(Section("ON", {{"Exchange", "TRUE"}}) +
                             Section("OFF", {{"Exchange", "FALSE"}, {"Virtual", "TRUE"}}));
    CVideoSrcA on, off;
    on.InitInstance("/etc/tvx/ON", "ON");
    off.InitInstance("/etc/tvx/OFF", "OFF");

    // glReportLog sends on the share channel. The sources take the message asynchronously, which
    // is why the checks use Eventually.
    glReportLog("#OVRA_DEV_SHARE", "<Virtual = \"TRUE\">", "");
    EXPECT_TRUE(Eventually([&] { return on.IsVirtual(); }));
    glReportLog("#OVRA_DEV_SHARE", "<Virtual = \"FALSE\">", "");
    EXPECT_TRUE(Eventually([&] { return !on.IsVirtual(); }));
    glReportLog("#OVRA_DEV_SHARE", "<Virtual = \"TRUE\">", "");
    EXPECT_TRUE(Eventually([&] { return on.IsVirtual(); }));
    // OFF has Exchange FALSE, so both its Virtual TRUE from settings and the bus message are
    // ignored.
    EXPECT_FALSE(off.IsVirtual());
    // Called directly, OnRecvSetVirtual returns 0 both when OFF ignores the message and when ON
    // gets a message without a Virtual field.
    EXPECT_EQ(off.OnRecvSetVirtual("#OVRA_DEV_SHARE", "<Virtual = \"TRUE\">", ""), 0);
    EXPECT_FALSE(off.IsVirtual());
    EXPECT_EQ(on.OnRecvSetVirtual("#OVRA_DEV_SHARE", "<Other = \"1\">", ""), 0);
    EXPECT_TRUE(on.IsVirtual()) << "a message without Virtual changes nothing";
}

TEST(SourceSettings, StrayShareMessagesLeaveVirtualModeAlone)
{
    MountedSettings settings(Section("ON", {{"Exchange", "TRUE"}, {"Virtual", "TRUE"}}));
    CVideoSrcA source;
    ASSERT_EQ(source.InitInstance("/etc/tvx/ON", "ON"), 1);
    ExpectStrayShareMessagesIgnored([&] { return source.IsVirtual(); },
                                    [&] { source.OnSetVirtual(1); });
    glReportLog("#ovra_dev_share", "<Virtual = \"FALSE\">", "");
    EXPECT_TRUE(Eventually([&] { return !source.IsVirtual(); })) << "the channel without case";
}

TEST_F(StepsTest, CheckNextBringsATaskThroughItsWindows)
{
    TaskCalls calls;
    CVideoPlayTask task = Task(7, 100);
    task.SetCallBack(&calls, &TaskCalls::OnStatus);
    src.GetPlayList().Add(task);

    // Each call moves the preset as far as the time left allows. 100 s ahead gives status 2, 59 s
    // gives 5, 19 s gives 8 with a DevCue, and 9 s gives 10 with a DevCueEx.
    EXPECT_EQ(src.OnTaskCheckNextTask(), 1);
    EXPECT_EQ(Preset(src).m_nStatus, 2) << "within DevCheckTime (120 s): device checked";
    EXPECT_TRUE(calls.Saw(7, 2));
    plat::TestClock::Advance(40000); // 60 s ahead: not yet below ClipCheckTime
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 2);
    plat::TestClock::Advance(1000);
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 5);
    plat::TestClock::Advance(40000); // 19 s ahead
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 8);
    EXPECT_EQ(src.cues, 1);
    plat::TestClock::Advance(10000); // 9 s ahead
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 10);
    EXPECT_EQ(src.secondCues, 1);
    src.OnTaskCheckNextTask();
    EXPECT_EQ(src.Commands(), 4) << "a cued task is left alone";

    // A task that is already due takes every step in one call.
    src.GetPlayList().RemoveAll();
    src.GetPlayList().Add(Task(8, -5));
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 10);
}

TEST_F(StepsTest, FailedStepsLeaveTheirErrorFlags)
{
    // Task 1 is 5 s ahead, close enough for every step, so each call stops at the first step that
    // fails.
    src.isOpen = 0;
    src.GetPlayList().Add(Task(1, 5));
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 1);
    EXPECT_EQ(Preset(src).m_nFlags, 1) << "device";

    src.isOpen = 1;
    src.clipOk = 0;
    src.OnTaskCheckNextTask();
    // The device passes now and its flag is cleared, so the flags are 2 alone rather than 1 and 2.
    EXPECT_EQ(Preset(src).m_nStatus, 2);
    EXPECT_EQ(Preset(src).m_nFlags, 2) << "clip";

    src.clipOk = 1;
    src.cueOk = 0;
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 5);
    // The clip flag is cleared too, and only the cue's 16 is left.
    EXPECT_EQ(Preset(src).m_nFlags, 16) << "cue";
}

TEST_F(StepsTest, TriggeredAndFarTasks)
{
    src.GetPlayList().Add(Task(1, 20000)); // past four hours
    EXPECT_EQ(src.OnTaskCheckNextTask(), 0);
    EXPECT_EQ(src.Commands(), 0) << "not touched";

    src.GetPlayList().RemoveAll();
    src.GetPlayList().Add(Task(2, 50000, "TRIG", 1));
    EXPECT_EQ(src.OnTaskCheckNextTask(), 1);
    EXPECT_EQ(Preset(src).m_nStatus, 8) << "cued at once whatever its start";

    // Its start reached, a triggered task leaves the list without playing.
    EXPECT_EQ(src.OnTaskStartNewTask(), 0);
    EXPECT_EQ(Preset(src).m_nTaskID, 2);
    // The start is 50000 s and half a millisecond away. One millisecond more puts it half a
    // millisecond behind.
    plat::TestClock::Advance(50000 * 1000 + 1);
    EXPECT_EQ(src.OnTaskStartNewTask(), 0);
    EXPECT_EQ(Preset(src).m_nTaskID, 0);
    // The task left the list without DevPlay being called.
    EXPECT_EQ(src.plays, 0);
}

TEST_F(StepsTest, SingleTransportWaitsForTheTaskOnAir)
{
    // With cueing while playing turned off, a task on air holds back the check of the next task.
    src.SetCueWhilePlaying(0);
    src.GetPlayList().SetActiveTask(Task(1, -5));
    src.GetPlayList().Add(Task(2, 5));
    EXPECT_EQ(src.OnTaskCheckNextTask(), 0);
    // Task 2, 5 s ahead, is not even device-checked while task 1, started 5 s ago, is active.
    EXPECT_EQ(Preset(src).m_nStatus, 1);

    // The task going off air stops the device.
    src.GetPlayList().SetActiveTask(CVideoPlayTask());
    // An empty active task means task 1 went off air, and the step stops the device once.
    EXPECT_EQ(src.OnTaskStopCurrentTask(), 1);
    EXPECT_EQ(src.stops, 1);
    EXPECT_EQ(src.OnTaskStopCurrentTask(), 1) << "nothing stopped";
    EXPECT_EQ(src.stops, 1);

    src.SetCueWhilePlaying(1);
    // A task is put on air and taken off again, so there is one to stop.
    src.GetPlayList().SetActiveTask(Task(3, 0));
    src.GetPlayList().SetActiveTask(CVideoPlayTask());
    src.OnTaskStopCurrentTask();
    EXPECT_EQ(src.stops, 1) << "a device that cues while playing is not stopped";
}

TEST_F(StepsTest, VirtualSourceSendsNoCommandYetRuns)
{
    src.SetVirtual(true);
    src.GetPlayList().Add(Task(1, 30));
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 1) << "30 s ahead";
    plat::TestClock::Advance(15000);
    src.OnTaskCheckNextTask();
    // 15 s ahead, a virtual source reaches 10 in a single call.
    EXPECT_EQ(Preset(src).m_nStatus, 10);

    // A task whose start has passed is cued too.
    src.GetPlayList().RemoveAll();
    src.GetPlayList().Add(Task(2, -3));
    src.OnTaskCheckNextTask();
    EXPECT_EQ(Preset(src).m_nStatus, 10);

    src.GetPlayList().RemoveAll();
    CVideoPlayTask task = Task(3, 16); // a second ahead
    src.GetPlayList().Add(task);
    // The flags are set on the preset through ModifyTask; going on air clears them.
    task.m_nFlags = 4;
    src.GetPlayList().ModifyTask(task, 0);
    EXPECT_EQ(RunAcross(&CVideoSrcA::OnTaskStartNewTask), 1);
    CVideoPlayTask onAir;
    // Task 3 is on air, made active without any DevPlay.
    EXPECT_EQ(src.GetPlayList().GetPgmTask(onAir), 3);
    EXPECT_EQ(onAir.m_nFlags, 0);
    // The sleep to the start counts whole milliseconds of the tick clock.
    EXPECT_GE(ManualTime::Now() + kMs, task.m_nStart) << "made active at its start";
    // No open, check, cue, play or stop went to the device in the whole test.
    EXPECT_EQ(src.Commands(), 0);

    src.GetPlayList().SetActiveTask(CVideoPlayTask());
    EXPECT_EQ(src.OnTaskStopCurrentTask(), 0) << "a virtual source leaves the device alone";
}

TEST_F(StepsTest, StartPlaysThePresetAtItsStartAndPreparesTheNext)
{
    TaskCalls calls;
    CVideoPlayTask first = Task(1, 4, "FIRST");
    first.SetCallBack(&calls, &TaskCalls::OnStatus);
    src.GetPlayList().Add(first);
    src.GetPlayList().Add(Task(2, 10, "SECOND"));

    EXPECT_EQ(src.OnTaskStartNewTask(), 0) << "4 s ahead: beyond PrepareTime + PlayBeforeTime";
    EXPECT_EQ(src.plays, 0);
    // The start is now 2999.5 ms away, under the 3000 ms of PrepareTime plus PlayBeforeTime.
    plat::TestClock::Advance(1001);
    // Not cued yet: the step cues it, plays at the start, sleeps the pre-roll and 500 ms.
    EXPECT_EQ(RunAcross(&CVideoSrcA::OnTaskStartNewTask), 1);
    EXPECT_EQ(src.plays, 1);
    const int64_t now = ManualTime::Now();
    // 1000 ms of PlayBeforeTime and 500 ms after the start, with a millisecond of slack.
    EXPECT_GE(now, first.m_nStart + 1499 * kMs) << "the start, the pre-roll and 500 ms";
    CVideoPlayTask onAir;
    EXPECT_EQ(src.GetPlayList().GetPgmTask(onAir), 1);
    EXPECT_EQ(onAir.m_nFlags, 0);
    EXPECT_TRUE(calls.Saw(1, 10));
    EXPECT_TRUE(calls.Saw(1, PLAYTASK_ON_AIR));
    // The start shows as 00:00:04, and the 750 frames of duration as 00:00:30:00.
    EXPECT_TRUE(logs.Has("Start new Task(TaskID=1,id=FIRST,start=2020-01-01 00:00:04,"
                         "dur=00:00:30:00,dev=)"));
    EXPECT_TRUE(logs.Has("end Start new Task (dev=,ret=OK)"));
    EXPECT_EQ(Preset(src).m_nTaskID, 2);
    EXPECT_EQ(Preset(src).m_nStatus, 10) << "the next task is prepared at once";
}

// Task 1 is on air until 2 s from now, when task 2 is to start. A task 2 that cannot go on
// air is told it ended, never on air, and task 1 ends at its own end, not at 2's start.
TEST_F(StepsTest, APresetThatDoesNotGoOnAirEndsAtItsStartAndLeavesTheTaskOnAirAlone)
{
    using Call = TaskCalls::Call;
    const struct {
        const char *what;
        int cueOk, playOk, playRuns;
        std::vector<Call> told; // to task 2: on air, ended, its flags
        bool waits;             // left until its start, unplayed
    } cases[] = {
        {"its cue failed", 0, 1, 1, {{2, 32, 16}, {2, 13, 3}}, true},
        {"its play failed, the device does not play", 1, 0, 0, {{2, 32, 1}, {2, 13, 3}}, false},
        {"its play's answer was lost, the device plays", 1, 0, 1, {{2, 11, 0}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        logs.Clear();
        // A fresh source for each case, so counts and lists start empty; the fixture's src is not
        // used.
        CCountingSrc source;
        source.DriveStepsByHand();
        source.cueOk = c.cueOk;
        source.playOk = c.playOk;
        source.playRuns = c.playRuns;
        TaskCalls calls;
        // Started 28 s ago and 30 s long, task 1 ends 2 s from now, when task 2 starts.
        CVideoPlayTask onAir = Task(1, -28); // 30 s long
        onAir.SetCallBack(&calls, &TaskCalls::OnStatus);
        source.GetPlayList().SetActiveTask(onAir);
        CVideoPlayTask next = Task(2, 2);
        next.SetCallBack(&calls, &TaskCalls::OnStatus);
        source.GetPlayList().Add(next);
        // Prepares task 2. In the first case its cue fails here.
        source.OnTaskCheckNextTask();

        // Run with the clock advancing, since a start that plays sleeps to its time.
        const int started = RunAdvancing([&] { return source.OnTaskStartNewTask(); });
        if (c.waits) {
            EXPECT_EQ(started, 0) << "held back until its start";
            EXPECT_EQ(Preset(source).m_nTaskID, 2);
            EXPECT_LT(ManualTime::Now(), next.m_nStart);
            plat::TestClock::Advance(1999);
            EXPECT_EQ(source.OnTaskStartNewTask(), 0);
            plat::TestClock::Advance(2); // the start lies half a millisecond past 2 s
            EXPECT_EQ(source.OnTaskStartNewTask(), 1) << "ended at its start";
            EXPECT_TRUE(logs.Has("fatal;dev=,下一条节目没有准备好"));
        } else {
            EXPECT_EQ(started, 1);
        }
        std::vector<Call> told;
        for (const Call &call : calls.Calls())
            if (call.id == 2 && call.status > PLAYTASK_CUED) told.push_back(call);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(source.plays, c.waits ? 0 : 1);
        EXPECT_EQ(Preset(source).m_nTaskID, 0);
        CVideoPlayTask pgm;
        // Whether task 2 went on air is read from the first report expected for it.
        const bool aired = c.told.front().status == PLAYTASK_ON_AIR;
        EXPECT_EQ(source.GetPlayList().GetPgmTask(pgm), aired ? 2 : 1);
        EXPECT_EQ(calls.Saw(1, PLAYTASK_STOPPED), aired) << "task 1 ends at its own end";
    }
}

TEST(SourcePlayList, CloseStopsTheListThreadWhileAStepWaits)
{
    ManualTime time;
    CCountingSrc src;
    src.DevOpen();
    CVideoPlayTask first = Task(1, 2);
    // There is no DriveStepsByHand here, so the list's own thread runs the steps.
    src.DevAddPlayTask(first);
    EXPECT_TRUE(Eventually([&] { return src.plays == 1; })) << "waits in DevPlay for its start";
    EXPECT_EQ(src.GetPlayList().WorkingFine(), 1);
    // Close returns while that thread sits in DevPlay, and the list stops working.
    EXPECT_EQ(src.DevClose(), 1);
    EXPECT_EQ(src.GetPlayList().WorkingFine(), 0);

    CVideoPlayTask second = Task(2, 100);
    src.DevAddPlayTask(second);
    src.DevDeletePlayTask(2);
    // After the close, adding and deleting still change the list.
    EXPECT_EQ(Preset(src).m_nTaskID, 0);
    src.DevClose(); // a source is closed before it goes: its list's thread calls its steps
}

TEST(SimulatedRecorder, RecordsAtItsTimeAndAStopCancelsAWaitingStart)
{
    ManualTime time;
    MountedSettings settings(Section("REC1", {{"Switch Entry", "7"}, {"RecBeforeTime", "200"}}));
    CVideoRecA rec;
    EXPECT_EQ(rec.GetDescription(), CString("视频录入设备"));
    ASSERT_EQ(rec.InitInstance("/etc/tvx/REC1", "REC1"), 1);
    ASSERT_EQ(rec.DevOpen(), 1);
    EXPECT_EQ(rec.DevClose(), 0) << "the recorder keeps the device base's close";

    timecode_t size;
    int present = 1;
    rec.DevGetClipSize("X", size);
    EXPECT_EQ(size, 180000);
    rec.DevIDReq("X", present);
    // present was 1 before the call, so 0 is the recorder's answer.
    EXPECT_EQ(present, 0);
    EXPECT_EQ(rec.DevDeleteClipID("X"), 0);

    rec.DevRecInit("X", 100, 0);
    // One second ahead. DevRecord sleeps to it, so the clock is advanced around the call.
    const int64_t start = ManualTime::Now() + kSecond;
    EXPECT_EQ(RunAdvancing([&] { return rec.DevRecord(&start); }), 1);
    EXPECT_GE(ManualTime::Now(), start + 199 * kMs) << "RecBeforeTime after the start";

    const int64_t later = ManualTime::Now() + 60 * kSecond;
    // A start a minute away, so only a stop can end this record.
    auto cancelled = std::async(std::launch::async, [&] { return rec.DevRecord(&later); });
    // Stopped until the waiting start has seen a stop (one before it began does not count).
    EXPECT_TRUE(Eventually([&] {
        rec.DevStop();
        return cancelled.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    }));
    EXPECT_EQ(cancelled.get(), 0);
}

TEST(DeviceClasses, RegisteredTablesAndDefaults)
{
    for (const char *name : {"CVideoSrcA", "CVideoRecA", "CVideoAuxA"}) {
        // Each base device class is found by name in the class records.
        iRtc *rtc = CDeviceA::GetClassID()->FindByNames(name);
        ASSERT_NE(rtc, nullptr) << name;
        void *object = rtc->CreateInstance(nullptr);
        ASSERT_NE(object, nullptr) << name;
        // The record makes an IClassA, and the device is reached from it by a second cast.
        auto *device = static_cast<CDeviceA *>(static_cast<IClassA *>(object));
        EXPECT_EQ(device->GetTypeID(), CString("UnkownDevType"));
        EXPECT_TRUE(device->IsKindOf(rtc));
        rtc->DeleteInstance(object);
    }
    CVideoAuxA aux;
    CVideoAuxTask task;
    // The base auxiliary does no task and returns 0.
    EXPECT_EQ(aux.DevDoAuxTask(task), 0);

    EXPECT_STREQ(CVideoSrcA::VTRTimecodeTypeToName(1), "TC");
    EXPECT_STREQ(CVideoSrcA::VTRTimecodeTypeToName(2), "CTL");
    EXPECT_STREQ(CVideoSrcA::VTRTimecodeTypeToName(3), "");
    // The reverse lookup needs the whole name: C alone and nullptr both give 0.
    EXPECT_EQ(CVideoSrcA::StringToVTRTimecodeType("CTL"), 2);
    EXPECT_EQ(CVideoSrcA::StringToVTRTimecodeType("C"), 0);
    EXPECT_EQ(CVideoSrcA::StringToVTRTimecodeType(nullptr), 0);

    // Names match without regard to case. An unknown name or nullptr gives VTROVER_STOP.
    EXPECT_EQ(CVideoSrcA::ParseVtrOverOpt("zero_eject"), CVideoSrcA::VTROVER_ZERO_EJECT);
    EXPECT_EQ(CVideoSrcA::ParseVtrOverOpt("Eject"), CVideoSrcA::VTROVER_EJECT);
    EXPECT_EQ(CVideoSrcA::ParseVtrOverOpt("ZERO"), CVideoSrcA::VTROVER_ZERO);
    EXPECT_EQ(CVideoSrcA::ParseVtrOverOpt("rewind"), CVideoSrcA::VTROVER_STOP);
    EXPECT_EQ(CVideoSrcA::ParseVtrOverOpt(nullptr), CVideoSrcA::VTROVER_STOP);
}
