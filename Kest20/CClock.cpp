#include "Kest20/CClock.h"

#include "Kest20/CCounter.h"
#include "Kest20/SleepToCounter.h"
#include "KestLib20/ActiveSlot.h"
#include "KestLib20/CDataLock.h"
#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {
using fwtime::kUnitsPerSecond;
constexpr int32_t kDefaultLimitSeconds = 40;
} // namespace

struct CClock::_Impl {
    CCounter counter;
    int64_t limit = 0;
    int64_t slew = 0;
    int64_t baseTime = 0;
    int64_t baseCounter = 0;
    CDataLock lock;
    CClock **slot = nullptr;
    // Raised, under the lock, whenever a set or a reset moves the clock; `moved` is set then
    // and a fresh one takes its place, so a sleeper waits on the event of the clock it planned
    // with.
    std::atomic<uint64_t> generation{0};
    plat::Event moved{true, false};

    // Moves the base on to the counter now, absorbing what the pending slew allows; under
    // the lock.
    void CatchUp();
    // The counter reading at which the clock, carried on from its base as CatchUp carries it,
    // shows `time`; under the lock.
    int64_t CounterAt(int64_t time) const;
    // Wakes the sleepers planned on the clock as it was; under the lock.
    void Moved();
};

void CClock::_Impl::CatchUp()
{
    const int64_t now = counter.QueryCounter();
    int64_t step = now - baseCounter;
    if (step > 0 && slew > 0) {
        // Ahead: the clock runs at double speed until the slew is absorbed.
        if (slew < step) {
            step += slew;
            slew = 0;
        } else {
            slew -= step;
            step *= 2;
        }
    } else if (step > 0 && slew < 0) {
        // Behind: a quarter of its speed, never backwards.
        const int64_t correction = std::min(step * 3 / 4, -slew);
        step -= correction;
        slew += correction;
    }
    baseTime += step;
    baseCounter = now;
}

int64_t CClock::_Impl::CounterAt(int64_t time) const
{
    const int64_t ahead = time - baseTime;
    if (ahead <= 0) return baseCounter + ahead;
    int64_t step = ahead;
    if (slew > 0) {
        // Double speed until the slew is absorbed, then the rest at normal speed.
        step = ahead <= 2 * slew ? (ahead + 1) / 2 : ahead - slew;
    } else if (slew < 0) {
        // A quarter of the speed until the slew is absorbed (3/4 of each step goes to it).
        const int64_t behind = -slew;
        step = 3 * ahead >= behind ? ahead + behind : 4 * ahead - 3;
    }
    return baseCounter + step;
}

void CClock::_Impl::Moved()
{
    generation.fetch_add(1);
    moved.Set();
    moved = plat::Event(true, false);
}

CClock::CClock() : m_pImpl(std::make_unique<_Impl>())
{
    Reset(kDefaultLimitSeconds, 1.0);
}

CClock::~CClock()
{
    WithdrawSlot(m_pImpl->slot, this);
}

void CClock::Reset(int32_t seconds, double rate)
{
    std::lock_guard<CDataLock> lk(m_pImpl->lock);
    if (m_pImpl->counter.GetRateOfAcc() != rate) m_pImpl->counter.SetRateOfAcc(rate);
    m_pImpl->slew = 0;
    m_pImpl->limit = seconds * kUnitsPerSecond;
    m_pImpl->baseTime = plat::GetSystemTimeAsFileTime();
    m_pImpl->baseCounter = m_pImpl->counter.QueryCounter();
    m_pImpl->Moved();
}

int CClock::GetTime(DYNAMIC_TIME *now)
{
    std::lock_guard<CDataLock> lk(m_pImpl->lock);
    m_pImpl->CatchUp();
    if (now) *now = {m_pImpl->baseTime, m_pImpl->baseCounter};
    return 1;
}

int CClock::SetTime(const DYNAMIC_TIME *target, int hard)
{
    if (!target) return 0;
    std::lock_guard<CDataLock> lk(m_pImpl->lock);
    _Impl &c = *m_pImpl;
    if (hard) {
        c.slew = 0;
        c.baseTime = target->time;
        c.baseCounter = target->counter;
        c.Moved();
        return 1;
    }
    // A slew is judged as it stands now, not as the last reading left it: a process that
    // does not read the clock between two corrections would otherwise refuse every later one.
    c.CatchUp();
    const int64_t offset = (target->time - target->counter) - (c.baseTime - c.baseCounter);
    if (offset <= -c.limit || offset >= c.limit) {
        plat::SetLastError(kOutOfLimit);
        return 0;
    }
    if (c.slew != 0) {
        plat::SetLastError(kSlewRunning);
        return 0;
    }
    c.slew = offset;
    c.Moved();
    return 1;
}

int64_t CClock::UCFileTimeToStdCounter(int64_t time)
{
    std::lock_guard<CDataLock> lk(m_pImpl->lock);
    return m_pImpl->CounterAt(time);
}

int CClock::SleepUntilCounter(int64_t counter)
{
    return SleepToCounter(counter, nullptr);
}

int CClock::SleepUntilCounter(int64_t counter, const plat::Waitable &stop)
{
    return SleepToCounter(counter, &stop);
}

int CClock::SleepUntilClock(int64_t time)
{
    return SleepToClock(time, nullptr);
}

int CClock::SleepUntilClock(int64_t time, const plat::Waitable &stop)
{
    return SleepToClock(time, &stop);
}

namespace {

// Sleeps until the counter reaches `target()`; the coarse sleep also ends when the event
// `moved()` names is set (none: only the time and the stop end it).
template <class Target, class Moved>
int SleepOn(CCounter &counter, Target &&target, Moved &&moved, const plat::Waitable *stop)
{
    const auto read = [&] { return counter.QueryCounter(); };
    const auto sleepFor = [&](int64_t units) {
        const uint64_t until = plat::MonotonicNanos() + static_cast<uint64_t>(units) * 100;
        const plat::Waitable *objects[2] = {};
        size_t count = 0;
        if (stop) objects[count++] = stop;
        if (const plat::Waitable *event = moved()) objects[count++] = event;
        if (count == 0) {
            plat::SleepUntil(until);
            return true;
        }
        const uint32_t woken = plat::WaitForMultipleUntil(objects, count, false, until);
        return !(stop && woken == plat::WAIT_OBJECT_0);
    };
    const auto stopped = [&] { return stop && stop->Wait(0) == plat::WAIT_OBJECT_0; };
    return clocksleep::SleepToTarget(target, read, sleepFor, stopped);
}

} // namespace

int CClock::SleepToCounter(int64_t counter, const plat::Waitable *stop)
{
    return SleepOn(
        m_pImpl->counter, [counter] { return counter; },
        []() -> const plat::Waitable * { return nullptr; }, stop);
}

int CClock::SleepToClock(int64_t time, const plat::Waitable *stop)
{
    // The counter reading to reach is planned on the clock as it stands, its pending slew
    // included, and planned again whenever a set or a reset moves the clock, before the sleep
    // or during it: the sleep ends when the corrected clock shows `time`.
    _Impl &c = *m_pImpl;
    uint64_t plannedOn = 0;
    int64_t counter = 0;
    plat::Event moved;
    const auto plan = [&] {
        std::lock_guard<CDataLock> lk(c.lock);
        plannedOn = c.generation.load();
        counter = c.CounterAt(time);
        moved = c.moved;
    };
    plan();
    return SleepOn(
        c.counter,
        [&] {
            if (c.generation.load() != plannedOn) plan();
            return counter;
        },
        [&]() -> const plat::Waitable * { return &moved; }, stop);
}

CCounter *CClock::GetCounter()
{
    return &m_pImpl->counter;
}

CClock **CClock::GetActivePtr()
{
    std::lock_guard<CDataLock> lk(m_pImpl->lock);
    return PublishSlot(m_pImpl->slot, this);
}
