// The play-position counter, the tick-interval gate and the rate estimator, on the manual
// test clock.
#include "drivers/clocks/CRateEstimator.h"
#include "drivers/model/CPlayCounter.h"
#include "drivers/model/TickInterval.h"

#include "platform/TimeSource.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
// GetTimecode reads this as frame 250. The tests below run at 25 frames a second.
constexpr int64_t kFrames250 = 250 * CPlayCounter::kUnitsPerFrame; // 100 000 000 units
}

TEST(PlayCounter, RunsAtItsSpeed)
{
    plat::ScopedTestClock clock;
    CPlayCounter counter;
    EXPECT_EQ(counter.GetTimecode(), 0);
    counter.Set(kFrames250, 1.0);
    plat::TestClock::Advance(1000);
    // One second at speed 1.0 adds 25 frames: 250 + 25.
    EXPECT_EQ(counter.GetTimecode(), 275);

    counter.SetSpeed(0);
    plat::TestClock::Advance(5000);
    EXPECT_EQ(counter.GetTimecode(), 275) << "stopped";

    counter.SetSpeed(2.0);
    plat::TestClock::Advance(1000);
    // Speed 2.0 puts two seconds' worth into one: 275 + 50.
    EXPECT_EQ(counter.GetTimecode(), 325);
    counter.SetSpeed(-1.0);
    plat::TestClock::Advance(2000);
    // Two seconds backwards at 25 frames a second: 325 - 50.
    EXPECT_EQ(counter.GetTimecode(), 275) << "reverse";
    counter.SetSpeed(1e-15);
    plat::TestClock::Advance(1000000);
    EXPECT_EQ(counter.GetTimecode(), 275) << "a speed within 1e-14 of 0 is stopped";
}

TEST(PlayCounter, PositionChangesKeepTheSpeed)
{
    plat::ScopedTestClock clock;
    CPlayCounter counter;
    counter.Set(kFrames250, 0);
    plat::TestClock::Advance(3000);
    EXPECT_EQ(counter.GetTimecode(), 250);

    counter.SetSpeed(1.0);
    counter.SetPosition(0);
    plat::TestClock::Advance(400);
    // 400 ms at 25 frames a second is 10 frames from 0.
    EXPECT_EQ(counter.GetTimecode(), 10);
    counter.AddPosition(-20 * CPlayCounter::kUnitsPerFrame);
    // 10 - 20 frames. The add leaves the speed at 1.0.
    EXPECT_EQ(counter.GetTimecode(), -10) << "a negative position reads as such";
    EXPECT_EQ(counter.GetSpeed(), 1.0);
}

TEST(PlayCounter, SharedBetweenThreads)
{
    plat::ScopedTestClock clock;
    CPlayCounter counter;
    counter.Set(0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < 1000; ++i) {
                // Threads 1 and 3 add 1000 frames each, while 0 and 2 only set speed 0. The clock
                // never moves, so the position is 2000 if no add is lost.
                if (t % 2)
                    counter.AddPosition(CPlayCounter::kUnitsPerFrame);
                else
                    counter.SetSpeed(0);
                (void)counter.GetTimecode();
            }
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(counter.GetTimecode(), 2000) << "no update lost";
}

TEST(TickInterval, PassesOncePerIntervalAcrossTheWrap)
{
    // The tick starts 2000 ms below its largest value.
    plat::ScopedTestClock clock(0xFFFFFFFFu - 2000);
    uint32_t last = 0;
    EXPECT_EQ(IsTickIntervalElapsed(last, 5000), 1) << "a last of 0 passes";
    EXPECT_EQ(last, plat::GetTickCount());
    plat::TestClock::Advance(900);
    EXPECT_EQ(IsTickIntervalElapsed(last, 5000), 0);
    // 900 + 4099 = 4999 ms since the pass, and the tick has wrapped to 2998.
    plat::TestClock::Advance(4099); // across the wrap, 1 ms short
    EXPECT_LT(plat::GetTickCount(), 10000u);
    EXPECT_EQ(IsTickIntervalElapsed(last, 5000), 0);
    plat::TestClock::Advance(1);
    // Exactly 5000 ms passes and moves last to now, so the next call fails.
    EXPECT_EQ(IsTickIntervalElapsed(last, 5000), 1);
    EXPECT_EQ(IsTickIntervalElapsed(last, 5000), 0);
}

TEST(RateEstimator, LearnsTheRateFromTwoReadings)
{
    plat::ScopedTestClock clock(50000);
    CRateEstimator estimator;
    int32_t value = 0;
    EXPECT_EQ(estimator.Estimate(value), 0);
    estimator.Feed(0);
    EXPECT_EQ(estimator.GetState(), CRateEstimator::FIRST_READING);
    plat::TestClock::Advance(2000);
    estimator.Feed(2000);
    EXPECT_EQ(estimator.GetState(), CRateEstimator::RATE_KNOWN);
    // 2000 units in 2000 ms gives 1000 a second.
    EXPECT_EQ(estimator.GetRate(), 1000);
    plat::TestClock::Advance(500);
    EXPECT_EQ(estimator.Estimate(value), 1);
    // 500 ms after the reading of 2000: 2000 + 1000 * 0.5.
    EXPECT_EQ(value, 2500);

    plat::TestClock::Advance(10000); // the hold time since the last reading
    EXPECT_EQ(estimator.Estimate(value), 0);
    EXPECT_EQ(estimator.GetState(), CRateEstimator::IDLE);
}

TEST(RateEstimator, CloseReadingsWaitForASettledRate)
{
    plat::ScopedTestClock clock(50000);
    CRateEstimator estimator;
    estimator.Feed(100);
    plat::TestClock::Advance(200);
    estimator.Feed(5000); // too close to give a rate
    EXPECT_EQ(estimator.GetState(), CRateEstimator::FIRST_READING);
    plat::TestClock::Advance(400); // 600 ms: a rate of 500/s is not trusted yet
    // The close reading of 5000 did not replace the first one, so the 600 ms run from the reading
    // of 100.
    estimator.Feed(400);
    EXPECT_EQ(estimator.GetState(), CRateEstimator::FIRST_READING);
    estimator.Feed(100 + 3000); // 3000 in 600 ms: fast enough to trust
    EXPECT_EQ(estimator.GetState(), CRateEstimator::RATE_KNOWN);
    // (3100 - 100) / 0.6 s = 5000 a second.
    EXPECT_EQ(estimator.GetRate(), 5000);
}
