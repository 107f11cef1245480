// The station's time road end to end: time sources made by class name from their settings,
// active on the device patrol manager, with a network time server or station clocks on
// pseudo-terminals at the far end, and the framework clock read as a play-out process reads
// it. A server that does not vouch for its time moves nothing, an ordinary slew raises no
// alarm and a correction after it is taken, and several slow clocks each get their turn.
#include "tests/timesrc/TimeSourceTestKit.h"

#include "Kest20/InstanceRegistry.h"
#include "drivers/clocks/CTimeSource_CCTV.h"
#include "drivers/clocks/CTimeSource_SNTP.h"
#include "tests/kit/SimLine.h"
#include "tests/sim/ClockSim.h"
#include "tests/sim/SntpSim.h"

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
    ManualTime time;
    MountedSettings settings(Section("Clock5", {{"class", "CTimeSource_CCTV_Z3400"},
                                                {"COM", "5"},
                                                {"Interval", "1"},
                                                {"AlertOnFailTimes", "1"}}));
    LogCapture raw("LOG_DEV");
    LogCapture errors("#LOG_ERROR");
    LogCapture device("#OVRA_DEV");
    kit::SimLine<kestsim::ClockSim> station(plat::SerialPortKind::SIO, 5,
                                            kestsim::ClockSim::Model::Z3400);
    // A frame a second in real time: the read, with the manual clock standing, takes one and
    // waits for the next when the program closes.
    station.Sim().Run({}, 60, 1000);
    auto source = std::make_unique<NamedSource<CTimeSource_CCTV_Z3400>>("Clock5");
    ASSERT_TRUE(source->Made());
    ASSERT_EQ((*source)->ActiveInstance(), 1);
    // Past the rest before the open.
    ASSERT_TRUE(AdvanceUntil([&] { return LineOpen(station.Pty()); }, 100, 10000));
    ASSERT_TRUE(Eventually([&] { return raw.Count() > 0; }));
    ASSERT_EQ((*source)->GetSuccessCount(), 0);
    source.reset(); // as the framework deletes its objects at the close
    EXPECT_FALSE(errors.Has("Clock5 : GetStandardTime failure"));
    EXPECT_EQ(device.Count(), 0u) << device.Lines().front();
}
