// The Leitch XPR drivers over pseudo-terminals with a simulated router: the take lines on
// every level, entry and range rules, the program lock that the share messages switch, the
// preset that takes the preview output, a take the line does not take (not recorded), the
// Ex variant's main/backup mode and second-output take, the NPortEX variant, and the
// single-level router's input map.
#include "tests/switchers/LeitchTestKit.h"

#include "drivers/switchers/leitch/CVideoSwitch_LeitchXpr.h"
#include "drivers/switchers/leitch/LeitchFrames.h"

#include <chrono>
#include <functional>
#include <future>

using namespace devtest;
using namespace leitchtest;
using swtest::BaseEntries;
using swtest::DebugOn;
using swtest::Entries;
using swtest::Init;

namespace {

// SIO port kind used by most lines here; the settling-time test picks the COM kind explicitly.
constexpr auto kSio = plat::SerialPortKind::SIO;

// Builds the expected take line with leitch::XprTake, so the expectations follow that builder's
// format instead of restating it.
std::string Take(int source, int destination)
{
    return leitch::XprTake(source, destination);
}

// Posts a share message with a <Virtual = "..."> body on the #OVRA_DEV_SHARE log type. The tests
// pass TRUE or FALSE and then poll with Eventually, because the drivers react to it after the post
// returns.
void Share(const char *value)
{
    glReportLog("#OVRA_DEV_SHARE", (std::string("<Virtual = \"") + value + "\">").c_str(), nullptr);
}

} // namespace

TEST(XprLine, TakesOnFourLevelsWithinRange)
{
    // Sections XP and XP2 both name port 33, so the second device made later shares this simulated
    // line.
    SimLine line(kSio, 33, Model::Xpr);
    MountedSettings settings(Section("XP", {{"COM", "33"}}) + Section("XP2", {{"COM", "33"}}));
    LogCapture log("LOG_DEV");
    CVideoSwitch_LeitchXpr sw;
    ASSERT_TRUE(Init(sw, "XP"));
    EXPECT_EQ(sw.GetTypeID(), CString(CDeviceA::kUnknownType));
    EXPECT_EQ(sw.GetDescription(), CString("视频切换(Leitch切换开关)"));

    // Entry 20 is above the 16 sources, so the take goes out held to 16 and the base records 16 as
    // program.
    EXPECT_EQ(sw.DevDirectTake(1, 20), 1);
    EXPECT_TRUE(line.Got(Take(16, 1))) << "held to the 16 sources";
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 16);
    // Entry 0 is raised to source 1, as the next expected line shows.
    EXPECT_EQ(sw.DevDirectTake(1, 0), 1);
    EXPECT_TRUE(line.Got(Take(1, 1)));
    // Channel 2 lies beyond the matrix of this section, which gives no Channel key. The call still
    // answers 1 but writes nothing.
    EXPECT_EQ(sw.DevDirectTake(2, 5), 1) << "a channel beyond the matrix sends nothing";
    // The log line naming the device may arrive after the call returns, so it is polled rather
    // than checked once.
    EXPECT_TRUE(Eventually([&] { return log.Has("DEV=Xpr; Emulate = FALSE"); }));
    // The logged command carries the exact take text, here the clamped 16-onto-1 take.
    EXPECT_TRUE(log.Has("Dev=XPR;CMD=(" + Take(16, 1) + ")"));
    EXPECT_TRUE(Eventually([&] { return sw.Protocol().GetReplyFlag(); }))
        << "the answers are noted";

    // The protocol object checks ranges itself, sources 1..16 and destinations 1..4. A call out of
    // range returns 0 and writes nothing.
    CSerialIO_LeitchXpr &xpr = sw.Protocol();
    EXPECT_EQ(xpr.SendTake(17, 1), 0) << "above the highest source";
    EXPECT_EQ(xpr.SendTake(3, 5), 0) << "above the four destinations";
    EXPECT_EQ(xpr.SendTake(3, 4), 1);
    EXPECT_TRUE(line.Got(Take(3, 4))) << "only the take in range went out";
    // Each QuerySource writes an R line, so the two queries show as two R lines together. Each
    // answer is the source last taken on that destination: 3 on output 4, and 1 on output 1 from
    // the take of entry 0.
    EXPECT_EQ(xpr.QuerySource(4), 3);
    EXPECT_EQ(xpr.QuerySource(1), 1);
    EXPECT_TRUE(line.Got("R\rR\r"));

    // A second device on the same port keeps its own protocol object closed, yet DevOpen answers
    // 1. Its take goes through the first device's open object, which the query on output 1 then
    // confirms.
    CVideoSwitch_LeitchXpr second;
    ASSERT_TRUE(Init(second, "XP2"));
    EXPECT_EQ(second.DevOpen(), 1) << "the line is shared with the first device";
    EXPECT_EQ(second.Protocol().DevIsOpen(), 0);
    EXPECT_EQ(second.DevDirectTake(1, 9), 1);
    EXPECT_TRUE(line.Got(Take(9, 1)));
    EXPECT_EQ(xpr.QuerySource(1), 9) << "sent through the first device's object";
    line.Peer().ClearReceived();
}

TEST(XprLine, ProgramLockFollowsTheShareMessages)
{
    SimLine line(kSio, 34, Model::Xpr);
    MountedSettings settings(Section("XL", {{"COM", "34"}, {"LockPGM", "7"}}));
    CVideoSwitch_LeitchXpr sw;
    ASSERT_TRUE(Init(sw, "XL"));
    // LockPGM 7 sets the lock source to 7 straight after Init, before any share message arrives.
    EXPECT_EQ(sw.GetLockSource(), 7) << "from initialisation until the first message";

    // Each step holds a share message, the lock it must leave (0 for none), and the source that a
    // take of entry 3 must send: 3 when unlocked, the locked 7 otherwise.
    struct Step {
        const char *message;
        int lock;
        int routed;
    };
    // Two TRUE messages in a row check that a repeated message keeps the lock. The FALSE messages
    // drop it again.
    const Step steps[] = {{"FALSE", 0, 3}, {"TRUE", 7, 7}, {"TRUE", 7, 7}, {"FALSE", 0, 3}};
    for (const Step &step : steps) {
        Share(step.message);
        // ASSERT stops the loop if a message was missed, so the takes below are checked only
        // against the expected lock.
        ASSERT_TRUE(Eventually([&] { return sw.GetLockSource() == step.lock; })) << step.message;
        EXPECT_EQ(sw.DevDirectTake(1, 3), 1);
        EXPECT_TRUE(line.Got(Take(step.routed, 1))) << step.message;
        EXPECT_EQ(BaseEntries(sw, 1).pgm, step.routed);
    }
    Share("TRUE");
    ASSERT_TRUE(Eventually([&] { return sw.GetLockSource() == 7; }));
    // The call qualified with CVideoSwitchA bypasses this class's own DevPreset and only sets
    // preset 2. The take that follows sends the locked 7 instead of 2.
    ASSERT_EQ(sw.CVideoSwitchA::DevPreset(1, 2), 1);
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_TRUE(line.Got(Take(7, 1))) << "the lock in place of the preset";
    // The helper gets a condition and a way to post a message. Here repeated TRUE messages must
    // leave the lock at 7.
    ExpectStrayShareMessagesIgnored([&] { return sw.GetLockSource() == 7; },
                                    [&] { Share("TRUE"); });
    Share("FALSE");
    EXPECT_TRUE(Eventually([&] { return sw.GetLockSource() == 0; }));
}

TEST(XprLine, PresetTakesThePreviewOutput)
{
    SimLine line(kSio, 35, Model::Xpr);
    // Four channels, with program on output 1 and preview on output 2. A preset on channel 1 is
    // therefore sent as a take of the source onto output 2.
    MountedSettings settings(
        Section("XV", {{"COM", "35"}, {"Channel", "4"}, {"PGMChannel", "1"}, {"PSTChannel", "2"}}));
    CVideoSwitch_LeitchXpr sw;
    ASSERT_TRUE(Init(sw, "XV"));
    EXPECT_EQ(sw.DevPreset(1, 3), 1);
    EXPECT_TRUE(line.Got(Take(3, 2))) << "the preview output switched";
    // The preset is recorded both as channel 1's preset and as channel 2's program, since output 2
    // now carries source 3.
    EXPECT_EQ(BaseEntries(sw, 1).pst, 3);
    EXPECT_EQ(BaseEntries(sw, 2).pgm, 3);
    // The take then routes the preset 3 onto the program output 1.
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_TRUE(line.Got(Take(3, 1)));
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 3);
}

TEST(XprLine, TakeTheLineDoesNotTakeIsNotRecorded)
{
    SimLine line(kSio, 36, Model::Xpr);
    MountedSettings settings(Section("XF", {{"COM", "36"}}));
    CVideoSwitch_LeitchXpr sw;
    ASSERT_TRUE(Init(sw, "XF"));
    // This sets up the state: program 4 is taken on output 1, and preset 6 is set in the base
    // only, through the base-class call.
    ASSERT_EQ(sw.DevDirectTake(1, 4), 1);
    ASSERT_TRUE(line.Got(Take(4, 1)));
    ASSERT_EQ(sw.CVideoSwitchA::DevPreset(1, 6), 1);

    // With the hangUp fault set on the simulated peer, the line takes nothing more. Both the
    // direct take of 9 and the take of preset 6 then answer 0.
    kestsim::Faults hangUp;
    hangUp.hangUp = true;
    line.Peer().SetFaults(hangUp);
    EXPECT_EQ(sw.DevDirectTake(1, 9), 0);
    EXPECT_EQ(sw.DevTake(1), 0);
    // Entries read {preset, program}. The failed takes leave preset 6 and program 4 in place.
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{6, 4})) << "the base keeps what the router has";
    EXPECT_EQ(sw.Protocol().QuerySource(1), 4);
}

// The pause after a take line is the line's: the take returns at once, the clock standing
// still, and the line's next take goes out once the router's settling time has passed.
TEST(XprLine, ThePauseAfterATakeLineHoldsTheLineNotTheThread)
{
    // ManualTime holds the tick clock still, and only AdvanceUntil moves it. This separates
    // waiting that is held on the line from waiting inside the calling thread.
    ManualTime time;
    SimLine line(plat::SerialPortKind::COM, 43, Model::Xpr);
    MountedSettings settings(Section("XC", {{"COM", "43"}}));
    CVideoSwitch_LeitchXpr sw;
    ASSERT_TRUE(Init(sw, "XC"));
    ASSERT_EQ(sw.DevOpen(), 1);
    // The take runs on its own thread, so the test can see whether it returns while the clock
    // stands still.
    auto take = std::async(std::launch::async, [&] { return sw.DevDirectTake(1, 3); });
    const devtest::FinishStepping takeEnds(take);
    ASSERT_TRUE(line.Got(Take(3, 1)));
    // The tick at which the first take was seen on the line; the settling time is measured from
    // here.
    const uint32_t sent = plat::GetTickCount();
    EXPECT_TRUE(Eventually([&] {
        return take.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    })) << "returned, the clock standing still";
    EXPECT_EQ(take.get(), 1);

    auto next = std::async(std::launch::async, [&] { return sw.DevDirectTake(1, 4); });
    const devtest::FinishStepping nextEnds(next);
    const auto out = [&] { return !line.Peer().Received().empty(); };
    // AdvanceUntil moves the manual clock until the check holds or its limit runs out. With the
    // limit of 90 the second take must not appear yet; with 1000 it must, and by then at least
    // kSettleMs have passed since the first take.
    EXPECT_FALSE(AdvanceUntil(out, 10, 90)) << "the next take waits the settling time";
    ASSERT_TRUE(AdvanceUntil(out, 10, 1000));
    EXPECT_GE(plat::TickElapsed(sent), CSerialIO_LeitchXprA::kSettleMs);
    EXPECT_TRUE(line.Got(Take(4, 1)));
    // The second take's thread may still be waiting on the moving clock, so the clock keeps being
    // advanced until its future is ready.
    ASSERT_TRUE(AdvanceUntil(
        [&] { return next.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(next.get(), 1);
}

TEST(XprExLine, VirtualModeAndTheSecondOutput)
{
    SimLine line(kSio, 37, Model::Xpr);
    // Four channels with the second switch enabled through Whith2Switch. ChnOut2 3 is the
    // destination for the second output, and SrcIn2 4 is the source put back on output 1.
    MountedSettings settings(Section("XE", {{"COM", "37"},
                                            {"Channel", "4"},
                                            {"Whith2Switch", "TRUE"},
                                            {"ChnOut2", "3"},
                                            {"SrcIn2", "4"}}));
    // DebugOn enables the notices captured on LOG_AIR_SWITCH below.
    DebugOn debug;
    LogCapture notice("LOG_AIR_SWITCH");
    CVideoSwitch_LeitchXprEx sw;
    ASSERT_TRUE(Init(sw, "XE"));
    EXPECT_EQ(sw.GetDescription(), CString("视频切换(扩展协议Leitch切换开关)"));
    ASSERT_EQ(sw.DevDirectTake(1, 2), 1);
    ASSERT_TRUE(line.Got(Take(2, 1)));

    // TRUE puts the device in virtual mode. Its port closes while the device still reports itself
    // open, and takes answer 1 without touching the entries or the line.
    Share("TRUE");
    ASSERT_TRUE(Eventually([&] { return sw.GetVirtual(); }));
    EXPECT_TRUE(Eventually([&] { return notice.Has("recieve Log for Share dev (leitch)"); }));
    EXPECT_EQ(sw.Protocol().DevIsOpen(), 0) << "the port closed";
    EXPECT_EQ(sw.DevIsOpen(), 1);
    EXPECT_EQ(sw.DevDirectTake(1, 8), 1);
    EXPECT_EQ(sw.DevTake(1), 1);
    // Program stays at 2, from the take before going virtual, although 8 was taken and DevTake was
    // called.
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 2) << "takes leave the entries alone";
    EXPECT_EQ(sw.DevPreset(1, 5), 1);
    EXPECT_EQ(BaseEntries(sw, 1).pst, 5) << "the preset is still recorded";
    EXPECT_TRUE(line.Peer().Received().empty()) << "nothing went out";

    // FALSE reopens the port. The second-output take then uses preset 5, which was recorded while
    // virtual.
    Share("FALSE");
    ASSERT_TRUE(Eventually([&] { return !sw.GetVirtual(); }));
    EXPECT_TRUE(Eventually([&] { return notice.Has("(setVirtal)open leitch sucessful"); }));
    // DevTake2 on channel 1 sends preset 5 to ChnOut2 (3), then SrcIn2 (4) onto output 1, in that
    // order.
    EXPECT_EQ(sw.DevTake2(1), 1);
    EXPECT_TRUE(line.Got(Take(5, 3) + Take(4, 1))) << "the preset to output 2, input 2 back";
}

// While virtual nothing opens the port and nothing reaches the router, whatever is asked:
// the second-output take answers 1 as the other blocked operations do, and a preset (also one
// that takes the preview output) is only recorded.
TEST(XprExLine, WhileVirtualNothingOpensThePortOrIsSent)
{
    SimLine line(kSio, 41, Model::Xpr);
    // Both variants get the same keys. PSTChannel 2 makes a preset also take the preview output,
    // which is how the preset reaches channel 2's entries.
    const auto section = [](const char *name) {
        return Section(name, {{"COM", "41"},
                              {"Channel", "4"},
                              {"Whith2Switch", "TRUE"},
                              {"ChnOut2", "3"},
                              {"SrcIn2", "4"},
                              {"PSTChannel", "2"}});
    };
    MountedSettings settings(section("XE") + section("XN"));
    CVideoSwitch_LeitchXprEx ex;
    CVideoSwitch_LeitchXprNPortEX nport;
    ASSERT_TRUE(Init(ex, "XE"));
    ASSERT_TRUE(Init(nport, "XN"));
    struct Case {
        const char *what;
        CVideoSwitch_LeitchXpr &sw;
        std::function<bool()> isVirtual;
    };
    // Both variants run through the shared CVideoSwitch_LeitchXpr reference, each with its own
    // check of the virtual flag.
    const Case cases[] = {
        {"Ex", ex, [&] { return ex.GetVirtual(); }},
        {"NPortEX", nport, [&] { return nport.GetVirtual(); }},
    };
    // A single TRUE message reaches both devices.
    Share("TRUE");
    for (const Case &c : cases) {
        ASSERT_TRUE(Eventually(c.isVirtual)) << c.what;
        EXPECT_EQ(c.sw.DevTake2(1), 1) << c.what;
        EXPECT_EQ(c.sw.DevPreset(1, 5), 1) << c.what;
        EXPECT_EQ(BaseEntries(c.sw, 1).pst, 5) << c.what << ": the preset is recorded";
        EXPECT_EQ(BaseEntries(c.sw, 2).pst, 5) << c.what << ": and on the preview output";
        EXPECT_EQ(c.sw.DevTake(1), 1) << c.what;
        EXPECT_EQ(c.sw.DevDirectTake(1, 6), 1) << c.what;
        // After each call no serial object holds port 41, so none of the calls opened it.
        EXPECT_EQ(CSerialIO::GetByActivePort(41), nullptr) << c.what << ": the port stays closed";
    }
    // The simulated router is given 200 ms to receive any byte after every call of both variants.
    EXPECT_FALSE(line.Peer().WaitForBytes(1, 200)) << "nothing reached the router";
    Share("FALSE");
    for (const Case &c : cases) ASSERT_TRUE(Eventually([&] { return !c.isVirtual(); })) << c.what;
}

TEST(XprExLine, SecondOutputOffAndTheNPortVariant)
{
    SimLine line(kSio, 38, Model::Xpr);
    // XE has no Whith2Switch, so its DevTake2 has nothing to do. XN enables the switch but gives
    // no ChnOut2 or SrcIn2.
    MountedSettings settings(Section("XE", {{"COM", "38"}}) +
                             Section("XN", {{"COM", "38"}, {"Whith2Switch", "TRUE"}}));
    DebugOn debug;
    {
        CVideoSwitch_LeitchXprEx ex;
        ASSERT_TRUE(Init(ex, "XE"));
        EXPECT_EQ(ex.DevTake2(1), 1) << "no second switch: nothing to do";
    }
    LogCapture notice("LOG_AIR_SWITCH");
    CVideoSwitch_LeitchXprNPortEX sw;
    ASSERT_TRUE(Init(sw, "XN"));
    EXPECT_EQ(sw.GetDescription(), CString("视频切换(扩展协议Leitch切换开关NPort)"));
    EXPECT_EQ(sw.DevTake2(1), 1);
    Share("TRUE");
    ASSERT_TRUE(Eventually([&] { return sw.GetVirtual(); }));
    // While virtual, the take of 3 answers 1 but is not written. Only the take of 4, after FALSE,
    // reaches the line.
    EXPECT_EQ(sw.DevDirectTake(1, 3), 1);
    Share("FALSE");
    ASSERT_TRUE(Eventually([&] { return !sw.GetVirtual(); }));
    EXPECT_EQ(sw.DevDirectTake(1, 4), 1);
    EXPECT_TRUE(line.Got(Take(4, 1))) << "only the take after leaving virtual mode";
    // Debug is on, yet the NPort variant posts no LOG_AIR_SWITCH notice through either mode
    // change.
    EXPECT_EQ(notice.Count(), 0u) << "no debug lines";
}

TEST(XprAsLine, InputMapOnListedOutputs)
{
    SimLine line(kSio, 39, Model::Xpr);
    // Output 1 is the only listed matrix output. ChnMatrixInMap maps its entries 1, 2 and 3 to 5,
    // 6 and 0.
    MountedSettings settings(Section("XA", {{"COM", "39"},
                                            {"Channel", "4"},
                                            {"ChnMatrixOutArray", "1"},
                                            {"ChnMatrixInMap", "5,6,0"}}));
    // Every text posted on the log type, whatever the case of its letters (the exact readers
    // only see types posted in capitals).
    kit::LogCapture log("LOG_Dev", LOG_MODE_PATTERN);
    CVideoSwitch_LeitchXpr_AS sw;
    ASSERT_TRUE(Init(sw, "XA"));
    // Each case gives a channel, an entry, the exact line written and the program the base
    // records. The recorded program is the source sent after mapping, not the entry asked for.
    struct Case {
        int channel, entry;
        const char *line;
        int recorded;
    };
    const Case cases[] = {
        {1, 2, "l0;s6;d1\r\n", 6}, // mapped
        {2, 2, "l0;s2;d2\r\n", 2}, // not a listed output
        {1, 3, "l0;s1;d1\r\n", 1}, // a mapped 0 is raised to 1
        {1, 9, "l0;s9;d1\r\n", 9}, // beyond the map
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sw.DevDirectTake(c.channel, c.entry), 1);
        EXPECT_TRUE(line.Got(c.line)) << c.line;
        EXPECT_EQ(BaseEntries(sw, c.channel).pgm, c.recorded);
    }
    // Channel 2 is not a listed output, so preset 12 passes unmapped and the take writes s12 onto
    // d2.
    EXPECT_EQ(sw.DevPreset(2, 12), 1);
    EXPECT_EQ(sw.DevTake(2), 1);
    EXPECT_TRUE(line.Got("l0;s12;d2\r\n"));
    // The success line is found only because the capture matches the log type as a pattern,
    // whatever the case of its letters.
    EXPECT_TRUE(Eventually([&] { return log.Has("DevTake  successfully!"); }));
}
