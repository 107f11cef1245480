/*
 * Supplies monotonic time, a millisecond tick count and wall-clock file time, and TestClock can
 * replace each of them with a manual clock that it installs, advances and removes. While the clock
 * is manual, timed waiters registered under the dispatcher lock sit in a list, so Install,
 * Uninstall and AdvanceNanos can wake them to measure their deadlines again. g_realOffset stops
 * monotonic time from going backwards when the manual clock is removed, and RealDeadline maps a
 * shifted monotonic deadline back to std::chrono::steady_clock for real waits. Every TestClock
 * change holds the dispatcher lock, while the clock readers only load the atomics.
 */
#include "platform/TimeSource.h"

#include "platform/Sync.h"
#include "platform/TimeUnits.h"
#include "platform/WaitCore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <sched.h>
#include <thread>

namespace plat {

namespace {

// Real monotonic readings are shifted by this offset so that monotonic time carries on from
// wherever a manual clock left it (it never goes back across install and uninstall).
std::atomic<uint64_t> g_realOffset{0};
// Added to the millisecond count to give the tick count (lets tests start near the wrap).
std::atomic<uint32_t> g_tickBias{0};

// Set only between Install and Uninstall; while it is set, MonotonicNanos and
// GetSystemTimeAsFileTime return the two manual values below instead of reading the system clocks.
std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manualMono{0};
std::atomic<int64_t> g_manualFileTime{0};

// Timed waiters under the manual clock, guarded by the dispatcher lock. Never destroyed: a
// thread still waiting when the process exits takes itself off the list after the exit
// handlers have run.
std::vector<detail::Waiter *> &TimedWaiterList()
{
    static auto *waiters = new std::vector<detail::Waiter *>;
    return *waiters;
}

uint64_t SteadyNanos()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t RealFileTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // tv_nsec / 100 turns nanoseconds into 100 ns units, and kFileTimeUnixEpoch moves the count
    // from 1970 to the file-time origin.
    return static_cast<int64_t>(ts.tv_sec) * kUnitsPerSecond + ts.tv_nsec / 100 +
           kFileTimeUnixEpoch;
}

// Wakes every timed waiter so it measures its deadline again.
void WakeTimedWaitersLocked()
{
    for (detail::Waiter *w : TimedWaiterList()) {
        // Callers hold the dispatcher lock, as Install and Uninstall do, because the list and each
        // waiter's flag are shared.
        w->woken = true;
        w->cv.notify_one();
    }
}

} // namespace

namespace detail {

void AddTimedWaiterLocked(Waiter *w)
{
    TimedWaiterList().push_back(w);
}

void RemoveTimedWaiterLocked(Waiter *w)
{
    auto &v = TimedWaiterList();
    // Erase-remove drops every entry equal to w, so a waiter added twice is removed in one call.
    v.erase(std::remove(v.begin(), v.end(), w), v.end());
}

bool ManualClockActive()
{
    return g_manual.load(std::memory_order_acquire);
}

std::chrono::steady_clock::time_point RealDeadline(uint64_t monoDeadline)
{
    uint64_t offset = g_realOffset.load();
    // Example: with an offset of 5 s, a monotonic deadline of 7 s becomes steady time 2 s; a
    // deadline below the offset is clamped to 0, a time already past.
    uint64_t steadyDeadline = monoDeadline > offset ? monoDeadline - offset : 0;
    // CLOCK_MONOTONIC is what std::chrono::steady_clock reads on Linux.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steadyDeadline));
}

} // namespace detail

uint64_t MonotonicNanos()
{
    // The manual reading stays fixed until AdvanceNanos moves it.
    if (g_manual.load(std::memory_order_acquire)) return g_manualMono.load();
    return SteadyNanos() + g_realOffset.load();
}

uint32_t GetTickCount()
{
    // Milliseconds are cut to 32 bits and the bias is added with unsigned wrap, so the count wraps
    // after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(MonotonicNanos() / 1000000ull) + g_tickBias.load();
}

int64_t GetSystemTimeAsFileTime()
{
    if (g_manual.load(std::memory_order_acquire)) return g_manualFileTime.load();
    return RealFileTime();
}

void Sleep(uint32_t ms)
{
    if (ms == 0) {
        // Zero only gives up the processor for the moment instead of waiting.
        sched_yield();
        return;
    }
    WaitForMultiple(nullptr, 0, false, ms);
}

void SleepUntil(uint64_t monoDeadline)
{
    WaitForMultipleUntil(nullptr, 0, false, monoDeadline);
}

void TestClock::Install(uint32_t tickMs, int64_t fileTime)
{
    std::lock_guard<std::mutex> lk(detail::DispatcherLock());
    // The manual clock starts at the real reading plus the offset, so monotonic time carries on
    // without a jump across the switch.
    uint64_t now = SteadyNanos() + g_realOffset.load();
    g_manualMono = now;
    // The bias makes GetTickCount read tickMs at once: with now at 10,000 ms and tickMs
    // 4,294,967,000, the bias is their difference modulo 2^32, which lets a test start just before
    // the wrap.
    g_tickBias = tickMs - static_cast<uint32_t>(now / 1000000ull);
    // A fileTime of 0 takes the real wall-clock time instead.
    g_manualFileTime = fileTime != 0 ? fileTime : RealFileTime();
    g_manual = true;
    // Waiters sleeping on real deadlines are woken to measure again against the manual clock.
    WakeTimedWaitersLocked();
}

void TestClock::Uninstall()
{
    std::lock_guard<std::mutex> lk(detail::DispatcherLock());
    if (!g_manual) return;
    uint64_t real = SteadyNanos() + g_realOffset.load();
    uint64_t manual = g_manualMono.load();
    // If the manual clock ran ahead, the offset grows by the gap: real 10 s and manual 15 s add 5
    // s, so the next reading is at least 15 s. A manual clock behind real time leaves the offset
    // alone.
    if (manual > real) g_realOffset += manual - real;
    g_manual = false;
    WakeTimedWaitersLocked();
}

bool TestClock::IsInstalled()
{
    return g_manual.load();
}

void TestClock::Advance(uint32_t ms)
{
    AdvanceNanos(static_cast<uint64_t>(ms) * 1000000ull);
}

void TestClock::AdvanceNanos(uint64_t ns)
{
    std::lock_guard<std::mutex> lk(detail::DispatcherLock());
    // Without an installed clock the call does nothing.
    if (!g_manual) return;
    g_manualMono += ns;
    // File time moves in whole 100 ns units and the remainder is dropped, so an advance of 150 ns
    // adds 1 unit and an advance under 100 ns never moves it.
    g_manualFileTime += static_cast<int64_t>(ns / 100);
    uint64_t now = g_manualMono.load();
    for (detail::Waiter *w : TimedWaiterList()) {
        // Only waiters whose deadline has been reached are woken, whereas Install and Uninstall
        // wake all of them.
        if (w->deadline <= now) {
            w->woken = true;
            w->cv.notify_one();
        }
    }
}

void TestClock::SetFileTime(int64_t fileTime)
{
    std::lock_guard<std::mutex> lk(detail::DispatcherLock());
    // Stored even when no clock is installed, but it is read only while one is, and Install
    // replaces it.
    g_manualFileTime = fileTime;
}

int TestClock::TimedWaiters()
{
    std::lock_guard<std::mutex> lk(detail::DispatcherLock());
    return static_cast<int>(TimedWaiterList().size());
}

namespace {

struct WaiterCounts {
    int blocked = 0;
    int woken = 0;
};

WaiterCounts CountWaiters()
{
    std::lock_guard<std::mutex> lk(detail::DispatcherLock());
    WaiterCounts counts;
    // Each listed waiter counts once: as woken while its woken flag is set, and as blocked
    // otherwise.
    for (const detail::Waiter *w : TimedWaiterList()) ++(w->woken ? counts.woken : counts.blocked);
    return counts;
}

} // namespace

int TestClock::BlockedWaiters()
{
    return CountWaiters().blocked;
}

bool TestClock::WaitForSettled(int count, uint32_t realMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        const WaiterCounts counts = CountWaiters();
        // Settled means no listed waiter has a pending wake and at least count are blocked; the
        // lists are polled every 200 µs of real time until realMs passes.
        if (counts.woken == 0 && counts.blocked >= count) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool TestClock::WaitForTimedWaiters(int count, uint32_t realMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    // Woken and blocked waiters count alike here, polled every real millisecond.
    while (TimedWaiters() < count) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace plat
