/*
 * Counter devices that give counts in 100 ns units: a millisecond tick carried across its 32-bit
 * wraps, the system file time, the platform's monotonic counter, and a stamp scaled by a
 * fixed-point multiplier set from a tested frequency. The base device adds its own offset to
 * QueryCounter's reading, so two devices can be compared and one shifted to agree with another.
 */
#include "Kest20/CCounterDev.h"

#include "Kest20/CClock.h"
#include "platform/TimeSource.h"

namespace {
using fwtime::kUnitsPerMs;
using fwtime::kUnitsPerSecond;
constexpr int kMultiplierShift = 18;
constexpr int kHeartBeatTestMs = 2000;
} // namespace

int CCounterDev::QueryCounter(int64_t *count)
{
    // The 32-bit tick wraps every 49.7 days; adding up wrap-safe steps keeps the count going.
    uint32_t tick = plat::GetTickCount();
    // The first read seeds the total with the tick itself; later reads add only the step since the
    // last tick.
    m_nTicks = m_bTickRead ? m_nTicks + plat::TickDiff(tick, m_dwLastTick) : tick;
    m_dwLastTick = tick;
    m_bTickRead = true;
    if (count) *count = m_nTicks * kUnitsPerMs;
    return 1;
}

int CCounterDev::QueryCounter_Align(int64_t *aligned, int64_t *count)
{
    int64_t raw = 0;
    QueryCounter(&raw);
    if (aligned) *aligned = raw + m_nOffset;
    if (count) *count = raw;
    return 1;
}

int64_t CCounterDev::Difference(CCounterDev &other)
{
    int64_t mine = 0, theirs = 0;
    QueryCounter_Align(&mine, nullptr);
    other.QueryCounter_Align(&theirs, nullptr);
    return mine - theirs;
}

bool CCounterDev::IsSync(CCounterDev &other, int64_t tolerance)
{
    int64_t diff = Difference(other);
    return diff > -tolerance && diff < tolerance;
}

void CCounterDev::Sync(CCounterDev &other)
{
    if (&other == this) return;
    // Shifts this device's offset so its aligned reading matches the other's: mine 1000 and theirs
    // 400 give a difference of 600, taken off the offset.
    m_nOffset -= Difference(other);
}

int CCounterDev_Time::QueryCounter(int64_t *count)
{
    if (count) *count = plat::GetSystemTimeAsFileTime();
    return 1;
}

int CCounterDev_Performance::QueryCounter(int64_t *count)
{
    if (count) *count = plat::MonotonicCounter100ns();
    return 1;
}

CCounterDev_RDTSC::CCounterDev_RDTSC(int testPeriodMs)
{
    SetFrequency(TestFrequency(testPeriodMs, true));
}

int CCounterDev_RDTSC::QueryCounter(int64_t *count)
{
    // 128 bits: the stamp times 2^18 would leave 64 bits after some 40 days of uptime.
    const auto stamp = static_cast<unsigned __int128>(plat::MonotonicCounter100ns());
    if (count) *count = static_cast<int64_t>((stamp * m_nMultiplier) >> kMultiplierShift);
    return 1;
}

void CCounterDev_RDTSC::OnHeartBeat()
{
    // A test that yields 0 leaves the frequency and the multiplier as they were.
    if (const uint32_t hz = TestFrequency(kHeartBeatTestMs, false)) SetFrequency(hz);
}

int CCounterDev_RDTSC::SetFrequency(uint32_t hz)
{
    if (hz == 0) return 0;
    m_nFrequency = hz;
    // Fixed point with 18 fraction bits: at 10,000,000 Hz the multiplier is 2^18 and stamps pass
    // unscaled; at 20,000,000 Hz it is 2^17 and they are halved.
    m_nMultiplier = (static_cast<uint64_t>(kUnitsPerSecond) << kMultiplierShift) / hz;
    return 1;
}

uint32_t CCounterDev_RDTSC::TestFrequency(int, bool) const
{
    return kStampFrequency;
}
