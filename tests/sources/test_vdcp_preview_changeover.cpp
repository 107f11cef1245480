// Preview on VDCP sources across the station's changeover to the backup chain and back: the
// program and the preview channels each on a server simulator of its own, the mode posted on
// the changeover switch's channel, the preview manager driving the preview sources and the
// manual clock stepped by the test. After the announcement no line hears a frame, whether a
// preview cue was polling the server, the stop thread was waiting to hold a moving preview at
// the end of its window, a preview play was waiting to cue the rest of its clip or a preview
// read past its window was pausing before it holds it there. Back on the main chain a preview
// cued only while its source was virtual is cued on the server before it plays.
#include "drivers/changeover/CVideoDevEchg.h"
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/sources/vdcp/CVideoSrc_VDCP.h"
#include "drivers/tasks/CVideoPreviewControl.h"
#include "drivers/tasks/CVideoPreviewTaskMgr.h"
#include "tests/sources/VdcpTestKit.h"

#include "Kest20/KestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <tuple>
#include <vector>

using namespace vdcptest;

namespace {

constexpr int kPgmPort = 51;
constexpr int kPvwPort = 52;
constexpr int kPvxPort = 53;
constexpr uint32_t kStepMs = 10;

constexpr uint8_t kPlayCue[] = {0x20, 0x24};
constexpr uint8_t kContinue[] = {0x10, 0x06};
constexpr uint8_t kVariablePlay[] = {0x10, 0x08};
constexpr uint8_t kPortStatus[] = {0x30, 0x05};
constexpr uint8_t kPosition[] = {0x30, 0x06};

// The program source PGM and the preview sources PVW and, of the process unit's kind, PVX.
std::string Settings()
{
    const auto source = [](const char *name, const char *cls, int port) {
        return devtest::Section(name, {{"class", cls},
                                       {"Com", std::to_string(port)},
                                       {"Decoder", "1"},
                                       {"Exchange", "TRUE"},
                                       {"ComTimeout", "300"}});
    };
    return devtest::Section("DevMgr", {{"VideoSrc", "{\"PGM\",\"PVW\",\"PVX\"}"}}) +
           source("PGM", "CVideoSrc_VDCP", kPgmPort) + source("PVW", "CVideoSrc_VDCP", kPvwPort) +
           source("PVX", "CVideoSrcX_VDCP", kPvxPort);
}
const char *const kSources[] = {"PGM", "PVW", "PVX"};

using Told = std::tuple<int32_t, int32_t, int32_t>; // preview id, code, value

// What the preview callbacks tell, but the position reports.
class Preview {
public:
    static int32_t OnTold(void *self, int32_t id, int32_t code, int32_t value)
    {
        auto *preview = static_cast<Preview *>(self);
        if (code == PREVIEW_POSITION_REPORT) return 0;
        std::lock_guard<std::mutex> lk(preview->m_lock);
        preview->m_told.emplace_back(id, code, value);
        return 0;
    }
    // Preview `id` of `clip` on `dev`, its window SOM..SOM+DUR-1 (DUR -1: the whole clip),
    // shown at `frame`.
    tagVideoPreviewTask Task(int32_t id, const char *clip, int32_t som = 0, int32_t dur = -1,
                             int32_t frame = 0, const char *dev = "PVW")
    {
        return {.PreviewID = id,
                .ID = clip,
                .Dev = dev,
                .SOM = som,
                .DUR = dur,
                .CueMode = frame,
                .pUserData = this,
                .pfnCallBack = &Preview::OnTold};
    }
    std::vector<int32_t> Statuses(int32_t id)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        std::vector<int32_t> statuses;
        for (const auto &[of, code, value] : m_told)
            if (of == id) statuses.push_back(code);
        return statuses;
    }
    int Count(int32_t id, int32_t status)
    {
        const std::vector<int32_t> statuses = Statuses(id);
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
    }

private:
    std::mutex m_lock;
    std::vector<Told> m_told;
};

// The index of the first command `cmd` the simulator took at or after `from`; the number of
// commands when none.
size_t Find(const VdcpSim &sim, const uint8_t (&cmd)[2], size_t from = 0)
{
    const auto commands = sim.Commands();
    for (size_t i = from; i < commands.size(); ++i)
        if ((commands[i].cmd1 & 0x7F) == cmd[0] && commands[i].cmd2 == cmd[1]) return i;
    return commands.size();
}

class VdcpPreviewChangeover : public ::testing::Test {
protected:
    VdcpPreviewChangeover() { devices.Initlization("/etc/tvx/DevMgr"); }
    void SetUp() override
    {
        for (const char *id : kSources) {
            ASSERT_TRUE(Line(id).pty.Valid());
            // Created and opened as the device manager does, the clock moving meanwhile.
            CVideoSrcA *source =
                devtest::RunAdvancing([&] { return devices.GetVideoSrcDev(id, 1); });
            ASSERT_NE(source, nullptr) << id;
            ASSERT_EQ(source->GetDevStatus().nCode, DEVSTATUS_NORMAL) << id;
            Line(id).sim.ClearCommands();
        }
    }
    void TearDown() override { mgr->Shutdown(); }

    CVideoSrcA &Source(const char *id) { return *devices.GetVideoSrcDev(id, 0); }
    SimLine &Line(const std::string &id)
    {
        return id == "PGM" ? pgmLine : id == "PVW" ? pvwLine : pvxLine;
    }
    // The operator's mode on the changeover switch's channel, followed by every source.
    void Changeover(int mode)
    {
        glReportLog(echg.GetChannelName(), mode == 1 ? "<Mode=\"1\">" : "<Mode=\"2\">", "");
        ASSERT_TRUE(devtest::Eventually([&] {
            return std::all_of(std::begin(kSources), std::end(kSources), [&](const char *id) {
                return Source(id).IsVirtual() == (mode != 1);
            });
        }));
    }
    // Announces the backup chain and steps the clock `ms` on: no line hears a frame after the
    // announcement.
    void ExpectSilenceAfterBackup(uint32_t ms)
    {
        Changeover(2);
        std::vector<size_t> heard;
        for (const char *id : kSources) heard.push_back(Line(id).sim.Commands().size());
        devtest::AdvanceUntil([] { return false; }, 50, ms);
        for (size_t i = 0; i < heard.size(); ++i)
            EXPECT_EQ(Line(kSources[i]).sim.Commands().size(), heard[i])
                << "a frame on the line of " << kSources[i];
    }
    bool StepUntil(const std::function<bool()> &done, uint32_t maxMs = 20000)
    {
        return devtest::AdvanceUntil(done, kStepMs, maxMs);
    }
    // The preview `id` cued, as its callback tells, for the `n`th time.
    bool Cued(int32_t id, int n = 1)
    {
        return StepUntil([&] { return preview.Count(id, PREVIEW_CUED) >= n; });
    }

    devtest::ManualTime m_time;
    SimLine pgmLine{kPgmPort};
    SimLine pvwLine{kPvwPort};
    SimLine pvxLine{kPvxPort};
    devtest::MountedSettings m_settings{Settings()};
    CVideoDevEchg echg;
    CVideoDevMgr devices;
    devtest::DeleteDevices m_cleanup{{"PGM", "PVW", "PVX"}};
    Preview preview;
    CVideoPreviewTaskMgr mgr;
    IVideoPreviewTaskMgr *m = mgr.operator->();
};

} // namespace

// The preview server acknowledges PLAY CUE and refuses the status polls that wait for the cue;
// the backup chain is announced between two polls, and the server answers from then on. The
// play-list source and the process unit's source then preview as a simulated source.
TEST_F(VdcpPreviewChangeover, APreviewCueThatPollsTheServerEndsWhenTheSourceGoesVirtual)
{
    int32_t id = 0;
    for (const char *dev : {"PVW", "PVX"}) {
        SCOPED_TRACE(dev);
        m->RemoveAll();
        Changeover(1);
        VdcpSim &sim = Line(dev).sim;
        sim.SetRefused(kPortStatus[0], kPortStatus[1], true);
        m->AddTask(preview.Task(++id, "NEWS0100", 0, -1, 0, dev));
        m->RequestCue(id);
        ASSERT_TRUE(StepUntil(
            [&] { return Find(sim, kPortStatus, Find(sim, kPlayCue)) < sim.Commands().size(); }));
        sim.SetRefused(kPortStatus[0], kPortStatus[1], false);
        ExpectSilenceAfterBackup(8000);
        EXPECT_EQ(preview.Count(id, PREVIEW_CUED), 1);
    }
}

// A preview plays a window that ends before the clip's end, 19 frames from its last frame at
// half speed: its stop thread waits to hold it there, and the backup chain comes meanwhile.
TEST_F(VdcpPreviewChangeover, ThePreviewsStopThreadEndsWhenTheSourceGoesVirtual)
{
    const int32_t id = m->AddTask(preview.Task(1, "NEWS0100", 100, 200, 280));
    m->RequestCue(id);
    ASSERT_TRUE(Cued(id));
    ASSERT_EQ(pvwLine.sim.Position(), 280);
    CVideoPreviewControl control(id, "Main");
    ASSERT_EQ(control->PlaySpeed(0.5), 1);
    // The first position read after the play, fresh from the server, starts the stop thread.
    ASSERT_TRUE(StepUntil([&] {
        const size_t play = Find(pvwLine.sim, kVariablePlay);
        return Find(pvwLine.sim, kPosition, play) < pvwLine.sim.Commands().size();
    }));
    devtest::WaitQuiet(2000);
    ExpectSilenceAfterBackup(3000);
}

// The process unit's source plays a preview at normal speed: it continues the channel and
// waits a moment before it cues the rest of the clip ahead, and the backup chain comes then.
TEST_F(VdcpPreviewChangeover, AProcessUnitSourcesPreviewPlayEndsItsWaitsWhenTheSourceGoesVirtual)
{
    const int32_t id = m->AddTask(preview.Task(1, "NEWS0100", 0, -1, 0, "PVX"));
    m->RequestCue(id);
    ASSERT_TRUE(Cued(id));
    CVideoPreviewControl control(id, "Main");
    ASSERT_EQ(control->Play(), 1);
    ASSERT_TRUE(
        StepUntil([&] { return Find(pvxLine.sim, kContinue) < pvxLine.sim.Commands().size(); }));
    devtest::WaitQuiet(2000);
    ExpectSilenceAfterBackup(8000);
}

// A preview read standing past its window is held at the window's last frame: a still, a
// pause and a goto. The backup chain comes during the pause.
TEST_F(VdcpPreviewChangeover, APreviewHeldAtItsWindowsEndIsNotMovedOnceTheSourceIsVirtual)
{
    for (const char *dev : {"PVW", "PVX"}) {
        SCOPED_TRACE(dev);
        Changeover(1);
        CVideoSrcA &source = Source(dev);
        VdcpSim &sim = Line(dev).sim;
        ASSERT_EQ(devtest::RunAdvancing([&] { return source.PreviewCue("NEWS0100", 0, 100, 0); }),
                  1);
        ASSERT_EQ(devtest::RunAdvancing([&] { return source.DevJog(150); }), 1);
        ASSERT_EQ(sim.Position(), 150);
        // Long enough for the read to ask the server afresh.
        devtest::AdvanceUntil([] { return false; }, 100, 2500);
        const size_t stills = sim.CountOf(0x10, 0x04);
        int32_t frames = 0;
        auto read =
            std::async(std::launch::async, [&] { return source.PreviewGetPosition(&frames); });
        const devtest::FinishStepping<int> ends(read);
        ASSERT_TRUE(devtest::Eventually([&] { return sim.CountOf(0x10, 0x04) > stills; }));
        devtest::WaitQuiet(2000);
        ExpectSilenceAfterBackup(1000);
        EXPECT_EQ(read.get(), 1);
        EXPECT_EQ(frames, 99);
    }
}

// A clip is cued on the server on the main chain and its preview taken away; on the backup
// chain another one is previewed (cued by the simulated source); back on the main chain it is
// played, at once or after the command thread's next look.
TEST_F(VdcpPreviewChangeover, BackOnMainAPreviewCuedWhileVirtualIsCuedOnTheServerBeforeItPlays)
{
    int32_t next = 1;
    for (const bool playAtOnce : {true, false}) {
        SCOPED_TRACE(playAtOnce ? "played right after the return" : "played a while after");
        m->RemoveAll();
        Changeover(1);
        const int32_t before = m->AddTask(preview.Task(next++, "CLIP1"));
        m->RequestCue(before);
        ASSERT_TRUE(Cued(before));
        ASSERT_EQ(pvwLine.sim.CuedClip(), "CLIP1");
        m->RemoveTask(before);

        Changeover(2);
        const size_t heard = pvwLine.sim.Commands().size();
        const int32_t id = m->AddTask(preview.Task(next++, "NEWS0100"));
        m->RequestCue(id);
        ASSERT_TRUE(Cued(id));
        EXPECT_EQ(pvwLine.sim.Commands().size(), heard) << "the virtual source sends nothing";

        Changeover(1);
        if (!playAtOnce) {
            ASSERT_TRUE(Cued(id, 2)) << "cued again without a command";
        }
        CVideoPreviewControl control(id, "Main");
        ASSERT_EQ(control->Play(), 1);
        ASSERT_TRUE(StepUntil(
            [&] { return Find(pvwLine.sim, kContinue, heard) < pvwLine.sim.Commands().size(); }));
        const size_t cue = Find(pvwLine.sim, kPlayCue, heard);
        EXPECT_LT(cue, Find(pvwLine.sim, kContinue, heard)) << "cued on the server before it plays";
        EXPECT_EQ(pvwLine.sim.CuedClip(), "NEWS0100");
        EXPECT_EQ(preview.Statuses(id), (std::vector<int32_t>{PREVIEW_CUE_WANTED, PREVIEW_CUED,
                                                              PREVIEW_CUE_WANTED, PREVIEW_CUED}))
            << "told it waits for its cue again";
    }
}
