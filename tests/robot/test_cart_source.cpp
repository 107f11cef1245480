// The Betacam VTR in a tape cart: its settings, finding the robot through the device manager
// (and failing without touching the VTR when there is none), the load-and-cue with its
// progress forwarded, the background load that cues on the robot's success, the clip checks
// from the robot's inventory, and the eject that sends the cassette to the load port; with the
// deck's tape following its bay, a doubtful robot reply that leaves the inventory where the
// grippers' sensors say the cassette is, and an item loaded right after a "no tape" reading
// that plays at its time.
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/model/tasks/IVideoBroTaskProcess.h"
#include "drivers/sources/robot/CVideoAux_ThomsonAir.h"
#include "drivers/sources/vtr/CVideoSrc_BetacamCart.h"
#include "tests/robot/RobotTestKit.h"
#include "tests/sim/VtrSim.h"

#include <atomic>
#include <future>

using namespace robottest;
using namespace cartcell;
using devtest::Eventually;
using devtest::Section;

namespace {

constexpr int kVtrPort = 44;
constexpr uint8_t kCueCmd1 = 0x24, kCueCmd2 = 0x31;

std::string Config(std::initializer_list<std::pair<std::string, std::string>> cart)
{
    std::string text =
        Section("DevMgr", {{"VideoSrc", "{\"VTR1\"}"}, {"VideoAux", "{\"ROBOT\"}"}}) +
        Section("ROBOT", {{"class", "CVideoAux_ThomsonAir"}, {"com", std::to_string(kRobotPort)}});
    text += Section("VTR1", {{"class", "CVideoSrc_BetacamCart"},
                             {"Com", std::to_string(kVtrPort)},
                             {"Eject_StillDur", "0"}});
    for (const auto &[key, value] : cart) text += key + "=" + value + "\r\n";
    return text;
}

struct Forwarded {
    std::atomic<int> started{0}, done{0};
    static void Record(void *user, const char *, int32_t state, int32_t)
    {
        auto *self = static_cast<Forwarded *>(user);
        if (state == CART_STARTED) ++self->started;
        if (state == CART_DONE) ++self->done;
    }
};

class CartTest : public RobotLineTest {
protected:
    explicit CartTest(std::initializer_list<std::pair<std::string, std::string>> cart =
                          {{"Cart", "ROBOT"}, {"Addr", "1"}})
        : m_settings(Config(cart))
    {
        StockShelf(sim);
        mgr.Initlization("/etc/tvx/DevMgr");
        source.InitInstance("/etc/tvx/VTR1", "VTR1");
        source.GetPlayList().SetOwner(nullptr);
    }
    ~CartTest() override { source.DevClose(); }

    devtest::DeleteDevices cleanup{{"ROBOT"}};
    devtest::MountedSettings m_settings;
    kit::SimLine<kestsim::VtrSim> vtrEnd{plat::SerialPortKind::COM, kVtrPort};
    kestsim::PtyPair &vtrPty = vtrEnd.Pty();
    kestsim::VtrSim &vtr = vtrEnd.Sim();
    CVideoDevMgr mgr;
    CVideoSrc_BetacamCart source;
};

class CartSettings : public CartTest {
protected:
    CartSettings() : CartTest({{"Addr", "20"}, {"TimeOut", "5000"}, {"WorkMode", "1"}}) {}
};

class CartWithoutRobot : public CartTest {
protected:
    CartWithoutRobot() : CartTest({{"Cart", "NOPE"}}) {}
};

// The deck holds a tape exactly while the robot's bay 1 does.
class CartBayTest : public CartTest {
protected:
    CartBayTest()
    {
        vtr.SetTape(false);
        sim.OnBayChange([this](int bay, const std::string &label) {
            if (bay == 1) vtr.SetTape(!label.empty());
        });
    }
    ~CartBayTest() override { sim.OnBayChange({}); }

    CTapeRobot &Robot()
    {
        auto *device = dynamic_cast<CVideoAux_ThomsonAir *>(mgr.GetVideoDev("ROBOT", 1));
        EXPECT_NE(device, nullptr);
        return device->Robot();
    }
    bool RobotIdleNow()
    {
        tagCartCommand command;
        return Robot().GetCommand(0, command) == 0;
    }
    bool RobotIdle()
    {
        return Eventually([&] { return RobotIdleNow(); });
    }
    tagCartCommand Move(int32_t command, const char *clip, int32_t from, int32_t to)
    {
        tagCartCommand move;
        move.nCommand = command;
        move.nSource = from;
        move.nTarget = to;
        move.nTimeOut = 10000;
        snprintf(move.szClipID, sizeof move.szClipID, "%s", clip);
        return move;
    }
    // Where the robot's library says the cassette is; -1 when nowhere.
    int32_t Where(const char *clip)
    {
        int32_t cell = -1;
        Robot().FindClip(clip, &cell);
        return cell;
    }
    CString Label(int32_t cellId)
    {
        tagCartCell cell;
        EXPECT_EQ(Robot().GetCell(cellId, cell), 1);
        return cell.bOccupied ? CString(cell.szLabel) : CString();
    }
};

} // namespace

TEST_F(CartSettings, OutOfRangeValuesAreHeldAndWorkModeOneNeedsNoRobot)
{
    EXPECT_EQ(source.GetAddr(), 0);
    EXPECT_EQ(source.GetTimeOut(), 10000);
    EXPECT_EQ(source.DevOpen(), 1);
    EXPECT_EQ(source.DevIsOpen(), 1);
    EXPECT_TRUE(sim.Commands().empty()) << "the robot is never asked";
}

TEST_F(CartWithoutRobot, EveryOperationFailsWithoutTouchingTheVtr)
{
    vtr.ClearCommands();
    EXPECT_EQ(source.DevOpen(), 0);
    EXPECT_EQ(source.DevCueEx("TAPE", 1000, 250, nullptr), 0);
    EXPECT_EQ(source.DevCue("TAPE", 1000, 250), 0);
    EXPECT_EQ(source.DevEject(), 0);
    EXPECT_EQ(source.DevCheckCompatible("LVSRC_VTR", "TAPE"), 0);
    EXPECT_TRUE(vtr.Commands().empty());
}

TEST_F(CartTest, TheRobotIsHandedOutOnlyWhenOpenAndInitialised)
{
    CVideoAux_ThomsonAir robot;
    robot.InitInstance("/etc/tvx/ROBOT2", "ROBOT2");
    void *out = &robot;
    EXPECT_EQ(robot.QueryInterface(&IID_IVideoCartCtrl, &out), S_FALSE);
    EXPECT_EQ(out, nullptr);
    auto *device = dynamic_cast<CVideoAux_ThomsonAir *>(mgr.GetVideoDev("ROBOT", 1));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->QueryInterface(&IID_IVideoCartCtrl, &out), S_OK);
    EXPECT_EQ(out, static_cast<IVideoCartCtrl *>(&device->Robot()));
    EXPECT_EQ(device->QueryInterface(&IID_IVideoBroTaskProcess, &out), S_FALSE);
    device->DevClose();
    EXPECT_EQ(device->QueryInterface(&IID_IVideoCartCtrl, &out), S_FALSE);
}

TEST_F(CartTest, ClipChecksComeFromTheRobotsInventory)
{
    ASSERT_EQ(source.DevOpen(), 1);
    // The bay is empty: a cassette on the shelf or in a load-port slot can be loaded.
    EXPECT_EQ(source.DevCheckCompatible("LVSRC_VTR", "NEWS0001"), 1);
    EXPECT_EQ(source.DevCheckCompatible("LVSRC_VTR", "UNKNOWN1"), 0);
    timecode_t size = 1;
    EXPECT_EQ(source.DevGetClipSize("NEWS0001", size), 0) << "the VTR holds a tape, not this";
    EXPECT_EQ(size, 0);
}

TEST_F(CartTest, ACueLoadsTheCassetteThenCuesIt)
{
    ASSERT_EQ(source.DevOpen(), 1);
    vtr.ClearCommands();
    Forwarded forwarded;
    CVideoSrcA::tagCallBack callback{&forwarded, Forwarded::Record};
    // Ten characters: the robot looks for the last eight.
    ASSERT_EQ(source.DevCueEx("xxAD000042", 1000, 250, &callback), 1);
    EXPECT_EQ(sim.Bay(1), "AD000042");
    EXPECT_EQ(forwarded.started, 1);
    EXPECT_EQ(forwarded.done, 1);
    EXPECT_EQ(vtr.Count(kCueCmd1, kCueCmd2), 1u);

    EXPECT_EQ(source.DevCheckCompatible("LVSRC_VTR", "AD000042"), 1);
    EXPECT_EQ(source.DevCheckCompatible("LVSRC_VTR", "NEWS0001"), 0) << "another is in the bay";
    timecode_t size = 0;
    EXPECT_EQ(source.DevGetClipSize("AD000042", size), 1);
    EXPECT_EQ(size, 45000);

    // Ejecting sends the cassette to the first free load-port slot.
    ASSERT_EQ(source.DevEject(), 1);
    EXPECT_TRUE(Eventually([&] { return sim.Shelf("A06") == "AD000042"; }));
    EXPECT_TRUE(sim.Bay(1).empty());
}

TEST_F(CartTest, ASourceDestroyedWhileItsLoadIsQueuedIsNeverCalledBack)
{
    auto *device = dynamic_cast<CVideoAux_ThomsonAir *>(mgr.GetVideoDev("ROBOT", 1));
    ASSERT_NE(device, nullptr);
    CTapeRobot &robot = device->Robot();
    const auto queueEmpty = [&] {
        tagCartCommand command;
        return robot.GetCommand(0, command) == 0;
    };
    // Each round the robot is busy with a slow test while a source queues a load and goes;
    // the load then succeeds (the first moves the cassette, the others find it in the bay).
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        sim.Peer().ChangeFaults([](kestsim::Faults &f) { f.delayMs = 20; });
        tagCartCommand busy;
        busy.nCommand = CART_TEST;
        busy.nTimeOut = 1000;
        ASSERT_GT(robot.QueueCommand(busy), 0);
        {
            auto cart = std::make_unique<CVideoSrc_BetacamCart>();
            cart->InitInstance("/etc/tvx/VTR1", "VTR1");
            cart->GetPlayList().SetOwner(nullptr);
            ASSERT_GT(cart->DevCue("NEWS0001", 1000, 250), 0) << round;
        }
        sim.Peer().ChangeFaults([](kestsim::Faults &f) { f.delayMs = 0; });
        ASSERT_TRUE(Eventually(queueEmpty)) << round;
    }
    EXPECT_EQ(sim.Bay(1), "NEWS0001");
}

TEST_F(CartTest, ABackgroundLoadCuesOnTheRobotsSuccess)
{
    ASSERT_EQ(source.DevOpen(), 1);
    vtr.ClearCommands();
    EXPECT_GT(source.DevCue("NEWS0001", 1000, 250), 0);
    EXPECT_TRUE(vtr.WaitFor(kCueCmd1, kCueCmd2));
    EXPECT_EQ(sim.Bay(1), "NEWS0001");
    // A load that fails cues nothing.
    vtr.ClearCommands();
    EXPECT_GT(source.DevCue("UNKNOWN1", 1000, 250), 0);
    EXPECT_FALSE(vtr.WaitFor(kCueCmd1, kCueCmd2, 1, 500));
}

// The unload after an eject, with one step's answer garbled behind a mangled robot message:
// the step fails, but the robot carried it out. The library follows the grippers' sensors:
// it names the place the cassette is in, the other gripper serves the next move, and loading
// the cassette again puts it into the deck from where it is.
TEST_F(CartBayTest, ADoubtfulStepLeavesTheLibraryWhereTheGrippersSensorSaysTheCassetteIs)
{
    ASSERT_EQ(source.DevOpen(), 1);
    ASSERT_EQ(source.DevCueEx("NEWS0001", 1000, 250, nullptr), 1);
    ASSERT_EQ(sim.Bay(1), "NEWS0001");
    const struct {
        const char *name;
        const char *garbled; // the step whose answer is garbled
        int32_t cell;        // where the cassette then is
    } cases[] = {
        {"the take from the bay", "S L01UP", Make(kGripper, 0)},
        {"the put into the load port", "S A06UM", Make(kLoadPort, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim.GarbleNextAnswer(c.garbled);
        ASSERT_EQ(source.DevEject(), 1);
        ASSERT_TRUE(RobotIdle());
        const bool held = Kind(c.cell) == kGripper;
        EXPECT_EQ(sim.Gripper(0), held ? "NEWS0001" : "");
        EXPECT_EQ(sim.Shelf("A06"), held ? "" : "NEWS0001");
        EXPECT_EQ(Where("NEWS0001"), c.cell);
        EXPECT_EQ(Label(c.cell), "NEWS0001");
        EXPECT_EQ(Label(Make(kBay, 1)), "") << "the bay is empty";
        EXPECT_EQ(Label(Make(kGripper, 0)), held ? "NEWS0001" : "");

        // The robot initialised again (its device reopened) still knows what it holds.
        if (held) {
            ASSERT_EQ(Robot().Initialize(), 1);
            EXPECT_EQ(Where("NEWS0001"), c.cell);
        }

        // Another cassette goes into bay 2 and back with the free gripper.
        sim.ClearCommands();
        EXPECT_EQ(Robot().RunCommand(Move(CART_LOAD, "AD000042", 0, Make(kBay, 2))), 1);
        EXPECT_EQ(sim.Bay(2), "AD000042");
        EXPECT_EQ(Robot().RunCommand(Move(CART_UNLOAD, "", Make(kBay, 2), Make(kShelf, 32 + 6))),
                  1);
        EXPECT_EQ(sim.Shelf("B07"), "AD000042");
        EXPECT_EQ(sim.Count(held ? "S B07UP" : "S B07DP"), 0u);

        // Loaded again, the cassette goes into the deck from where it is, and is cued there.
        EXPECT_EQ(source.DevCheckCompatible("LVSRC_VTR", "NEWS0001"), 1) << "it can be loaded";
        vtr.SetPosition(0);
        vtr.ClearCommands();
        EXPECT_EQ(source.DevCueEx("NEWS0001", 1000, 250, nullptr), 1);
        EXPECT_EQ(sim.Bay(1), "NEWS0001");
        EXPECT_EQ(sim.Gripper(0), "");
        EXPECT_EQ(Where("NEWS0001"), Make(kBay, 1));
        EXPECT_EQ(vtr.Count(kCueCmd1, kCueCmd2), 1u);
    }
}

// The play list reads the empty deck's status (cached for 4 s); the item's tape is loaded
// just after, waiting for the robot or in the background. The next reading is the deck's
// own: the item is cued and PLAY goes out at its time, its pre-roll and head start ahead.
// The robot's line pauses between writes on the manual clock, so the clock steps while the
// robot works (a second or so: within the status's 4 s).
TEST_F(CartBayTest, AnItemLoadedRightAfterANoTapeReadingPlaysAtItsTime)
{
    ASSERT_EQ(source.DevOpen(), 1);
    devtest::ManualTime time;
    CVideoPlayTaskList &list = source.GetPlayList();
    const struct {
        const char *name;
        bool background;
    } cases[] = {{"load and wait", false}, {"background load", true}};
    int32_t id = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CVideoPlayTask task;
        task.m_nTaskID = ++id;
        task.m_strClipID = "NEWS0001";
        task.m_nStart = devtest::ManualTime::Now() + 7900 * devtest::kMs;
        task.m_nSOM = 1000;
        task.m_nDUR = 250;
        ASSERT_EQ(list.Add(task), 1);
        const uint32_t start = plat::GetTickCount() + 7900;

        ASSERT_EQ(source.OnTaskCheckNextTask(), 1);
        CVideoPlayTask preset;
        ASSERT_NE(list.GetPresetTask(preset, 0), 0);
        EXPECT_EQ(preset.m_nStatus, 2) << "no tape yet";
        EXPECT_EQ(preset.m_nFlags, 4);

        vtr.SetPosition(0); // away from the cue point
        vtr.ClearCommands();
        const uint32_t loadFrom = plat::GetTickCount();
        if (c.background) {
            ASSERT_GT(source.DevCue("NEWS0001", 1000, 250), 0);
            ASSERT_TRUE(
                devtest::AdvanceUntil([&] { return vtr.Count(kCueCmd1, kCueCmd2) > 0; }, 20, 3000));
        } else {
            ASSERT_EQ(devtest::RunAdvancing(
                          [&] { return source.DevCueEx("NEWS0001", 1000, 250, nullptr); }),
                      1);
        }
        ASSERT_LT(plat::TickElapsed(loadFrom), 3000u) << "loaded within the status's 4 s";
        ASSERT_EQ(sim.Bay(1), "NEWS0001");
        EXPECT_EQ(Where("NEWS0001"), Make(kBay, 1));

        auto startStep =
            std::async(std::launch::async, [&] { return source.OnTaskStartNewTask(); });
        devtest::FinishStepping<int> finish(startStep);
        ASSERT_TRUE(devtest::AdvanceUntil(
            [&] {
                return startStep.wait_for(std::chrono::milliseconds(0)) ==
                       std::future_status::ready;
            },
            20, 20000));
        EXPECT_EQ(startStep.get(), 1);
        CVideoPlayTask onAir;
        ASSERT_NE(list.GetPgmTask(onAir), 0);
        EXPECT_EQ(onAir.m_nTaskID, id);
        EXPECT_EQ(onAir.m_nFlags, 0);
        const auto commands = vtr.Commands();
        const auto play = std::find_if(commands.begin(), commands.end(),
                                       [](const auto &command) { return command.Is(0x20, 0x01); });
        ASSERT_NE(play, commands.end()) << "PLAY sent";
        EXPECT_NEAR(plat::TickDiff(play->tick, start), -5500, 30);
        EXPECT_TRUE(vtr.Playing());

        // The deck is emptied for the next case.
        list.SetActiveTask(CVideoPlayTask());
        CVideoPlayTask stopped;
        while (list.GetStoppedTask(stopped, 1)) {
        }
        list.RemoveAll();
        ASSERT_EQ(devtest::RunAdvancing([&] { return source.DevEject(); }), 1);
        ASSERT_TRUE(devtest::AdvanceUntil([&] { return RobotIdleNow(); }, 50, 60000));
        ASSERT_EQ(sim.Bay(1), "");
    }
}
