// Changeover switches: their frames byte for byte, replies decoded from split and garbled
// input, the two serial protocols over a pseudo-terminal with a simulated switch (status,
// acknowledgements, queries, silence and retries), the mode travelling on each switch's own
// channel and the stray messages it must not act on, the share-bus posts and their Delay, the
// switch-overs on the switch's own thread (in order, the log thread free meanwhile, cut short
// by a stop), the configured switches of the serial drivers, and the manager handing out the
// interface.
#include "tests/kit/DebugOn.h"
#include "tests/model/DeviceTestKit.h"

#include "drivers/changeover/CSerialEchg.h"
#include "drivers/changeover/CVideoDevEchg.h"
#include "drivers/changeover/EchgFrames.h"
#include "drivers/model/CShareBusReader.h"
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/model/ShareBus.h"
#include "tests/Kest20/LogProbe.h"
#include "tests/kit/DecoderChunks.h"
#include "tests/kit/SimLine.h"
#include "tests/sim/ChangeoverSim.h"

#include "Kest20/KestLog.h"
#include "devext/device/CSerialDevA.h"
#include "devext/device/DeviceDescription.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>

using namespace devtest;
using kestsim::Bytes;
using kestsim::ChangeoverSim;
using Line = ChangeoverSim::Line;

namespace {

// Tests of the changeover-switch drivers against simulated serial lines and the share bus. The
// helpers here build expected frames, fault plans for the simulated switch (silence, garbage,
// one-byte chunks) and a ShareBus reader that records each Virtual post with its tick. Most tests
// drive a device through DevSwitch, DevQuery or DevSetMode, then check what the simulated line
// received and what ShareBus recorded. Tests that hold a ManualTime move the clock only
// explicitly, so a Delay or a reply wait never passes by itself. kSoonMs is the real-time bound,
// in ms, for waiting on bytes from a line.
constexpr uint32_t kSoonMs = 5000;
// Expected RS-422 frames for position 1 and for any other position, as asserted against
// Encode422Switch below; the drivers put each one on the line twice, hence Twice.
const Bytes k422Main = {0x55, 0x00, 0xAA};
const Bytes k422Backup = {0x55, 0x0F, 0xAA};

// Concatenates a frame with itself, so {1,2} gives {1,2,1,2}; Holds is checked against this
// because one switch command writes its frame twice.
Bytes Twice(const Bytes &frame)
{
    Bytes both = frame;
    both.insert(both.end(), frame.begin(), frame.end());
    return both;
}

// Copies a fixed three-byte frame into Bytes so that EXPECT_EQ can compare it with the constants
// above.
Bytes Bytes3(const echg::Frame3 &frame)
{
    return Bytes(frame.begin(), frame.end());
}

using kestsim::Silent;

// Answers a byte at a time after `garbage`.
ChangeoverSim::Faults Garbled(Bytes garbage)
{
    // The simulated switch first emits the garbage, then its reply in one-byte chunks 2 ms apart,
    // so the driver's decoder must resync and join split input.
    ChangeoverSim::Faults faults;
    faults.garbage = std::move(garbage);
    faults.chunkSize = 1;
    faults.gapMs = 2;
    return faults;
}

// A port of the RS-422 board whose far end is a simulated changeover switch.
struct SimLine : kit::SimLine<ChangeoverSim> {
    // Opens the simulated far end on SIO port `port`; the driver under test reaches it by
    // reopening the same number.
    SimLine(Line line, int port)
        : kit::SimLine<ChangeoverSim>(plat::SerialPortKind::SIO, port, line)
    {
    }
};

// The share-bus posts, with the tick at which each was made.
class ShareBus : public CLogReader {
public:
    // Subscribes in the body rather than in the base constructor, so m_lock and m_posts are
    // already constructed when the first post can arrive; the destructor unsubscribes before they
    // are destroyed. Only the type #OVRA_DEV_SHARE, matched exactly, is received.
    ShareBus() : CLogReader("#OVRA_DEV_SHARE", LOG_MODE_EXACT, SubscribeLater{}) { Subscribe(); }
    ~ShareBus() override { Unsubscribe(); }
    // Runs on the log thread, so the append is locked; the tick lets tests measure how long a
    // Delay held a post back.
    int OnRecvLog(const char *, const char *text, const char *) override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_posts.emplace_back(text, plat::GetTickCount());
        return 1;
    }
    // Returns a copy taken under the lock, so callers can index it while more posts keep arriving.
    std::vector<std::pair<std::string, uint32_t>> Posts()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_posts;
    }
    size_t Count() { return Posts().size(); }
    // True once at least `count` posts are recorded within Eventually's wait; callers read Last or
    // Posts only after it succeeds.
    bool WaitFor(size_t count)
    {
        return Eventually([&] { return Count() >= count; });
    }
    std::string Last() { return Posts().back().first; }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, uint32_t>> m_posts;
};

// The two texts a device posts on the share bus: TRUE after switching to mode 2 (backup), FALSE
// after mode 1 (main), as the tests below expect.
const std::string kVirtualOn = "<Virtual = \"TRUE\">";
const std::string kVirtualOff = "<Virtual = \"FALSE\">";

int ChannelNumber(const CVideoDevEchg &device)
{
    // Channel names are "#LOG_DEV_PLAT" followed by a number, and that prefix is 13 characters
    // long, so "#LOG_DEV_PLAT7" gives 7.
    return std::stoi(std::string(device.GetChannelName()).substr(13));
}

using kit::DebugOn;

} // namespace

TEST(ChangeoverFrames, SwitchFramesByteForByte)
{
    EXPECT_EQ(Bytes3(echg::Encode422Switch(1)), k422Main);
    EXPECT_EQ(Bytes3(echg::Encode422Switch(2)), k422Backup);
    // Only position 1 selects the main frame; 3 produces the same frame as 2.
    EXPECT_EQ(Bytes3(echg::Encode422Switch(3)), k422Backup) << "any other position is backup";
    EXPECT_EQ(Bytes3(echg::Encode485Switch(1)), (Bytes{0xAA, 0x05, 0x05}));
    EXPECT_EQ(Bytes3(echg::Encode485Switch(2)), (Bytes{0xAA, 0x0A, 0x0A}));
}

TEST(ChangeoverFrames, Rs422StatusOutOfSplitAndGarbledInput)
{
    // Garbage with a false head, a frame, a frame whose status is the head byte, a broken
    // frame, a frame.
    const Bytes input = {0x01, 0x55, 0x02, 0x55, 0x05, 0xAA, 0x55, 0x55,
                         0xAA, 0x55, 0x03, 0x04, 0x55, 0x0F, 0xAA};
    // The expected strings are the status bytes in decimal: 0x05 is "5", 0x55 is "85" and 0x0F is
    // "15". The broken frame 0x55 0x03 0x04 yields nothing. Each chunking gets a fresh decoder
    // from the factory.
    kit::ExpectInEveryChunking(
        "statuses among garbage", input, {"5", "85", "15"},
        [] { return echg::C422StatusDecoder(); },
        [](uint8_t status) { return std::to_string(status); });
}

TEST(ChangeoverFrames, Rs485RepliesOutOfSplitAndGarbledInput)
{
    using Reply = echg::C485ReplyDecoder::Reply;
    // Renders a decoded reply as text so the cases compare as strings: an answer shows its address
    // and state, anything else shows "ack".
    const auto show = [](const Reply &reply) {
        return reply.query
                   ? "answer " + std::to_string(reply.address) + " " + std::to_string(reply.state)
                   : std::string("ack");
    };
    // Factory for a fresh decoder told whether the pending request is a query, because that
    // decides whether a lone 0x00 is an acknowledgement or must be ignored.
    const auto expecting = [](bool query) {
        return [query] {
            echg::C485ReplyDecoder decoder;
            decoder.ExpectQuery(query);
            return decoder;
        };
    };
    struct Case {
        const char *what;
        bool query;
        Bytes input;
        std::vector<std::string> want;
    };
    // Tracing the second case: after the garbage 0x13 0x37, the doubled 0x07 is the address and
    // the doubled 0x02 the state, giving "answer 7 2". In the third case 0x07 and 0x08 do not
    // match, so nothing is reported.
    const std::vector<Case> cases{
        {"an acknowledgement after garbage", false, {0x13, 0x37, 0x00}, {"ack"}},
        {"an answer after garbage", true, {0x13, 0x37, 0x07, 0x07, 0x02, 0x02}, {"answer 7 2"}},
        {"pairs that differ are no answer", true, {0x07, 0x08, 0x02, 0x03}, {}},
        {"a zero byte is no acknowledgement of a query", true, {0x00, 0x05, 0x05}, {}},
    };
    for (const Case &c : cases)
        kit::ExpectInEveryChunking(c.what, c.input, c.want, expecting(c.query), show);

    // Half an answer, only the address pair, is left in the decoder; it must not merge with the
    // reply to the next request.
    echg::C485ReplyDecoder decoder;
    decoder.ExpectQuery(true);
    const Bytes half{0x07, 0x07};
    EXPECT_TRUE(decoder.Feed(half.data(), half.size()).empty());
    // Calling ExpectQuery again discards the pending pair, so the following four bytes decode as
    // one complete answer with address 9.
    decoder.ExpectQuery(true);
    const Bytes answer{0x09, 0x09, 0x01, 0x01};
    const std::vector<Reply> replies = decoder.Feed(answer.data(), answer.size());
    ASSERT_EQ(replies.size(), 1u) << "a new request starts clean";
    EXPECT_EQ(replies[0].address, 9);
}

TEST(ChangeoverLine, Rs422CommandsAndStatus)
{
    SimLine line(Line::Rs422, 41);
    CRetiring<CSerialEchg422> port;
    ASSERT_EQ(port.Reopen(41), 1);
    // RS-422 lines use two stop bits; the RS-485 test below expects one.
    EXPECT_EQ(port.GetSetting().nStopBits, COM_STOPBITS_TWO);

    line.Sim().SetFaults(Silent());
    // A silent switch sends no status, so DevSwitch returns 0 although both copies of the frame
    // went out, and channel 1 keeps state 1.
    EXPECT_EQ(port.DevSwitch(1), 0) << "no status has come";
    EXPECT_TRUE(line.Holds(Twice(k422Main)));
    EXPECT_EQ(port.GetChannelState(1), 1);

    // The status answer comes a byte at a time after garbage.
    line.Sim().SetFaults(Garbled({0x55, 0x01}));
    line.Peer().ClearReceived();
    port.DevSwitch(2);
    EXPECT_TRUE(line.Holds(Twice(k422Backup)));
    // Eventually is needed because the reply trickles in, in 2 ms chunks, after DevSwitch has
    // returned.
    ASSERT_TRUE(Eventually([&] { return port.GetChannelState(1) == 2; }));
    // Channel states are 1 or 2 for channels 1 to 8 and 0 outside that range. The results fit one
    // status bit per channel: here channels 1 to 4 read 2.
    for (int channel = 1; channel <= 8; ++channel)
        EXPECT_EQ(port.GetChannelState(channel), channel <= 4 ? 2 : 1) << channel;
    EXPECT_EQ(port.GetChannelState(0), 0);
    EXPECT_EQ(port.GetChannelState(9), 0);

    line.Sim().SetFaults(Silent());
    // The freshness comes from the garbled reply above, not from this switch-over, which gets no
    // answer.
    EXPECT_EQ(port.DevSwitch(2), 1) << "a status came within 2000 ms";
    // 0x81 has bits 0 and 7 set, so channel 8 reads 2 while channel 2 reads 1.
    line.Sim().SendStatus(0x81);
    EXPECT_TRUE(Eventually([&] { return port.GetChannelState(8) == 2; }));
    EXPECT_EQ(port.GetChannelState(2), 1);

    // Both switches to backup have reached the device before the count starts again.
    ASSERT_TRUE(line.Peer().WaitForBytes(2 * Twice(k422Backup).size(), kSoonMs));
    line.Peer().ClearReceived();
    // DevSwitch2 writes the same doubled frame and counts the status 0x81 received just before as
    // fresh.
    EXPECT_EQ(port.DevSwitch2(1), 1);
    EXPECT_TRUE(line.Holds(Twice(k422Main)));
}

TEST(ChangeoverLine, Rs422StatusGoesStaleAfterTwoSeconds)
{
    // With ManualTime the clock moves only when the test moves it, so the 2000 ms freshness limit
    // is checked exactly: 2001 ms later the status no longer counts.
    ManualTime time;
    SimLine line(Line::Rs422, 42);
    line.Sim().SetFaults(Silent());
    CRetiring<CSerialEchg422> port;
    ASSERT_EQ(port.Reopen(42), 1);
    line.Sim().SendStatus(0x01);
    ASSERT_TRUE(Eventually([&] { return port.GetChannelState(1) == 2; }));
    EXPECT_EQ(RunAdvancing([&] { return port.DevSwitch(1); }), 1);
    plat::TestClock::Advance(2001);
    EXPECT_EQ(RunAdvancing([&] { return port.DevSwitch(1); }), 0);
    // Each Reopen starts a new line. The status 0x02 arrives before the second Reopen, so it must
    // not count for the DevSwitch after it.
    ASSERT_EQ(port.Reopen(42), 1);
    line.Sim().SendStatus(0x02);
    ASSERT_TRUE(Eventually([&] { return port.GetChannelState(2) == 2; }));
    ASSERT_EQ(port.Reopen(42), 1);
    EXPECT_EQ(RunAdvancing([&] { return port.DevSwitch(1); }), 0)
        << "a status of the line before does not count";
}

TEST(ChangeoverLine, Rs422SwitchThatCannotBeWrittenFailsWhateverTheStatus)
{
    SimLine line(Line::Rs422, 43);
    CRetiring<CSerialEchg422> port;
    ASSERT_EQ(port.Reopen(43), 1);
    // A fresh status is in place first, so only the failed write can explain a 0 from DevSwitch
    // and DevSwitch2.
    line.Sim().SendStatus(0x01);
    ASSERT_TRUE(Eventually([&] { return port.GetChannelState(1) == 2; }));
    line.Peer().HangUp(); // every write to the line fails from now on
    EXPECT_EQ(port.DevSwitch(2), 0) << "the status is fresh, but the switch never left";
    EXPECT_EQ(port.DevSwitch2(2), 0);
}

TEST(ChangeoverLine, Rs485AcknowledgementsAndQueries)
{
    SimLine line(Line::Rs485, 43);
    CRetiring<CSerialEchg485> port;
    ASSERT_EQ(port.Reopen(43), 1);
    EXPECT_EQ(port.GetSetting().nStopBits, COM_STOPBITS_ONE);
    // A switch that has never answered is tried once; the silence test below shows what each try
    // count puts on the line.
    EXPECT_EQ(port.GetTries(), 1);
    EXPECT_EQ(port.DevSwitch(2), 1);
    EXPECT_TRUE(line.Holds({0xAA, 0x0A, 0x0A}));
    EXPECT_EQ(port.GetTries(), 3) << "three tries once the switch has answered";

    // The query's answer now comes after the garbage 0x13 0x37 and one byte at a time; the decoder
    // must still yield the simulated switch's address 7 and state 2.
    line.Sim().SetFaults(Garbled({0x13, 0x37}));
    EXPECT_EQ(port.DevQuery(), 1);
    EXPECT_EQ(port.GetAddress(), 7);
    EXPECT_EQ(port.GetState(), 2);
    EXPECT_EQ(line.Sim().Queries(), 1);

    line.Peer().ClearReceived();
    EXPECT_EQ(port.DevSwitch(1), 1);
    EXPECT_TRUE(line.Holds({0xAA, 0x05, 0x05}));
}

// A block without bytes, or with a length below 0, is no input: nothing is read from it.
TEST(ChangeoverLine, EmptyOrNegativeBlocksAreNoInput)
{
    // A complete RS-422 status frame: had any of the calls below read it, channel 1 would have
    // left state 1.
    uint8_t status[] = {0x55, 0x01, 0xAA};
    CRetiring<CSerialEchg422> rs422;
    CRetiring<CSerialEchg485> rs485;
    // Both drivers are fed through the CSerialIO interface without opening a port, and each call
    // must return 0.
    for (CSerialIO *port : {static_cast<CSerialIO *>(&rs422), static_cast<CSerialIO *>(&rs485)}) {
        pointer_t none{nullptr, 3};
        pointer_t negative{status, -1};
        pointer_t empty{status, 0};
        EXPECT_EQ(port->OnRecvData(0, none), 0);
        EXPECT_EQ(port->OnRecvData(0, negative), 0);
        EXPECT_EQ(port->OnRecvData(0, empty), 0);
    }
    EXPECT_EQ(rs422.GetChannelState(1), 1) << "no status was taken";
}

TEST(ChangeoverLine, Rs485SilenceAndBadAnswers)
{
    // The ManualTime is held only around the silent exchanges, so the answered DevSwitch(1)
    // between them runs on the real clock.
    std::optional<ManualTime> time;
    SimLine line(Line::Rs485, 44);
    CRetiring<CSerialEchg485> port;
    ASSERT_EQ(port.Reopen(44), 1);
    line.Sim().SetFaults(Silent());
    time.emplace();
    // The reply wait must expire under the manual clock; a switch that never answered gets a
    // single try.
    EXPECT_EQ(RunAdvancing([&] { return port.DevSwitch(2); }), 0);
    EXPECT_TRUE(line.Holds({0xAA, 0x0A, 0x0A})) << "one try while the switch never answered";
    time.reset();

    // The faults are cleared so the switch answers; that raises the try count to 3 for the next
    // silent attempt.
    line.Sim().SetFaults({});
    ASSERT_EQ(port.DevSwitch(1), 1);
    line.Sim().SetFaults(Silent());
    line.Peer().ClearReceived();
    time.emplace();
    EXPECT_EQ(RunAdvancing([&] { return port.DevSwitch(1); }), 0);
    const Bytes frame = {0xAA, 0x05, 0x05};
    // Three copies of the frame, one for each try.
    Bytes threeTries = Twice(frame);
    threeTries.insert(threeTries.end(), frame.begin(), frame.end());
    EXPECT_TRUE(line.Holds(threeTries)) << "three tries once it has answered";

    // An answer whose pairs differ is no answer: the state stays as it was.
    kit::SimLine<kestsim::ScriptedPeer> garbled(plat::SerialPortKind::SIO, 45);
    // This peer answers the byte 0x55 with mismatched pairs, 0x07 0x08 and 0x02 0x03, so DevQuery
    // fails and the address and state stay at 0.
    garbled.Peer().When({0x55}, kestsim::Answer::Of({0x07, 0x08, 0x02, 0x03}));
    CRetiring<CSerialEchg485> other;
    ASSERT_EQ(other.Reopen(45), 1);
    EXPECT_EQ(RunAdvancing([&] { return other.DevQuery(); }), 0);
    EXPECT_EQ(other.GetAddress(), 0);
    EXPECT_EQ(other.GetState(), 0);
}

TEST(Changeover, ClassesAndTheInterface)
{
    // All three concrete drivers derive from CVideoDevEchg, which itself derives from CVideoAuxA.
    for (iRtc *rtc : {CVideoDevEchg_422::GetClassID(), CVideoDevEchg_485::GetClassID(),
                      CVideoDevEchg_NPort::GetClassID()})
        EXPECT_TRUE(rtc->IsKindOf(CVideoDevEchg::GetClassID()));
    EXPECT_TRUE(CVideoDevEchg::GetClassID()->IsKindOf(CVideoAuxA::GetClassID()));
    EXPECT_STREQ(GetDeviceDescription("CVideoDevEchg"), "422倒换开关(基本)");
    EXPECT_STREQ(GetDeviceDescription("CVideoDevEchg_NPort"), "422倒换开关(NPort控制)");

    CVideoDevEchg_485 first;
    CVideoDevEchg_NPort second;
    // Each device constructed takes the next channel number.
    EXPECT_EQ(ChannelNumber(second), ChannelNumber(first) + 1);
    EXPECT_EQ(std::string(first.GetChannelName()),
              "#LOG_DEV_PLAT" + std::to_string(ChannelNumber(first)));
    EXPECT_EQ(first.IsThisType("LVAUX_ECHG"), 1);
    EXPECT_EQ(first.DevOpen(), 1);

    // object starts out non-null, so the failing query below shows that a refusal clears the out
    // pointer.
    void *object = &first;
    EXPECT_EQ(first.QueryInterface(&IVideoDevEchg::kIID, &object), 1);
    EXPECT_EQ(object, static_cast<IVideoDevEchg *>(&first));
    // Any IID other than IVideoDevEchg::kIID is refused.
    const IID other = {
        0x5C80D4FE, 0x025F, 0x4717, {0xA3, 0x26, 0x84, 0x56, 0xBA, 0xC6, 0xC6, 0x69}};
    EXPECT_EQ(first.QueryInterface(&other, &object), 0);
    EXPECT_EQ(object, nullptr);
}

TEST(Changeover, ModesTravelOnEachSwitchsOwnChannel)
{
    // DebugOn enables the debug lines that LOG_AIR_SWITCH captures below.
    DebugOn debug;
    ShareBus share;
    LogCapture debugLog("LOG_AIR_SWITCH");
    CVideoDevEchg first, second;
    LogCapture channel(first.GetChannelName());

    // DevSetMode posts the mode on the device's own channel, and the share-bus announcement
    // follows asynchronously, hence WaitFor.
    EXPECT_EQ(first.DevSetMode(2), 1);
    EXPECT_EQ(channel.Lines(), std::vector<std::string>{"<Mode=\"2\">"});
    ASSERT_TRUE(share.WaitFor(1));
    EXPECT_EQ(share.Last(), kVirtualOn);
    EXPECT_EQ(first.DevGetMode(), 2);
    // The second device listens on its own channel, so its mode stays at 0, the value before any
    // set.
    EXPECT_EQ(second.DevGetMode(), 0);
    EXPECT_EQ(debugLog.Lines(),
              (std::vector<std::string>{"DevSetMode", "Send Log for Share dev (echg)"}));

    // Any part of the process may post a mode on the channel.
    glReportLog(first.GetChannelName(), "<Mode=\"1\">", "");
    ASSERT_TRUE(share.WaitFor(2));
    EXPECT_EQ(share.Last(), kVirtualOff);
    EXPECT_EQ(first.DevGetMode(), 1);

    // Posts 3 and 4 come from second.DevSetMode(1). The stray <Other> text is posted between them
    // on the same channel, so anything it triggered would have appeared as post 4 instead.
    second.DevSetMode(1);
    ASSERT_TRUE(share.WaitFor(3));
    glReportLog(second.GetChannelName(), "<Other=\"1\">", "");
    second.DevSetMode(1);
    ASSERT_TRUE(share.WaitFor(4));
    EXPECT_EQ(share.Posts()[3].first, kVirtualOff) << "a text without a mode switches nothing";
    EXPECT_EQ(second.DevGetMode(), 1);
    EXPECT_EQ(first.DevGetMode(), 1);
}

TEST(ShareBusMessages, OnlyTheShareBusWithAVirtualIsRead)
{
    // ReadVirtual gives a value only for a type equal to #OVRA_DEV_SHARE ignoring case and a text
    // with a Virtual attribute of TRUE, 1 or FALSE. Anything else, null included, gives no value.
    const struct {
        const char *type, *text;
        std::optional<bool> on;
    } virtuals[] = {
        {"#OVRA_DEV_SHARE", "<Virtual = \"TRUE\">", true},
        {"#ovra_dev_share", "<Virtual = \"FALSE\">", false},
        {"#OVRA_DEV_SHARE", "<Virtual = \"1\" Mode=\"2\">", true},
        {"", "<Virtual = \"TRUE\">", {}},
        {nullptr, "<Virtual = \"TRUE\">", {}},
        {"SHARE", "<Virtual = \"TRUE\">", {}},
        {"X#OVRA_DEV_SHARE", "<Virtual = \"TRUE\">", {}},
        {"#OVRA_DEV_SHARE", "", {}},
        {"#OVRA_DEV_SHARE", nullptr, {}},
        {"#OVRA_DEV_SHARE", "<Other = \"TRUE\">", {}},
        {"#OVRA_DEV_SHARE", "<Virtual = \"\">", {}},
        {"#OVRA_DEV_SHARE", "<Virtual = \"perhaps\">", {}},
    };
    for (const auto &row : virtuals)
        EXPECT_EQ(sharebus::ReadVirtual(row.type, row.text), row.on)
            << (row.type ? row.type : "null") << " " << (row.text ? row.text : "null");
}

TEST(ShareBusMessages, AFollowerHandsOnOnlyWhileItsDeviceFollows)
{
    const char *kOn = "<Virtual = \"TRUE\">";
    // A row with no follows value builds a reader without the predicate, which hands on every
    // Virtual post. With a predicate, false makes OnRecvLog return 0 and hand on nothing.
    const struct {
        const char *what;
        std::optional<bool> follows; // none: the follower has no such question
        const char *type, *text;
        int answer;
        std::optional<bool> handed;
    } rows[] = {
        {"followed", true, "#OVRA_DEV_SHARE", kOn, 1, true},
        {"FALSE followed", true, "#OVRA_DEV_SHARE", "<Virtual = \"FALSE\">", 1, false},
        {"always followed", {}, "#OVRA_DEV_SHARE", kOn, 1, true},
        {"not followed (Exchange off)", false, "#OVRA_DEV_SHARE", kOn, 0, {}},
        {"another type", true, "#OVRA_DEV", kOn, 0, {}},
        {"no Virtual", true, "#OVRA_DEV_SHARE", "<Other = \"1\">", 0, {}},
    };
    for (const auto &row : rows) {
        std::optional<bool> handed;
        const auto onMessage = [&](bool on) { handed = on; };
        const auto reader =
            row.follows ? std::make_unique<CShareBusReader>(onMessage, [&] { return *row.follows; })
                        : std::make_unique<CShareBusReader>(onMessage);
        EXPECT_EQ(reader->OnRecvLog(row.type, row.text, ""), row.answer) << row.what;
        EXPECT_EQ(handed, row.handed) << row.what;
    }
}

TEST(Changeover, StrayMessagesSwitchNothing)
{
    ShareBus share;
    CVideoDevEchg device;
    // number is the text after the 13-character "#LOG_DEV_PLAT" prefix, and lower is the whole
    // channel name in lower case.
    const std::string channel = device.GetChannelName().GetString();
    const std::string number = channel.substr(13);
    std::string lower = channel;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // Only the exact channel type, in any case, with a Mode value such as "2" switches. A partial
    // name, an empty type or any other text does nothing.
    const struct {
        std::string type, text;
        bool switches;
    } rows[] = {
        {"", "<Mode=\"2\">", false}, // a message without a type reaches every pattern
        {number.substr(number.size() - 1), "<Mode=\"2\">", false},
        {"PLAT" + number, "<Mode=\"2\">", false},
        {channel, "", false},
        {channel, "1", false},
        {channel, "PLAT1", false},
        {channel, "<Other=\"2\">", false},
        {channel, "<Mode=\"\">", false},
        {channel, "<Mode=\"backup\">", false},
        {lower, "<Mode=\"2\">", true}, // types of a pattern compare without case
        {channel, "<Mode=\"2\">", true},
    };
    // A first announcement, so every row starts from mode 1 and a known post count.
    device.DevSetMode(1);
    ASSERT_TRUE(share.WaitFor(1));
    for (const auto &row : rows) {
        const size_t before = share.Count();
        glReportLog(row.type.c_str(), row.text.c_str(), "");
        // Whatever the stray did is announced before the main chain is announced again.
        device.DevSetMode(1);
        // A switching stray adds its TRUE post before the FALSE from DevSetMode(1), two posts in
        // all, otherwise there is only one; posts[before] is therefore TRUE exactly when the stray
        // switched.
        ASSERT_TRUE(share.WaitFor(before + (row.switches ? 2 : 1)));
        const auto posts = share.Posts();
        EXPECT_EQ(posts[before].first, row.switches ? kVirtualOn : kVirtualOff)
            << "type \"" << row.type << "\", text " << row.text;
        EXPECT_EQ(device.DevGetMode(), 1);
    }
}

namespace {

// Changeover switches whose switch-over waits on the manual clock: an NPort switch going to
// the main chain (its Delay) and an RS-485 switch that does not answer (its reply wait).
struct WaitingSwitch {
    const char *name;
    int mode;
    // The settings mounted for section ECHG; the RS-485 row names its switch SW on the COM passed
    // to WaitingSwitches.
    std::string settings;
    std::function<std::unique_ptr<CVideoDevEchg>()> make;
};

std::vector<WaitingSwitch> WaitingSwitches(int com)
{
    const std::string port = "<COM=\"" + std::to_string(com) + "\">";
    // The NPort row with Delay 1000 in mode 1 waits on the clock before announcing the main chain.
    // The RS-485 row in mode 2 waits for a reply that the silent line never sends.
    return {
        {"NPort", 1, Section("ECHG", {{"Delay", "1000"}}),
         [] { return std::make_unique<CVideoDevEchg_NPort>(); }},
        {"RS-485", 2, Section("ECHG", {{"Dev", "{\"SW\"}"}, {"Delay", "0"}, {"SW", port}}),
         [] { return std::make_unique<CVideoDevEchg_485>(); }},
    };
}

// One of them on its silent line, its mode set, until its switch-over waits.
struct SwitchingNow {
    // Members are built in declaration order, so the settings are mounted and the line opened
    // before the device exists; Silent leaves the RS-485 switch unanswered.
    SwitchingNow(const WaitingSwitch &row, int com)
        : settings(row.settings), line(Line::Rs485, com), device(row.make())
    {
        line.Sim().SetFaults(Silent());
    }
    bool Begin(const WaitingSwitch &row)
    {
        if (device->InitInstance("/etc/tvx/ECHG", "ECHG") != 1) return false;
        device->DevSetMode(row.mode);
        if (!Eventually([&] { return device->DevGetMode() == row.mode; })) return false;
        // For the RS-485 row, its first 3-byte frame on the line shows the switch-over is under
        // way. The NPort row sends nothing and counts as begun once its mode reads 1.
        return row.mode == 1 || line.Peer().WaitForBytes(3, kSoonMs);
    }

    // Declared first, the settings are mounted before and unmounted after everything else, while
    // device, declared last, is destroyed first.
    MountedSettings settings;
    SimLine line;
    ShareBus share;
    std::unique_ptr<CVideoDevEchg> device;
};

} // namespace

TEST(Changeover, ASwitchOverLeavesTheLogThreadFree)
{
    ManualTime time;
    for (const WaitingSwitch &row : WaitingSwitches(51)) {
        SCOPED_TRACE(row.name);
        // The probe's delivery while the switch-over still waits on the manual clock shows that
        // the switch-over runs on the switch's own thread, off the log thread.
        LogProbe probe{"ECHG_TEST_PROBE", LOG_MODE_PATTERN};
        SwitchingNow now(row, 51);
        ASSERT_TRUE(now.Begin(row));
        glReportLog("ECHG_TEST_PROBE", "while switching", "");
        // (Real time: the probe's own wait would be on the manual clock.)
        EXPECT_TRUE(Eventually([&] { return probe.Count() == 1; }))
            << "the log thread waits meanwhile";
        EXPECT_EQ(now.share.Count(), 0u);
        // Only moving the clock releases the wait; then the single announcement appears.
        ASSERT_TRUE(AdvanceUntil([&] { return now.share.Count() == 1; }));
        EXPECT_EQ(now.share.Last(), row.mode == 1 ? kVirtualOff : kVirtualOn);
    }
}

TEST(Changeover, SwitchOversRunInTheirOrder)
{
    ManualTime time;
    MountedSettings settings(Section("NP", {{"Delay", "1000"}}));
    ShareBus share;
    CVideoDevEchg_NPort device;
    ASSERT_EQ(device.InitInstance("/etc/tvx/NP", "NP"), 1);
    const uint32_t start = plat::GetTickCount();
    // Three modes queued back to back are announced in that order, each main-chain switch after a
    // full Delay of 1000 ms.
    for (int mode : {1, 2, 1}) device.DevSetMode(mode);
    ASSERT_TRUE(AdvanceUntil([&] { return share.Count() == 3; }));
    const auto posts = share.Posts();
    EXPECT_EQ(posts[0].first, kVirtualOff);
    EXPECT_EQ(posts[1].first, kVirtualOn);
    EXPECT_EQ(posts[2].first, kVirtualOff);
    EXPECT_GE(plat::TickDiff(posts[0].second, start), 1000) << "the first waited its Delay";
    EXPECT_GE(plat::TickDiff(posts[2].second, posts[1].second), 1000) << "so did the third";
    EXPECT_EQ(device.DevGetMode(), 1);
}

TEST(Changeover, AStopCutsASwitchOverShort)
{
    ManualTime time;
    // Each row is stopped once by destroying the device and once by DevClose, while its
    // switch-over is blocked on the manual clock.
    for (const bool destroy : {true, false}) {
        for (const WaitingSwitch &row : WaitingSwitches(52)) {
            SCOPED_TRACE(std::string(row.name) + (destroy ? ", destroyed" : ", closed"));
            SwitchingNow now(row, 52);
            ASSERT_TRUE(now.Begin(row));

            // The stop does not wait for the clock: the switch-over's waits end at once.
            auto stop = std::async(std::launch::async, [&] {
                if (destroy)
                    now.device.reset();
                else
                    now.device->DevClose();
            });
            FinishStepping<void> finish(stop);
            EXPECT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            EXPECT_TRUE(now.share.WaitFor(1)) << "the switch-over is announced all the same";
            // After the stop, no serial device remains registered on port 52.
            EXPECT_EQ(CSerialDevA::GetByPort(52), nullptr);
            AdvanceUntil(
                [&] { return stop.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                50, 600000);
            stop.get();
            if (destroy) continue;

            // A mode after the close is switched again.
            now.device->DevSetMode(row.mode);
            ASSERT_TRUE(AdvanceUntil([&] { return now.share.Count() == 2; }));
        }
    }
}

TEST(Changeover, NPortAnnouncesTheMainChainAfterItsDelay)
{
    ManualTime time;
    MountedSettings settings(Section("NP", {{"Delay", "1500"}}));
    ShareBus share;
    CVideoDevEchg_NPort device;
    ASSERT_EQ(device.InitInstance("/etc/tvx/NP", "NP"), 1);

    // The backup announcement carries the same tick as the call: the manual clock stood still, so
    // it went out without any Delay.
    const uint32_t backupAt = plat::GetTickCount();
    device.DevSetMode(2);
    ASSERT_TRUE(share.WaitFor(1)) << "the backup chain is announced at once";
    EXPECT_EQ(share.Posts()[0], std::make_pair(kVirtualOn, backupAt));

    device.DevSetMode(1);
    ASSERT_TRUE(Eventually([&] { return device.DevGetMode() == 1; }));
    const uint32_t mainAt = plat::GetTickCount();
    // 1490 ms is 10 short of the Delay; the real-time sleep gives a premature post the chance to
    // land before the count is checked.
    plat::TestClock::Advance(1490);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(share.Count(), 1u);
    ASSERT_TRUE(AdvanceUntil([&] { return share.Count() == 2; }, 5));
    EXPECT_EQ(share.Last(), kVirtualOff);
    // Posted at least 1500 ms of manual time after the main mode took effect.
    EXPECT_GE(plat::TickDiff(share.Posts()[1].second, mainAt), 1500);
}

TEST(Changeover, ANegativeDelayIsNoPause)
{
    ManualTime time;
    // A Delay of -5 means no wait, so the post arrives while the manual clock stands still.
    MountedSettings settings(Section("NP", {{"Delay", "-5"}}));
    ShareBus share;
    CVideoDevEchg_NPort device;
    ASSERT_EQ(device.InitInstance("/etc/tvx/NP", "NP"), 1);
    device.DevSetMode(1);
    ASSERT_TRUE(share.WaitFor(1)) << "announced without the clock moving";
    EXPECT_EQ(share.Last(), kVirtualOff);
}

TEST(Changeover, DestroyingASwitchCutsItsDelayShort)
{
    // This test runs on the real clock: 600000 ms is ten minutes, so a destruction that waited out
    // the Delay would miss the 5 s bound.
    MountedSettings settings(Section("NP", {{"Delay", "600000"}}));
    ShareBus share;
    auto device = std::make_unique<CVideoDevEchg_NPort>();
    ASSERT_EQ(device->InitInstance("/etc/tvx/NP", "NP"), 1);
    device->DevSetMode(1);
    ASSERT_TRUE(Eventually([&] { return device->DevGetMode() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    device.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(share.WaitFor(1));
}

TEST(Changeover, Rs422DriverSwitchesTheEnabledSwitches)
{
    MountedSettings settings(Section("E422", {{"Dev", "{\"SW1\",\"\",\"SW2\",\"SW3\",\"SW4\"}"},
                                              {"Delay", "0"},
                                              {"SW1", "<COM=\"46\">"},
                                              {"SW2", "<COM=\"47\" Master=\"3\">"},
                                              {"SW3", "<COM=\"48\" enable=\"FALSE\">"},
                                              {"SW4", "<COM=\"49\" Master=\"2\" Slave=\"1\">"}}));
    SimLine sw1(Line::Rs422, 46), sw2(Line::Rs422, 47), sw3(Line::Rs422, 48), sw4(Line::Rs422, 49);
    ShareBus share;
    CVideoDevEchg_422 device;
    ASSERT_EQ(device.InitInstance("/etc/tvx/E422", "E422"), 1);

    // Mode 2 sends each switch its Slave position and mode 1 its Master position. SW1 sets neither
    // and gets backup for mode 2 and main for mode 1; SW4 gets the reverse.
    device.DevSetMode(2);
    ASSERT_TRUE(share.WaitFor(1));
    EXPECT_EQ(share.Last(), kVirtualOn);
    EXPECT_TRUE(sw1.Holds(Twice(k422Backup)));
    EXPECT_TRUE(sw4.Holds(Twice(k422Main))) << "its slave position is 1";
    EXPECT_EQ(CSerialDevA::GetByPort(46), nullptr) << "the port is closed after the switching";

    for (SimLine *line : {&sw1, &sw4}) line->Peer().ClearReceived();
    device.DevSetMode(1);
    ASSERT_TRUE(share.WaitFor(2));
    EXPECT_EQ(share.Last(), kVirtualOff);
    EXPECT_TRUE(sw1.Holds(Twice(k422Main)));
    EXPECT_TRUE(sw4.Holds(Twice(k422Backup)));
    // The 50 ms real-time wait lets any frame sent to SW2 or SW3 arrive before the lines are
    // checked for emptiness.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sw2.Peer().Received().empty()) << "Master 3 is no position";
    EXPECT_TRUE(sw3.Peer().Received().empty()) << "disabled";
}

// A switch whose "COM" is no port number is on port 2, as one without it: its command never
// goes out on the line of the switch before it.
TEST(Changeover, ASwitchWhosePortNumberDoesNotFitIsOnTheDefaultPort)
{
    // 70000 does not fit a port number and -2 is negative. Both fall back to port 2, while SW1 on
    // 51 still gets its own frames.
    for (const char *com : {"70000", "-2"}) {
        MountedSettings settings(Section("E422", {{"Dev", "{\"SW1\",\"SW2\"}"},
                                                  {"Delay", "0"},
                                                  {"SW1", "<COM=\"51\">"},
                                                  {"SW2", std::string("<COM=\"") + com + "\">"}}));
        SimLine sw1(Line::Rs422, 51), fallback(Line::Rs422, 2);
        ShareBus share;
        CVideoDevEchg_422 device;
        ASSERT_EQ(device.InitInstance("/etc/tvx/E422", "E422"), 1);
        device.DevSetMode(2);
        ASSERT_TRUE(share.WaitFor(1)) << com;
        EXPECT_TRUE(fallback.Holds(Twice(k422Backup))) << com;
        EXPECT_TRUE(sw1.Holds(Twice(k422Backup))) << com;
    }
}

TEST(Changeover, Rs485DriverTakesItsPositionsFromTheDeviceSetting)
{
    // Master and Slave sit at the device level here. Mode 2 selects Slave 1, so the RS-485 frame
    // for position 1 goes out and the simulated switch records position 1.
    MountedSettings settings(Section("E485", {{"Dev", "{\"SW\"}"},
                                              {"Master", "2"},
                                              {"Slave", "1"},
                                              {"Delay", "0"},
                                              {"SW", "<COM=\"50\">"}}));
    SimLine sw(Line::Rs485, 50);
    ShareBus share;
    CVideoDevEchg_485 device;
    ASSERT_EQ(device.InitInstance("/etc/tvx/E485", "E485"), 1);
    device.DevSetMode(2);
    ASSERT_TRUE(share.WaitFor(1));
    EXPECT_EQ(share.Last(), kVirtualOn);
    EXPECT_TRUE(sw.Holds({0xAA, 0x05, 0x05}));
    EXPECT_EQ(sw.Sim().Positions(), std::vector<int>{1});
}

TEST(Changeover, TheManagerHandsOutOnlyAChangeoverSwitch)
{
    // Builds a DevMgr whose VideoAux list names PLAIN, a plain CVideoAuxA with an
    // LVAUX_ECHG-prefixed type, and ECHG, an NPort changeover switch.
    const auto config = [](const char *aux) {
        return Section("DevMgr", {{"VideoAux", aux}}) +
               Section("PLAIN", {{"class", "CVideoAuxA"}, {"DeviceTypeId", "LVAUX_ECHG_X"}}) +
               Section("ECHG",
                       {{"class", "CVideoDevEchg_NPort"}, {"DeviceTypeId", "LVAUX_ECHG_N"}});
    };
    DeleteDevices cleanup({"PLAIN", "ECHG"});
    {
        MountedSettings settings(config("{\"PLAIN\",\"ECHG\"}"));
        CVideoDevMgr mgr;
        mgr.Initlization("/etc/tvx/DevMgr");
        EXPECT_EQ(mgr.GetVideoDevEchg(1), nullptr) << "the first LVAUX_ECHG is no switch";
    }
    MountedSettings settings(config("{\"ECHG\"}"));
    CVideoDevMgr mgr;
    mgr.Initlization("/etc/tvx/DevMgr");
    IVideoDevEchg *echg = mgr.GetVideoDevEchg(1);
    // The manager's ECHG device and the interface it hands out must be one and the same object.
    auto *device = dynamic_cast<CVideoDevEchg_NPort *>(mgr.GetVideoAuxDev("ECHG"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(echg, static_cast<IVideoDevEchg *>(device));
}
