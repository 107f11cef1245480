#include "drivers/tasks/TapeStartRules.h"

#include "Kest20/CClock.h"

#include <algorithm>

namespace tapestart {

namespace {

constexpr int64_t kMs = fwtime::kUnitsPerMs; // framework time and counter alike
constexpr int64_t kFrame = fwtime::kUnitsPerFrame;
// What each of a reading's intTimes takes off the way to the in-point.
constexpr int64_t kPerIntTime = 14 * kMs;
using fwtime::kFramesPerDay;
// The pause after a cue, and the room it leaves before a play for the recorder's
// initialisation (its cue and the wait for its cued bit).
constexpr int64_t kCuePauseMs = 2000;
constexpr int64_t kRecInitRoomMs = 1000;
// A tape deck's play this much later than its time can no longer keep the start.
constexpr int64_t kStartToleranceMs = 100;
// The first position reading is taken this long before the in-point at most.
constexpr int64_t kFirstReadingLeadMs = 2000;
// More frames left than this: the tape is past the in-point (or far off it).
constexpr int32_t kMaxFramesLeft = 150;

} // namespace

int64_t PlayAt(int64_t start, int32_t playBeforeMs)
{
    return start - int64_t{std::max(playBeforeMs, 0)} * kMs;
}

uint32_t CuePauseMs(int64_t playAt, int64_t now)
{
    if (!playAt) return kCuePauseMs;
    return static_cast<uint32_t>(
        std::clamp<int64_t>((playAt - now) / kMs - kRecInitRoomMs, 0, kCuePauseMs));
}

bool PlayInTime(int64_t playAt, int64_t now)
{
    return now - playAt <= kStartToleranceMs * kMs;
}

Readings ReadingsFor(int64_t due, int64_t now)
{
    const int64_t lead = std::clamp<int64_t>((due - now) / 2, 0, kFirstReadingLeadMs * kMs);
    const int64_t leadMs = lead / kMs;
    // 20 ms and whole frames of 80 ms: an odd number of half frames, within 81 % of the lead.
    const int64_t gapMs = 20 + 80 * (std::max<int64_t>(leadMs * 81 / 100 - 20, 0) / 80);
    return {due - lead, gapMs * kMs};
}

std::optional<InPoint> InPointAt(int32_t inPoint, int32_t first, int32_t second, int64_t firstEnd,
                                 int64_t adjustMs)
{
    // Any odd difference, also a negative one, counts as odd.
    const int32_t intTimes = (second - first) % 2 != 0 ? 3 : 2;
    const int32_t framesLeft = ((inPoint - first) % kFramesPerDay + kFramesPerDay) % kFramesPerDay;
    // A tape already past its in-point is never recorded from a later frame.
    if (framesLeft > kMaxFramesLeft) return std::nullopt;
    const int64_t counterLeft = framesLeft * kFrame - intTimes * kPerIntTime;
    return InPoint{intTimes, counterLeft, firstEnd + adjustMs * kMs + counterLeft};
}

} // namespace tapestart
