// Preview on the manual clock, with stub sources behind a device manager: ids, the first task
// cued on the command thread (retried after a failure or a throw), every control command at
// its source operation, close and the detached control, the position reports every 100 ms,
// the registry of managers by name and its handles, and stops while a source call runs.
#include "tests/model/DeviceTestKit.h"

#include "drivers/model/CVideoDevMgr.h"
#include "drivers/model/CVideoSrcA.h"
#include "drivers/tasks/CVideoPreviewControl.h"
#include "drivers/tasks/CVideoPreviewTaskMgr.h"

#include "platform/Thread.h"

#include <cstdio>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <tuple>

// A source that notes its preview calls in order.
class CStubPreviewSrc : public CVideoSrcA {
    // Paired with IMPLEMENT_KEST_CLASS below; the settings name this class for PV1 and PV2, and
    // Src casts the device manager's sources back to it.
    DECLARE_KEST_CLASS(CStubPreviewSrc)

    enum PlayMode { kReturns, kUntilStopped, kIgnoresStop };

    CStubPreviewSrc() : CVideoSrcA("LVSRC_PREVIEW") {}

    int DevOpen() override
    {
        Note("Open");
        return CVideoSrcA::DevOpen();
    }
    // Reports the test's open flag rather than the base state, so a test can set open to 0 and
    // make a successful DevOpen look failed.
    int DevIsOpen() override { return open.load(); }
    int DevClose() override
    {
        Note("Close");
        return CVideoSrcA::DevClose();
    }
    // Noted as "EE" plus the mode: the tests expect EE0 before a cue and EE2 when a task is
    // closed.
    int DevEEMode(int mode) override { return Note("EE" + std::to_string(mode)); }
    int DevEject() override { return Note("Eject"); }
    // Only CLIP1 has a size, 4500; any other clip returns 0 and leaves size untouched.
    int DevGetClipSize(const char *clip, timecode_t &size) override
    {
        if (std::string(clip) != "CLIP1") return 0;
        size = 4500;
        return 1;
    }
    int PreviewCue(const char *clip, int32_t som, int32_t dur, int32_t mode) override
    {
        // The thread id lets the test check that the cue ran on the manager's command thread and
        // not on the caller's.
        cueThread = plat::GetCurrentThreadId();
        char text[96];
        std::snprintf(text, sizeof text, "Cue(%s,%d,%d,%d)", clip, som, dur, mode);
        // Noted before the throw, so an attempt that throws still shows up in the call log.
        Note(text);
        // exchange(false) makes the throw one-shot: the next attempt runs normally.
        if (cueThrows.exchange(false)) throw std::runtime_error("cue failed");
        return cueResult.load();
    }
    // %g prints 1.0 as "Play(1)" and 2.5 as "Play(2.5)", matching the expected call lists.
    int PreviewPlay(double speed, void *stop) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "Play(%g)", speed);
        Note(text);
        if (playMode == kReturns) return 1;
        // The manager's stop argument is taken as a plat::Event and only waited on, never set
        // here.
        const auto *stopEvent = static_cast<const plat::Event *>(stop);
        const uint32_t woke = playMode == kUntilStopped
                                  ? plat::WaitForAny({stopEvent, &release}, kLongWait)
                                  : release.Wait(kLongWait);
        // WAIT_OBJECT_0 means the first object, the stop event, woke the wait; release or a
        // timeout gives "PlayReleased", as does every kIgnoresStop play.
        Note(playMode == kUntilStopped && woke == plat::WAIT_OBJECT_0 ? "PlayStopped"
                                                                      : "PlayReleased");
        return 1;
    }
    int PreviewJog(int32_t frames) override { return Note("Jog(" + std::to_string(frames) + ")"); }
    int PreviewStill() override
    {
        // Recorded so the test can check that Still runs on the caller's thread.
        stillThread = plat::GetCurrentThreadId();
        return Note("Still");
    }
    int PreviewStop() override { return Note("Stop"); }
    int PreviewGoto(int32_t frames) override
    {
        return Note("Goto(" + std::to_string(frames) + ")");
    }
    int PreviewGetPosition(int32_t *frames) override
    {
        // Counted so a test can show that a source in virtual mode was never asked.
        ++positionReads;
        *frames = position;
        return 1;
    }

    // Returns a copy under the lock, so the test can inspect it while the manager's threads keep
    // noting.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_calls;
    }
    bool Has(const std::string &call)
    {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_calls.clear();
    }

    // 600000 ms is ten minutes on the manual clock, so a blocked play only times out if a test
    // advances the clock that far.
    static constexpr uint32_t kLongWait = 600000; // ms of the manual clock
    // Defaults make every source look open and every cue succeed; position 250 is what the first
    // report carries.
    std::atomic<int> open{1}, cueResult{1}, positionReads{0};
    std::atomic<bool> cueThrows{false};
    std::atomic<int32_t> position{250};
    std::atomic<uint32_t> cueThread{0}, stillThread{0};
    std::atomic<PlayMode> playMode{kReturns};
    // Set by a test, or by the fixture's destructor, to let a blocked PreviewPlay return.
    plat::Event release{true, false};

private:
    // Returns 1 so each stub operation that notes its call also reports success.
    int Note(const std::string &call)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_calls.push_back(call);
        return 1;
    }

    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

IMPLEMENT_KEST_CLASS(CStubPreviewSrc, CVideoSrcA)

namespace {

using devtest::Eventually;
using Told = std::tuple<int32_t, int32_t, int32_t>; // preview id, code, value

// Records what the callbacks tell; with a manager to probe, also whether another thread could
// enter the manager during each callback.
class Callbacks {
public:
    // With a probe, asks the manager for its task count from another thread and allows 2 s of real
    // time; if that call cannot finish, the manager's lock was held across the callback and
    // lockHeld records it.
    static int32_t OnTold(void *self, int32_t id, int32_t code, int32_t value)
    {
        auto *log = static_cast<Callbacks *>(self);
        if (IVideoPreviewTaskMgr *mgr = log->probe) {
            auto entered = std::async(std::launch::async, [mgr] { return mgr->GetTaskCount(); });
            if (entered.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
                log->lockHeld = true;
        }
        {
            // The log is written under its own lock because reports come from the command thread
            // and the position thread.
            std::lock_guard<std::mutex> lk(log->m_lock);
            log->m_told.emplace_back(id, code, value);
        }
        // The hook runs after the entry is logged and outside m_lock, so it may call back into the
        // manager, as the Shutdown test does.
        if (log->hook) log->hook(Told{id, code, value});
        return 0;
    }
    // SOM 10, DUR 250 and CueMode 7 reach the source as "Cue(CLIP1,10,250,7)"; AddTask replaces
    // Status 9 and Position 5 with PREVIEW_ADDED and 0. pUserData carries this object to OnTold.
    tagVideoPreviewTask Task(const char *dev, const char *clip = "CLIP1", int32_t id = 0)
    {
        return {.PreviewID = id,
                .ID = clip,
                .Dev = dev,
                .SOM = 10,
                .DUR = 250,
                .Status = 9,
                .Position = 5,
                .CueMode = 7,
                .pUserData = this,
                .pfnCallBack = &Callbacks::OnTold};
    }
    std::vector<Told> All()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_told;
    }
    std::vector<Told> Of(int32_t code)
    {
        std::vector<Told> of;
        for (const Told &told : All())
            if (std::get<1>(told) == code) of.push_back(told);
        return of;
    }
    // What was told but the position reports, which run on a thread of their own.
    std::vector<Told> Statuses()
    {
        std::vector<Told> statuses;
        for (const Told &told : All())
            if (std::get<1>(told) != PREVIEW_POSITION_REPORT) statuses.push_back(told);
        return statuses;
    }
    bool Has(const Told &told)
    {
        const auto all = All();
        return std::find(all.begin(), all.end(), told) != all.end();
    }

    // Null means OnTold does no probing.
    IVideoPreviewTaskMgr *probe = nullptr;
    std::atomic<bool> lockHeld{false};
    std::function<void(const Told &)> hook; // set before a task can report

private:
    std::mutex m_lock;
    std::vector<Told> m_told;
};

// PV1 and PV2 are the video sources of the device manager, each built from CStubPreviewSrc.
std::string Settings()
{
    using devtest::Section;
    return Section("DevMgr", {{"VideoSrc", "{\"PV1\",\"PV2\"}"}}) +
           Section("PV1", {{"class", "CStubPreviewSrc"}}) +
           Section("PV2", {{"class", "CStubPreviewSrc"}});
}

// A device manager whose sources PV1 and PV2 are stub sources ("GHOST" is not configured),
// and a preview manager "Main" whose threads wait on the program's manual clock.
class PreviewTest : public ::testing::Test {
protected:
    PreviewTest() : m_settings(Settings())
    {
        // The mounted settings were built first, as m_settings is declared before m_devMgr.
        m_devMgr.Initlization("/etc/tvx/DevMgr");
        // Passing 1 to GetVideoSrcDev through Src creates PV1 now; PV2 is left uncreated until a
        // test asks for it.
        Src("PV1").Clear();
        // The count of timed waiters before any task runs is the baseline: Idle adds the manager's
        // two threads to it, and the end checks compare against it.
        m_waiters = plat::TestClock::TimedWaiters();
    }
    ~PreviewTest() override
    {
        // Passing 0 does not create a missing source. Setting release before the members go lets
        // any play still blocked in a source return before mgr is destroyed.
        for (const char *id : {"PV1", "PV2"})
            if (auto *source = dynamic_cast<CStubPreviewSrc *>(m_devMgr.GetVideoSrcDev(id, 0)))
                source->release.Set();
    }

    CStubPreviewSrc &Src(const char *id)
    {
        auto *source = dynamic_cast<CStubPreviewSrc *>(m_devMgr.GetVideoSrcDev(id, 1));
        EXPECT_NE(source, nullptr) << id;
        return *source;
    }
    // Both preview threads sit in their timed waits.
    bool Idle() { return plat::TestClock::WaitForTimedWaiters(m_waiters + 2); }
    // A task on PV1 (id 100) cued and idle.
    int32_t AddCued()
    {
        const int32_t id = m->AddTask(told.Task("PV1"));
        m->RequestCue(id);
        EXPECT_TRUE(Eventually([&] { return told.Has({id, PREVIEW_CUED, 0}); }));
        EXPECT_TRUE(Idle());
        Src("PV1").Clear();
        return id;
    }

    devtest::MountedSettings m_settings;
    CVideoDevMgr m_devMgr;
    devtest::DeleteDevices m_cleanup{{"PV1", "PV2"}};
    Callbacks told;
    int m_waiters = 0;
    // A handle: copies share one manager. Declared after told and m_devMgr, so it is destroyed
    // before the callback log and the sources.
    CVideoPreviewTaskMgr mgr;
    IVideoPreviewTaskMgr *m = mgr.operator->();
};

} // namespace

TEST_F(PreviewTest, AddTaskGivesFreeIdsAndTheLookupsCopyOrZero)
{
    // Ids go up by three from 100 in this manager: 100, 103, then 106.
    EXPECT_EQ(m->AddTask(told.Task("PV1")), 100);
    EXPECT_EQ(m->AddTask(told.Task("PV1")), 103);
    // The asked-for id 100 is taken, so the next free id after 103 is given; a free asked-for id
    // such as 7 is kept.
    EXPECT_EQ(m->AddTask(told.Task("PV1", "CLIP1", 100)), 106) << "100 and 103 are taken";
    EXPECT_EQ(m->AddTask(told.Task("PV2", "CLIP2", 7)), 7);
    EXPECT_EQ(m->GetTaskCount(), 4);

    tagVideoPreviewTask task;
    ASSERT_EQ(m->GetTask(7, task), 1);
    EXPECT_STREQ(task.Dev, "PV2");
    EXPECT_STREQ(task.ID, "CLIP2");
    EXPECT_EQ(task.Status, PREVIEW_ADDED) << "a new task starts at status 1 whatever it held";
    EXPECT_EQ(task.Position, 0);
    EXPECT_EQ(task.CueMode, 7);
    // Index 1 is the second task added, 103, so GetTaskAt follows the order of adding.
    ASSERT_EQ(m->GetTaskAt(1, task), 1);
    EXPECT_EQ(task.PreviewID, 103);

    // Each miss (unknown id 5, index 4 past the four tasks, index -1) returns 0 and zeroes the
    // output task.
    for (int32_t found : {m->GetTask(5, task), m->GetTaskAt(4, task), m->GetTaskAt(-1, task)}) {
        EXPECT_EQ(found, 0);
        EXPECT_EQ(task.PreviewID, 0);
        EXPECT_STREQ(task.Dev, "");
        EXPECT_EQ(task.pUserData, nullptr);
    }
    EXPECT_EQ(m->RemoveTask(103), 1);
    EXPECT_EQ(m->RemoveTask(103), 0);
    EXPECT_EQ(m->AddTask(told.Task("PV1")), 103) << "a freed id is given again";
    EXPECT_TRUE(told.All().empty()) << "adding and removing tell nothing";

    // Names that fill their fields to the last byte are kept cut, never read past the field.
    tagVideoPreviewTask full = told.Task("PV1");
    // memset leaves no terminator in either field; the expected 31 characters show the stored copy
    // is cut to leave room for one.
    std::memset(full.ID.szText, 'C', sizeof full.ID.szText);
    std::memset(full.Dev.szText, 'D', sizeof full.Dev.szText);
    ASSERT_EQ(m->GetTask(m->AddTask(full), task), 1);
    EXPECT_EQ(std::string(task.ID), std::string(31, 'C'));
    EXPECT_EQ(std::string(task.Dev), std::string(31, 'D'));
}

TEST_F(PreviewTest, OnlyTheFirstTaskIsCuedOnTheCommandThreadAndRetriedUntilItIsCued)
{
    CStubPreviewSrc &pv1 = Src("PV1");
    CStubPreviewSrc &pv2 = Src("PV2");
    pv2.Clear();
    // Every cue attempt fails until cueResult is set back to 1.
    pv1.cueResult = 0;
    told.probe = m;
    const int32_t first = m->AddTask(told.Task("PV1"));
    const int32_t second = m->AddTask(told.Task("PV2"));
    // The second task is asked for first, yet only the task added first is ever cued.
    EXPECT_EQ(m->RequestCue(second), 1);
    EXPECT_EQ(m->RequestCue(first), 1);
    EXPECT_EQ(m->RequestCue(999), 0);

    // Each wake of the command thread tries the whole cue again; the wakes of adding and
    // requesting may or may not coalesce, so the test counts attempts, not calls.
    const auto onlyAttempts = [&](const std::vector<std::string> &attempt) {
        const auto calls = pv1.Calls();
        if (calls.empty() || calls.size() % attempt.size()) return false;
        for (auto at = calls.begin(); at != calls.end(); at += attempt.size())
            if (!std::equal(attempt.begin(), attempt.end(), at)) return false;
        return true;
    };
    const std::vector<std::string> cue{"Open", "EE0", "Cue(CLIP1,10,250,7)"};
    ASSERT_TRUE(Eventually([&] { return pv1.Has(cue.back()); }));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(onlyAttempts(cue));
    // The cue ran away from the test thread.
    EXPECT_NE(pv1.cueThread, plat::GetCurrentThreadId());
    tagVideoPreviewTask task;
    m->GetTask(first, task);
    EXPECT_EQ(task.Status, PREVIEW_CUE_WANTED) << "a failed cue leaves the task waiting";

    pv1.Clear();
    pv1.cueThrows = true;
    // Moving the manual clock 500 ms wakes the command thread for another try.
    plat::TestClock::Advance(500);
    ASSERT_TRUE(Eventually([&] { return pv1.Has(cue.back()); }));
    ASSERT_TRUE(Idle()) << "a throwing source leaves the command thread running";
    EXPECT_TRUE(onlyAttempts(cue));

    pv1.Clear();
    pv1.cueResult = 1;
    // With open at 0 the source looks closed after DevOpen, so the manager neither sets EE0 nor
    // cues.
    pv1.open = 0;
    plat::TestClock::Advance(500);
    ASSERT_TRUE(Eventually([&] { return pv1.Has("Open"); }));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(onlyAttempts({"Open"})) << "a source that did not open is not cued";

    pv1.open = 1;
    plat::TestClock::Advance(500);
    ASSERT_TRUE(Eventually([&] { return told.Has({first, PREVIEW_CUED, 0}); }));
    m->GetTask(first, task);
    EXPECT_EQ(task.Status, PREVIEW_CUED);
    // A CUE_WANTED is told for each RequestCue, in request order (second, then first), then CUED
    // once; failed attempts tell nothing.
    EXPECT_EQ(told.Statuses(), (std::vector<Told>{{second, PREVIEW_CUE_WANTED, 0},
                                                  {first, PREVIEW_CUE_WANTED, 0},
                                                  {first, PREVIEW_CUED, 0}}));
    EXPECT_TRUE(pv2.Calls().empty()) << "the second task waits its turn";
    EXPECT_FALSE(told.lockHeld) << "callbacks run with the manager's lock free";
}

TEST_F(PreviewTest, ControlCommandsReachTheirSourceOperationsInOrder)
{
    const int32_t id = AddCued();
    CStubPreviewSrc &pv1 = Src("PV1");
    // Found through the manager registered as "Main", which is mgr.
    CVideoPreviewControl control(id, "Main");
    EXPECT_EQ(control->Jog(-5), 1);
    EXPECT_EQ(control->Play(), 1);
    EXPECT_EQ(control->PlaySpeed(2.5), 1);
    EXPECT_EQ(control->PlayNormal(), 1);
    EXPECT_EQ(control->Goto(1234), 1);
    EXPECT_EQ(control->Stop(), 1);
    EXPECT_EQ(control->Eject(), 1);
    // Reserved answers 0 and reaches no source: only seven calls arrive.
    EXPECT_EQ(control->Reserved(), 0);
    // The commands return before the source is called, so the test waits for all seven calls.
    ASSERT_TRUE(Eventually([&] { return pv1.Calls().size() == 7; }));
    EXPECT_EQ(pv1.Calls(), (std::vector<std::string>{"Jog(-5)", "Play(1)", "Play(2.5)", "Play(1)",
                                                     "Goto(1234)", "Stop", "Eject"}));

    int32_t size = 0;
    EXPECT_EQ(control->GetClipSize("PV1", "CLIP1", size), 1);
    EXPECT_EQ(size, 4500);
    // The stub returns 0 and writes nothing for MISSING, so the 1 and the size of 0 come from the
    // control.
    EXPECT_EQ(control->GetClipSize("PV1", "MISSING", size), 1) << "a missing clip is answered";
    EXPECT_EQ(size, 0);
    size = 77;
    // GHOST is not configured, so there is no source and the 77 stays.
    EXPECT_EQ(control->GetClipSize("GHOST", "CLIP1", size), 0);
    EXPECT_EQ(size, 77) << "no source: nothing is written";
    // PV2 is configured but not created, and GetClipSize only looks it up.
    EXPECT_EQ(control->GetClipSize("PV2", "CLIP1", size), 0) << "PV2 does not live yet";
    EXPECT_EQ(m_devMgr.GetVideoSrcDev("PV2", 0), nullptr) << "asking does not create it";

    // Still runs on the caller's thread and ends a play in progress.
    pv1.Clear();
    // The play now blocks in the source on the manager's stop event.
    pv1.playMode = CStubPreviewSrc::kUntilStopped;
    control->Play();
    ASSERT_TRUE(Eventually([&] { return pv1.Has("Play(1)"); }));
    EXPECT_EQ(control->Still(), 1);
    EXPECT_EQ(pv1.stillThread, plat::GetCurrentThreadId());
    ASSERT_TRUE(Eventually([&] { return pv1.Has("PlayStopped"); }));
    EXPECT_TRUE(pv1.Has("Still"));
}

TEST_F(PreviewTest, CloseTellsReleasesRemovesAndDetachesEveryCopyOfTheControl)
{
    const int32_t first = AddCued();
    const int32_t second = m->AddTask(told.Task("PV2"));
    m->RequestCue(second);
    CStubPreviewSrc &pv1 = Src("PV1");
    CStubPreviewSrc &pv2 = Src("PV2");
    pv2.Clear();

    // Both the control and its copy address the first task, id 100.
    CVideoPreviewControl control(first, "Main");
    CVideoPreviewControl copy = control;
    EXPECT_EQ(control->Close(), 1);
    ASSERT_TRUE(Eventually([&] { return m->GetTaskCount() == 1; }));
    // Close sets EE2 and stops the source, tells a position report of 0 and PREVIEW_RELEASED, and
    // removes the task.
    EXPECT_EQ(pv1.Calls(), (std::vector<std::string>{"EE2", "Stop"}));
    EXPECT_TRUE(told.Has({first, PREVIEW_POSITION_REPORT, 0}));
    EXPECT_TRUE(told.Has({first, PREVIEW_RELEASED, 0}));
    EXPECT_EQ(copy->Play(), 0) << "the copy shares the detached control";
    EXPECT_EQ(control->Close(), 0);
    EXPECT_TRUE(Eventually([&] {
        return told.Has({second, PREVIEW_CUED, 0});
    })) << "the next task becomes first and is cued";

    pv2.Clear();
    // A null name picks the first manager registered.
    CVideoPreviewControl other(second, nullptr); // the first manager registered
    EXPECT_EQ(other->CloseDevice(), 1);
    ASSERT_TRUE(Eventually([&] { return m->GetTaskCount() == 0 && pv2.Has("Close"); }));
    // CloseDevice does what Close does and also closes the source.
    EXPECT_EQ(pv2.Calls(), (std::vector<std::string>{"EE2", "Stop", "Close"}));
    EXPECT_EQ(other->Stop(), 0);
}

TEST_F(PreviewTest, AControlWithoutItsManagerAnswersZeroToEverything)
{
    m->AddTask(told.Task("PV1"));
    // "main" differs from "Main" in case, so no manager is found.
    CVideoPreviewControl control(100, "main"); // names compare exactly
    int32_t size = -1;
    for (int32_t result :
         {control->Jog(1), control->Still(), control->PlaySpeed(2.0), control->Play(),
          control->GetClipSize("PV1", "CLIP1", size), control->Reserved(), control->PlayNormal(),
          control->Eject(), control->Stop(), control->Goto(3), control->Close(),
          control->CloseDevice()})
        EXPECT_EQ(result, 0);
    // GetClipSize wrote nothing to size.
    EXPECT_EQ(size, -1);
    EXPECT_TRUE(Src("PV1").Calls().empty());
}

TEST_F(PreviewTest, TheFirstCuedTaskReportsItsPositionEvery100ms)
{
    CStubPreviewSrc &pv1 = Src("PV1");
    const int32_t id = m->AddTask(told.Task("PV1"));
    m->AddTask(told.Task("PV2"));
    // 103 is the PV2 task, which is not first in the list, so nothing is cued and no reports
    // start.
    m->RequestCue(103);
    ASSERT_TRUE(Idle());
    plat::TestClock::Advance(100);
    // Real time for the threads to react to the clock moving.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(told.Of(PREVIEW_POSITION_REPORT).empty()) << "nothing is cued yet";

    m->RequestCue(id);
    ASSERT_TRUE(Eventually([&] { return told.Has({id, PREVIEW_CUED, 0}); }));
    ASSERT_TRUE(Idle());
    plat::TestClock::Advance(100);
    // The first report carries the stub's default position of 250.
    ASSERT_TRUE(Eventually([&] { return told.Of(PREVIEW_POSITION_REPORT).size() == 1; }));
    ASSERT_TRUE(Idle());
    pv1.position = 300;
    // 99 ms is one short of the period; the last millisecond below brings the report with 300.
    plat::TestClock::Advance(99);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(told.Of(PREVIEW_POSITION_REPORT).size(), 1u) << "a report came early";
    plat::TestClock::Advance(1);
    ASSERT_TRUE(Eventually([&] { return told.Of(PREVIEW_POSITION_REPORT).size() == 2; }));
    EXPECT_EQ(
        told.Of(PREVIEW_POSITION_REPORT),
        (std::vector<Told>{{id, PREVIEW_POSITION_REPORT, 250}, {id, PREVIEW_POSITION_REPORT, 300}}))
        << "only the first task reports";

    // A source in the main/backup virtual mode is not asked: the report carries 0.
    ASSERT_TRUE(Idle());
    // Virtual mode set through the base class; the next report carries 0 and positionReads stays
    // unchanged.
    pv1.OnSetVirtual(1);
    const int reads = pv1.positionReads;
    plat::TestClock::Advance(100);
    ASSERT_TRUE(Eventually([&] { return told.Of(PREVIEW_POSITION_REPORT).size() == 3; }));
    EXPECT_EQ(told.Of(PREVIEW_POSITION_REPORT).back(), (Told{id, PREVIEW_POSITION_REPORT, 0}));
    EXPECT_EQ(pv1.positionReads, reads);
}

TEST_F(PreviewTest, ThreadsEndWithTheLastTaskAndAddTaskStartsThemAgain)
{
    AddCued();
    // Removing the last task ends both threads with no clock movement, so the waiter count drops
    // back to the baseline.
    m->RemoveAll();
    EXPECT_EQ(m->GetTaskCount(), 0);
    ASSERT_TRUE(Eventually([&] { return plat::TestClock::TimedWaiters() == m_waiters; }))
        << "both threads ended without the clock moving";

    // AddTask starts the threads again and the task is cued as before.
    const int32_t id = m->AddTask(told.Task("PV1"));
    m->RequestCue(id);
    EXPECT_TRUE(Eventually([&] { return told.Has({id, PREVIEW_CUED, 0}); }));
    EXPECT_TRUE(Idle());
}

TEST_F(PreviewTest, TheRegistryFindsManagersByExactNameAndHandlesShareOneManager)
{
    EXPECT_EQ(GetVideoPreviewTaskMgr("Main"), m);
    // An empty or null name gives the only manager.
    EXPECT_EQ(GetVideoPreviewTaskMgr(""), m) << "the only manager";
    EXPECT_EQ(GetVideoPreviewTaskMgr(nullptr), m);
    EXPECT_EQ(GetVideoPreviewTaskMgr("MAIN"), nullptr);
    EXPECT_EQ(SetVideoPreviewTaskMgr("Studio", m), 1);
    EXPECT_EQ(GetVideoPreviewTaskMgr("Studio"), m);
    // Registering a null manager removes the name.
    EXPECT_EQ(SetVideoPreviewTaskMgr("Studio", nullptr), 1);
    EXPECT_EQ(GetVideoPreviewTaskMgr("Studio"), nullptr);

    {
        CVideoPreviewTaskMgr copy = mgr;
        // A new manager takes the name "Main" from mgr.
        CVideoPreviewTaskMgr assigned;
        EXPECT_EQ(GetVideoPreviewTaskMgr("Main"), assigned.operator->()) << "the newest is Main";
        SetVideoPreviewTaskMgr("Second", assigned.operator->());
        CVideoPreviewControl orphan(100, "Second");
        // The second manager loses its last handle: it leaves the registry under both names, and
        // its controls answer 0.
        assigned = copy; // releases the second manager
        EXPECT_EQ(GetVideoPreviewTaskMgr("Second"), nullptr) << "a released manager leaves";
        EXPECT_EQ(GetVideoPreviewTaskMgr("Main"), nullptr);
        EXPECT_EQ(orphan->Play(), 0) << "its controls outlive it, detached";
        EXPECT_EQ(assigned.operator->(), m);
    }
    // The copies are gone but m still lives and, with no tasks, gives id 100 again.
    EXPECT_EQ(m->AddTask(told.Task("PV1")), 100) << "copies going leave the manager alive";

    // A manager released while another holds "Main" leaves that registration alone.
    auto older = std::make_unique<CVideoPreviewTaskMgr>();
    // m takes "Main" back from older, so releasing older does not remove it.
    SetVideoPreviewTaskMgr("Main", m);
    older.reset();
    EXPECT_EQ(GetVideoPreviewTaskMgr("Main"), m);
}

TEST_F(PreviewTest, ReleaseEndsAPlayThatHonoursTheStopAndGivesUpOneThatDoesNot)
{
    CStubPreviewSrc &pv1 = Src("PV1");
    pv1.playMode = CStubPreviewSrc::kUntilStopped;
    {
        // The newest manager, so "Main" below reaches it.
        CVideoPreviewTaskMgr local;
        const int32_t id = local->AddTask(told.Task("PV1"));
        CVideoPreviewControl(id, "Main")->Play();
        ASSERT_TRUE(Eventually([&] { return pv1.Has("Play(1)"); }));
        // Assigning mgr releases the local manager from another thread, so a hang shows up as a
        // timeout after 5 s of real time instead of a blocked test.
        auto release = std::async(std::launch::async, [this, &local] { local = mgr; });
        EXPECT_EQ(release.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << "the stop ends the play without the clock moving";
        EXPECT_TRUE(pv1.Has("PlayStopped"));
    }

    pv1.Clear();
    pv1.playMode = CStubPreviewSrc::kIgnoresStop;
    // This time the source ignores the stop event, so releasing the manager must give up after a
    // bound on the manual clock.
    auto local = std::make_unique<CVideoPreviewTaskMgr>();
    const int32_t id = (*local)->AddTask(told.Task("PV1"));
    CVideoPreviewControl control(id, "Main");
    control->Play();
    ASSERT_TRUE(Eventually([&] { return pv1.Has("Play(1)"); }));
    const uint32_t before = plat::GetTickCount();
    // RunAdvancing moves the clock while the reset runs; the reset takes at least 1000 ms of
    // manual time before it gives up.
    devtest::RunAdvancing([&] { local.reset(); });
    EXPECT_GE(plat::TickDiff(plat::GetTickCount(), before), 1000) << "the stop waited its bound";
    EXPECT_EQ(control->Stop(), 0) << "the released manager takes no commands";

    // The blocked play returns only once release is set.
    pv1.release.Set(); // the given-up thread returns into a manager that still holds
    ASSERT_TRUE(Eventually([&] { return pv1.Has("PlayReleased"); }));
}

TEST_F(PreviewTest, AShutdownFromACallbackDoesNotWaitForItsOwnThread)
{
    // Set before the task exists; Shutdown then runs on the manager's own thread, inside the CUED
    // callback.
    told.hook = [this](const Told &t) {
        if (std::get<1>(t) == PREVIEW_CUED) m->Shutdown();
    };
    const int32_t id = m->AddTask(told.Task("PV1"));
    m->RequestCue(id);
    ASSERT_TRUE(Eventually([&] { return told.Has({id, PREVIEW_CUED, 0}); }));
    // Both threads end without the clock moving, though one of them called Shutdown, and no task
    // remains.
    EXPECT_TRUE(Eventually([&] { return plat::TestClock::TimedWaiters() == m_waiters; }))
        << "both threads ended without the clock moving";
    EXPECT_EQ(m->GetTaskCount(), 0);
}
