// A VTR source's play-list steps across the station's changeover to the backup chain and back,
// the mode posted on the changeover switch's channel and the bytes of the UVW line taken at its
// far end, on the manual clock: back on the main chain a task the source marked cued while it
// was virtual is cued on the tape before its PLAY, or, too near its start for a cue, flagged
// and passed over at its start, never played; a source that goes virtual while it waits to send the
// PLAY sends nothing more, and the task goes on air at its start as a virtual one. A Betacam goto
// that lets the VTR's time mode settle ends when the source goes virtual, and sends nothing more.
#include "drivers/changeover/CVideoDevEchg.h"
#include "drivers/sources/vtr/CVideoSrc_BetaCamX.h"
#include "drivers/sources/vtr/CVideoSrc_UVW.h"
#include "tests/vtr/VtrTestKit.h"

#include <algorithm>

using namespace vtrtest;

namespace {

constexpr int kPort = 44;
const Bytes kPlay{0x3A};
// The cue of a task at SOM 1000: its pre-roll of 5 s (125 frames) before, 00:00:35:00.
const Bytes kCueAtSom{0xA0, 0xDF, 0x93, 0xA1, '0', '0', '0', '0', '3', '5', '0', '0', 0x40};

bool Holds(const Bytes &bytes, const Bytes &part, size_t from = 0)
{
    return std::search(bytes.begin() + static_cast<long>(std::min(from, bytes.size())), bytes.end(),
                       part.begin(), part.end()) != bytes.end();
}

class UvwChangeover : public ::testing::Test {
protected:
    UvwChangeover()
    {
        source.InitInstance("/etc/tvx/UVW1", "UVW1");
        // The play list's steps are called by the test.
        source.GetPlayList().SetOwner(nullptr);
    }
    ~UvwChangeover() override { source.DevClose(); }
    void SetUp() override
    {
        ASSERT_TRUE(pty.Valid());
        ASSERT_EQ(source.DevOpen(), 1);
        ASSERT_EQ(source.DevIsOpen(), 1);
    }

    CVideoPlayTaskList &List() { return source.GetPlayList(); }
    // Task 1 at SOM 1000, starting `ms` from now.
    int64_t Add(int64_t ms)
    {
        CVideoPlayTask task;
        task.m_nTaskID = 1;
        task.m_strClipID = "TAPE";
        task.m_nStart = devtest::ManualTime::Now() + ms * kMs;
        task.m_nSOM = 1000;
        task.m_nDUR = 250;
        EXPECT_EQ(List().Add(task), 1);
        return task.m_nStart;
    }
    CVideoPlayTask Preset()
    {
        CVideoPlayTask task;
        List().GetPresetTask(task, 0);
        return task;
    }
    void Changeover(int mode)
    {
        glReportLog(echg.GetChannelName(), mode == 1 ? "<Mode=\"1\">" : "<Mode=\"2\">", "");
        ASSERT_TRUE(devtest::Eventually([&] { return source.IsVirtual() == (mode != 1); }));
    }
    // Steps the clock until it reaches `time`.
    static void StepTo(int64_t time)
    {
        devtest::AdvanceUntil([&] { return devtest::ManualTime::Now() >= time; }, 10, 60000);
    }
    // The start step on a thread of its own, the clock stepping until it has returned.
    int Start()
    {
        Background<int> step([&] { return source.OnTaskStartNewTask(); });
        EXPECT_TRUE(devtest::AdvanceUntil([&] { return step.Done(); }, 10, 20000));
        return step.Result();
    }
    Bytes Sent()
    {
        LetRun();
        Bytes got = peer.Received();
        peer.ClearReceived();
        return got;
    }

    devtest::ManualTime time;
    kit::SimLine<kestsim::ScriptedPeer> farEnd{plat::SerialPortKind::SIO, kPort};
    kestsim::PtyPair &pty = farEnd.Pty();
    kestsim::ScriptedPeer &peer = farEnd.Peer();
    devtest::MountedSettings m_settings{devtest::Section(
        "UVW1",
        {{"class", "CVideoSrc_UVW"}, {"Com", std::to_string(kPort)}, {"Exchange", "TRUE"}})};
    CVideoDevEchg echg;
    CVideoSrc_UVW source;
};

// A Betacam source on COM kComPort that follows the changeover switch's mode.
class BetaCamChangeover : public VtrLineTest {
protected:
    BetaCamChangeover()
    {
        source.InitInstance("/etc/tvx/VTR1", "VTR1");
        source.GetPlayList().SetOwner(nullptr);
    }
    ~BetaCamChangeover() override { source.DevClose(); }

    devtest::MountedSettings m_settings{devtest::Section("VTR1", {{"class", "CVideoSrc_BetaCamX"},
                                                                  {"Com", std::to_string(kComPort)},
                                                                  {"Exchange", "TRUE"}})};
    CVideoDevEchg echg;
    Quick<CVideoSrc_BetaCamX> source;
};

} // namespace

TEST_F(UvwChangeover, BackOnMainATaskCuedWhileVirtualIsCuedOnTheTapeOrPassedOver)
{
    const struct {
        const char *what;
        int64_t backMsBefore; // the main chain comes back this long before the start
        bool cued;
    } rows[] = {{"time for a cue", 7000, true}, {"too near for a cue", 5800, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        List().RemoveAll();
        List().SetActiveTask(CVideoPlayTask());
        Changeover(2);
        const int64_t start = Add(20000);
        ASSERT_EQ(source.OnTaskCheckNextTask(), 1);
        ASSERT_EQ(Preset().m_nStatus, PLAYTASK_CUED) << "taken as cued";
        EXPECT_TRUE(Sent().empty()) << "the virtual source leaves the VTR alone";

        Changeover(1);
        StepTo(start - row.backMsBefore * kMs);
        if (!row.cued) {
            EXPECT_EQ(Start(), 0) << "held back until its start";
            EXPECT_NE(Preset().m_nFlags, 0) << "flagged";
            StepTo(start);
        }
        ASSERT_EQ(Start(), 1);
        const Bytes sent = Sent();
        if (row.cued) {
            CVideoPlayTask onAir;
            ASSERT_EQ(List().GetPgmTask(onAir), 1);
            const auto play = std::search(sent.begin(), sent.end(), kPlay.begin(), kPlay.end());
            ASSERT_NE(play, sent.end()) << "played";
            EXPECT_TRUE(Holds(Bytes(sent.begin(), play), kCueAtSom)) << "cued before its PLAY";
            EXPECT_EQ(onAir.m_nFlags, 0);
        } else {
            EXPECT_FALSE(Holds(sent, kPlay)) << "never played from where the tape stands";
            EXPECT_EQ(List().Active(), 0) << "passed over at its start, never on air";
            EXPECT_EQ(Preset().m_nTaskID, 0);
        }
    }
}

TEST_F(UvwChangeover, ASourceThatGoesVirtualWhileItWaitsToPlaySendsNothingAndGoesOnAirAtTheStart)
{
    const int64_t start = Add(8000);
    CVideoPlayTask cued = Preset();
    cued.m_nStatus = PLAYTASK_CUED;
    List().ModifyTask(cued, 0);
    Background<int> step([&] { return source.OnTaskStartNewTask(); });
    // The PLAY would go 5.5 s before the start: the backup chain comes 7 s before it.
    StepTo(start - 7000 * kMs);
    ASSERT_FALSE(step.Done());
    Changeover(2);
    ASSERT_TRUE(devtest::AdvanceUntil([&] { return step.Done(); }, 10, 20000));
    EXPECT_EQ(step.Result(), 1);
    EXPECT_TRUE(Sent().empty()) << "no frame after the announcement";
    EXPECT_GE(devtest::ManualTime::Now(), start);
    EXPECT_LT(devtest::ManualTime::Now(), start + 20 * kMs) << "on air at its start";
    CVideoPlayTask onAir;
    ASSERT_EQ(List().GetPgmTask(onAir), 1);
    EXPECT_EQ(onAir.m_nFlags, 0) << "a virtual task";
}

// The backup chain is announced while a goto lets the VTR's time mode settle before it reads
// where the tape stands: the goto ends there, and nothing more reaches the VTR.
TEST_F(BetaCamChangeover, AGotoThatLetsTheTimeModeSettleEndsWhenTheSourceGoesVirtual)
{
    ASSERT_EQ(source.DevOpen(), 1);
    ASSERT_EQ(source.DevIsOpen(), 1);
    vtr.SetPosition(0);
    vtr.ClearCommands();
    Background<int> go([&] { return source.DevGoto(1000); });
    ASSERT_TRUE(vtr.WaitFor(0x41, 0x36)) << "the time mode is selected";
    glReportLog(echg.GetChannelName(), "<Mode=\"2\">", "");
    ASSERT_TRUE(devtest::Eventually([&] { return source.IsVirtual(); }));
    const size_t heard = vtr.Commands().size();
    ASSERT_TRUE(go.Done(5000)) << "the settling ended with the clock standing";
    EXPECT_EQ(go.Result(), 0);
    devtest::AdvanceUntil([] { return false; }, 100, 2000);
    EXPECT_EQ(vtr.Commands().size(), heard) << "a command after the announcement";
}
