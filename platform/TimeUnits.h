// The units of time every floor counts in: file time (the framework clock's time) in 100 ns
// units, and the station's video at 25 frames a second, 40 ms a frame. A frame count of a time
// is the time divided by kUnitsPerFrame, cut toward zero.
#pragma once

#include <cstdint>

namespace plat {

constexpr int64_t kUnitsPerMs = 10000;
constexpr int64_t kUnitsPerSecond = 1000 * kUnitsPerMs;
constexpr int64_t kUnitsPerDay = 86400 * kUnitsPerSecond;

constexpr int32_t kFramesPerSecond = 25;
constexpr int32_t kMsPerFrame = 1000 / kFramesPerSecond;
constexpr int64_t kUnitsPerFrame = kMsPerFrame * kUnitsPerMs;
constexpr int32_t kFramesPerMinute = 60 * kFramesPerSecond;
constexpr int32_t kFramesPerHour = 60 * kFramesPerMinute;
constexpr int32_t kFramesPerDay = 24 * kFramesPerHour;

} // namespace plat
