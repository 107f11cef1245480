// The ShiHui caption generator and the TrikKey keyer over pseudo-terminals: their frames per
// task, the "#OVRA_KEY" report of each key that was set, refusals and silence, the virtual
// mode, the key states the TrikKey keeps to send only the toggles that change them, and the
// TrikKey's line shared only with another TrikKey.
#include "tests/keyers/KeyerDriverKit.h"

#include "devext/device/CSerial_M422.h"
#include "drivers/switchers/keyers/CVideoAux_ShiHui.h"
#include "drivers/switchers/keyers/CVideoAux_TrikKey.h"
#include "drivers/switchers/keyers/KeyerFrames.h"

#include <future>

using namespace devtest;
using namespace keydrv;
using Model = kestsim::KeyerSim::Model;

namespace {

// Appends the frames in order into one run, so a take that sends several frames is checked against
// the line's bytes in one comparison; an empty list gives an empty run.
Bytes Joined(const std::vector<Bytes> &frames)
{
    Bytes all;
    for (const Bytes &frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

// The section maps the Logo, Title and Time functions to keys 3, 4 and 5, which the cases below
// expect; extra settings text is appended after the section, as the virtual test does with
// Exchange and Virtual.
std::string ShiHuiSection(const char *name, int port, const std::string &more = "")
{
    return Section(name,
                   {{"COM", std::to_string(port)}, {"Logo", "3"}, {"Title", "4"}, {"Time", "5"}}) +
           more;
}

} // namespace

// Each case's tasks go to the keyer as one group and must produce exactly the joined frames on the
// line and exactly the listed report lines, in order.
TEST(ShiHuiKeyer, SendsEachTasksKeyAndReportsIt)
{
    DebugOn debug;
    KeyerLine line(kSio, 41, Model::ShiHui);
    MountedSettings settings(ShiHuiSection("SHIHUI", 41));
    LogCapture keyLog("#OVRA_KEY");
    LogCapture devLog("LOG_DEV");
    CVideoAux_ShiHui keyer;
    ASSERT_TRUE(Init(keyer, "SHIHUI"));
    EXPECT_EQ(keyer.GetDescription(), CString("师慧字幕机驱动"));

    struct Case {
        const char *what;
        std::vector<tagVideoKeyTask> tasks;
        std::vector<Bytes> frames;
        std::vector<std::string> reports;
    };
    // The function tasks carry nKey 9, yet the frames use the configured key (Logo 3, Title 4,
    // Time 5); a task of type 300, none of the three functions, is keyed with its own nKey 12.
    const std::vector<Case> cases{
        {"a logo task: the Logo key",
         {Task(KEYTASK_FUNC_LOGO, 9, 1)},
         {keyframe::ShiHuiKey(3, true)},
         {KeyText(1, 256)}},
        {"a title task off, then a clock task",
         {Task(KEYTASK_FUNC_TITLE, 9, 0), Task(KEYTASK_FUNC_TIME, 9, 1)},
         {keyframe::ShiHuiKey(4, false), keyframe::ShiHuiKey(5, true)},
         {KeyText(0, 257), KeyText(1, 258)}},
        {"a plain task: its own key",
         {Task(300, 12, 1)},
         {keyframe::ShiHuiKey(12, true)},
         {KeyText(1, 12)}},
    };
    for (const Case &c : cases) {
        // Cleared per case so that each case's expected reports are compared against its own
        // take's lines only.
        keyLog.Clear();
        EXPECT_EQ(keyer.DevTaskDirectTake(Group(c.tasks).Get()), 1) << c.what;
        EXPECT_TRUE(line.Got(Joined(c.frames))) << c.what;
        EXPECT_EQ(keyLog.Lines(), c.reports) << c.what;
    }
    // Key 3 stays on in the simulator because the first case set it and no later case turned it
    // off.
    EXPECT_TRUE(line.Sim().KeyOn(3));
    EXPECT_EQ(keyer.GetDevStatus().nCode, DEVSTATUS_NORMAL);
    // The title task that turned key 4 off is traced as Action=down; the next test shows an on
    // task traced as up.
    EXPECT_TRUE(devLog.Has("trace@ShiHui; Dev=,Key=4,Action=down, Result=OK"));
}

TEST(ShiHuiKeyer, ARefusedOrUnansweredCommandFailsTheTakeInOneTry)
{
    // Time runs on the manual clock so that, in the silent case, RunAdvancing can step it until
    // the reply wait runs out.
    ManualTime time;
    DebugOn debug;
    KeyerLine line(kSio, 42, Model::ShiHui);
    MountedSettings settings(ShiHuiSection("SHIHUI", 42));
    LogCapture keyLog("#OVRA_KEY");
    LogCapture devLog("LOG_DEV");
    CVideoAux_ShiHui keyer;
    ASSERT_TRUE(Init(keyer, "SHIHUI"));

    struct Case {
        const char *what;
        kestsim::Faults faults;
    };
    // Both faults end the take with 0; in each case the first key is tried once and not retried,
    // and the second task is still sent, so two commands are counted.
    for (const Case &c : {Case{"refused", Refusing()}, Case{"silent", Silent()}}) {
        // The command log is cleared per case so the count of two covers only that case's sends.
        line.Sim().ClearCommands();
        keyLog.Clear();
        line.Sim().SetFaults(c.faults, 1);
        const auto group = Group({Task(0, 6, 1), Task(0, 7, 1)});
        EXPECT_EQ(RunAdvancing([&] { return keyer.DevTaskDirectTake(group.Get()); }), 0) << c.what;
        EXPECT_EQ(line.Sim().Commands().size(), 2u) << c.what << ": one try each";
        EXPECT_FALSE(keyLog.Has(KeyText(1, 6))) << c.what << ": the failed key is not reported";
    }
    // The refused or silent key 6 is traced with Result=failed.
    EXPECT_TRUE(devLog.Has("trace@ShiHui; Dev=,Key=6,Action=up, Result=failed"));
}

// With Exchange and Virtual set, the take reports success but sends nothing. NOLINE names port 49,
// which no line is bound to, so its take fails with an open-failure status.
TEST(ShiHuiKeyer, AVirtualKeyerSendsNothingAndAClosedLineFails)
{
    KeyerLine line(kSio, 44, Model::ShiHui);
    MountedSettings settings(ShiHuiSection("SHIHUI", 44, "Exchange=TRUE\r\nVirtual=TRUE\r\n") +
                             ShiHuiSection("NOLINE", 49));
    CVideoAux_ShiHui standby;
    ASSERT_TRUE(Init(standby, "SHIHUI"));
    EXPECT_EQ(standby.DevTaskDirectTake(Group({Task(0, 1, 1)}).Get()), 1);
    // The 100 ms wait for a single byte is how silence on the line is checked.
    EXPECT_FALSE(line.Peer().WaitForBytes(1, 100));

    CVideoAux_ShiHui unbound;
    ASSERT_TRUE(Init(unbound, "NOLINE"));
    EXPECT_EQ(unbound.DevTaskDirectTake(Group({Task(0, 1, 1)}).Get()), 0);
    EXPECT_EQ(unbound.GetDevStatus().nCode, DEVSTATUS_COM_OPEN_FAILED);
}

// The titleon setting starts the held title state as on, before any take is made.
TEST(TrikKeyKeyer, TogglesOnlyWhatChangesTheStateHeld)
{
    KeyerLine line(kSio, 43, Model::TrikKey);
    MountedSettings settings(Section("TRIK", {{"Com", "43"}, {"titleon", "TRUE"}}));
    LogCapture keyLog("#OVRA_KEY");
    CVideoAux_TrikKey keyer;
    ASSERT_TRUE(Init(keyer, "TRIK"));
    EXPECT_EQ(keyer.GetDescription(), CString("TrikKey键控驱动"));
    ASSERT_EQ(keyer.DevOpen(), 1);
    EXPECT_TRUE(keyer.IsTitleOn());

    struct Case {
        const char *what;
        std::vector<tagVideoKeyTask> tasks;
        std::vector<Bytes> toggles;
        std::vector<std::string> reports;
        bool logo, title;
    };
    // Case by case: the second identical logo task finds the logo already on and sends no toggle;
    // a title-on task while the title is on sends nothing; a plain task takes the function of the
    // title task before it, so key 5 turns the title back on once and its repeat sends nothing; a
    // plain task at the head has no held state, so it toggles and changes neither flag.
    const std::vector<Case> cases{
        {"two logo-on tasks: one toggle",
         {Task(KEYTASK_FUNC_LOGO, 2, 1), Task(KEYTASK_FUNC_LOGO, 2, 1)},
         {keyframe::TrikKeyToggle(2)},
         {KeyText(1, 256)},
         true,
         true},
        {"the title is on from the setting", {Task(KEYTASK_FUNC_TITLE, 3, 1)}, {}, {}, true, true},
        {"a plain task follows the title task before it",
         {Task(KEYTASK_FUNC_TITLE, 3, 0), Task(0, 5, 1), Task(0, 5, 1)},
         {keyframe::TrikKeyToggle(3), keyframe::TrikKeyToggle(5)},
         {KeyText(0, 257), KeyText(1, 0)},
         true,
         true},
        {"a plain task at the head has no state to follow",
         {Task(0, 6, 0)},
         {keyframe::TrikKeyToggle(6)},
         {KeyText(0, 0)},
         true,
         true},
    };
    for (const Case &c : cases) {
        keyLog.Clear();
        EXPECT_EQ(keyer.DevTaskDirectTake(Group(c.tasks).Get()), 1) << c.what;
        // When no toggle is expected, the check is that no byte reaches the line within 100 ms.
        if (c.toggles.empty())
            EXPECT_FALSE(line.Peer().WaitForBytes(1, 100)) << c.what;
        else
            EXPECT_TRUE(line.Got(Joined(c.toggles))) << c.what;
        EXPECT_EQ(keyLog.Lines(), c.reports) << c.what;
        EXPECT_EQ(keyer.IsLogoOn(), c.logo) << c.what;
        EXPECT_EQ(keyer.IsTitleOn(), c.title) << c.what;
    }
    // No case sets the time function, so its state is still off after all of them.
    EXPECT_FALSE(keyer.IsTimeOn());
}

// TRIK1 and TRIK2 name the same port 45, and TRIK3 names port 46, which another protocol's object
// holds.
TEST(TrikKeyKeyer, SharesItsLineOnlyWithAnotherTrikKey)
{
    KeyerLine line(kSio, 45, Model::TrikKey);
    kestsim::PtyPair foreignPty;
    foreignPty.Bind(kSio, 46);
    MountedSettings settings(Section("TRIK1", {{"Com", "45"}}) + Section("TRIK2", {{"Com", "45"}}) +
                             Section("TRIK3", {{"Com", "46"}}));
    CVideoAux_TrikKey first, second, third;
    ASSERT_TRUE(Init(first, "TRIK1"));
    ASSERT_TRUE(Init(second, "TRIK2"));
    ASSERT_TRUE(Init(third, "TRIK3"));

    ASSERT_EQ(first.DevOpen(), 1);
    // The second keyer never calls DevOpen, yet its take succeeds because the first keyer has
    // already opened the port.
    EXPECT_EQ(second.DevTaskDirectTake(Group({Task(KEYTASK_FUNC_TIME, 4, 1)}).Get()), 1);
    EXPECT_TRUE(line.Got(keyframe::TrikKeyToggle(4))) << "through the first keyer's object";

    // An object of another protocol opens port 46 first, using the M422 serial class.
    CRetiring<OtherProtocol> other(46, CSerial_M422::GetClassID());
    ASSERT_EQ(other.DevOpen(), 1);
    // Because the port's open object belongs to another protocol, the third keyer neither shares
    // it nor opens the port again; it reports an open failure, stays closed and fails its take.
    EXPECT_EQ(third.DevOpen(), 0) << "another protocol's object is not a TrikKey's";
    EXPECT_EQ(third.GetDevStatus().nCode, DEVSTATUS_COM_OPEN_FAILED);
    EXPECT_EQ(third.DevIsOpen(), 0);
    EXPECT_EQ(third.DevTaskDirectTake(Group({Task(0, 1, 1)}).Get()), 0);
}

// The take's task starts 60 s ahead, so the take blocks in a timed wait until the keyer is
// deactivated.
TEST(ShiHuiKeyer, DeactivatingTheKeyerEndsAWaitingTake)
{
    ManualTime time;
    KeyerLine line(kSio, 40, Model::ShiHui);
    MountedSettings settings(ShiHuiSection("SHIHUI", 40));
    CVideoAux_ShiHui keyer;
    ASSERT_TRUE(Init(keyer, "SHIHUI"));
    ASSERT_EQ(keyer.ActiveInstance(), 1);
    const int64_t start = ManualTime::Now() + 60 * kSecond;
    // The count of timed waiters is taken before the take starts, so a rise above it shows the
    // take's own wait has begun.
    const int waiting = plat::TestClock::TimedWaiters();
    auto take = std::async(std::launch::async, [&] {
        return keyer.DevTaskDirectTake(Group({Task(0, 1, 1, start)}).Get());
    });
    const devtest::FinishStepping takeEnds(take);
    ASSERT_TRUE(Eventually([&] { return plat::TestClock::TimedWaiters() > waiting; }));
    // Deactivation comes only after the take is seen waiting, so the test covers ending a wait
    // already in progress, not a take refused at entry.
    EXPECT_EQ(keyer.DeactiveInstance(0), 1);
    ASSERT_EQ(take.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(take.get(), 0);
    // The clock never reached the start time, so the take ended through deactivation and not
    // because its wait ran out.
    EXPECT_LT(ManualTime::Now(), start);
    EXPECT_FALSE(line.Peer().WaitForBytes(1, 100)) << "nothing sent";
}
