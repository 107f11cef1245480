// The Leitch matrix drivers over pseudo-terminals with simulated matrices: the terminal
// protocol's lines byte for byte (preset and execute, take of the preset, the FFFF preset
// destination, the status character), the analogue keywords, and the Panacea line put out a
// character at a time, 10 ms apart on the manual clock; and the failures: a hung-up line, a
// port the board library does not hold, a missing put-character entry.
#include "tests/switchers/LeitchTestKit.h"

#include "drivers/switchers/leitch/CVideoSwitch_Leitch.h"
#include "drivers/switchers/leitch/CVideoSwitch_LeitchAnalog.h"
#include "drivers/switchers/leitch/CVideoSwitch_LeitchPanacea.h"

#include <future>
#include <thread>

using namespace devtest;
using namespace leitchtest;
using swtest::BaseEntries;
using swtest::Entries;
using swtest::Init;

namespace {

// Shorthands for the two port kinds these tests use.
constexpr auto kCom = plat::SerialPortKind::COM;
constexpr auto kSio = plat::SerialPortKind::SIO;

} // namespace

TEST(LeitchLine, PresetExecuteAndTakesByteForByte)
{
    // Simulated terminal-protocol matrix on COM 80, with program destination 1 and preset
    // destination 2.
    SimLine line(kCom, 80, Model::Terminal);
    MountedSettings settings(Section("LM", {{"COM", "80"}, {"PGM", "1"}, {"PST", "2"}}));
    LogCapture log("LOG_DEV");
    CVideoSwitch_Leitch sw;
    ASSERT_TRUE(Init(sw, "LM"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MATRIX_LEITCH"));
    EXPECT_EQ(sw.GetChannels(), 2);

    EXPECT_EQ(sw.DevDirectTake(1, 11), 1) << "the first take opens the device";
    // Entry 11 goes out as hex A: the source is one less, in hex. Destination 1 comes from PGM.
    EXPECT_TRUE(line.Got("@ X:0123456789/1,A\r"));
    EXPECT_EQ(sw.DevPreset(1, 5), 1);
    // The preset writes its source (5 less one, so 4) to PST destination 2 and then sends "@ B:E".
    EXPECT_TRUE(line.Got("@ P:0123456789/2,4\r@ B:E\r"));
    EXPECT_EQ(sw.DevTake(2), 1) << "the channel is not used";
    // The take sends the kept preset source 4 to the PGM destination 1, whatever channel was
    // passed.
    EXPECT_TRUE(line.Got("@ X:0123456789/1,4\r"));
    EXPECT_EQ(sw.CrossPoint(7, 16), 1);
    // The destination 7 goes out as given; source 16 becomes F.
    EXPECT_TRUE(line.Got("@ X:0123456789/7,F\r"));
    EXPECT_EQ(BaseEntries(sw, 1), (Entries{0, 0})) << "the base's entries are left alone";
    // The port is closed again after the commands.
    EXPECT_EQ(sw.DevIsOpen(), 0) << "the manager reopens through activation";

    const std::pair<char, const char *> statuses[] = {
        {'7', "@ ? 7\r"}, {'A', "@ ?\r"}, {' ', "@ ? 0\r"}};
    for (const auto &[c, text] : statuses) {
        EXPECT_EQ(sw.Protocol().SendStatus(c), 1);
        EXPECT_TRUE(line.Got(text)) << c;
    }
    // Each written line is logged with its outcome.
    EXPECT_TRUE(Eventually([&] { return log.Has("DEV=Matrix;@ P:0123456789/2,4\r (Success) "); }));
    EXPECT_TRUE(Eventually([&] { return sw.Protocol().GetReplyCount() >= 1; }))
        << "the status lines the matrix answered are noted";
}

TEST(LeitchLine, PresetDestinationRules)
{
    SimLine line(kCom, 81, Model::Terminal);
    MountedSettings settings(Section("LNoPst", {{"COM", "81"}, {"PGM", "3"}}) +
                             Section("LSame", {{"COM", "81"}, {"PGM", "4"}, {"PST", "4"}}));
    {
        CVideoSwitch_Leitch sw;
        ASSERT_TRUE(Init(sw, "LNoPst"));
        // With no PST key, the destination is -1 kept to 16 bits.
        EXPECT_EQ(sw.GetPresetDestination(), 0xFFFF) << "no key: the low 16 bits of -1";
        EXPECT_EQ(sw.DevPreset(1, 3), 0) << "no activation: the port is not open yet";
        // The direct take opens the port, so the later preset can succeed.
        ASSERT_EQ(sw.DevDirectTake(1, 1), 1);
        EXPECT_TRUE(line.Got("@ X:0123456789/3,0\r"));
        EXPECT_EQ(sw.DevPreset(1, 3), 1);
        // The preset goes to destination FFFF with entry 3 as source 2.
        EXPECT_TRUE(line.Got("@ P:0123456789/FFFF,2\r@ B:E\r"));
    }
    CVideoSwitch_Leitch same;
    ASSERT_TRUE(Init(same, "LSame"));
    ASSERT_EQ(same.DevDirectTake(1, 2), 1);
    EXPECT_TRUE(line.Got("@ X:0123456789/4,1\r"));
    // A preset destination equal to the program one makes the preset fail, yet its source (9 less
    // one) is kept.
    EXPECT_EQ(same.DevPreset(1, 9), 0);
    EXPECT_EQ(same.GetPresetSource(), 8) << "kept even so";
    EXPECT_EQ(same.DevTake(1), 1);
    EXPECT_TRUE(line.Got("@ X:0123456789/4,8\r")) << "nothing went out for the preset";
}

TEST(LeitchLine, RepliesInPiecesAfterNoiseAndAHangUp)
{
    SimLine line(kCom, 82, Model::Terminal);
    MountedSettings settings(Section("LM", {{"COM", "82"}, {"PGM", "1"}, {"PST", "2"}}));
    LogCapture log("LOG_DEV");
    CVideoSwitch_Leitch sw;
    ASSERT_TRUE(Init(sw, "LM"));
    // Each reply arrives after the stray bytes "\r\n>", in 3-byte pieces 5 ms apart.
    kestsim::Faults shaped;
    shaped.garbage = ToBytes("\r\n>");
    shaped.chunkSize = 3;
    shaped.gapMs = 5;
    line.Peer().SetFaults(shaped);
    ASSERT_EQ(sw.DevDirectTake(1, 3), 1);
    EXPECT_TRUE(Eventually([&] { return sw.Protocol().GetReplyCount() >= 1; }));
    EXPECT_TRUE(line.Got("@ X:0123456789/1,2\r"));

    // From here every write to the line fails.
    kestsim::Faults hangUp;
    hangUp.hangUp = true;
    line.Peer().SetFaults(hangUp);
    EXPECT_EQ(sw.DevTake(1), 0) << "a write the line does not take fails";
    // With no preset made, the take's line carries source 0 and is logged as failed.
    EXPECT_TRUE(Eventually([&] { return log.Has("DEV=Matrix;@ X:0123456789/1,0\r (Failed) "); }));
}

TEST(LeitchAnalogLine, KeywordCommandsAndTheirLogs)
{
    // Analogue keyword model on SIO port 30.
    SimLine line(kSio, 30, Model::Analog);
    MountedSettings settings(Section("LA", {{"COM", "30"}}));
    LogCapture log("LOG_DEV");
    CVideoSwitch_Leitch_Analog sw;
    ASSERT_TRUE(Init(sw, "LA"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MATRIX_LEITCH"));

    EXPECT_EQ(sw.DevPreset(1, 4), 1);
    // The preset sends level 0, then the source 4 unchanged.
    EXPECT_TRUE(line.Got("L0\rS4\r"));
    EXPECT_EQ(sw.DevTake(2), 1);
    // The take sends only the destination.
    EXPECT_TRUE(line.Got("D2\r"));
    EXPECT_EQ(sw.DevDirectTake(2, 5), 1);
    EXPECT_TRUE(line.Got("X0:5,2\r"));
    // Four commands, L, S, D and X, so index 3 is the cross-point, read with source 5.
    ASSERT_TRUE(line.Sim().WaitForCommands(4, swtest::kSoonMs));
    EXPECT_EQ(line.Sim().Commands()[3].source, 5) << "the matrix read the cross-point";
    // The analogue driver leaves the base's entries untouched.
    EXPECT_EQ(BaseEntries(sw, 2), (Entries{0, 0}));
    for (const char *text :
         {"LeitchMatrix_Analog Level 0", "LeitchMatrix_Analog Source 4",
          "LeitchMatrix_Analog Destination 2", "LeitchMatrix_Analog XPoint S:5  D:2"})
        EXPECT_TRUE(Eventually([&] { return log.Has(text); })) << text;

    kestsim::Faults hangUp;
    hangUp.hangUp = true;
    line.Peer().SetFaults(hangUp);
    // The take reports the failed write's result.
    EXPECT_EQ(sw.DevTake(1), 0) << "the write's result";
}

namespace {

// Runs the call on another thread; whatever the test asserts, the clock goes on until the
// call has returned, so a failed step never leaves it asleep.
class Stepped {
public:
    // The call starts at once on its own thread, so the test thread is free to move the clock.
    template <class Call>
    explicit Stepped(Call call) : m_result(std::async(std::launch::async, call))
    {
    }
    // Moves the clock until the call returns, so a failed assertion cannot leave the call's thread
    // waiting on a stopped clock.
    ~Stepped()
    {
        AdvanceUntil([&] { return Ready(); }, 10, 600000);
    }
    bool Ready() const
    {
        // A future already consumed by Get counts as ready, so the destructor then returns at
        // once.
        return !m_result.valid() ||
               m_result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }
    int Get()
    {
        // Moves the clock until the call is done; only then does get not block.
        AdvanceUntil([&] { return Ready(); }, 10, 600000);
        return m_result.get();
    }

private:
    std::future<int> m_result;
};

} // namespace

// The pause after the last character is the line's: the take returns at once, and the line's
// next character waits it out.
TEST(LeitchPanaceaLine, OneCharacterEveryTenMilliseconds)
{
    // Port 31 is set up for the board library and not as a plain COM port; the last test shows a
    // plain COM port sends nothing.
    NoComPort onlyBoard(31);
    SimLine line(kSio, 31, Model::Panacea);
    MountedSettings settings(Section("LP", {{"COM", "31"}, {"LEVEL", "1"}, {"PGM", "3"}}));
    LogCapture log("LOG_DEV");
    CVideoSwitch_LeitchPanacea sw;
    ASSERT_TRUE(Init(sw, "LP"));
    EXPECT_EQ(sw.GetTypeID(), CString("LVSWITCH_MATRIX_LEITCHPANACEA"));
    EXPECT_EQ(sw.GetChannels(), 4);
    ASSERT_EQ(sw.ActiveInstance(), 1);

    const std::string expected = "X 1:7,3\r";
    ManualTime time;
    // Counts timed waiters before the take, so pause can wait for the one the put-line adds
    // between characters.
    const int waiters = plat::TestClock::TimedWaiters();
    Stepped take([&] { return sw.DevDirectTake(1, 7); });
    // After each character: wait for the new timed waiter, advance 9 ms, and give real time for a
    // premature character. The count must be unchanged before the final 1 ms releases the next
    // one.
    const auto pause = [&](size_t sent) {
        ASSERT_TRUE(plat::TestClock::WaitForTimedWaiters(waiters + 1)) << "pausing after " << sent;
        plat::TestClock::Advance(9);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(line.Peer().Received().size(), sent) << "the next character waits 10 ms";
        plat::TestClock::Advance(1);
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(line.Peer().WaitForBytes(i + 1, swtest::kSoonMs)) << i;
        // No pause inside the loop after the last character, since the take returns without
        // waiting it out.
        if (i + 1 < expected.size()) pause(i + 1);
    }
    EXPECT_TRUE(Eventually([&] { return take.Ready(); })) << "returned, the clock standing";
    EXPECT_EQ(take.Get(), 1);
    EXPECT_TRUE(line.Got(expected));
    EXPECT_TRUE(Eventually([&] { return log.Has("DEV=Matrix;X 1:7,3\r (Success) "); }));

    Stepped next([&] { return sw.DevDirectTake(1, 8); });
    // pause(0): the new line's first character waits out the 10 ms left by the previous line's
    // last one.
    pause(0);
    EXPECT_EQ(next.Get(), 1);
    EXPECT_TRUE(line.Got("X 1:8,3\r"));
}

TEST(LeitchPanaceaLine, PresetAndTakeDestinations)
{
    NoComPort onlyBoard(32);
    SimLine line(kSio, 32, Model::Panacea);
    MountedSettings settings(Section("LP0", {{"COM", "32"}, {"PST", "0"}}) +
                             Section("LPn", {{"COM", "32"}, {"LEVEL", "2"}}) +
                             Section("LPd", {{"COM", "32"}, {"PGM", "5"}, {"PST", "6"}}));
    // Every call below waits on the manual clock between characters, so each runs under
    // RunAdvancing.
    const auto run = [](auto call) { return RunAdvancing(call); };
    ManualTime time;
    {
        CVideoSwitch_LeitchPanacea sw;
        ASSERT_TRUE(Init(sw, "LP0"));
        // PST 0 means the preset is only kept, not written.
        EXPECT_EQ(sw.DevPreset(1, 9), 1) << "preset destination 0: kept only";
        EXPECT_EQ(sw.GetPresetSource(), 9);
        EXPECT_EQ(run([&] { return sw.DevTake(4); }), 1);
        // With no PGM, the take goes to the channel 4, at level 0, with source 9 unchanged.
        EXPECT_TRUE(line.Got("X 0:9,4\r")) << "no program destination: the channel";
    }
    {
        CVideoSwitch_LeitchPanacea sw;
        ASSERT_TRUE(Init(sw, "LPn"));
        ASSERT_EQ(sw.ActiveInstance(), 1);
        EXPECT_EQ(run([&] { return sw.DevPreset(1, 5); }), 1);
        // LEVEL 2 is used, and with no PST key the preset goes to destination 65535.
        EXPECT_TRUE(line.Got("X 2:5,65535\r")) << "no PST key: the low 16 bits of -1";
    }
    CVideoSwitch_LeitchPanacea sw;
    ASSERT_TRUE(Init(sw, "LPd"));
    ASSERT_EQ(sw.ActiveInstance(), 1);
    EXPECT_EQ(run([&] { return sw.DevPreset(3, 12); }), 1);
    EXPECT_EQ(run([&] { return sw.DevTake(3); }), 1);
    EXPECT_EQ(run([&] { return sw.CrossPoint(2, 7); }), 1);
    // The preset goes to PST 6, the take of it to PGM 5, and the cross-point's two arguments go
    // out in the order given.
    EXPECT_TRUE(line.Got("X 0:12,6\rX 0:12,5\rX 0:2,7\r"));
    // The Panacea driver leaves the base's entries at 0.
    EXPECT_EQ(BaseEntries(sw, 3), (Entries{0, 0}));
}

TEST(LeitchPanaceaLine, CharactersThatDoNotGoOutFail)
{
    // A line open as a plain COM port is not the board library's: nothing goes out.
    auto com = swtest::ComLine(83);
    MountedSettings settings(Section("LPc", {{"COM", "83"}}));
    CVideoSwitch_LeitchPanacea sw;
    ASSERT_TRUE(Init(sw, "LPc"));
    ASSERT_EQ(sw.ActiveInstance(), 1);
    // The take fails, and the peer receives nothing.
    EXPECT_EQ(sw.DevDirectTake(1, 2), 0);
    EXPECT_TRUE(com->Peer().Received().empty());

    LogCapture log("LOG_DEV");
    CRetiring<CSerialIO_LeitchPanacea> io;
    // With no put-character entry, PutLine fails at once.
    EXPECT_EQ(io.PutLine("X 0:1,1\r", nullptr), 0) << "no put-character entry";
    // calls is static so the captureless lambda, passed as a plain function, can count its calls.
    // It is reset for each run.
    static int calls;
    calls = 0;
    // Succeeds for the first two characters and returns -6 on the third.
    const auto failsThird = [](int, int) { return ++calls == 3 ? -6 : 1; };
    {
        ManualTime time;
        EXPECT_EQ(RunAdvancing([&] { return io.PutLine("X 0:1,1\r", failsThird); }), 0);
    }
    EXPECT_EQ(calls, 3) << "the line stops at the failed character";
    // The failed line leaves no log entry.
    EXPECT_EQ(log.Count(), 0u) << "and is not logged";
}
