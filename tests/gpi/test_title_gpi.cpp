// The GPI caption auxiliary: which contact a take drives, to what level and when.
#include "tests/gpi/GpiTestKit.h"

#include "gpi/CGPICard_PinioTech.h"
#include "gpi/CVideoAux_TitleGPI.h"

#include "drivers/model/tasks/CVideoKeyTaskArray.h"

#include <future>
#include <memory>
#include <vector>

using namespace gpitest;
using devtest::kSecond;

// The framework clock follows the manual clock through its own rate estimate, which may be
// off by a few hundred ms on a loaded machine.
constexpr int64_t kSlack = 500 * devtest::kMs;

namespace {

// Each caption is built from the text after a "[TITLE]" section line, mounted as /etc/tvx/TITLE.
// Output changes are recorded and debug output is captured for the whole test.
class TitleGpiTest : public GpiTest {
protected:
    // Only OnInitInstance is called, so the caption is never activated. A later Make or MakeActive
    // replaces m_settings, so the settings are read while the caption is being set up, not
    // afterwards.
    std::unique_ptr<CVideoAux_TitleGPI> Make(const std::string &keys)
    {
        m_settings = std::make_unique<devtest::MountedSettings>("[TITLE]\r\n" + keys);
        auto title = std::make_unique<CVideoAux_TitleGPI>();
        title->SetSettingInfo("/etc/tvx/TITLE");
        EXPECT_EQ(title->OnInitInstance(), 1);
        return title;
    }

    // In the tests below, an op of 1 is a take "on" and 0 is "off". `key` picks the contact in
    // complex mode, and `functype` lets a task be routed by its function type instead of its key.
    static tagVideoKeyTask Task(int64_t at, int32_t op, const char *source = "", int32_t key = 1,
                                int32_t functype = 0)
    {
        tagVideoKeyTask task;
        task.StartTime = at;
        task.nop = op;
        task.Source = source;
        task.nKey = key;
        task.functype = functype;
        return task;
    }

    // Made and activated as the device manager makes it.
    std::unique_ptr<CVideoAux_TitleGPI> MakeActive(const std::string &keys)
    {
        // This path goes through InitInstance and ActiveInstance rather than Make's
        // OnInitInstance, so DeactiveInstance has an active instance to end.
        m_settings = std::make_unique<devtest::MountedSettings>("[TITLE]\r\n" + keys);
        auto title = std::make_unique<CVideoAux_TitleGPI>();
        EXPECT_EQ(title->InitInstance("/etc/tvx/TITLE", "TITLE"), 1);
        EXPECT_EQ(title->ActiveInstance(), 1);
        return title;
    }

    std::unique_ptr<devtest::MountedSettings> m_settings;
    OutputRecorder m_outputs;
    kit::DebugCapture m_debug;
};

} // namespace

// ChannelIndex 10 comes out as port 1, bit 2, and 17 comes out as port 2, bit 1, so each port has
// eight contacts (10 = 1·8 + 2). Only the first task is taken, so there is a single change with
// level 1. The second task's op 0 never reaches the card.
TEST_F(TitleGpiTest, NormalModeDrivesItsOwnChannelFromTheFirstTaskAfterTheDelay)
{
    // With DelayTime 2000 and a start at t, the change must fall between t + 1.5 s and t + 2.5 s.
    auto title = Make("ChannelIndex=10\r\nDelayTime=2000\r\n");
    const int64_t t = Now() + kSecond;
    CVideoKeyTaskArray tasks;
    tasks->Add(Task(t, 1, "", 3));
    tasks->Add(Task(t, 0, "", 4));
    EXPECT_EQ(RunStepping([&] { return title->DevTaskDirectTake(tasks.operator->()); }), 1);
    auto changes = m_outputs.Changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].port, 1);
    EXPECT_EQ(changes[0].bit, 2);
    EXPECT_EQ(changes[0].level, 1);
    EXPECT_GE(changes[0].at, t + kSlack * 3);
    EXPECT_LT(changes[0].at, t + 2 * kSecond + kSlack);
    EXPECT_EQ(DioSim_OpenHandles(), 0u); // each take closes its card

    // The user interface's tasks go at their start time; "gui" is not the user interface.
    const int64_t t2 = Now() + kSecond;
    // A "GUI" task is set at its start time with no delay, so it falls within t2 ± 0.5 s. The
    // lowercase "gui" task is delayed like a play list task, so it falls no earlier than t3 + 1.5
    // s.
    tasks->RemoveAll();
    tasks->Add(Task(t2, 0, "GUI"));
    EXPECT_EQ(RunStepping([&] { return title->DevTaskDirectTake(tasks.operator->()); }), 1);
    const int64_t t3 = Now() + kSecond;
    tasks->RemoveAll();
    tasks->Add(Task(t3, 1, "gui"));
    EXPECT_EQ(RunStepping([&] { return title->DevTaskDirectTake(tasks.operator->()); }), 1);
    changes = m_outputs.Changes();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].level, 0);
    EXPECT_GE(changes[1].at, t2 - kSlack);
    EXPECT_LT(changes[1].at, t2 + kSlack);
    EXPECT_GE(changes[2].at, t3 + kSlack * 3);
}

TEST_F(TitleGpiTest, EmptyGroupsAndAClosedCard)
{
    CVideoKeyTaskArray tasks;
    auto normal = Make("");
    auto complex = Make("ComplexMode=TRUE\r\n");
    // The card still opens here, so an empty group in complex mode succeeds.
    EXPECT_EQ(complex->DevTaskDirectTake(tasks.operator->()), 1);
    // With the card refusing to open: normal mode never tries it, complex mode does.
    DioSim_Fail(DIOSIM_OPEN, DRV_ERR_DEVICE_FAULT);
    // This capture starts after the fixture's own capture, so its Lines() holds only what follows.
    kit::DebugCapture debug;
    EXPECT_EQ(normal->DevTaskDirectTake(tasks.operator->()), 0);
    EXPECT_TRUE(debug.Lines().empty());
    EXPECT_EQ(complex->DevTaskDirectTake(tasks.operator->()), 0);
    // Normal mode returns 0 on the empty group without a log line; complex mode logs the failed
    // open.
    EXPECT_EQ(debug.Lines(), std::vector<std::string>{"ComplexMode  GPI设备打开失败"});
    tasks->Add(Task(Now(), 1));
    EXPECT_EQ(normal->DevTaskDirectTake(tasks.operator->()), 0);
    EXPECT_EQ(debug.Lines().back(), "NormalMode  GPI设备打开失败");
}

TEST_F(TitleGpiTest, ComplexModeDrivesEachTaskOnItsKeyWithTheConfiguredLevels)
{
    // CmdOn=0 and CmdOff=1 invert the written levels. Title=6 sends a KEYTASK_FUNC_TITLE task to
    // contact 6 whatever its key, so key 9 is ignored.
    auto title = Make("ComplexMode=TRUE\r\nCmdOn=0\r\nCmdOff=1\r\nIntervalTime=50\r\nTitle=6\r\n");
    DioSim_Fail(DIOSIM_OPEN, 0);
    CGPICard_PinioTech card;
    // Contact 3 is set high first, so the low that the take writes shows up as a change.
    card.SetChannelState(3, 1);
    CVideoKeyTaskArray tasks;
    tasks->Add(Task(Now(), 1, "", 3));                     // on: written low
    tasks->Add(Task(Now(), 0, "", 9, KEYTASK_FUNC_TITLE)); // off on the Title key: high
    EXPECT_EQ(RunStepping([&] { return title->DevTaskDirectTake(tasks.operator->()); }), 1);
    EXPECT_EQ(DioSim_GetOutput(0, 0, 3), 0);
    EXPECT_EQ(DioSim_GetOutput(0, 0, 6), 1);
}

TEST_F(TitleGpiTest, ComplexModeWaitsOnlyForTheFirstPlayListTaskAndPausesAfterEach)
{
    // The tasks' own start times are 10, 20 and 30 s away; only the first is moved to t. Complex
    // mode waits for that one only, then pauses IntervalTime (2 s) after each task. Contacts 1, 2
    // and 3 therefore change at about t, t + 2 s and t + 4 s, and the take returns at about t + 6
    // s.
    auto title = Make("ComplexMode=TRUE\r\nIntervalTime=2000\r\n");
    const int64_t t = Now() + kSecond;
    CVideoKeyTaskArray tasks;
    for (int32_t key = 1; key <= 3; ++key) tasks->Add(Task(t + 10 * kSecond * key, 1, "", key));
    tasks->GetPtrAt(0)->StartTime = t;
    int64_t returned = 0;
    EXPECT_EQ(RunStepping([&] {
                  const int32_t result = title->DevTaskDirectTake(tasks.operator->());
                  returned = Now();
                  return result;
              }),
              1);
    const auto changes = m_outputs.Changes();
    ASSERT_EQ(changes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(changes[i].bit, i + 1);
        EXPECT_GE(changes[i].at, t + static_cast<int64_t>(i) * 2 * kSecond - kSlack);
        EXPECT_LT(changes[i].at, t + static_cast<int64_t>(i) * 2 * kSecond + kSlack);
    }
    EXPECT_GE(returned, t + 6 * kSecond - kSlack); // the pause follows the last task too

    // A failed set fails the take; the other tasks still run.
    DioSim_Fail(DIOSIM_IO, DRV_ERR_DEVICE_FAULT);
    // The first task's start is moved to now, so the take does not wait for the old t.
    tasks->GetPtrAt(0)->StartTime = Now();
    EXPECT_EQ(RunStepping([&] { return title->DevTaskDirectTake(tasks.operator->()); }), 0);
}

TEST_F(TitleGpiTest, AuxiliaryTaskSetsTheChannelToItsAction)
{
    devtest::LogCapture log("LOG_DEV");
    // ChannelIndex 17 is port 2, bit 1.
    auto title = Make("ChannelIndex=17\r\n");
    CVideoAuxTask task;
    // Any non-zero action (7 here) drives the contact high, and 0 drives it low.
    task.m_nAction = 7;
    EXPECT_EQ(title->DevDoAuxTask(task), 1);
    EXPECT_EQ(DioSim_GetOutput(0, 2, 1), 1);
    task.m_nAction = 0;
    EXPECT_EQ(title->DevDoAuxTask(task), 1);
    EXPECT_EQ(DioSim_GetOutput(0, 2, 1), 0);
    EXPECT_EQ(DioSim_OpenHandles(), 0u);
    DioSim_Fail(DIOSIM_OPEN, DRV_ERR_DEVICE_FAULT);
    EXPECT_EQ(title->DevDoAuxTask(task), 0);
    // The "DoAction" line is logged only by the calls whose open succeeded. The failed third call
    // logs the two open failures instead.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"DEV=GPI_TITLE; DoAction ", "DEV=GPI_TITLE; DoAction ",
                                        "DEV=GPI;Open Device Fail", "Dev=GPI_TITLE; Open failed"}));
}

// A virtual (standby) caption, in either mode, opens no card and sets no contact; once live it
// drives them again.
TEST_F(TitleGpiTest, AVirtualCaptionLeavesItsContactsAlone)
{
    for (const std::string mode : {"", "ComplexMode=TRUE\r\n"}) {
        SCOPED_TRACE(mode.empty() ? "normal mode" : "complex mode");
        // Virtual=TRUE makes the caption a standby one. The take and the auxiliary task still
        // report 1 even though nothing reaches the card.
        auto title = Make(mode + "ChannelIndex=2\r\nVirtual=TRUE\r\nExchange=TRUE\r\n");
        CVideoKeyTaskArray tasks;
        tasks->Add(Task(Now(), 1, "GUI", 2));
        CVideoAuxTask aux;
        aux.m_nAction = 1;
        // The open count is taken before these calls, so only this caption's opens are compared.
        const uint32_t opens = DioSim_Calls(DIOSIM_OPEN);
        EXPECT_EQ(RunStepping([&] { return title->DevTaskDirectTake(tasks.operator->()); }), 1);
        EXPECT_EQ(title->DevDoAuxTask(aux), 1);
        EXPECT_EQ(DioSim_Calls(DIOSIM_OPEN), opens) << "no card opened";
        EXPECT_EQ(DioSim_GetOutput(0, 0, 2), 0);

        // Once the caption is live, the same group sets contact 2 high.
        title->OnSetVirtual(0);
        EXPECT_EQ(RunStepping([&] { return title->DevTaskDirectTake(tasks.operator->()); }), 1);
        EXPECT_EQ(DioSim_GetOutput(0, 0, 2), 1);
        EXPECT_EQ(title->DevDoAuxTask(aux), 1);
        DioSim_Reset(1);
    }
}

TEST_F(TitleGpiTest, DeactivatingEndsEachWaitOfATakeAtOnceAndNothingIsTakenAfter)
{
    struct Case {
        const char *name;
        const char *keys;
        // Start times (s from now; 0 is now) and sources of the tasks, each on a key of its own
        std::vector<std::pair<int64_t, const char *>> tasks;
        // Each case keeps its start time 60 s out, so the take must wait. "complex, user
        // interface" takes the AUTO task at once, then waits for the GUI task's start. "complex,
        // pause" takes the first task, then waits out the 60 s IntervalTime.
        size_t takenBefore; // contacts set before the take waits
    };
    const std::vector<Case> cases{
        {"normal, play list", "DelayTime=2000\r\n", {{60, "AUTO"}}, 0},
        {"normal, user interface", "", {{60, "GUI"}}, 0},
        {"complex, first task", "ComplexMode=TRUE\r\n", {{60, "AUTO"}, {0, "AUTO"}}, 0},
        {"complex, user interface",
         "ComplexMode=TRUE\r\nIntervalTime=0\r\n",
         {{0, "AUTO"}, {60, "GUI"}},
         1},
        {"complex, pause",
         "ComplexMode=TRUE\r\nIntervalTime=60000\r\n",
         {{0, "AUTO"}, {0, "AUTO"}},
         1},
    };
    // The key keeps counting across cases, so each case's contacts start low and its changes stay
    // its own.
    int32_t key = 1; // each case on contacts of its own, all low so far
    for (const Case &c : cases) {
        auto title = MakeActive(c.keys);
        const size_t before = m_outputs.Changes().size();
        const int64_t now = Now();
        CVideoKeyTaskArray tasks;
        for (const auto &[in, source] : c.tasks)
            tasks->Add(Task(now + in * kSecond, 1, source, key++));
        // Counting the timed waiters beforehand lets the wait below notice this take's own clock
        // wait.
        const int waiting = plat::TestClock::TimedWaiters();
        auto take = std::async(std::launch::async,
                               [&] { return title->DevTaskDirectTake(tasks.operator->()); });
        const devtest::FinishStepping takeEnds(take);
        // The take must both be waiting on the clock and have set exactly takenBefore contacts
        // before it is deactivated.
        ASSERT_TRUE(devtest::Eventually([&] {
            return plat::TestClock::TimedWaiters() > waiting &&
                   m_outputs.Changes().size() == before + c.takenBefore;
        })) << c.name;
        EXPECT_EQ(title->DeactiveInstance(0), 1) << c.name;
        ASSERT_EQ(take.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.name;
        // A take that is ended by deactivation returns 0, and the clock check below shows the wait
        // was cut short rather than run out.
        EXPECT_EQ(take.get(), 0) << c.name;
        EXPECT_LT(Now(), now + 60 * kSecond) << c.name << ": the clock stood still";
        EXPECT_EQ(m_outputs.Changes().size(), before + c.takenBefore) << c.name;
        EXPECT_EQ(DioSim_OpenHandles(), 0u) << c.name;
    }
}

TEST_F(TitleGpiTest, ACopyStillTakesAfterTheOriginalIsDeactivated)
{
    auto title = MakeActive("ChannelIndex=3\r\n");
    // The copy is made while the original is active. Deactivating the original afterwards does not
    // stop the copy, which sets contact 3 high for a GUI task one second out.
    CVideoAux_TitleGPI copy(*title);
    EXPECT_EQ(title->DeactiveInstance(0), 1);
    CVideoKeyTaskArray tasks;
    tasks->Add(Task(Now() + kSecond, 1, "GUI"));
    EXPECT_EQ(RunStepping([&] { return copy.DevTaskDirectTake(tasks.operator->()); }), 1);
    EXPECT_EQ(DioSim_GetOutput(0, 0, 3), 1);
}
