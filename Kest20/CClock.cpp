#include "Kest20/CClock.h"

#include "Kest20/CCounter.h"
#include "Kest20/SleepToCounter.h"
#include "KestLib20/ActiveSlot.h"
#include "KestLib20/CDataLock.h"
#include "platform/Process.h"
#include "platform/TimeSource.h"

#include <algorithm>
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

    // Moves the base on to the counter now, absorbing what the pending slew allows; under
    // the lock.
    void CatchUp();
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
    return 1;
}

int64_t CClock::UCFileTimeToStdCounter(int64_t time)
{
    std::lock_guard<CDataLock> lk(m_pImpl->lock);
    return m_pImpl->baseCounter - m_pImpl->baseTime + time;
}

int CClock::SleepUntilCounter(int64_t counter)
{
    return SleepUntil(counter, nullptr);
}

int CClock::SleepUntilCounter(int64_t counter, const plat::Waitable &stop)
{
    return SleepUntil(counter, &stop);
}

int CClock::SleepUntilClock(int64_t time)
{
    return SleepUntil(UCFileTimeToStdCounter(time), nullptr);
}

int CClock::SleepUntilClock(int64_t time, const plat::Waitable &stop)
{
    return SleepUntil(UCFileTimeToStdCounter(time), &stop);
}

int CClock::SleepUntil(int64_t target, const plat::Waitable *stop)
{
    CCounter &counter = m_pImpl->counter;
    const auto read = [&] { return counter.QueryCounter(); };
    const auto sleepFor = [&](int64_t units) {
        const uint64_t until = plat::MonotonicNanos() + static_cast<uint64_t>(units) * 100;
        if (!stop) {
            plat::SleepUntil(until);
            return true;
        }
        return stop->WaitUntil(until) != plat::WAIT_OBJECT_0;
    };
    const auto stopped = [&] { return stop && stop->Wait(0) == plat::WAIT_OBJECT_0; };
    return clocksleep::SleepToCounter(target, read, sleepFor, stopped);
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
