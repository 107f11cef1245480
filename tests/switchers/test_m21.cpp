// The M21 and SATURN4000 over pseudo-terminals: the preamble before every frame, clamped and
// mapped sources, tries that grow after the first acknowledge, refusals and the switcher's own
// messages answered with 04, the M21's two-step take, keys and mixes, and the EX variants
// leaving the hardware alone while virtual.
#include "tests/switchers/ProductionTestKit.h"

#include "drivers/switchers/production/CVideoSwitch_M21.h"

#include <algorithm>
#include <future>
#include <memory>

using namespace devtest;
using namespace swtest;
using namespace prodtest;

namespace {

// SIO port kind for every simulated line in these tests.
constexpr auto kSio = plat::SerialPortKind::SIO;

// Puts the two preamble bytes 0x82 0x80 in front of a frame, as every frame on the line is
// expected to carry them.
Bytes Preambled(Bytes frame)
{
    frame.insert(frame.begin(), {0x82, 0x80});
    return frame;
}

// Frame selecting a source on a bus. Here direct takes select on bus 1 and presets on bus 2.
Bytes Select(uint8_t bus, uint8_t source)
{
    return m21frame::SelectSource(bus, source);
}

} // namespace

TEST(M21Line, TakesPresetsAndTransitions)
{
    SimLine line(kSio, 35, SimModel::M21);
    MountedSettings settings(Section("M21", {{"COM", "35"}}));
    CVideoSwitch_M21 sw;
    ASSERT_TRUE(Init(sw, "M21"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MCS_M21"));
    ASSERT_EQ(sw.DevOpen(), 1);

    // Each case pairs a call with the frame it must write after the preamble. The cases run in
    // order, so the base ends with preset 1 and program 16.
    struct Case {
        const char *what;
        std::function<int()> call;
        Bytes frame;
    };
    const std::vector<Case> cases{
        {"direct take of 5",
         [&] { return sw.DevDirectTake(1, 5); },
         {0x02, 0x06, 0x7F, 0x01, 0x05, 0x05, 0x00, 0x00, 0x70}},
        {"direct take of 40 selects 16", [&] { return sw.DevDirectTake(1, 40); }, Select(1, 16)},
        {"preset of 0 selects 1", [&] { return sw.DevPreset(1, 0); }, Select(2, 1)},
        {"type 2", [&] { return sw.DevSetTransType(2); }, m21frame::TransType(2)},
        {"rate 3", [&] { return sw.DevSetTransRate(3); }, m21frame::TransRate(3)},
        {"key 8 on 80", [&] { return sw.DevKey(0x80, 8); }, m21frame::Key(m21frame::kM21, 0x80, 8)},
        {"mix 6 on 40", [&] { return sw.DevMix(0x40, 6); }, m21frame::Mix(m21frame::kM21, 0x40, 6)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_TRUE(line.Got(Preambled(c.frame))) << c.what;
    }
    // Entries read {preset, program}: preset 0 was raised to 1, and take 40 was held to 16.
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{1, 16}));
    EXPECT_EQ(sw.Protocol().GetTransType(), 2);
    EXPECT_EQ(sw.Protocol().GetTransRate(), 3);

    // The take, then the preset selected on the program bus.
    EXPECT_EQ(sw.DevTake(1), 1);
    // DevTake writes the take frame, then selects the old preset 1 on the program bus. The entries
    // swap to preset 16 and program 1.
    Bytes both = Preambled(m21frame::Take());
    const Bytes second = Preambled(Select(1, 1));
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_TRUE(line.Got(both));
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{16, 1}));

    // After the calls above, DevKey(0x80, 8) reads back as key 2 and DevMix(0x40, 6) as mix 2. The
    // program and preset buses read 64 and 128.
    EXPECT_EQ((std::vector<int>{sw.DevGetPGMBUS(), sw.DevGetPSTBUS(), sw.DevGetKey1(),
                                sw.DevGetKey2(), sw.DevGetMix1(), sw.DevGetMix2()}),
              (std::vector<int>{64, 128, 7, 8, 5, 6}));
}

TEST(M21Line, TriesGrowAfterTheFirstAcknowledge)
{
    // ManualTime with RunAdvancing lets the reply timeouts run out without real waiting.
    ManualTime time;
    SimLine line(kSio, 36, SimModel::M21);
    MountedSettings settings(Section("M21", {{"COM", "36"}}));
    CVideoSwitch_M21 sw;
    ASSERT_TRUE(Init(sw, "M21"));
    ASSERT_EQ(RunAdvancing([&] { return sw.DevOpen(); }), 1);

    line.Sim().SetFaults(Silent());
    // While silent, before any acknowledge, the request gets a single try and fails.
    EXPECT_EQ(RunAdvancing([&] { return sw.DevDirectTake(1, 2); }), 0);
    EXPECT_TRUE(line.Sim().WaitForCommands(1, kSoonMs));
    EXPECT_EQ(line.Sim().Commands().size(), 1u) << "never answered: one try";

    line.Sim().SetFaults({});
    // After one answered request and silence again, the preset goes out three times. Each try
    // carries the 0x82 0x80 preamble.
    EXPECT_EQ(RunAdvancing([&] { return sw.DevDirectTake(1, 2); }), 1);
    line.Sim().ClearCommands();
    line.Sim().SetFaults(Silent());
    EXPECT_EQ(RunAdvancing([&] { return sw.DevPreset(1, 3); }), 0);
    EXPECT_TRUE(line.Sim().WaitForCommands(3, kSoonMs));
    const auto commands = line.Sim().Commands();
    ASSERT_EQ(commands.size(), 3u) << "answered once: three tries";
    for (const auto &c : commands) EXPECT_TRUE(c.preamble) << "every try has its preamble";
    // The failed preset leaves preset 0 and program 2.
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{0, 2}));
}

TEST(M21Line, RefusalsAndTheSwitchersMessagesAreAnswered)
{
    SimLine line(kSio, 37, SimModel::M21);
    MountedSettings settings(Section("M21", {{"COM", "37"}}));
    CVideoSwitch_M21 sw;
    ASSERT_TRUE(Init(sw, "M21"));
    ASSERT_EQ(sw.DevOpen(), 1);
    ASSERT_EQ(sw.DevDirectTake(1, 4), 1);
    line.Peer().ClearReceived();

    // A refusing fault armed with a count of 1: the switcher answers 08, which ends the wait at
    // once and fails the take.
    line.Sim().SetFaults(Refusing(), 1);
    EXPECT_EQ(sw.DevDirectTake(1, 6), 0) << "08 wakes the request and fails it";
    // The line must hold the one preambled select and then the driver's 04 answering the refusal,
    // with no second try.
    Bytes expected = Preambled(Select(1, 6));
    expected.push_back(0x04);
    EXPECT_TRUE(line.Got(expected)) << "one try, and the refusal answered";
    // The refused take leaves program 4.
    EXPECT_EQ(BaseEntries(sw, 1).pgm, 4);

    // A message of the switcher in two pieces is answered once.
    const Bytes message = kestsim::M21SimFrame(0x10, {0x01, 0x02});
    // The switcher's message is written in two pieces split after three bytes. The driver must
    // join them, answer with a single 04 and keep the whole message.
    ASSERT_TRUE(line.Peer().Send(Bytes(message.begin(), message.begin() + 3)));
    ASSERT_TRUE(line.Peer().Send(Bytes(message.begin() + 3, message.end())));
    EXPECT_TRUE(line.Got({0x04}));
    EXPECT_TRUE(Eventually([&] { return sw.Protocol().GetReported() == message; }));
}

// A message of the switcher that crosses back-to-back requests (it comes while the next
// request's preamble and turnaround gap hold back its frame) reaches the protocol: it is
// kept as reported and answered with 04, and the request takes its own acknowledge.
TEST(M21Line, AMessageCrossingBackToBackRequestsGetsItsAcknowledge)
{
    // Each case gives a model, its own port and a factory. Both models run through the common
    // CVideoSwitchM21A pointer.
    struct Case {
        const char *what;
        int port;
        std::function<std::unique_ptr<CVideoSwitchM21A>()> make;
    };
    const Case cases[] = {
        {"M21", 10, [] { return std::make_unique<CVideoSwitch_M21>(); }},
        {"SATURN4000", 11, [] { return std::make_unique<CVideoSwitch_SATURN4000>(); }},
    };
    const Bytes message = kestsim::M21SimFrame(0x10, {0x01, 0x02});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own clock, line and settings inside the loop body.
        ManualTime time;
        SimLine line(kSio, c.port, SimModel::M21);
        MountedSettings settings(Section("PS", {{"COM", std::to_string(c.port)}}));
        const auto sw = c.make();
        ASSERT_TRUE(Init(*sw, "PS"));
        // The preset is answered, so the take that follows is not the first acknowledged request.
        ASSERT_EQ(RunAdvancing([&] { return sw->DevPreset(1, 3); }), 1);
        line.Peer().ClearReceived();

        // The take runs on its own thread. The switcher's message is sent after WaitQuiet, while
        // the take is still under way.
        auto take = std::async(std::launch::async, [&] { return sw->DevDirectTake(1, 5); });
        const FinishStepping takeEnds(take);
        WaitQuiet(2000);
        ASSERT_TRUE(line.Peer().Send(message));
        ASSERT_TRUE(AdvanceUntil(
            [&] {
                return take.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready &&
                       sw->Protocol().GetReported() == message;
            },
            10, 2000))
            << "the message was kept";
        EXPECT_EQ(take.get(), 1);
        const Bytes got = line.Peer().Received();
        // The 04 bytes are counted over everything the driver wrote during the take, so a second
        // answer, or one given to the take's acknowledge, would show.
        EXPECT_EQ(std::count(got.begin(), got.end(), uint8_t{0x04}), 1) << "answered once";
        EXPECT_EQ(BaseEntries(*sw, 1).pgm, 5);
    }
}

TEST(Saturn4000Line, MappedSourcesAndItsOwnFrames)
{
    SimLine line(kSio, 38, SimModel::M21);
    // EnableEntryMap with SRC_3 = 11 sends entry 3 as source 11. An entry with no SRC_ key goes
    // out unchanged.
    MountedSettings settings(
        Section("SAT", {{"COM", "38"}, {"EnableEntryMap", "TRUE"}, {"SRC_3", "11"}}));
    CVideoSwitch_SATURN4000 sw;
    ASSERT_TRUE(Init(sw, "SAT"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MCS_SATUREN4000"));

    EXPECT_EQ(sw.DevDirectTake(1, 3), 1);
    EXPECT_TRUE(line.Got(Preambled(Select(1, 0x0B)))) << "source 3 goes out as 11";
    int entry = 0;
    // The query answers the entry 3, not the mapped 11.
    EXPECT_EQ(sw.DevQueryPgmEntry(1, entry), 1);
    EXPECT_EQ(entry, 3);
    // 40 is held to 16, which has no SRC_ key and so is sent as 16.
    EXPECT_EQ(sw.DevPreset(1, 40), 1);
    EXPECT_TRUE(line.Got(Preambled(Select(2, 16)))) << "clamped, then mapped by default";

    // On this model the rate call writes no frame. DevTake writes only the take frame, with no
    // select following it as on the M21.
    EXPECT_EQ(sw.DevSetTransRate(2), 1);
    EXPECT_EQ(sw.DevTake(1), 1);
    EXPECT_TRUE(line.Got(Preambled(m21frame::Take()))) << "no rate frame; the take alone";
    // Entries after the take read {preset 3, program 16}.
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{3, 16}));
    // DevKey(5, 5) is written as the SATURN4000 key frame on 0x80 with value 8, not with its own
    // arguments.
    EXPECT_EQ(sw.DevKey(5, 5), 1);
    EXPECT_TRUE(line.Got(Preambled(m21frame::Key(m21frame::kSaturn4000, 0x80, 8))));
    // KeyOff writes the same key frame with its off flag set.
    EXPECT_EQ(sw.KeyOff(0x40, 7), 1);
    EXPECT_TRUE(line.Got(Preambled(m21frame::Key(m21frame::kSaturn4000, 0x40, 7, true))));
    EXPECT_EQ(sw.DevGetKey2(), 8);
}

TEST(M21ExLine, VirtualLeavesTheHardwareAlone)
{
    // Virtual TRUE in both sections, so both EX variants start virtual.
    SimLine line(kSio, 39, SimModel::M21);
    MountedSettings settings(Section("M21X", {{"COM", "39"}, {"Virtual", "TRUE"}}) +
                             Section("SATX", {{"COM", "39"}, {"Virtual", "TRUE"}}));
    CVideoSwitch_M21EX m21;
    CVideoSwitch_SATURN4000EX saturn;
    ASSERT_TRUE(Init(m21, "M21X"));
    ASSERT_TRUE(Init(saturn, "SATX"));
    EXPECT_EQ(m21.GetDescription(), CString("视频切换(扩展协议SATUREN4000切换台)"));
    for (CVideoSwitchM21A *sw :
         {static_cast<CVideoSwitchM21A *>(&m21), static_cast<CVideoSwitchM21A *>(&saturn)}) {
        EXPECT_EQ(sw->DevOpen(), 1);
        EXPECT_EQ(sw->DevDirectTake(1, 9), 1);
        EXPECT_EQ(sw->DevPreset(1, 2), 1);
        EXPECT_EQ(sw->DevSetTransType(3), 1);
        EXPECT_EQ(sw->DevSetTransRate(2), 1);
        EXPECT_EQ(sw->DevTake(1), 1);
        // While nothing is sent, the entries still follow the calls: preset 2 and program 9, along
        // with transition type 3 and rate 2.
        EXPECT_EQ(BaseEntries(*sw, 1), (Entries{9, 2}));
        int type = 0, rate = 0;
        sw->DevQueryTransMode(type, rate);
        EXPECT_EQ(type, 3);
        EXPECT_EQ(rate, 2);
    }
    EXPECT_FALSE(line.Peer().WaitForBytes(1, 100)) << "nothing sent";

    // Only the M21 EX leaves virtual mode. Its next take is written with the preamble.
    m21.SetVirtual(false);
    EXPECT_EQ(m21.DevDirectTake(1, 5), 1);
    EXPECT_TRUE(line.Got(Preambled(Select(1, 5))));
}
