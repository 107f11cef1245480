// The framework clock: slewing, refusals and hard sets, strictly rising readings, the
// agreement of the counter devices, and sleeping until an instant.
#include "Kest20/CClock.h"
#include "Kest20/CCounter.h"
#include "Kest20/CCounterDev.h"
#include "Kest20/SleepToCounter.h"
#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int64_t kSecond = 10000000;
constexpr int64_t kFileTime2020 = 132223104000000000LL;

// How far the clock moves while the manual clock moves `ms` on.
int64_t ClockMoves(CClock &clock, uint32_t ms)
{
    DYNAMIC_TIME before{}, after{};
    clock.GetTime(&before);
    plat::TestClock::Advance(ms);
    clock.GetTime(&after);
    return after.time - before.time;
}

// A device whose reading the test sets.
class HandDev : public CCounterDev {
public:
    explicit HandDev(std::shared_ptr<int64_t> value) : m_value(std::move(value)) {}
    int QueryCounter(int64_t *count) override
    {
        *count = *m_value;
        return 1;
    }

private:
    std::shared_ptr<int64_t> m_value;
};

struct HandCounter {
    HandCounter()
        : counter(Make(primary, &primaryDev), Make(fine, &fineDev), Make(third, &thirdDev))
    {
    }
    static std::unique_ptr<CCounterDev> Make(const std::shared_ptr<int64_t> &value,
                                             CCounterDev **raw)
    {
        auto dev = std::make_unique<HandDev>(value);
        *raw = dev.get();
        return dev;
    }
    void SetAll(int64_t v) { *primary = *fine = *third = v; }
    void AddAll(int64_t d)
    {
        *primary += d;
        *fine += d;
        *third += d;
    }
    std::shared_ptr<int64_t> primary = std::make_shared<int64_t>(0);
    std::shared_ptr<int64_t> fine = std::make_shared<int64_t>(0);
    std::shared_ptr<int64_t> third = std::make_shared<int64_t>(0);
    CCounterDev *primaryDev = nullptr, *fineDev = nullptr, *thirdDev = nullptr;
    CCounter counter;
};

} // namespace

TEST(Clock, SoftSetAheadRunsAtDoubleSpeedUntilAbsorbed)
{
    plat::ScopedTestClock manual(5000, kFileTime2020);
    CClock clock;
    DYNAMIC_TIME now{};
    clock.GetTime(&now);
    EXPECT_NEAR(static_cast<double>(now.time), static_cast<double>(kFileTime2020), 10);
    DYNAMIC_TIME target{now.time + 10 * kSecond, now.counter};
    ASSERT_EQ(clock.SetTime(&target, 0), 1);
    EXPECT_NEAR(ClockMoves(clock, 4000), 8 * kSecond, 10);
    EXPECT_NEAR(ClockMoves(clock, 4000), 8 * kSecond, 10);
    EXPECT_NEAR(ClockMoves(clock, 4000), 6 * kSecond, 10); // the last 2 s of the 10
    EXPECT_NEAR(ClockMoves(clock, 4000), 4 * kSecond, 10); // normal again
}

TEST(Clock, SoftSetBehindRunsAtQuarterSpeedNeverBackwards)
{
    plat::ScopedTestClock manual(5000, kFileTime2020);
    CClock clock;
    DYNAMIC_TIME now{};
    clock.GetTime(&now);
    DYNAMIC_TIME target{now.time - 10 * kSecond, now.counter};
    ASSERT_EQ(clock.SetTime(&target, 0), 1);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(ClockMoves(clock, 4000), kSecond, 10);
    EXPECT_NEAR(ClockMoves(clock, 4000), 3 * kSecond, 10); // the last 1 s of the 10
    EXPECT_NEAR(ClockMoves(clock, 4000), 4 * kSecond, 10);
}

TEST(Clock, SoftSetRefusalsAndHardSet)
{
    plat::ScopedTestClock manual(5000, kFileTime2020);
    CClock clock;
    DYNAMIC_TIME now{};
    clock.GetTime(&now);
    DYNAMIC_TIME target = now;
    target.time = now.time + 40 * kSecond;
    EXPECT_EQ(clock.SetTime(&target, 0), 0);
    EXPECT_EQ(plat::GetLastError(), CClock::kOutOfLimit);
    target.time = now.time - 40 * kSecond;
    EXPECT_EQ(clock.SetTime(&target, 0), 0);
    EXPECT_EQ(plat::GetLastError(), CClock::kOutOfLimit);
    target.time = now.time + 40 * kSecond - 1;
    EXPECT_EQ(clock.SetTime(&target, 0), 1);
    target.time = now.time + kSecond;
    EXPECT_EQ(clock.SetTime(&target, 0), 0); // a slew is pending
    EXPECT_EQ(plat::GetLastError(), CClock::kSlewRunning);
    target.time = now.time + 80 * kSecond; // beyond the limit from where the clock is now
    EXPECT_EQ(clock.SetTime(&target, 0), 0);
    EXPECT_EQ(plat::GetLastError(), CClock::kOutOfLimit);

    // A hard set applies at once, whatever the distance, and clears the slew.
    DYNAMIC_TIME hard{kFileTime2020 + 3600 * kSecond, now.counter};
    EXPECT_EQ(clock.SetTime(&hard, 1), 1);
    DYNAMIC_TIME after{};
    clock.GetTime(&after);
    EXPECT_EQ(after.time, hard.time + (after.counter - hard.counter));
    EXPECT_NEAR(ClockMoves(clock, 1000), kSecond, 10);
    target = {after.time + kSecond, after.counter};
    EXPECT_EQ(clock.SetTime(&target, 0), 1);
    EXPECT_EQ(clock.SetTime(nullptr, 1), 0);

    // The counter reading for a clock time follows the last reading and the pending slew of
    // 1 s ahead: 2 s of the clock in the first second, then 3 s more.
    DYNAMIC_TIME base{};
    clock.GetTime(&base);
    EXPECT_NEAR(
        static_cast<double>(clock.UCFileTimeToStdCounter(base.time + 5 * kSecond) - base.counter),
        4.0 * kSecond, 10);
}

TEST(Clock, ASoftSetJudgesTheSlewAsItStandsNotAsTheLastReadingLeftIt)
{
    plat::ScopedTestClock manual(5000, kFileTime2020);
    CClock clock;
    DYNAMIC_TIME now{};
    clock.GetTime(&now);
    DYNAMIC_TIME target{now.time + 10 * kSecond, now.counter};
    ASSERT_EQ(clock.SetTime(&target, 0), 1);
    // Nobody reads the clock while the slew runs out; 2 s more ahead is a slew of its own.
    plat::TestClock::Advance(20000);
    target = {now.time + 32 * kSecond, now.counter + 20 * kSecond};
    EXPECT_EQ(clock.SetTime(&target, 0), 1);
    EXPECT_NEAR(ClockMoves(clock, 2000), 4 * kSecond, 10);
    EXPECT_NEAR(ClockMoves(clock, 2000), 2 * kSecond, 10);
    DYNAMIC_TIME after{};
    clock.GetTime(&after);
    EXPECT_NEAR(static_cast<double>(after.time - (target.time + after.counter - target.counter)),
                0.0, 10);
}

TEST(Clock, ReadingsRiseStrictly)
{
    for (bool manual : {false, true}) {
        std::unique_ptr<plat::ScopedTestClock> frozen;
        if (manual) frozen = std::make_unique<plat::ScopedTestClock>(plat::GetTickCount());
        int64_t c1 = 0, c2 = 0, t1 = 0, t2 = 0;
        ASSERT_EQ(glQueryStdCounter(&c1), 1);
        ASSERT_EQ(glQueryStdCounter(&c2), 1);
        EXPECT_GT(c2, c1);
        ASSERT_EQ(glGetTimeEx(&t1), 1);
        ASSERT_EQ(glGetTimeEx(&t2), 1);
        EXPECT_GT(t2, t1);
    }
    EXPECT_EQ(glGetClock(), glGetClock());
    EXPECT_NE(glGetClock(), nullptr);
    EXPECT_EQ(*glGetClock()->GetActivePtr(), glGetClock());
}

TEST(CounterDevices, AgreementPicksTheBestDeviceAndDriftResyncs)
{
    const int64_t base = 1000 * kSecond;
    HandCounter h;
    h.SetAll(base);
    EXPECT_EQ(h.counter.QueryCounter(), base);
    EXPECT_EQ(h.counter.FindGoodCounter(), h.primaryDev);

    // Within 0.1 s of the primary the fine device is taken as it reads.
    *h.fine += kSecond / 20;
    EXPECT_EQ(h.counter.QueryCounter(), base + kSecond / 20);

    // Past 0.1 s: the primary agrees with the system time, so every device follows the
    // primary; the counter does not go back meanwhile.
    *h.fine = base + kSecond / 5;
    *h.primary = *h.third = base + 10;
    EXPECT_EQ(h.counter.QueryCounter(), base + kSecond / 20 + 1);
    EXPECT_EQ(h.fineDev->GetOffset(), -(kSecond / 5 - 10));
    h.AddAll(kSecond);
    EXPECT_EQ(h.counter.QueryCounter(), base + 10 + kSecond);

    // The primary jumps; the fine device and the system time agree: the system time is the
    // best, and the refresh counts the switch and brings the primary back in line.
    *h.primary += 30 * kSecond;
    EXPECT_EQ(h.counter.FindGoodCounter(), h.thirdDev);
    EXPECT_EQ(h.counter.GetSwitchCount(), 0);
    EXPECT_EQ(h.counter.RefreshTask(nullptr), 1);
    EXPECT_EQ(h.counter.GetSwitchCount(), 1);
    EXPECT_TRUE(h.primaryDev->IsSync(*h.thirdDev, 1));
    h.AddAll(100);
    EXPECT_EQ(h.counter.QueryCounter(), base + 10 + kSecond + 100);

    // Agreement is tried up to 6.4 s; beyond, nothing agrees and the primary is taken.
    *h.third += 5 * kSecond;
    EXPECT_EQ(h.counter.FindGoodCounter(), h.primaryDev); // the primary agrees with the fine one
    *h.fine += 10 * kSecond;
    *h.third += 50 * kSecond;
    EXPECT_EQ(h.counter.FindGoodCounter(), h.primaryDev);
    *h.fine = *h.third - 6 * kSecond;
    EXPECT_EQ(h.counter.FindGoodCounter(), h.thirdDev);
}

TEST(CounterDevices, RateCarriesOnFromTheLastReading)
{
    HandCounter h;
    h.SetAll(1000 * kSecond);
    h.counter.QueryCounter();
    h.counter.SetRateOfAcc(0.5);
    EXPECT_EQ(h.counter.GetRateOfAcc(), 0.5);
    h.SetAll(1000 * kSecond + kSecond / 20);
    EXPECT_EQ(h.counter.QueryCounter(), 1000 * kSecond + kSecond / 40);
    h.counter.SetRateOfAcc(2.0);
    h.SetAll(1000 * kSecond + kSecond / 10);
    EXPECT_EQ(h.counter.QueryCounter(), 1000 * kSecond + kSecond / 40 + kSecond / 10);
}

TEST(CounterDevices, TickDeviceCarriesOnAcrossTheWrap)
{
    plat::ScopedTestClock manual(0xFFFFFF00u);
    CCounterDev_Tick tick;
    int64_t before = 0, after = 0;
    tick.QueryCounter(&before);
    plat::TestClock::Advance(0x200);
    tick.QueryCounter(&after);
    EXPECT_EQ(after - before, 0x200 * 10000LL);

    CCounterDev_RDTSC fine;
    CCounterDev_Time third;
    fine.Sync(third);
    EXPECT_TRUE(fine.IsSync(third, 1000));
    EXPECT_FALSE(fine.IsSync(tick, 1000));
}

TEST(CounterDevices, FineDeviceScalesItsStampsByTheRecordedFrequency)
{
    plat::ScopedTestClock manual(1000);
    CCounterDev_RDTSC fine;
    EXPECT_EQ(fine.GetFrequency(), CCounterDev_RDTSC::kStampFrequency);
    EXPECT_EQ(fine.TestFrequency(2000, false), CCounterDev_RDTSC::kStampFrequency);
    CCounterDev_Performance reference;
    int64_t a = 0, b = 0;
    // After some 74 days the stamps times 2^18 no longer fit 64 bits.
    for (const uint32_t step : {0u, 1000u, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu}) {
        plat::TestClock::Advance(step);
        fine.QueryCounter(&a);
        reference.QueryCounter(&b);
        EXPECT_EQ(a, b) << step;
    }
    // Stamps counted at twice the rate: the reading runs at half the pace.
    ASSERT_EQ(fine.SetFrequency(2 * CCounterDev_RDTSC::kStampFrequency), 1);
    fine.QueryCounter(&a);
    plat::TestClock::Advance(1000);
    fine.QueryCounter(&b);
    EXPECT_EQ(b - a, 500 * 10000LL);
    EXPECT_EQ(fine.SetFrequency(0), 0);
    EXPECT_EQ(fine.GetFrequency(), 2 * CCounterDev_RDTSC::kStampFrequency);
    // The heartbeat takes the known rate again.
    fine.OnHeartBeat();
    EXPECT_EQ(fine.GetFrequency(), CCounterDev_RDTSC::kStampFrequency);
}

TEST(ClockSleep, PastInstantReturnsAtOnce)
{
    // The process clock carries on across the manual clock at the same tick.
    plat::ScopedTestClock manual(plat::GetTickCount());
    int64_t now = 0;
    ASSERT_EQ(glGetTimeEx(&now), 1);
    auto slept =
        std::async(std::launch::async, [&] { return glSleepUntilSpecialTime(now - kSecond); });
    ASSERT_EQ(slept.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(slept.get(), 1);
    int64_t counter = 0;
    glQueryStdCounter(&counter);
    EXPECT_EQ(glSleepUntilSpecialCount(counter), 1);
}

TEST(ClockSleep, WakesWhenTheClockReachesTheInstantOrTheStopComes)
{
    plat::ScopedTestClock manual(plat::GetTickCount());
    int64_t now = 0;
    glGetTimeEx(&now);
    plat::Event stop(true);
    std::atomic<int> reached{-1}, stopped{-1};
    std::thread sleeper([&] { reached = glSleepUntilSpecialTime(now + 5 * kSecond, stop); });
    ASSERT_TRUE(plat::TestClock::WaitForTimedWaiters(1));
    plat::TestClock::Advance(4000);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reached.load(), -1);
    // The last second, in steps: the process's clock may have read a manual clock of an
    // earlier test further on, and its counter then stands until this one passes that reading.
    for (int i = 0; i < 2000 && reached.load() < 0; ++i) {
        plat::TestClock::Advance(i < 1 ? 1000 : 50);
        plat::TestClock::WaitForSettled(1, 1);
    }
    if (reached.load() < 0) stop.Set();
    sleeper.join();
    EXPECT_EQ(reached.load(), 1);
    int64_t later = 0;
    glGetTimeEx(&later);
    EXPECT_GE(later, now + 5 * kSecond - 57);

    std::thread interrupted(
        [&] { stopped = glSleepUntilSpecialTime(later + 3600 * kSecond, stop); });
    ASSERT_TRUE(plat::TestClock::WaitForTimedWaiters(1));
    stop.Set();
    interrupted.join();
    EXPECT_EQ(stopped.load(), 0);
}

TEST(ClockSleep, EndsWhenTheCorrectedClockShowsItsTime)
{
    constexpr int64_t kMs = kSecond / 1000;
    struct Case {
        const char *what;
        int64_t offset; // how far the station clock sets the clock ahead
        int hard;
        bool during;   // set 500 ms into the sleep, else just before it
        int64_t dueMs; // the clock time slept to, from the start
    };
    const Case cases[] = {
        {"200 ms ahead, slewed, before the sleep", 200 * kMs, 0, false, 2000},
        {"200 ms ahead, slewed, during the sleep", 200 * kMs, 0, true, 2000},
        {"3 s behind, slewed, before the sleep, due while it runs", -3 * kSecond, 0, false, 800},
        {"3 s behind, slewed, before the sleep, due after it", -3 * kSecond, 0, false, 2000},
        {"3 s behind, slewed, during the sleep", -3 * kSecond, 0, true, 2000},
        {"1 s ahead, set hard, before the sleep", kSecond, 1, false, 2000},
        {"1 s ahead, set hard, during the sleep", kSecond, 1, true, 2000},
        {"2 s behind, set hard, during the sleep", -2 * kSecond, 1, true, 2000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plat::ScopedTestClock manual(5000, kFileTime2020);
        CClock clock;
        const auto shown = [&] {
            DYNAMIC_TIME now{};
            clock.GetTime(&now);
            return now;
        };
        const int64_t due = shown().time + c.dueMs * kMs;
        const auto correct = [&] {
            const DYNAMIC_TIME now = shown();
            const DYNAMIC_TIME target{now.time + c.offset, now.counter};
            EXPECT_EQ(clock.SetTime(&target, c.hard), 1);
        };
        if (!c.during) correct();
        const int idle = plat::TestClock::BlockedWaiters();
        plat::Event stop(true);
        std::atomic<int> slept{-1};
        std::thread sleeper([&] { slept = clock.SleepUntilClock(due, stop); });
        // Each step waits until the sleeper has ended or sleeps again.
        const auto settle = [&] {
            for (int i = 0; i < 5000 && slept.load() < 0; ++i)
                if (plat::TestClock::WaitForSettled(idle + 1, 1)) break;
        };
        settle();
        if (c.during) {
            plat::TestClock::Advance(500);
            settle();
            correct();
            settle();
        }
        // 50 ms steps while the clock is far from its time, then 1 ms (2 ms of the clock at
        // most); the sleep must end at the first step at which the clock shows its time.
        int64_t before = 0;
        for (int i = 0; i < 20000 && slept.load() < 0; ++i) {
            before = shown().time;
            plat::TestClock::Advance(due - before > 200 * kMs ? 50 : 1);
            settle();
        }
        if (slept.load() < 0) stop.Set();
        sleeper.join();
        EXPECT_EQ(slept.load(), 1);
        const int64_t after = shown().time;
        EXPECT_LT(before, due - clocksleep::kFineMargin)
            << "ended " << (before - due) / kMs << " ms after the clock showed its time";
        EXPECT_GE(after, due - clocksleep::kFineMargin)
            << "ended " << (due - after) / kMs << " ms before the clock showed its time";
    }
}

namespace {

// A counter the test moves: every read moves it on by `step` units, every sleep by the units
// asked (the first one `wakesEarlyBy` fewer); a stop comes once `stopAfterReads` reads were
// made.
struct MadeUpCounter {
    int64_t now = 0;
    int64_t step = 0;
    int64_t wakesEarlyBy = 0;
    int stopAfterReads = -1;
    bool stopWhileAsleep = false;
    int reads = 0;
    std::vector<int64_t> sleptTo; // where each coarse sleep was asked to end

    int Sleep(int64_t target)
    {
        auto read = [&] {
            ++reads;
            return now += step;
        };
        auto sleepFor = [&](int64_t units) {
            sleptTo.push_back(now + units);
            if (stopWhileAsleep) return false;
            now += units - (sleptTo.size() == 1 ? wakesEarlyBy : 0);
            return true;
        };
        auto stopped = [&] { return stopAfterReads >= 0 && reads >= stopAfterReads; };
        return clocksleep::SleepToCounter(target, read, sleepFor, stopped);
    }
};

} // namespace

TEST(ClockSleep, SleepsToTwoHundredMicrosecondsBeforeTheTargetThenReadsToFivePointSeven)
{
    constexpr int64_t kTarget = 50 * kSecond;
    constexpr int64_t kCoarseEnd = kTarget - 2000; // 200 us, in 100 ns units
    constexpr int64_t kReached = kTarget - 57;     // 5.7 us
    struct Case {
        const char *name;
        int64_t start;
        int64_t step;
        int64_t wakesEarlyBy;
        int stopAfterReads;
        bool stopWhileAsleep;
        int result;
        std::vector<int64_t> sleptTo;
        int64_t endsAtLeast; // the counter when the sleep returned
        int64_t endsBelow;
    };
    const Case cases[] = {
        {"far ahead: one sleep, then reads",
         0,
         3,
         0,
         -1,
         false,
         1,
         {kCoarseEnd},
         kReached,
         kReached + 3},
        {"the first sleep wakes early: it sleeps again to the same instant",
         0,
         3,
         5000,
         -1,
         false,
         1,
         {kCoarseEnd, kCoarseEnd},
         kReached,
         kReached + 3},
        {"inside the margin: no sleep",
         kTarget - 1500,
         3,
         0,
         -1,
         false,
         1,
         {},
         kReached,
         kReached + 3},
        {"past: one read",
         kTarget + kSecond,
         0,
         0,
         -1,
         false,
         1,
         {},
         kTarget + kSecond,
         kTarget + kSecond + 1},
        {"a counter that stops moving ends the reads",
         kTarget - 1000,
         0,
         0,
         -1,
         false,
         1,
         {},
         kTarget - 1000,
         kTarget - 999},
        {"stopped while asleep", 0, 1, 0, -1, true, 0, {kCoarseEnd}, 0, kCoarseEnd},
        {"stopped while reading",
         kTarget - 1900,
         0,
         0,
         10,
         false,
         0,
         {},
         kTarget - 1900,
         kTarget - 1899},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MadeUpCounter counter;
        counter.now = c.start;
        counter.step = c.step;
        counter.wakesEarlyBy = c.wakesEarlyBy;
        counter.stopAfterReads = c.stopAfterReads;
        counter.stopWhileAsleep = c.stopWhileAsleep;
        EXPECT_EQ(counter.Sleep(kTarget), c.result);
        EXPECT_EQ(counter.sleptTo, c.sleptTo);
        EXPECT_GE(counter.now, c.endsAtLeast);
        EXPECT_LT(counter.now, c.endsBelow);
    }
}
