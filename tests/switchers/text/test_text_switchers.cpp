// The text-framed drivers over pseudo-terminals with simulated switches: what each model puts
// on the line for takes, presets and takes of the preset, with ranges and outputs from the
// settings; the DLKD's own preset and the failures that send nothing; DLKDEx's main/backup
// mode; the Quartz matrix's takes read from the router's updates, refusals and silence (the
// route then asked), program and bypass outputs in their order, the port it keeps open, and
// QuartzX's buses.
#include "tests/sim/TextSwitchSim.h"
#include "tests/switchers/SwitcherTestKit.h"

#include "drivers/switchers/text/CVideoSwitch_BW120.h"
#include "drivers/switchers/text/CVideoSwitch_DLKD7200.h"
#include "drivers/switchers/text/CVideoSwitch_Quartz.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

using namespace devtest;

namespace kestsim {

// "VA 2,9" in a failed expectation.
inline void PrintTo(const TextSwitchSim::Route &route, std::ostream *out)
{
    *out << route.levels << " " << route.output << "," << route.input
         << (route.checkOk ? "" : " (bad check)");
}

} // namespace kestsim
using Model = kestsim::TextSwitchSim::Model;
using Route = kestsim::TextSwitchSim::Route;

namespace {

// A COM port whose far end is a simulated switch.
struct Line : kit::SimLine<kestsim::TextSwitchSim> {
    // The port number has to match the COM or Com entry of the section the driver reads, so each
    // test gives every simulated switch its own number.
    Line(int port, Model model) : SimLine(plat::SerialPortKind::COM, port, model) {}
    // Waits until `count` commands in all have come, then the commands.
    std::vector<Route> Routes(size_t count)
    {
        // EXPECT rather than ASSERT, so a wait that runs out still returns whatever came. The
        // count is the running total since the simulator started, not the number of new commands,
        // which is why callers pass 2, 3, 4 and take back().
        EXPECT_TRUE(Sim().WaitForRoutes(count, swtest::kSoonMs));
        return Sim().Routes();
    }
};

using swtest::BaseEntries;
using swtest::DebugOn;
using swtest::Entries;
using swtest::Init;

// A BW120 command carries no level text, so the expected route has empty levels and a good check.
Route Bw(int channel, int entry)
{
    return {"", channel, entry, true};
}

// The kind is the one letter the command carries, 'V' for the 7200 and 'D' for the 7100. Output
// and input are the zero-based numbers on the wire: DevDirectTake(1, 3) on the program output 0
// shows as Dlkd('V', 0, 2).
Route Dlkd(char kind, int output, int input)
{
    return {std::string(1, kind), output, input, true};
}

// A Quartz take with no Level setting names all of "VABCDEFG".
Route Quartz(int output, int input)
{
    return {"VABCDEFG", output, input, true};
}

} // namespace

TEST(Bw120Line, TakesHoldTheWireToRange)
{
    Line line(71, Model::Bw120);
    MountedSettings settings(Section("BW", {{"COM", "71"}}));
    CVideoSwitch_BW120 sw;
    ASSERT_TRUE(Init(sw, "BW"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_SWITCH_BW120"));
    EXPECT_EQ(sw.GetChannels(), 2);

    // Returning 1 here, without a DevOpen call first, shows that the take opens the port itself.
    EXPECT_EQ(sw.DevDirectTake(1, 5), 1) << "the first take opens the device";
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 5);
    // Channel 12 is past both the two channels set up and the wire, so the take is refused and
    // nothing goes out. The next route on the line is therefore channel 2's.
    EXPECT_EQ(sw.DevDirectTake(12, 150), 0) << "a channel beyond the wire and the matrix";
    EXPECT_EQ(sw.DevDirectTake(2, 150), 1);
    // The entry of 150 goes out as 99, the widest entry the fixed digits hold, as in
    // Bw120Command(12, 150).
    EXPECT_EQ(line.Routes(2), (std::vector<Route>{Bw(1, 5), Bw(2, 99)})) << "the entry held";
    EXPECT_EQ(BaseEntries(sw, 2).pgm, 150) << "kept as given";

    // The base class's DevPreset is named outright, so the call skips any override and only stores
    // the preset. DevTake(2) then sends it as the third route in all.
    ASSERT_EQ(sw.CVideoSwitchA::DevPreset(2, 7), 1);
    EXPECT_EQ(sw.DevTake(2), 1);
    EXPECT_EQ(line.Routes(3).back(), Bw(2, 7)) << "the channel's preset entry goes out";
    EXPECT_EQ(BaseEntries(sw, 2).pgm, 7);
}

TEST(Bw120Line, PortThatWillNotOpenSendsNothing)
{
    // No simulated switch is on port 96, so opening fails and DEVSTATUS_COM_OPEN_FAILED is
    // reported.
    MountedSettings settings(Section("BW", {{"COM", "96"}}));
    CVideoSwitch_BW120 sw;
    ASSERT_TRUE(Init(sw, "BW"));
    EXPECT_EQ(sw.DevOpen(), 0);
    EXPECT_EQ(sw.GetDevStatus().nCode, DEVSTATUS_COM_OPEN_FAILED);
    EXPECT_EQ(sw.DevDirectTake(1, 3), 0);
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 0) << "the base is not told of a failed take";
}

TEST(DlkdLine, DirectTakePresetAndTakeOnTheirOutputs)
{
    Line line(72, Model::Dlkd);
    MountedSettings settings(
        Section("DL", {{"COM", "72"}, {"PGMChannel", "0"}, {"PSTChannel", "1"}}));
    LogCapture log("LOG_DLKD");
    CVideoSwitch_DLKD7200 sw;
    ASSERT_TRUE(Init(sw, "DL"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MCS_DLKD7200"));
    EXPECT_EQ(sw.GetPresetOutput(), 1);

    // Before any preset is held, a take fails. A preset entry of -1 is refused.
    EXPECT_EQ(sw.DevTake(1), 0) << "no preset held yet";
    EXPECT_EQ(sw.DevPreset(1, -1), 0);

    // Channel 1 goes to PGMChannel 0, and entry 3 goes out as wire input 2, one less.
    EXPECT_EQ(sw.DevDirectTake(1, 3), 1);
    EXPECT_EQ(line.Routes(1), (std::vector<Route>{Dlkd('V', 0, 2)}));
    // Channel 5 still goes to the program output 0, and entry 40 is held to wire input 15.
    EXPECT_EQ(sw.DevDirectTake(5, 40), 1) << "channel and entry held to the matrix";
    EXPECT_EQ(line.Routes(2).back(), Dlkd('V', 0, 15));

    // Entry 0 is raised to 1. That 1 is kept as the preset entry and sent, one less, as input 0 on
    // PSTChannel 1.
    EXPECT_EQ(sw.DevPreset(1, 0), 1);
    EXPECT_EQ(sw.GetPresetEntry(), 1);
    EXPECT_EQ(line.Routes(3).back(), Dlkd('V', 1, 0)) << "routed to the preset output";
    EXPECT_EQ(sw.DevPreset(1, 6), 1);
    EXPECT_EQ(line.Routes(4).back(), Dlkd('V', 1, 5));
    // The driver keeps its own preset entry; the base's preset for channel 1 stays 0.
    EXPECT_EQ(BaseEntries(sw, 1).pst, 0) << "the base's preset is left alone";
    // The take routes the held preset entry 6, as input 5, to the program output 0.
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_EQ(line.Routes(5).back(), Dlkd('V', 0, 5));

    EXPECT_TRUE(Eventually([&] { return log.Has("DLKD7200矩阵进行直接切换，入:2  出:0"); }));
    // This is the line from the second preset: the entry held before it was 1, logged one less as
    // 0.
    EXPECT_TRUE(log.Has("DLKD7200矩阵进行预置，入:0  ")) << "the preset held before, less one";
    EXPECT_TRUE(log.Has("DLKD7200矩阵进行预置切换，入:5  出:1"));
    EXPECT_TRUE(Eventually([&] { return log.Has("DLKD7200矩阵进行切换，入:5  出:0"); }));
    // Every frame the simulator received passed its DLKD check.
    for (const Route &r : line.Sim().Routes()) EXPECT_TRUE(r.checkOk);
}

TEST(DlkdLine, PresetOnTheProgramOutputIsOnlyKept)
{
    Line line(73, Model::Dlkd);
    // PSTChannel 0 is the program output, so the preset is only stored and nothing is sent for it.
    MountedSettings settings(Section("DL1", {{"COM", "73"}, {"PSTChannel", "0"}}));
    CVideoSwitch_DLKD7200 sw;
    ASSERT_TRUE(Init(sw, "DL1"));
    EXPECT_EQ(sw.DevPreset(1, 4), 1);
    EXPECT_EQ(sw.GetPresetEntry(), 4);
    EXPECT_EQ(sw.DevTake(1), 1);
    // The single route is the take: entry 4 goes out as input 3 on output 0.
    EXPECT_EQ(line.Routes(1), (std::vector<Route>{Dlkd('V', 0, 3)})) << "only the take went out";
}

TEST(DlkdLine, Dlkd7100CommandAndLogs)
{
    Line line(74, Model::Dlkd);
    MountedSettings settings(
        Section("D71", {{"COM", "74"}, {"PGMChannel", "1"}, {"PSTChannel", "0"}}));
    LogCapture log("LOG_DLKD");
    CVideoSwitch_DLKD7100 sw;
    ASSERT_TRUE(Init(sw, "D71"));
    EXPECT_EQ(sw.GetChannels(), 2);
    EXPECT_TRUE(Eventually([&] { return log.Has("DLKD7100矩阵OnInitInstance:PGM = 1 PST = 0"); }));

    EXPECT_EQ(sw.DevDirectTake(2, 16), 1);
    EXPECT_EQ(sw.DevPreset(1, 2), 1);
    EXPECT_EQ(sw.DevTake(1), 1);
    // Entry 16 is held to wire input 15 on program output 1. Preset entry 2 goes out as input 1 on
    // output 0, and the take sends that input 1 to output 1.
    EXPECT_EQ(line.Routes(3),
              (std::vector<Route>{Dlkd('D', 1, 15), Dlkd('D', 0, 1), Dlkd('D', 1, 1)}));
    EXPECT_TRUE(Eventually([&] { return log.Has("DLKD7100矩阵进行切换，入:1  出:1"); }));
    // No preset was held before this one, and the starting preset entry is -1, so the log shows -1
    // less one, that is -2.
    EXPECT_TRUE(log.Has("DLKD7200矩阵进行预置，入:-2  ")) << "the 7100 keeps the 7200's text";
}

TEST(DlkdEx, VirtualTakesSendNothingAndKeepNothing)
{
    Line line(75, Model::Dlkd);
    // With Virtual TRUE, every call below returns 1, yet nothing is written and neither the base's
    // entries nor the preset entry change.
    MountedSettings settings(Section("DLX", {{"COM", "75"}, {"Virtual", "TRUE"}}));
    DebugOn debug;
    LogCapture notice("LOG_AIR_SWITCH");
    CVideoSwitch_DLKDEx sw;
    ASSERT_TRUE(Init(sw, "DLX"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MCS_DLKD7200"));
    EXPECT_TRUE(sw.GetVirtual());
    EXPECT_EQ(sw.DevOpen(), 1);
    EXPECT_EQ(sw.DevDirectTake(1, 7), 1);
    EXPECT_EQ(sw.DevPreset(1, 3), 1);
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{0, 0})) << "the entries do not follow";
    EXPECT_EQ(sw.GetPresetEntry(), -1);

    // A "#OVRA_DEV_SHARE" report that carries Virtual = "FALSE" takes the driver out of virtual
    // mode. The notice text is matched as the code logs it.
    glReportLog("#OVRA_DEV_SHARE", "<Virtual = \"FALSE\">", nullptr);
    ASSERT_TRUE(Eventually([&] { return !sw.GetVirtual(); }));
    EXPECT_TRUE(Eventually([&] { return notice.Has("recieve Log for Share dev (leitch)"); }));
    EXPECT_EQ(sw.DevDirectTake(1, 2), 1);
    // Routes(1) is the total since the start, so this also proves the three virtual calls sent
    // nothing.
    EXPECT_EQ(line.Routes(1), (std::vector<Route>{Dlkd('V', 0, 1)}))
        << "only the take after leaving virtual mode went out";
}

TEST(QuartzLine, ProgramAndBypassOutputs)
{
    Line line(76, Model::Quartz);
    // PGM and ByPass are router output numbers: a take on channel 1 goes out to output 3 and then
    // output 7.
    MountedSettings settings(Section("QZ", {{"Com", "76"}, {"PGM", "3"}, {"ByPass", "7"}}));
    CVideoSwitch_Quartz sw;
    ASSERT_TRUE(Init(sw, "QZ"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MCS_Quartz"));
    EXPECT_EQ(sw.GetSources(), 64);

    EXPECT_EQ(sw.DevDirectTake(1, 5), 1);
    EXPECT_EQ(line.Routes(2), (std::vector<Route>{Quartz(3, 5), Quartz(7, 5)}));
    // The base records the take on program output 3, not on channel 1.
    EXPECT_EQ(BaseEntries(sw, 3).pgm, 5) << "recorded on the program output";

    // Entry 90 is held to the 64 sources, and the preset is only stored in the base for channel 1.
    // The take below sends Quartz(3, 64) and then Quartz(7, 64).
    EXPECT_EQ(sw.DevPreset(1, 90), 1);
    EXPECT_EQ(BaseEntries(sw, 1).pst, 64) << "a preset is only kept";
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_EQ(line.Routes(4).back(), Quartz(7, 64));
    EXPECT_EQ(line.Sim().Routes()[2], Quartz(3, 64))
        << "the channel's preset to the program output";

    // DevClose reports success but the port stays open, and a later DevOpen succeeds.
    EXPECT_EQ(sw.DevClose(), 1);
    EXPECT_EQ(sw.DevIsOpen(), 1) << "close leaves the port open";
    EXPECT_EQ(sw.DevOpen(), 1);
}

// The router answers a take only when it changed the route, and refuses a level it lacks: a
// take succeeds on the update that names it, or, left unanswered, once the route shows
// standing on every level asked; a refusal fails it at once. Up to three tries.
TEST(QuartzLine, ATakeReadsWhatTheRouterSays)
{
    struct Case {
        const char *what;
        int port;
        const char *levels;
        std::function<void(kestsim::TextSwitchSim &)> before;
        int result;
        // How many times the take command should reach the simulator: one for each try.
        size_t takes;
        std::vector<std::string> asked; // the levels interrogated, in order
    };
    // Sets the route from output 2 to input 9 as already standing on the given levels, so a take
    // of it on those levels brings no update.
    const auto stands = [](const char *levels) {
        return [levels](kestsim::TextSwitchSim &sim) { sim.SetRoute(levels, 2, 9); };
    };
    // Drops the router's next reply, one time only.
    const auto silentOnce = [](kestsim::TextSwitchSim &sim) {
        sim.SetFaults(kestsim::Silent(), 1);
    };
    // In the refusal-lost case, the interrogation on V shows the route is not standing, so V is
    // the only level asked, the take is sent again, and the second try is refused. A fully silent
    // router gets three takes, each followed by a question on V.
    const Case cases[] = {
        {"a route made", 80, "VA", {}, 1, 1, {}},
        {"the route already stands, left unanswered", 81, "VA", stands("VA"), 1, 1, {"V", "A"}},
        {"made on the one level that did not stand", 82, "VA", stands("V"), 1, 1, {}},
        {"an unknown level refused", 83, "VX", {}, 0, 1, {}},
        {"the update lost: the route stands", 84, "VA", silentOnce, 1, 1, {"V", "A"}},
        {"the refusal lost: the route does not stand, the next try is refused",
         85,
         "VX",
         silentOnce,
         0,
         2,
         {"V"}},
        {"a silent router: each try asked about",
         86,
         "V",
         [](kestsim::TextSwitchSim &sim) { sim.SetSilent(true); },
         0,
         3,
         {"V", "V", "V"}},
    };
    for (const Case &c : cases) {
        Line line(c.port, Model::Quartz);
        const std::string port = std::to_string(c.port);
        MountedSettings settings(Section("QZ", {{"Com", port}, {"Level", c.levels}}));
        CVideoSwitch_Quartz sw;
        ASSERT_TRUE(Init(sw, "QZ")) << c.what;
        ASSERT_EQ(sw.DevOpen(), 1) << c.what;
        // The setup is applied after the port is open and before the take.
        if (c.before) c.before(line.Sim());
        {
            ManualTime time;
            // RunAdvancing moves the manual clock while the take waits, so the reply waits of the
            // silent cases pass without real delay.
            EXPECT_EQ(RunAdvancing([&] { return sw.DevDirectTake(2, 9); }), c.result) << c.what;
        }
        // Each try sends the same command.
        EXPECT_EQ(line.Sim().Routes(), std::vector<Route>(c.takes, Route{c.levels, 2, 9, true}))
            << c.what;
        std::vector<Route> asked;
        // A question names a level and an output only, so the simulator records it as a route to
        // input 0.
        for (const std::string &level : c.asked) asked.push_back({level, 2, 0, true});
        EXPECT_EQ(line.Sim().Questions(), asked) << c.what;
        // The base is given entry 9 only when the take succeeds.
        EXPECT_EQ(BaseEntries(sw, 2).pgm, c.result ? 9 : 0) << c.what << ": the base as told";
    }
}

// Only an update naming the take's route, on levels it asked, answers it; ".E" refuses it
// whatever it follows. The port is not open: the take is armed and its write fails, and the
// lines are then fed in as the port would.
TEST(QuartzLine, OnlyTheUpdateOfTheRouteAskedAnswersTheTake)
{
    using Check = CSerialIO::ReplyCheck;
    const struct {
        const char *what;
        std::vector<std::string> blocks;
        // std::nullopt means no verdict yet: the take is still waiting for its answer.
        std::optional<Check> reads;
    } cases[] = {
        {"the route on one level asked", {".UV003,012\r"}, Check::Accept},
        {"the route on both levels", {".UVA003,012\r"}, Check::Accept},
        {"the update in pieces", {".UV0", "03,01", "2\r"}, Check::Accept},
        {"another route's update first", {".UV004,012\r.UV003,012\r"}, Check::Accept},
        {"another input", {".UV003,011\r"}, std::nullopt},
        {"another output", {".UV004,012\r"}, std::nullopt},
        {"a level not asked", {".UB003,012\r"}, std::nullopt},
        {"an answer is no update", {".AV003,012\r"}, std::nullopt},
        {"a line of no reply", {"OK\r"}, std::nullopt},
        {"a refusal", {".E\r"}, Check::Refuse},
        {"a refusal after another route's update", {".UV001,001\r", ".E\r"}, Check::Refuse},
    };
    for (const auto &c : cases) {
        CRetiring<CSerialIO_Quartz> quartz;
        // The port was never opened, so the write fails and returns 0, while the take is still
        // armed to read replies.
        EXPECT_EQ(quartz.SendTake("VA", 3, 12), 0) << c.what << ": not written";
        for (const std::string &block : c.blocks) {
            // Each block is handed to OnRecvData in order, as the port's receive path would, so
            // the three pieces of a split update join into one line.
            pointer_t data{const_cast<char *>(block.data()), static_cast<int>(block.size())};
            quartz.OnRecvData(0, data);
        }
        // Another route's update, or a line that is no reply, leaves the verdict unset. A later
        // ".E" still refuses the take.
        EXPECT_EQ(quartz.Reading(), c.reads) << c.what;
    }
}

// The base has the take's entry before the bypass output follows: the bypass route, which
// already stands, goes unanswered, and while it waits for an answer the program entry is kept.
TEST(QuartzLine, TheBaseHasTheTakeBeforeTheBypassFollows)
{
    Line line(87, Model::Quartz);
    MountedSettings settings(Section("QZ", {{"Com", "87"}, {"ByPass", "7"}, {"Level", "V"}}));
    CVideoSwitch_Quartz sw;
    ASSERT_TRUE(Init(sw, "QZ"));
    // The preset of entry 5 on channel 3 is what the "take" case sends.
    ASSERT_EQ(sw.DevPreset(3, 5), 1);
    struct Case {
        const char *what;
        int entry;
        std::function<int()> take;
    };
    const Case cases[] = {
        {"take", 5, [&] { return sw.DevTake(3); }},
        {"direct take", 6, [&] { return sw.DevDirectTake(3, 6); }},
    };
    ManualTime time;
    for (const Case &c : cases) {
        // The bypass route from output 7 to this entry is made to stand already, so the bypass
        // take goes unanswered and the driver must ask about it.
        line.Sim().SetRoute("V", 7, c.entry);
        const size_t routes = line.Sim().Routes().size();
        // The take runs on another thread so this thread can move the manual clock while the take
        // blocks.
        auto call = std::async(std::launch::async, c.take);
        FinishStepping<int> finish(call);
        // Small steps: the port hands the program take's answer on, and the bypass goes out
        // long before its reply wait could pass.
        ASSERT_TRUE(AdvanceUntil([&] { return line.Sim().Routes().size() >= routes + 2; }, 5,
                                 CSerialSwitchIO::kReplyMs / 2))
            << c.what;
        // The newest route is the bypass one, out to output 7.
        EXPECT_EQ(line.Sim().Routes().back(), (Route{"V", 7, c.entry, true}));
        // While the bypass waits for its answer, the base already holds the program entry.
        EXPECT_EQ(BaseEntries(sw, 3).pgm, c.entry) << c.what << ": kept before the bypass";
        // Then the clock runs until the take returns, once the bypass route is found to stand.
        EXPECT_TRUE(AdvanceUntil([&] {
            return call.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        }));
        EXPECT_EQ(call.get(), 1) << c.what;
    }
}

TEST(QuartzLine, OpenThatFails)
{
    // No simulated switch is on port 95, so opening fails.
    MountedSettings settings(Section("QZ", {{"Com", "95"}}));
    CVideoSwitch_Quartz sw;
    ASSERT_TRUE(Init(sw, "QZ"));
    EXPECT_EQ(sw.DevOpen(), 0);
    EXPECT_EQ(sw.GetDevStatus().nCode, DEVSTATUS_COM_OPEN_FAILED);
}

TEST(QuartzXLine, EveryBusOrTheChannel)
{
    Line line(78, Model::Quartz);
    MountedSettings settings(Section("QX", {{"Com", "78"}, {"BUS", "2,5"}}) +
                             Section("QX1", {{"Com", "78"}, {"BUS", "4"}}) +
                             Section("QX0", {{"Com", "78"}}));
    {
        CVideoSwitch_QuartzX sw;
        ASSERT_TRUE(Init(sw, "QX"));
        EXPECT_EQ(sw.GetBuses(), (std::vector<int>{2, 5}));
        // With BUS "2,5", each bus gets the route, and the return is 2, one for each bus routed.
        EXPECT_EQ(sw.DevDirectTake(1, 9), 2);
        EXPECT_EQ(line.Routes(2), (std::vector<Route>{Quartz(2, 9), Quartz(5, 9)}));
        EXPECT_EQ(sw.DevPreset(1, 4), 2);
        EXPECT_EQ(sw.DevTake(1), 2);
        EXPECT_EQ(line.Routes(4).back(), Quartz(5, 4));
        // The take of preset entry 4 reached bus 2, the first of the two.
        EXPECT_EQ(BaseEntries(sw, 2).pgm, 4);
    } // its port closes with it

    // These two drivers share port 78 with the same simulator. They can open it now that the first
    // driver has closed it.
    CVideoSwitch_QuartzX one;
    ASSERT_TRUE(Init(one, "QX1"));
    EXPECT_EQ(one.GetBuses(), (std::vector<int>{4}));
    CVideoSwitch_QuartzX none;
    ASSERT_TRUE(Init(none, "QX0"));
    EXPECT_TRUE(none.GetBuses().empty());
    // With no buses set, the channel number 6 itself is the output, and the return is 1.
    EXPECT_EQ(none.DevDirectTake(6, 1), 1);
    // The route total is 5: the first driver's four plus this one.
    EXPECT_EQ(line.Routes(5).back(), Quartz(6, 1));
}

// A take on a channel the device cannot take (beyond the channel count, or beyond the BW120's
// wire channels 1..9) is refused before anything goes out; one it takes the base keeps.
TEST(TextSwitchChannels, AChannelTheDeviceRefusesIsRefusedBeforeAnythingIsSent)
{
    Line bw(91, Model::Bw120);
    Line wide(94, Model::Bw120);
    Line dlkd(92, Model::Dlkd);
    Line quartz(93, Model::Quartz);
    // BW has 2 channels by default. BW16 has 16 channels, but the wire takes only channels 1 to 9.
    // DL has 1 channel and QZ has 4.
    MountedSettings settings(
        Section("BW", {{"COM", "91"}}) + Section("BW16", {{"COM", "94"}, {"Channel", "16"}}) +
        Section("DL", {{"COM", "92"}}) + Section("QZ", {{"Com", "93"}, {"Channel", "4"}}));
    CVideoSwitch_BW120 bw120, bw16;
    CVideoSwitch_DLKD7200 dl;
    CVideoSwitch_Quartz qz;
    ASSERT_TRUE(Init(bw120, "BW"));
    ASSERT_TRUE(Init(bw16, "BW16"));
    ASSERT_TRUE(Init(dl, "DL"));
    ASSERT_TRUE(Init(qz, "QZ"));
    // A preset is held so that the DLKD take on channel 2 fails on the channel, not on a missing
    // preset.
    ASSERT_EQ(dl.DevPreset(1, 3), 1);
    struct Case {
        const char *what;
        Line &line;
        std::function<int()> take;
    };
    const Case cases[] = {
        {"BW120 direct take on channel 3 of 2", bw, [&] { return bw120.DevDirectTake(3, 5); }},
        {"BW120 take on channel 3 of 2", bw, [&] { return bw120.DevTake(3); }},
        {"BW120 direct take on channel 0", bw, [&] { return bw120.DevDirectTake(0, 5); }},
        {"BW120 direct take on channel 12, beyond the wire", wide,
         [&] { return bw16.DevDirectTake(12, 5); }},
        {"DLKD7200 take on channel 2 of 1", dlkd, [&] { return dl.DevTake(2); }},
        {"Quartz direct take on channel 5 of 4", quartz, [&] { return qz.DevDirectTake(5, 2); }},
        {"Quartz take on channel 5 of 4", quartz, [&] { return qz.DevTake(5); }},
    };
    for (const Case &c : cases) {
        const size_t before = c.line.Sim().Routes().size();
        EXPECT_EQ(c.take(), 0) << c.what;
        // If no new route arrives within 200 ms, nothing was sent.
        EXPECT_FALSE(c.line.Sim().WaitForRoutes(before + 1, 200)) << c.what << ": nothing sent";
    }
    const size_t before = wide.Sim().Routes().size();
    // Channel 9 is the last one the wire takes. Entry 150 goes out as 99, while the base keeps
    // 150.
    EXPECT_EQ(bw16.DevDirectTake(9, 150), 1) << "the wire's last channel";
    EXPECT_EQ(wide.Routes(before + 1).back(), Bw(9, 99));
    EXPECT_EQ(BaseEntries(bw16, 9).pgm, 150);
}

// A line that hung up fails the take at once on every text model: the write fails, no reply is
// awaited (the Quartz would ask about an unanswered take, and try three times) and the base is
// not told.
TEST(TextSwitchLines, AHungUpLineFailsTheTakeAtOnce)
{
    struct Case {
        const char *what;
        Model model;
        int port;
        std::function<std::unique_ptr<CVideoSwitchA>()> make;
    };
    const Case cases[] = {
        {"BW120", Model::Bw120, 100, [] { return std::make_unique<CVideoSwitch_BW120>(); }},
        {"DLKD7200", Model::Dlkd, 101, [] { return std::make_unique<CVideoSwitch_DLKD7200>(); }},
        {"Quartz", Model::Quartz, 102, [] { return std::make_unique<CVideoSwitch_Quartz>(); }},
    };
    ManualTime time;
    for (const Case &c : cases) {
        Line line(c.port, c.model);
        const std::string port = std::to_string(c.port);
        // Both keys are given because the BW120 and DLKD sections read COM and the Quartz section
        // reads Com.
        MountedSettings settings(Section("HUP", {{"COM", port}, {"Com", port}}));
        const auto sw = c.make();
        ASSERT_TRUE(Init(*sw, "HUP")) << c.what;
        ASSERT_EQ(sw->DevOpen(), 1) << c.what;
        kestsim::Faults hangUp;
        hangUp.hangUp = true;
        line.Sim().SetFaults(hangUp);
        // RunStepping returns the take's result and the manual milliseconds that passed while it
        // ran.
        const auto [took, ms] = RunStepping([&] { return sw->DevDirectTake(1, 3); }, 50, 10000);
        EXPECT_EQ(took, 0) << c.what;
        // Taking less than one reply wait shows that no reply was awaited and no Quartz retry
        // came.
        EXPECT_LT(ms, CSerialSwitchIO::kReplyMs) << c.what << ": no reply awaited";
        EXPECT_EQ(BaseEntries(*sw, 1).pgm, 0) << c.what;
    }
}
