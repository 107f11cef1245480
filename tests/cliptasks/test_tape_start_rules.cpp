// The timing of a recording's start from a tape deck without a deck or a thread: when the
// source plays, whether a deck woken late still keeps the start, when its two position readings
// are taken, and when its tape reaches the in-point by them.
#include "drivers/tasks/TapeStartRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr int64_t kMs = 10000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int64_t kFrame = 40 * kMs;
constexpr int64_t kStart = 5000000 * kSecond;
constexpr int32_t kFramesPerDay = 2160000;

} // namespace

TEST(TapeStartRules, TheSourcePlaysItsPreRollAheadAndADeckNoMoreThan100msLate)
{
    struct Case {
        int32_t playBeforeMs;
        int64_t playAt;
    };
    const std::vector<Case> plays{{0, kStart}, {2000, kStart - 2 * kSecond}, {-40, kStart}};
    for (const Case &c : plays)
        EXPECT_EQ(tapestart::PlayAt(kStart, c.playBeforeMs), c.playAt) << c.playBeforeMs;

    struct Late {
        int64_t late; // the play made this long after its time
        bool inTime;
    };
    const std::vector<Late> lates{
        {-kSecond, true}, {0, true}, {100 * kMs, true}, {100 * kMs + 1, false}, {kSecond, false}};
    for (const Late &l : lates)
        EXPECT_EQ(tapestart::PlayInTime(kStart, kStart + l.late), l.inTime) << l.late;
}

TEST(TapeStartRules, TheReadingsFallBeforeTheInPointAnOddNumberOfHalfFramesApart)
{
    struct Case {
        int64_t ahead; // the in-point this far ahead of the plan
        int64_t lead;  // the first reading this far before it
        int64_t gapMs;
    };
    const std::vector<Case> cases{
        {10 * kSecond, 2 * kSecond, 1620}, // 40.5 frames
        {4 * kSecond, 2 * kSecond, 1620},
        {kSecond, 500 * kMs, 340}, // half the way; 8.5 frames within 81 % of it
        {200 * kMs, 100 * kMs, 20},
        {0, 0, 20},
        {-kSecond, 0, 20}, // due already: read at once
    };
    for (const Case &c : cases) {
        const tapestart::Readings readings = tapestart::ReadingsFor(kStart, kStart - c.ahead);
        EXPECT_EQ(readings.firstAt, kStart - c.lead) << c.ahead;
        EXPECT_EQ(readings.gap, c.gapMs * kMs) << c.ahead;
    }
    // Whatever the way, the second reading is an odd number of half frames after the first
    // and no later than the in-point.
    for (int64_t ahead = 0; ahead <= 6 * kSecond; ahead += 7 * kMs) {
        const tapestart::Readings readings = tapestart::ReadingsFor(kStart, kStart - ahead);
        EXPECT_EQ(readings.gap % kFrame, kFrame / 2) << ahead;
        if (ahead >= 2 * 20 * kMs) {
            EXPECT_LE(readings.firstAt + readings.gap, kStart) << ahead;
        }
    }
}

TEST(TapeStartRules, TheInPointComesAfterTheFramesLeftLessTheReadingsIntTimes)
{
    constexpr int64_t kFirstEnd = 777 * kSecond;
    struct Case {
        const char *what;
        int32_t inPoint, first, second;
        int64_t adjustMs;
        std::optional<tapestart::InPoint> expected;
    };
    const auto at = [](int32_t framesLeft, int32_t intTimes, int64_t adjust) {
        const int64_t left = framesLeft * kFrame - intTimes * 140000;
        return tapestart::InPoint{intTimes, left, kFirstEnd + adjust * kMs + left};
    };
    const std::vector<Case> cases{
        {"odd frames between the readings", 1000, 900, 941, 0, at(100, 3, 0)},
        {"even", 1000, 900, 940, 0, at(100, 2, 0)},
        {"an odd step back", 1000, 900, 859, 0, at(100, 3, 0)},
        {"AdjustFrame", 1000, 900, 940, -3, at(100, 2, -3)},
        {"at the in-point", 1000, 1000, 1000, 0, at(0, 2, 0)},
        {"150 frames before it", 1000, 850, 891, 0, at(150, 3, 0)},
        {"151 frames before it", 1000, 849, 890, 0, std::nullopt},
        {"a frame past it", 1000, 1001, 1042, 0, std::nullopt},
        {"over midnight", 10, kFramesPerDay - 10, 31, 0, at(20, 3, 0)},
    };
    for (const Case &c : cases) {
        const auto got = tapestart::InPointAt(c.inPoint, c.first, c.second, kFirstEnd, c.adjustMs);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->intTimes, c.expected->intTimes) << c.what;
        EXPECT_EQ(got->counterLeft, c.expected->counterLeft) << c.what;
        EXPECT_EQ(got->at, c.expected->at) << c.what;
    }
}
