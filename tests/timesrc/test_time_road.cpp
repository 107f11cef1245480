// The station's time road end to end: time sources made by class name from their settings,
// active on the device patrol manager, with a network time server or station clocks on
// pseudo-terminals at the far end, and the framework clock read as a play-out process reads
// it. A server that does not vouch for its time moves nothing, an ordinary slew raises no
// alarm and a correction after it is taken, and several slow clocks each get their turn.
#include "tests/timesrc/TimeSourceTestKit.h"

#include "Kest20/InstanceRegistry.h"
#include "drivers/clocks/CTimeSource_CCTV.h"
#include "drivers/clocks/CTimeSource_SNTP.h"
#include "drivers/model/CVideoDevMgr.h"
#include "drivers/model/tasks/tagVideoKeyTask.h"
#include "drivers/tasks/CVideoBroTaskMgr1.h"
#include "drivers/tasks/CVideoKeyTaskTMU.h"
#include "drivers/tasks/CVideoSwitchTaskTMU.h"
#include "tests/kit/SimLine.h"
#include "tests/sim/ClockSim.h"
#include "tests/sim/KeyerSim.h"
#include "tests/sim/SntpSim.h"
#include "tests/sim/TextSwitchSim.h"
#include "tests/sources/VdcpTestKit.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace timesrc;

namespace {

// A time source made as the framework makes the objects of its list: by instance name, of the
// class its setting names; deleted by the framework at the end.
template <class Source> class NamedSource {
public:
    explicit NamedSource(const char *name)
    {
        CClassA *object = glCreateComponent(name, nullptr, CTimeSourceA::GetClassID(), 0);
        if (object) m_created.Add(object);
        m_pSource = dynamic_cast<Source *>(object);
        if (m_pSource) m_pSource->InitInstance(nullptr, name);
    }
    ~NamedSource() { glDeleteObjects(m_created); }
    NamedSource(const NamedSource &) = delete;
    NamedSource &operator=(const NamedSource &) = delete;

    Source *operator->() const { return m_pSource; }
    bool Made() const { return m_pSource != nullptr; }

private:
    Source *m_pSource = nullptr;
    CPtrArray m_created;
};

// How far the framework clock is ahead of the computer's (manual) clock, in 100 ns units.
int64_t ClockAhead()
{
    int64_t now = 0;
    glGetTimeEx(&now);
    return now - plat::GetSystemTimeAsFileTime();
}

constexpr int64_t kTolerance = 50 * kMs;

// Whether the line under test holds the terminal open, beside the pair's own hold on it.
bool LineOpen(kestsim::PtyPair &pty)
{
    int opened = 0;
    std::error_code error;
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(fd.path(), linkError).string() == pty.SlavePath())
            ++opened;
    }
    return opened >= 2;
}

// Steps the manual clock `ms` on, 50 ms at a time, running `each` after every step.
void AdvanceBy(uint32_t ms, const std::function<void()> &each = {})
{
    for (uint32_t moved = 0; moved < ms; moved += 50) {
        StepClock(50);
        if (each) each();
    }
}

// A network time server of the test's own and the settings of an SNTP source "Ntp" on it,
// adjusting every second and posting every failure.
struct NtpServer : ::testing::Test {
    ManualTime time;
    kestsim::SntpSim server;
    LogCapture errors{"#LOG_ERROR"};
    LogCapture device{"#OVRA_DEV"};
    MountedSettings settings{Section("Ntp", {{"class", "CTimeSource_SNTP"},
                                             {"Server", "127.0.0.1"},
                                             {"Interval", "1"},
                                             {"AlertOnFailTimes", "1"}})};
};

// The source made and active.
struct NtpRoad : NtpServer {
    void SetUp() override
    {
        ASSERT_TRUE(source.Made());
        source->SetServerPort(server.Port());
        ASSERT_EQ(source->ActiveInstance(), 1);
        ASSERT_TRUE(AdvanceUntil([&] { return source->GetSuccessCount() == 1; }, 50, 10000));
        EXPECT_NEAR(static_cast<double>(ClockAhead()), 0.0, kTolerance);
    }
    NamedSource<CTimeSource_SNTP> source{"Ntp"};
};

} // namespace

TEST_F(NtpServer, OnlyATimeTheServerVouchesForMovesTheClock)
{
    const struct {
        const char *what;
        int leap;
        int stratum;
        bool taken;
    } cases[] = {
        {"a synchronised server", 0, 2, true},
        {"a leap second announced", 1, 2, true},
        {"an unsynchronised server", 3, 2, false},
        {"a kiss-o'-death", 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        glGetClock()->Reset(40, 1.0); // the framework clock from the computer's clock again
        errors.Clear();
        device.Clear();
        NamedSource<CTimeSource_SNTP> ntp("Ntp");
        ASSERT_TRUE(ntp.Made());
        ntp->SetServerPort(server.Port());
        server.SetLeapIndicator(c.leap);
        server.SetStratum(c.stratum);
        server.SetOffset(5 * kSecond);
        const int before = server.Requests();
        ASSERT_EQ(ntp->ActiveInstance(), 1);
        ASSERT_TRUE(AdvanceUntil([&] { return server.Requests() >= before + 3; }, 50, 60000));
        ASSERT_EQ(ntp->DeactiveInstance(0), 1); // waits for an adjustment in progress
        const int asked = server.Requests() - before;
        if (c.taken) {
            // The first adjustment steps the clock; the later ones find it right.
            EXPECT_NEAR(static_cast<double>(ClockAhead()), 5.0 * kSecond, kTolerance);
            EXPECT_GE(ntp->GetSuccessCount(), 1);
            EXPECT_EQ(ntp->GetFailureCount(), 0);
            EXPECT_EQ(device.Count(), 0u);
        } else {
            // Each reply is a failed reading, counted and posted from the threshold (1) on.
            EXPECT_NEAR(static_cast<double>(ClockAhead()), 0.0, kTolerance);
            EXPECT_EQ(ntp->GetSuccessCount(), 0);
            EXPECT_EQ(ntp->GetFailureCount(), asked);
            EXPECT_EQ(ntp->IsLastReadFailed(), 1);
            EXPECT_EQ(errors.Count(), static_cast<size_t>(asked));
            EXPECT_TRUE(errors.Has("Ntp : GetStandardTime failure"));
            EXPECT_EQ(device.Lines(),
                      std::vector<std::string>(static_cast<size_t>(asked),
                                               DeviceText("Clock", 1, "时钟源获取失败")));
        }
    }
}

TEST_F(NtpRoad, AnOrdinarySlewRaisesNoAlarmAndTheClockNeverGoesBack)
{
    // The server's time moves 10 s on: slewed away at double speed over 10 s, while the
    // adjustments of every second find the clock still on its way.
    server.SetOffset(10 * kSecond);
    int64_t last = 0;
    glGetTimeEx(&last);
    bool backwards = false;
    AdvanceBy(15000, [&] {
        int64_t now = 0;
        glGetTimeEx(&now);
        backwards = backwards || now < last;
        last = now;
    });
    EXPECT_FALSE(backwards);
    EXPECT_NEAR(static_cast<double>(ClockAhead()), 10.0 * kSecond, kTolerance);
    ASSERT_EQ(source->DeactiveInstance(0), 1);
    EXPECT_FALSE(errors.Has("SetTime failed"));
    EXPECT_FALSE(device.Has(DeviceText("Clock", 1, "校时设置失败")));
    EXPECT_EQ(source->GetFailureCount(), 0);
    EXPECT_GE(source->GetSuccessCount(), 2);
}

TEST_F(NtpRoad, ACorrectionAfterASlewIsTakenWhenNobodyReadTheClockMeanwhile)
{
    server.SetOffset(10 * kSecond);
    ASSERT_TRUE(AdvanceUntil([&] { return source->GetSuccessCount() == 2; }, 50, 10000));
    // Nothing reads the clock while the slew runs out and the server moves 2 s further on.
    AdvanceBy(20000);
    server.SetOffset(12 * kSecond);
    AdvanceBy(8000);
    ASSERT_EQ(source->DeactiveInstance(0), 1);
    EXPECT_NEAR(static_cast<double>(ClockAhead()), 12.0 * kSecond, kTolerance);
    EXPECT_FALSE(errors.Has("SetTime failed"));
}

TEST(StationClockRoad, SlowClocksEachGetTheirTurn)
{
    // Three board clocks read every second; a reading rests 1 s before it opens the line, so
    // every clock is due again after any reading.
    ManualTime time;
    const int ports[] = {5, 6, 7};
    std::string text;
    for (int port : ports)
        text += Section("Clock" + std::to_string(port), {{"class", "CTimeSource_CCTV_Z3400"},
                                                         {"COM", std::to_string(port)},
                                                         {"Interval", "1"}});
    MountedSettings settings(text);
    std::vector<std::unique_ptr<kit::SimLine<kestsim::ClockSim>>> stations;
    std::vector<std::unique_ptr<NamedSource<CTimeSource_CCTV_Z3400>>> sources;
    for (int port : ports) {
        stations.push_back(std::make_unique<kit::SimLine<kestsim::ClockSim>>(
            plat::SerialPortKind::SIO, port, kestsim::ClockSim::Model::Z3400));
        stations.back()->Sim().Run({}, 3600);
        const std::string name = "Clock" + std::to_string(port);
        sources.push_back(std::make_unique<NamedSource<CTimeSource_CCTV_Z3400>>(name.c_str()));
        ASSERT_TRUE(sources.back()->Made());
    }
    for (auto &source : sources) ASSERT_EQ((*source)->ActiveInstance(), 1);
    const auto everyOneSet = [&] {
        for (auto &source : sources)
            if ((*source)->GetSuccessCount() == 0) return false;
        return true;
    };
    // The frames come in real time, one each 40 ms: the manual clock moves 100 ms per 20 ms,
    // so a frame comes far within its round's wait of 4 s even when the machine is busy.
    bool set = false;
    for (uint32_t moved = 0; moved < 60000 && !(set = everyOneSet()); moved += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        plat::TestClock::Advance(100);
    }
    EXPECT_TRUE(set);
    for (auto &source : sources) EXPECT_EQ((*source)->DeactiveInstance(0), 1);
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_GE((*sources[i])->GetSuccessCount(), 1) << "Clock" << ports[i];
    // The framework clock follows the station clocks' day.
    int64_t now = 0;
    glGetTimeEx(&now);
    EXPECT_GE(now, LocalFileTime(2024, 6, 15, 10, 30, 45, 0));
    EXPECT_LT(now, LocalFileTime(2024, 6, 16, 0, 0, 0, 0));
}

TEST(StationClockRoad, ClosingDuringAReadPostsNoFailure)
{
    const struct {
        const char *what;
        const char *cls;
        plat::SerialPortKind kind;
        kestsim::ClockSim::Model model;
        bool frameTaken; // the read is in its rounds, one frame taken; else resting after the open
    } cases[] = {
        {"a board clock", "CTimeSource_CCTV_Z3400", plat::SerialPortKind::SIO,
         kestsim::ClockSim::Model::Z3400, true},
        {"a clock whose line is kept open", "CTimeSource_CCTV_BJSX", plat::SerialPortKind::COM,
         kestsim::ClockSim::Model::BJSX, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ManualTime time;
        MountedSettings settings(Section(
            "Clock5",
            {{"class", c.cls}, {"COM", "5"}, {"Interval", "1"}, {"AlertOnFailTimes", "1"}}));
        LogCapture raw("LOG_DEV");
        LogCapture errors("#LOG_ERROR");
        LogCapture device("#OVRA_DEV");
        kit::SimLine<kestsim::ClockSim> station(c.kind, 5, c.model);
        // A frame a second in real time: the read, with the manual clock standing, takes one
        // and waits for the next when the program closes.
        station.Sim().Run({}, 60, 1000);
        auto source = std::make_unique<NamedSource<CTimeSourceA>>("Clock5");
        ASSERT_TRUE(source->Made());
        ASSERT_EQ((*source)->ActiveInstance(), 1);
        ASSERT_TRUE(AdvanceUntil([&] { return LineOpen(station.Pty()); }, 100, 10000));
        if (c.frameTaken) ASSERT_TRUE(Eventually([&] { return raw.Count() > 0; }));
        ASSERT_EQ((*source)->GetSuccessCount(), 0);
        source.reset(); // as the framework deletes its objects at the close
        EXPECT_FALSE(errors.Has("Clock5 : GetStandardTime failure"));
        EXPECT_EQ(device.Count(), 0u) << device.Lines().front();
    }
}

namespace {

// A station clock on a board port whose seconds follow the computer's (manual) clock, `offset`
// seconds away: each second's frame goes out as the second's 20th millisecond passes, the
// moment the clock's frames stand for.
class FollowingClock {
public:
    explicit FollowingClock(int port) : m_line(plat::SerialPortKind::SIO, port, kModel) {}
    void SetOffset(int seconds) { m_offset = seconds; }
    // After a step of the manual clock: the frame of a second that has begun meanwhile.
    void SendDue()
    {
        const int64_t second = (plat::GetSystemTimeAsFileTime() - 20 * kMs) / kSecond;
        if (second == m_sent) return;
        m_sent = second;
        plat::SYSTEMTIME st{};
        plat::FileTimeToSystemTime((second + m_offset) * kSecond, &st);
        m_line.Sim().SendSecond({st.wYear, st.wMonth, st.wDay, st.wDayOfWeek ? st.wDayOfWeek : 7,
                                 st.wHour, st.wMinute, st.wSecond});
    }

private:
    static constexpr auto kModel = kestsim::ClockSim::Model::Z3400;
    kit::SimLine<kestsim::ClockSim> m_line;
    int m_offset = 0;
    int64_t m_sent = 0;
};

// A command due at the wire (or, for a line source, the item on air), and when it came.
struct Due {
    const char *what;
    int64_t at;
    std::function<int64_t()> came; // the clock's time it came at, 0 while it has not
    int64_t seen = 0;
};

} // namespace

TEST(StationClockRoad, ACorrectionMovesEveryTimedCommandWithTheClock)
{
    ManualTime time;
    MountedSettings settings(
        Section("DevMgr", {{"VideoSrc", R"({"VDCP1","LINE1"})"},
                           {"VideoSwitch", R"({"QZ1"})"},
                           {"VideoAux", R"({"KEY1"})"}}) +
        Section("VDCP1", {{"class", "CVideoSrcX_VDCP"},
                          {"Com", "9"},
                          {"Decoder", "1"},
                          {"ComTimeout", "300"},
                          {"PlayBeforeTime", "40"}}) +
        Section("LINE1", {{"class", "CVideoSrcX_Line"}}) +
        Section(
            "QZ1",
            {{"class", "CVideoSwitch_Quartz"}, {"Com", "11"}, {"Level", "V"}, {"DelayTime", "0"}}) +
        Section("KEY1", {{"class", "CVideoAux_DSK50D"},
                         {"DeviceTypeId", "LVAUX_KEYER"},
                         {"COM", "12"},
                         {"KeyArray", "4,6"},
                         {"Title", "2"},
                         {"nRetryTime", "1"}}) +
        Section("Clock8", {{"class", "CTimeSource_CCTV_Z3400"}, {"COM", "8"}, {"Interval", "1"}}));
    FollowingClock station(8);
    vdcptest::SimLine vdcp(9);
    kit::SimLine<kestsim::TextSwitchSim> router(plat::SerialPortKind::COM, 11,
                                                kestsim::TextSwitchSim::Model::Quartz);
    kit::SimLine<kestsim::KeyerSim> keyer(plat::SerialPortKind::COM, 12,
                                          kestsim::KeyerSim::Model::Dsk50d);
    CVideoDevMgr devMgr;
    devMgr.Initlization("/etc/tvx/DevMgr");
    DeleteDevices cleanup({"VDCP1", "LINE1", "QZ1", "KEY1"});
    NamedSource<CTimeSource_CCTV_Z3400> source("Clock8");
    ASSERT_TRUE(source.Made());
    ASSERT_EQ(source->ActiveInstance(), 1);

    // The manual clock 10 ms a step, 1 ms a step within 60 ms of the clock's next due command;
    // the station clock's frame of each second sent as it begins.
    std::vector<Due> due;
    const auto step = [&] {
        const int64_t now = ManualTime::Now();
        bool near = false;
        for (const Due &d : due) near = near || (!d.seen && d.at - now < 60 * kMs);
        StepClock(near ? 1 : 10);
        station.SendDue();
        WaitQuiet(2000);
        for (Due &d : due)
            if (!d.seen) d.seen = d.came();
    };
    // The first reading sets the clock hard, where it stands.
    for (int i = 0; i < 2000 && source->GetSuccessCount() == 0; ++i) step();
    ASSERT_EQ(source->GetSuccessCount(), 1);

    // Then the station clock is found 3 s behind: the next reading, some 4 s on, slews the
    // clock back, at a quarter of its speed for 4 s, while these wait for their moments.
    const int64_t origin = ManualTime::Now();
    station.SetOffset(-3);
    const auto at = [&](int64_t ms) { return origin + ms * kMs; };
    const auto clockWhen = [](bool came) { return came ? ManualTime::Now() : 0; };
    vdcptest::TaskCalls calls;
    tagVideoBroTask play[] = {calls.Task(1, "VDCP1", "CLIP1", at(5540), 50)};
    tagVideoBroTask line[] = {calls.Task(2, "LINE1", "CLIP1", at(6000), 50)};
    tagVideoBroTask *playList[] = {&play[0], nullptr}, *lineList[] = {&line[0], nullptr};
    CVideoBroTaskMgr1 playMgr, lineMgr;
    ASSERT_EQ(playMgr->Submit(playList, 0), 1);
    ASSERT_EQ(lineMgr->Submit(lineList, 0), 1);
    CVideoSwitchTaskTMUPtr switchUnit;
    tagVideoSwitchTask cut;
    cut.DevID = "QZ1";
    cut.Time = at(4600);
    cut.ChnID = 1;
    cut.SrcID = 5;
    cut.TransType = kSwitchTransCut;
    ASSERT_NE(switchUnit->AddTask(cut), 0);
    CVideoKeyTaskTMU keyUnit;
    tagVideoKeyTask key;
    key.TaskID = 1;
    key.DevID = "KEY1";
    key.StartTime = at(4900);
    key.functype = KEYTASK_FUNC_TITLE;
    key.Source = "AUTO";
    key.nKey = 1;
    key.nop = 1;
    ASSERT_EQ(keyUnit->AddTask(key), 1);
    due = {
        {"the take", at(4600), [&] { return clockWhen(!router.Sim().Routes().empty()); }},
        {"the key", at(4900), [&] { return clockWhen(!keyer.Sim().Commands().empty()); }},
        {"the VDCP PLAY (40 ms ahead of its start)", at(5500),
         [&] {
             for (const auto &command : vdcp.sim.Commands())
                 if ((command.cmd1 & 0x7F) == 0x10 && command.cmd2 == 0x01)
                     return ManualTime::Now();
             return int64_t{0};
         }},
        {"the line item on air", at(6000),
         [&] { return std::max<int64_t>(calls.At(2, BROTASK_BEGINPLAY), 0); }},
    };
    int64_t corrected = 0;
    for (int i = 0; i < 5000; ++i) {
        if (std::all_of(due.begin(), due.end(), [](const Due &d) { return d.seen != 0; })) break;
        step();
        if (!corrected && source->GetSuccessCount() > 1) corrected = ManualTime::Now();
    }
    EXPECT_GT(corrected, origin) << "the correction came";
    EXPECT_LT(corrected, at(4600)) << "before the first command";
    for (const Due &d : due) {
        SCOPED_TRACE(d.what);
        ASSERT_NE(d.seen, 0);
        EXPECT_NEAR(static_cast<double>(d.seen - d.at), 0.0, 40.0 * kMs)
            << (d.seen - d.at) / kMs << " ms from its moment";
    }
    // The clock went back the 3 s of the station clock.
    EXPECT_NEAR(static_cast<double>(ClockAhead()), -3.0 * kSecond, 60.0 * kMs);
    switchUnit->Stop();
    ASSERT_EQ(source->DeactiveInstance(0), 1);
}
