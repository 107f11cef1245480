// The binary-framed switch and router drivers over pseudo-terminals: the APS1602's check at
// open, its acknowledged, refused, garbled and unanswered commands, replies gathered from
// pieces and after stray bytes, and a line shared by two devices;
// the frames that the write-only models put on the line for takes, presets and takes of the
// preset, with their ranges; the ONYX matrix's polls amid its confirmations, and ONYXX's buses.
#include "tests/switchers/SwitcherTestKit.h"

#include "drivers/switchers/binary/CVideoSwitch_APS1602.h"
#include "drivers/switchers/binary/CVideoSwitch_Avs300.h"
#include "drivers/switchers/binary/CVideoSwitch_BJAS.h"
#include "drivers/switchers/binary/CVideoSwitch_BJSX.h"
#include "drivers/switchers/binary/CVideoSwitch_BoHui.h"
#include "drivers/switchers/binary/CVideoSwitch_Network1616.h"
#include "drivers/switchers/binary/CVideoSwitch_ONYX.h"

#include "platform/Process.h"

using namespace devtest;
using namespace swtest;
using Model = kestsim::SwitcherSim::Model;

namespace {

// Builds the simulator's faults from two flags: silent is what the unanswered tests set, and
// refuse goes into nak for the refusal test. Every other fault keeps its default.
kestsim::SwitcherSim::Faults Faults(bool silent, bool refuse = false)
{
    kestsim::SwitcherSim::Faults faults;
    faults.silent = silent;
    faults.nak = refuse;
    return faults;
}

// Captures the debugger output for the test's life.
class DebugOutput {
public:
    // Keeps the sink it replaces so the destructor can restore it. The lock guards the list
    // against the sink appending while Has reads it.
    DebugOutput()
    {
        m_previous = plat::SetDebugOutputSink([this](const char *text) {
            std::lock_guard<std::mutex> lk(m_lock);
            m_lines.emplace_back(text);
        });
    }
    ~DebugOutput() { plat::SetDebugOutputSink(m_previous); }
    // Matches whole lines only, so the text given must equal one captured line exactly.
    bool Has(const std::string &line)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

private:
    plat::DebugOutputSink m_previous;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace

TEST(Aps1602Line, CheckedOpenAndCommands)
{
    // Simulated APS1602 on SIO port 61; the APS section below points the driver at that port.
    Line line(plat::SerialPortKind::SIO, 61, Model::Aps1602);
    MountedSettings settings(Section("APS", {{"COM", "61"}}));
    CVideoSwitch_APS1602 sw;
    ASSERT_TRUE(Init(sw, "APS"));
    EXPECT_EQ(sw.GetTypeID(), CString(CDeviceA::kUnknownType));

    // The open is checked: the driver sends the preset query first, and only an answer lets the
    // open succeed.
    ASSERT_EQ(sw.DevOpen(), 1);
    EXPECT_TRUE(line.Got({0x55, 0x60, 0x20, 0x26})) << "the preset query checks the device";
    // Entry 3 goes out as 0x02 in the source position: entries count from 1 on the driver's side
    // and from 0 on the switch's, as the query below shows for entry 1 and source 0.
    EXPECT_EQ(sw.DevDirectTake(1, 3), 1);
    EXPECT_TRUE(line.Got({0x55, 0x21, 0x10, 0x02, 0x14}));
    EXPECT_EQ(sw.DevPreset(1, 1), 1);
    EXPECT_TRUE(line.Got({0x55, 0x21, 0x11, 0x00, 0x13}));
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_TRUE(line.Got({0x55, 0x21, 0x10, 0x00, 0x12}));
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{3, 1}));

    int entry = 0;
    // The query's answer sets the entry that the refusal check below expects to stay at 1.
    EXPECT_EQ(sw.DevQueryPgmEntry(1, entry), 1);
    EXPECT_TRUE(line.Got({0x55, 0x60, 0x21, 0x27}));
    EXPECT_EQ(entry, 1) << "the switch reports source 0";

    // The switch still answers but refuses each command.
    line.Sim().SetFaults(Faults(false, true));
    EXPECT_EQ(sw.DevDirectTake(1, 9), 0) << "refused";
    // Got must hold exactly one take frame, so a refusal is not retried.
    EXPECT_TRUE(line.Got({0x55, 0x21, 0x10, 0x08, 0x1A})) << "a refusal is not tried again";
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 1);
    // DevTest with an empty argument still reports success.
    EXPECT_EQ(sw.DevTest(""), 1);
}

TEST(Aps1602Line, RepliesAreGatheredFromPiecesAndAfterStrayBytes)
{
    Line line(plat::SerialPortKind::SIO, 48, Model::Aps1602);
    MountedSettings settings(Section("APS", {{"COM", "48"}}));
    CVideoSwitch_APS1602 sw;
    ASSERT_TRUE(Init(sw, "APS"));
    ASSERT_EQ(sw.DevOpen(), 1);

    // 3F promises a reply of eighteen bytes.
    for (const auto &c : SplitAndStrayReplies(0x00, 0x3F)) {
        // Each case brings its own shaping of the 0x3F reply: pieces, stray bytes ahead of it, or
        // both.
        line.Sim().SetFaults(c.faults);
        // Program 6 is reported as entry 7, one above the switch's count.
        line.Sim().SetProgram(6);
        // Clearing per case lets Got see only this case's query.
        line.Peer().ClearReceived();
        int entry = 0;
        EXPECT_EQ(sw.DevQueryPgmEntry(1, entry), 1) << c.what;
        EXPECT_EQ(entry, 7) << c.what;
        EXPECT_TRUE(line.Got({0x55, 0x60, 0x21, 0x27})) << c.what << ": one try";
    }
}

TEST(Aps1602Line, GarbledReplyIsNoReply)
{
    // With the manual clock, reply timeouts pass only as RunAdvancing moves the clock, so the
    // retries take no real time.
    ManualTime time;
    Line line(plat::SerialPortKind::SIO, 49, Model::Aps1602);
    MountedSettings settings(Section("APS", {{"COM", "49"}}));
    CVideoSwitch_APS1602 sw;
    ASSERT_TRUE(Init(sw, "APS"));
    ASSERT_EQ(sw.DevOpen(), 1);
    kestsim::SwitcherSim::Faults bad;
    // The switch answers, but its reply's check value is wrong.
    bad.badCheck = true;
    line.Sim().SetFaults(bad);
    EXPECT_EQ(RunAdvancing([&] { return sw.DevPreset(1, 4); }), 0) << "a reply with a bad check";
    // Three commands, the first try and two more, are the same count an unanswered query gets in
    // the test below.
    EXPECT_TRUE(line.Sim().WaitForCommands(3, kSoonMs)) << "tried again like an unanswered one";
    EXPECT_EQ(line.Sim().Commands().size(), 3u);
    // The preset never took hold, so the base's preset stays 0.
    EXPECT_EQ(BaseEntries(sw, 1).pst, 0);
}

TEST(Aps1602Line, UnansweredCheckFailsTheOpen)
{
    ManualTime time;
    Line line(plat::SerialPortKind::SIO, 62, Model::Aps1602);
    // Silent from the start, so the check query sent at open is never answered.
    line.Sim().SetFaults(Faults(true));
    MountedSettings settings(Section("APS", {{"COM", "62"}}));
    CVideoSwitch_APS1602 sw;
    ASSERT_TRUE(Init(sw, "APS"));
    EXPECT_EQ(RunAdvancing([&] { return sw.DevOpen(); }), 0);
    EXPECT_EQ(sw.GetDevStatus().nCode, DEVSTATUS_RUN_FAILED);
    EXPECT_EQ(sw.GetDevStatus().GetText(), CString("Open device failed"));
    // A failed check leaves the port closed again rather than half open.
    EXPECT_EQ(sw.DevIsOpen(), 0) << "the port is closed again";
}

TEST(Aps1602Line, UnansweredQueryReportsTheBaseEntry)
{
    Line line(plat::SerialPortKind::SIO, 57, Model::Aps1602);
    MountedSettings settings(Section("APS", {{"COM", "57"}}));
    CVideoSwitch_APS1602 sw;
    ASSERT_TRUE(Init(sw, "APS"));
    // No DevOpen first: the take opens the device itself, so the check query precedes the take
    // frame on the line.
    ASSERT_EQ(sw.DevDirectTake(1, 5), 1);
    EXPECT_TRUE(line.Got({0x55, 0x60, 0x20, 0x26, 0x55, 0x21, 0x10, 0x04, 0x16}));
    // An answered query: from now on the switch has answered, whenever the take's reply came.
    const Bytes query{0x55, 0x60, 0x21, 0x27};
    int entry = 0;
    // An answered query marks the switch as answering, which decides the retry count below.
    ASSERT_EQ(sw.DevQueryPgmEntry(1, entry), 1);
    EXPECT_TRUE(line.Got(query));

    // The manual clock starts only after the answered exchanges.
    ManualTime time;
    line.Sim().SetFaults(Faults(true));
    entry = 0;
    // Even unanswered, the query reports success and hands back the base's entry 5 from the
    // earlier take.
    EXPECT_EQ(RunAdvancing([&] { return sw.DevQueryPgmEntry(1, entry); }), 1);
    EXPECT_EQ(entry, 5);
    Bytes thrice;
    // The expected bytes are the same query frame three times over.
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), query.begin(), query.end());
    EXPECT_TRUE(line.Got(thrice)) << "three tries once the switch has answered";
}

TEST(Aps1602Line, TwoDevicesShareOneLine)
{
    Line line(plat::SerialPortKind::SIO, 63, Model::Aps1602);
    // Both sections name COM 63, so the two devices share one simulated line.
    MountedSettings settings(Section("APSA", {{"COM", "63"}}) + Section("APSB", {{"COM", "63"}}));
    CVideoSwitch_APS1602 first, second;
    ASSERT_TRUE(Init(first, "APSA"));
    ASSERT_TRUE(Init(second, "APSB"));
    ASSERT_EQ(first.DevOpen(), 1);
    ASSERT_TRUE(line.Got({0x55, 0x60, 0x20, 0x26}));

    ASSERT_EQ(second.DevOpen(), 1);
    // Queries counts the check queries; one means the second open skipped its check.
    EXPECT_EQ(line.Sim().Queries(), 1) << "a shared line is not checked again";
    EXPECT_EQ(second.DevDirectTake(1, 2), 1);
    EXPECT_TRUE(line.Got({0x55, 0x21, 0x10, 0x01, 0x13}));
    EXPECT_EQ(BaseEntries(second, 1).pgm, 2);
    // Entries are per device, so the second's take leaves the first at 0.
    EXPECT_EQ(BaseEntries(first, 1).pgm, 0);
}

TEST(WriteOnlySwitchers, Avs300TakeSendsPresetThenProgram)
{
    // No simulator here: the peer only records what arrives, as for a model that never answers.
    PlainLine line(plat::SerialPortKind::SIO, 56);
    MountedSettings settings(Section("AVS", {{"Com", "56"}}));
    CVideoSwitch_Avs300 sw;
    ASSERT_TRUE(Init(sw, "AVS"));
    // Entry 5 goes out as 0x04, one less, as on the APS1602.
    EXPECT_EQ(sw.DevDirectTake(1, 5), 1);
    EXPECT_TRUE(line.Got({0x80, 0x04, 0x84}));
    EXPECT_EQ(sw.DevPreset(1, 2), 1);
    EXPECT_TRUE(line.Got({0x80, 0x01, 0x81}));
    EXPECT_EQ(sw.DevTake(1), 1);
    // The take writes the preset frame (entry 2 as 0x01) and then the program frame (entry 5 as
    // 0x04). The base keeps program 5 and preset 2.
    EXPECT_TRUE(line.Got({0x80, 0x01, 0x81, 0x80, 0x04, 0x84}));
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{5, 2}));
}

TEST(WriteOnlySwitchers, BjasOutputsFromTheSettings)
{
    auto line = ComLine(65);
    // PGM 0 and PST 2 give outputs 1 and 3: each output is its setting plus one.
    MountedSettings settings(Section("BJAS", {{"COM", "65"}, {"PST", "2"}, {"PGM", "0"}}));
    CVideoSwitch_BJAS sw;
    ASSERT_TRUE(Init(sw, "BJAS"));
    EXPECT_EQ(sw.GetProgramOutput(), 1);
    EXPECT_EQ(sw.GetPresetOutput(), 3);
    // A take with no preset made fails before anything is written.
    EXPECT_EQ(sw.DevTake(1), 0) << "no preset yet";

    EXPECT_EQ(sw.DevDirectTake(2, 7), 1);
    EXPECT_TRUE(line->Got({0x01, 0x04, 0x10, 0x02, 0x07, 0x07, 0x16}));
    EXPECT_EQ(sw.DevPreset(1, 4), 1);
    EXPECT_TRUE(line->Got({0x01, 0x04, 0x10, 0x03, 0x04, 0x04, 0x17}));
    // Preset 0 goes out as 0x00, but the take below sends 0x01.
    EXPECT_EQ(sw.DevPreset(1, 0), 1);
    EXPECT_TRUE(line->Got({0x01, 0x04, 0x10, 0x03, 0x00, 0x00, 0x17}));
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_TRUE(line->Got({0x01, 0x04, 0x10, 0x01, 0x01, 0x01, 0x15})) << "preset 0 is entry 1";
}

TEST(WriteOnlySwitchers, BjsxRangesAndPresetKeeping)
{
    auto line = ComLine(66);
    MountedSettings settings(Section("BJSX", {{"COM", "66"}}) + Section("V20", {{"COM", "67"}}));
    DebugOn debug;
    LogCapture log("LOG_BJSX");
    CVideoSwitch_BJSX sw;
    ASSERT_TRUE(Init(sw, "BJSX"));
    // Entry 9 maps to source 8, past the last accepted source, so the take fails and writes
    // nothing.
    EXPECT_EQ(sw.DevDirectTake(1, 9), 0) << "source 8 is out of range";
    EXPECT_EQ(sw.DevDirectTake(1, 8), 1);
    // Only the accepted take's frame is on the line.
    EXPECT_TRUE(line->Got({0xAA, 0x01, 0x07, 0x00, 0x08}));
    EXPECT_TRUE(log.Has("(    BJSX) DirectTake(failed)"));
    EXPECT_TRUE(log.Has("(    BJSX) DirectTake(OK)"));

    EXPECT_EQ(sw.DevTake(1), 0) << "no preset kept";
    EXPECT_EQ(sw.DevPreset(1, 3), 1);
    int entry = 0;
    // The query answers the kept preset 3 before any take. The next Got holds only the take's
    // frame, so the query wrote nothing.
    EXPECT_EQ(sw.DevQueryPgmEntry(1, entry), 1);
    EXPECT_EQ(entry, 3);
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_TRUE(line->Got({0xAA, 0x01, 0x02, 0x00, 0x03}));
    // The protocol's reply code becomes 0 after the peer's single 'Y'.
    line->Peer().Send({'Y'});
    EXPECT_TRUE(Eventually([&] { return sw.Protocol().GetReplyCode() == 0; }));

    auto v20Line = ComLine(67);
    CVideoSwitch_BJSX_V20 v20;
    ASSERT_TRUE(Init(v20, "V20"));
    EXPECT_EQ(v20.DevDirectTake(1, 2), 1);
    // The V20 frames carry the source less one in the high nibble: entry 2 gives 0x10, and entry
    // 16 below gives 0xF0.
    EXPECT_TRUE(v20Line->Got({0xAA, 0x00, 0x11, 0x10, 0x35, 0xBB, 0xA1, 0x10, 0x94}));
    EXPECT_EQ(v20.DevDirectTake(1, 16), 1);
    EXPECT_TRUE(v20Line->Got({0xAA, 0x00, 0x11, 0xF0, 0x55, 0xBB, 0xA1, 0xF0, 0xB4}));
    // Reply byte 0x32 reads as input 3 routed to output 2: the high nibble is the input and the
    // low nibble the output.
    v20Line->Peer().Send({0xBB, 0xA1, 0x32, 0x00});
    EXPECT_TRUE(Eventually([&] { return v20.Protocol().GetRoutedInput(2) == 3; }));
    // Two replies in one read: an error, then a route.
    v20Line->Peer().Send({0x90, 0x05, 0x00, 0xBB, 0xA1, 0x54, 0x00});
    EXPECT_TRUE(Eventually([&] { return v20.Protocol().GetRoutedInput(4) == 5; }));
    EXPECT_EQ(v20.Protocol().GetErrorCode(), 5);
}

TEST(WriteOnlySwitchers, BoHuiSetsEveryListedOutput)
{
    auto line = ComLine(68);
    // BOHUI lists outputs 1 and 3. EMPTY lists none, which the last check needs.
    MountedSettings settings(Section("BOHUI", {{"COM", "68"}, {"MultiPGM", "1,3"}}) +
                             Section("EMPTY", {{"COM", "69"}}));
    DebugOn debug;
    LogCapture log("LOG_BOHUI");
    CVideoSwitch_BoHui sw;
    ASSERT_TRUE(Init(sw, "BOHUI"));
    EXPECT_TRUE(log.Has("博汇切换OnInitInstance() 输出  1 3"));
    EXPECT_EQ(sw.DevDirectTake(1, 2), 1);
    // Entry 2 goes out as the value 1, and it appears at four places in the frame.
    EXPECT_TRUE(line->Got({0xFF, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0x7F}));
    EXPECT_TRUE(log.Has("博汇切换DevDirectTake() 入 = 2 出 =  1 3"));
    // The base's program entry stays 0 after a successful take.
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 0) << "the entries are not kept";

    ASSERT_EQ(sw.DevPreset(2, 12), 1);
    EXPECT_EQ(sw.DevTake(2), 1);
    // Entry 12 goes out as 7, the same as entry 8, so entries above 8 are held there.
    EXPECT_TRUE(line->Got({0xFF, 0, 0, 7, 0, 7, 0, 7, 0, 7, 0, 0x7F})) << "held to input 8";

    auto emptyLine = ComLine(69);
    CVideoSwitch_BoHui empty;
    ASSERT_TRUE(Init(empty, "EMPTY"));
    // With no outputs listed, the take fails and logs the size check.
    EXPECT_EQ(empty.DevDirectTake(1, 1), 0);
    EXPECT_TRUE(log.Has("博汇切换DevDirectTake m_arrChannel.GetSize() <= 0"));
}

TEST(WriteOnlySwitchers, Network1616RoutesAndPresets)
{
    auto line = ComLine(70);
    MountedSettings settings(
        Section("N16", {{"Com", "70"}, {"PGM", "0"}}) +
        Section("N16P", {{"Com", "70"}, {"PGM", "1"}, {"PST", "4"}, {"WithPreset", "TRUE"}}));
    // The Network1616 driver reports to the debugger output rather than to a log category.
    DebugOutput debug;
    CVideoSwitch_Network1616 sw;
    ASSERT_TRUE(Init(sw, "N16"));
    EXPECT_EQ(sw.DevDirectTake(2, 3), 1);
    // Output 2 and entry 3 both go out one less, 0x01 and 0x02, and the pair is sent twice behind
    // the leads 0x90 and 0xA0.
    EXPECT_TRUE(line->Got({0x90, 0x01, 0x02, 0xA0, 0x01, 0x02}));
    EXPECT_EQ(BaseEntries(sw, 2).pgm, 3) << "kept on the output switched";
    // Channel 129 means output 128, which is past the accepted range.
    EXPECT_EQ(sw.DevDirectTake(129, 3), 0) << "output 128 and above are refused";

    // Channel 17 is refused for a preset.
    EXPECT_EQ(sw.DevPreset(17, 1), 0);
    EXPECT_EQ(sw.DevPreset(5, 6), 1);
    EXPECT_TRUE(debug.Has("预置 输入:6  输出:5"));
    EXPECT_EQ(sw.DevTake(5), 1);
    // With PGM 0, channel 5 is output 0x04, and entry 6 goes out as 0x05.
    EXPECT_TRUE(line->Got({0x90, 0x04, 0x05, 0xA0, 0x04, 0x05})) << "PGM 0: the channel itself";
    EXPECT_TRUE(debug.Has("切换 输入:6  输出:5"));

    // A second device on the same line sends through the first one's port.
    CVideoSwitch_Network1616 shared;
    ASSERT_TRUE(Init(shared, "N16P"));
    EXPECT_EQ(shared.DevOpen(), 1);
    EXPECT_EQ(shared.Protocol().DevIsOpen(), 0);
    EXPECT_EQ(shared.DevPreset(2, 9), 1);
    // PST 4 selects output 0x03, whatever channel 2 was given. Entry 9 goes out as 0x08.
    EXPECT_TRUE(line->Got({0x90, 0x03, 0x08, 0xA0, 0x03, 0x08})) << "to the PST output";
    EXPECT_EQ(shared.DevTake(2), 1);
    // PGM 1 selects output 0x00 for the take.
    EXPECT_TRUE(line->Got({0x90, 0x00, 0x08, 0xA0, 0x00, 0x08})) << "to the PGM output";
}

TEST(OnyxLine, PollsConfirmationsAndBuses)
{
    // The matrix address 0x79 is the second byte of every frame below.
    Line line(plat::SerialPortKind::COM, 71, Model::Onyx, 0x79);
    MountedSettings settings(Section("ONYX", {{"Com", "71"}}) +
                             Section("ONYXX", {{"Com", "71"}, {"BUS", "2,4"}}) +
                             Section("ONE", {{"Com", "71"}, {"BUS", "6"}}));
    CVideoSwitch_ONYX sw;
    ASSERT_TRUE(Init(sw, "ONYX"));
    ASSERT_EQ(sw.DevOpen(), 1);
    // The simulator polls, and the driver must answer even with no command of its own in flight.
    ASSERT_TRUE(line.Sim().Poll());
    EXPECT_TRUE(line.Peer().WaitForContains({0xF9, 0x00}, kSoonMs)) << "the poll is answered";
    line.Peer().ClearReceived();

    EXPECT_EQ(sw.DevDirectTake(5, 9), 1);
    // Unlike the other models, entry 9 and output 5 go out unchanged, as 0x09 and 0x05.
    EXPECT_TRUE(line.Got({0x21, 0x79, 0x04, 0x1F, 0x09, 0x05, 0xAA}));
    EXPECT_EQ(sw.DevPreset(5, 70), 1);
    // Entry 70 is held to 64, and the preset writes nothing.
    EXPECT_EQ(BaseEntries(sw, 5).pst, 64) << "clamped; nothing sent";
    EXPECT_EQ(sw.DevTake(5), 1);
    // The take sends the held entry 64 as 0x40.
    EXPECT_TRUE(line.Got({0x21, 0x79, 0x04, 0x1F, 0x40, 0x05, 0xE1}));

    CVideoSwitch_ONYXX multi;
    ASSERT_TRUE(Init(multi, "ONYXX"));
    EXPECT_EQ(multi.GetBuses(), (std::vector<int>{2, 4}));
    // The result is 2, one per bus. The same take goes out once for bus 2 and once for bus 4, each
    // bus in the output position.
    EXPECT_EQ(multi.DevDirectTake(1, 3), 2);
    EXPECT_TRUE(line.Got(
        {0x21, 0x79, 0x04, 0x1F, 0x03, 0x02, 0xA1, 0x21, 0x79, 0x04, 0x1F, 0x03, 0x04, 0xA3}));
    CVideoSwitch_ONYXX one;
    ASSERT_TRUE(Init(one, "ONE"));
    // A single BUS value gives a one-element list.
    EXPECT_EQ(one.GetBuses(), (std::vector<int>{6}));
}

TEST(SwitcherWrites, AFailedWriteFailsTheCommandAndLeavesTheEntries)
{
    // One answering model and one that only writes.
    Line aps(plat::SerialPortKind::SIO, 58, Model::Aps1602);
    PlainLine avs(plat::SerialPortKind::SIO, 59);
    MountedSettings settings(Section("APS", {{"COM", "58"}}) + Section("AVS", {{"Com", "59"}}));
    CVideoSwitch_APS1602 answering;
    CVideoSwitch_Avs300 writing;
    ASSERT_TRUE(Init(answering, "APS"));
    ASSERT_TRUE(Init(writing, "AVS"));
    ASSERT_EQ(answering.DevOpen(), 1);
    ASSERT_EQ(answering.DevDirectTake(1, 3), 1);
    ASSERT_EQ(writing.DevDirectTake(1, 5), 1);
    aps.Peer().HangUp(); // every write to the lines fails from now on
    avs.Peer().HangUp();
    struct Case {
        const char *name;
        CVideoSwitchA &sw;
        int pgm;
    };
    // Each case expects its program entry to stay where the successful take left it before the
    // hang-up.
    for (const Case &c : {Case{"APS1602", answering, 3}, Case{"AVS300", writing, 5}}) {
        EXPECT_EQ(c.sw.DevDirectTake(1, 7), 0) << c.name;
        EXPECT_EQ(c.sw.DevPreset(1, 8), 0) << c.name;
        EXPECT_EQ(BaseEntries(c.sw, 1).pgm, c.pgm) << c.name;
    }
}
