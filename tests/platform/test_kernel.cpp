// Kernel services: the time source and its manual clock, events and waits on several
// objects, threads, the recursive lock, environment and library loading.
#include "platform/Process.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/TimeConvert.h"
#include "platform/TimeSource.h"
#include "tests/kit/CalendarTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace plat;

namespace {

// Polls `cond` in real time for at most `ms`; for checks on other threads' progress.
template <class F> bool Eventually(F cond, int ms = 5000)
{
    // The deadline is kept on std::chrono::steady_clock rather than the platform time source, so
    // polling runs in real time even while a manual test clock is installed.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        // The condition is tested before the deadline, so a condition that becomes true just as
        // time runs out still counts as success.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST(TimeSource, TickArithmeticAcrossTheWrap)
{
    // The clock starts 0x100 below the 32-bit wrap, so after adding 0x200 the 33-bit sum
    // 0x1_00000100 truncates to 0x100.
    ScopedTestClock clock(0xFFFFFF00u);
    uint32_t before = GetTickCount();
    EXPECT_EQ(before, 0xFFFFFF00u);
    TestClock::Advance(0x200);
    uint32_t after = GetTickCount();
    EXPECT_EQ(after, 0x100u);
    // TickDiff takes the difference modulo 2^32 as a signed value, so 0x100 minus 0xFFFFFF00 reads
    // as +0x200 and not as a huge count.
    EXPECT_EQ(TickDiff(after, before), 0x200);
    EXPECT_EQ(TickDiff(before, after), -0x200);
    // TickElapsed measures from the given tick to the current one, which is the same 0x200 across
    // the wrap.
    EXPECT_EQ(TickElapsed(before), 0x200u);
}

TEST(TimeSource, ManualClockDrivesSleepAndTimedWaits)
{
    // While this clock is installed, Sleep and timed waits end only when Advance moves it, never
    // by real time passing.
    ScopedTestClock clock(5000);
    std::atomic<bool> slept{false};
    std::atomic<uint32_t> waitResult{0};
    Event never;
    std::thread sleeper([&] {
        Sleep(60000);
        slept = true;
    });
    std::thread waiter([&] { waitResult = never.Wait(30000); });
    // The clock is stepped only after both threads are blocked, so each deadline is counted from
    // 5000 and not from a later, already advanced time.
    ASSERT_TRUE(TestClock::WaitForTimedWaiters(2));
    TestClock::Advance(29999);
    // A real-time pause gives the sleeper a chance to wake early; 29999 ms is short of both the
    // 30000 and 60000 ms deadlines.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(slept.load());
    // This reaches the wait's deadline only; the sleeper still needs another 30000 ms.
    TestClock::Advance(1);
    waiter.join();
    EXPECT_EQ(waitResult.load(), WAIT_TIMEOUT);
    EXPECT_FALSE(slept.load());
    // The total advance is now 60000 ms, which reaches the sleeper's deadline.
    TestClock::Advance(30000);
    sleeper.join();
    EXPECT_TRUE(slept.load());
}

TEST(TimeSource, MonotonicTimeNeverGoesBackAcrossTheManualClock)
{
    uint64_t real = MonotonicNanos();
    TestClock::Install(1000);
    // The two checks below require that, once the manual clock is removed, real readings never
    // fall below the value the manual clock reported.
    TestClock::Advance(3600 * 1000); // an hour ahead of the real clock
    uint64_t manual = MonotonicNanos();
    TestClock::Uninstall();
    EXPECT_GE(manual, real);
    EXPECT_GE(MonotonicNanos(), manual);
}

TEST(TimeSource, FileTimeAdvancesWithTheManualClock)
{
    // File times count in 100 ns units, so advancing 1500 ms adds 1500 × 10000 = 15000000.
    const int64_t start = 133000000000000000LL;
    ScopedTestClock clock(1, start);
    TestClock::Advance(1500);
    EXPECT_EQ(GetSystemTimeAsFileTime(), start + 15000000);
}

TEST(Waits, SeveralObjectsReportTheFirstSignalledAndConsumeAutoReset)
{
    // The arguments read as manual-reset, then initially set: a is auto-reset and clear, b is
    // auto-reset and set, c is manual-reset and set.
    Event a(false, false), b(false, true), c(true, true);
    // A timeout of 0 only polls; the result is WAIT_OBJECT_0 plus the list index of the first
    // signalled object, so b is index 1.
    EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.IsSet()); // auto-reset consumed
    // Once b has been consumed, c at index 2 is the first signalled object.
    EXPECT_EQ(WaitForAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 2);
    EXPECT_TRUE(c.IsSet()); // manual-reset stays set
    // WaitForAll succeeds only when every object is signalled, and a is clear.
    EXPECT_EQ(WaitForAll({&a, &c}, 0), WAIT_TIMEOUT);
    a.Set();
    // With both set, the wait succeeds and consumes the auto-reset a.
    EXPECT_EQ(WaitForAll({&a, &c}, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(a.IsSet());
    // A default-constructed Waitable in the list makes the whole call return WAIT_FAILED.
    Waitable empty;
    EXPECT_EQ(WaitForAny({&a, &empty}, 0), WAIT_FAILED);
}

TEST(Waits, WakeOnSetFromAnotherThreadAndOnThreadEnd)
{
    Event go;
    Thread t = Thread::Start([&] {
        go.Wait(INFINITE);
        return 7u;
    });
    ASSERT_TRUE(t.Valid());
    Event idle;
    // A Thread is itself waitable and becomes signalled when its function returns; here it is
    // still blocked on go.
    EXPECT_EQ(WaitForAny({&idle, &t}, 50), WAIT_TIMEOUT);
    go.Set();
    EXPECT_EQ(WaitForAny({&idle, &t}, 5000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(t.ExitCode(), 7u);
    EXPECT_FALSE(t.IsRunning());
}

TEST(Threads, GiveUpLetsTheThreadFinishOnJointlyOwnedState)
{
    // The thread's lambda holds its own copy of the shared_ptr, so this state outlives the test's
    // reference to it.
    struct Shared {
        Event release;
        std::atomic<int> touched{0};
    };
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<Shared> watch = shared;
    Thread t = Thread::Start([s = shared] {
        s->release.Wait(INFINITE);
        s->touched = 1;
        return 0u;
    });
    // A 20 ms Join fails because the thread is blocked, and the exit code stays STILL_ACTIVE.
    EXPECT_FALSE(t.Join(20));
    EXPECT_EQ(t.ExitCode(), STILL_ACTIVE);
    // GiveUp sets the handle's exit code to 42 without waiting for the thread, which keeps
    // running.
    t.GiveUp(42);
    EXPECT_EQ(t.ExitCode(), 42u);
    // This copy must reach the same event the thread waits on, because the Set below has to wake
    // the thread after the test drops its owner.
    Event release = shared->release;
    shared.reset();
    t.Close();
    release.Set();
    // The thread ends on its own and frees the state it shared.
    EXPECT_TRUE(Eventually([&] { return watch.expired(); }));
}

// The bounded stop: its answer and the exit code it leaves, for a thread that ends when asked,
// one that ignores the stop past the bound, an empty handle and a thread stopping itself. The
// bound runs on the manual clock, stepped here.
TEST(Threads, StopWithinWaitsUpToTheBoundThenGivesUpWithTheCode)
{
    // kBound is the stop's bound in ms on the manual clock, kCode is the code a giving-up stop
    // leaves, and kOwn is what the thread returns by itself.
    constexpr uint32_t kBound = 1000, kCode = 42, kOwn = 7;
    enum class Kind { EndsWhenAsked, IgnoresTheStop, Empty, StopsItself };
    struct Case {
        const char *what;
        Kind kind;
        bool ended;
        uint32_t exitCode;
    };
    const Case cases[] = {
        {"ends within the bound", Kind::EndsWhenAsked, true, kOwn},
        {"still runs at the bound", Kind::IgnoresTheStop, false, kCode},
        {"empty handle", Kind::Empty, true, 0},
        {"called on the thread itself", Kind::StopsItself, false, kCode},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTestClock clock;
        Event go(true, false), asked(true, false), letGo(true, false);
        std::atomic<int> result{-1};
        // The handle lives on the heap and is captured by copy, so the thread can call StopWithin
        // on its own handle.
        auto handle = std::make_shared<Thread>();
        if (c.kind != Kind::Empty) {
            *handle = Thread::Start([=, &result, kind = c.kind] {
                // The thread waits on go so that *handle has been assigned before it reads the
                // handle.
                go.Wait(INFINITE); // the handle is in place
                if (kind == Kind::StopsItself) result = handle->StopWithin(kBound, kCode);
                (kind == Kind::EndsWhenAsked ? asked : letGo).Wait(INFINITE);
                return kOwn;
            });
            ASSERT_TRUE(handle->Valid());
            go.Set();
        }
        if (c.kind == Kind::EndsWhenAsked) asked.Set();
        std::thread stopper;
        if (c.kind != Kind::StopsItself)
            stopper = std::thread([&] { result = handle->StopWithin(kBound, kCode); });
        // Only this case reaches the bound: after 999 ms result is still -1, and the 1000th ms
        // makes StopWithin return.
        if (c.kind == Kind::IgnoresTheStop) {
            EXPECT_TRUE(TestClock::WaitForTimedWaiters(1));
            TestClock::Advance(kBound - 1);
            EXPECT_EQ(result.load(), -1) << "returned before the bound";
            TestClock::Advance(1);
        }
        EXPECT_TRUE(Eventually([&] { return result.load() != -1; }));
        if (stopper.joinable()) stopper.join();
        // StopWithin answers 1 when the thread ended or the handle is empty, and 0 when it gave
        // up.
        EXPECT_EQ(result.load(), c.ended ? 1 : 0);
        EXPECT_EQ(handle->ExitCode(), c.exitCode);
        // This releases the threads still running; their own return of kOwn must not replace
        // kCode.
        letGo.Set();
        EXPECT_TRUE(Eventually([&] { return !handle->IsRunning(); }));
        EXPECT_EQ(handle->ExitCode(), c.exitCode) << "a given-up thread keeps the code";
    }
}

TEST(Threads, ExceptionEndsTheThreadNotTheProcess)
{
    std::string captured;
    // The sink lambda refers to the local captured string, so the previous sink is put back before
    // that string goes away.
    auto old = SetDebugOutputSink([&](const char *t) { captured += t; });
    Thread t = Thread::Start([]() -> uint32_t { throw 1; });
    EXPECT_TRUE(t.Join(5000));
    SetDebugOutputSink(old);
    // A thrown exception ends the thread with exit code 0xFFFFFFFF and writes a message containing
    // "exception" to the debug sink.
    EXPECT_EQ(t.ExitCode(), 0xFFFFFFFFu);
    EXPECT_NE(captured.find("exception"), std::string::npos);
}

TEST(RecursiveLock, PassesOnWhenTheOwnerHasEndedButNeverWhileItLives)
{
    RecursiveLock lock;
    // The thread ends without unlocking, and the lock is then handed to the next thread that asks
    // for it.
    std::thread([&] { lock.Lock(); }).join(); // ends holding it
    EXPECT_TRUE(lock.TryLock());              // passed on at once
    lock.Unlock();

    Event held, release;
    std::thread owner([&] {
        lock.Lock();
        // Taking the lock twice means both Unlock calls are needed before the contender can get
        // it.
        lock.Lock(); // recursive
        held.Set();
        release.Wait(INFINITE);
        lock.Unlock();
        lock.Unlock();
    });
    held.Wait(INFINITE);
    std::atomic<bool> got{false};
    std::thread contender([&] {
        lock.Lock();
        got = true;
        lock.Unlock();
    });
    // A 300 ms real-time pause gives the contender time to take the lock wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got.load()); // a live owner keeps it
    release.Set();
    owner.join();
    contender.join();
    EXPECT_TRUE(got.load());
}

TEST(RecursiveLock, UnlockByANonOwnerIsIgnored)
{
    RecursiveLock lock;
    lock.Lock();
    std::thread([&] {
        // An Unlock from a non-owner changes nothing, so TryLock still fails while the main thread
        // holds the lock.
        lock.Unlock();
        EXPECT_FALSE(lock.TryLock());
    }).join();
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.Unlock();
}

TEST(Process, EnvironmentAndProgramPaths)
{
    EXPECT_TRUE(SetEnv("KEST_TEST_VAR", "value 1"));
    std::string v;
    EXPECT_TRUE(GetEnv("KEST_TEST_VAR", &v));
    EXPECT_EQ(v, "value 1");
    bool listed = false;
    for (auto &kv : EnumEnv()) listed |= kv.first == "KEST_TEST_VAR" && kv.second == "value 1";
    EXPECT_TRUE(listed);
    // A nullptr value removes the variable, so GetEnv then reports it missing.
    EXPECT_TRUE(SetEnv("KEST_TEST_VAR", nullptr));
    EXPECT_FALSE(GetEnv("KEST_TEST_VAR", &v));
    // A name containing '=' is rejected.
    EXPECT_FALSE(SetEnv("A=B", "x"));

    EXPECT_EQ(GetProgramFileName().substr(GetProgramFileName().rfind('/') + 1), "test_platform");
    auto args = GetCommandLineArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("test_platform"), std::string::npos);
}

TEST(Process, LoadLibraryByNameTriesTheProgramDirectory)
{
    // The platform library sits beside the test program.
    void *h = LoadLibrary("KestPlatform.dll");
    ASSERT_NE(h, nullptr);
    // GetProcAddress looks up the exported symbol by its link-level name.
    EXPECT_NE(GetProcAddress(h, "_ZN4plat12GetTickCountEv"), nullptr);
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(LoadLibrary("NoSuchLibraryAnywhere"), nullptr);
    // A failed load leaves a nonzero error code.
    EXPECT_NE(GetLastError(), 0u);
}

TEST(TimeConvert, BrokenDownTimeAndLocalZones)
{
    SYSTEMTIME st = kit::SystemTime(2024, 2, 29, 23, 59, 58, 999);
    int64_t ft = 0;
    ASSERT_TRUE(SystemTimeToFileTime(st, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(ft, &back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wDayOfWeek, 4); // a Thursday
    EXPECT_EQ(back.wMilliseconds, 999);
    st.wYear = 2023;
    // With the year changed, this day no longer exists, so the conversion fails.
    EXPECT_FALSE(SystemTimeToFileTime(st, &ft)); // no 29 February

    SYSTEMTIME epoch{1970, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(epoch, &ft));
    // ft now holds the Unix epoch, which the zone checks below reuse.
    EXPECT_EQ(ft, kFileTimeUnixEpoch);

    std::string oldTz;
    // TZ is saved so it can be restored at the end; nullptr removes it if it was absent.
    bool hadTz = GetEnv("TZ", &oldTz);
    SetEnv("TZ", "Asia/Shanghai");
    // A zone 8 hours ahead gives 8 × 3600 × 10^7 = 288000000000 units of 100 ns.
    EXPECT_EQ(FileTimeToLocalFileTime(ft) - ft, 8 * 3600 * 10000000LL);
    EXPECT_EQ(LocalFileTimeToFileTime(FileTimeToLocalFileTime(ft)), ft);
    SetEnv("TZ", "UTC");
    EXPECT_EQ(FileTimeToLocalFileTime(ft), ft);
    SetEnv("TZ", hadTz ? oldTz.c_str() : nullptr);
}

TEST(AbsoluteWaits, RealClockWakesAtTheInstantNeverBefore)
{
    // Spans below and between whole ms catch a deadline rounded to ms.
    const struct {
        int64_t offsetUs;
        bool signalled;
        uint32_t result;
    } cases[] = {{-1000, false, WAIT_TIMEOUT}, {0, false, WAIT_TIMEOUT},
                 {300, false, WAIT_TIMEOUT},   {2500, false, WAIT_TIMEOUT},
                 {-1000, true, WAIT_OBJECT_0}, {2500, true, WAIT_OBJECT_0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offsetUs);
        Event ev(false, c.signalled);
        // The offset is given in µs: 2500 becomes 2500000 ns, and a negative offset puts the
        // deadline in the past.
        const uint64_t deadline = MonotonicNanos() + c.offsetUs * 1000;
        // A signalled event returns WAIT_OBJECT_0 even when the deadline has already passed.
        EXPECT_EQ(ev.WaitUntil(deadline), c.result);
        if (!c.signalled) {
            // An unsignalled wait must not end before its deadline; the 300 µs and 2500 µs cases
            // would catch a deadline rounded down to whole ms.
            EXPECT_GE(MonotonicNanos(), deadline);
        }
        const uint64_t sleepTo = MonotonicNanos() + c.offsetUs * 1000;
        SleepUntil(sleepTo);
        EXPECT_GE(MonotonicNanos(), sleepTo);
    }
}

TEST(AbsoluteWaits, ManualClockWakesTheWaiterOnlyOnceTheInstantIsReached)
{
    ScopedTestClock clock(1000);
    const uint64_t start = MonotonicNanos();
    Event stop;
    std::atomic<uint64_t> sleptUntil{0};
    std::atomic<uint32_t> waitResult{WAIT_FAILED};
    std::thread sleeper([&] {
        // The instant, 10.5 ms ahead, is deliberately not a whole number of ms.
        SleepUntil(start + 10'500'000);
        sleptUntil = MonotonicNanos();
    });
    std::thread waiter([&] { waitResult = stop.WaitUntil(start + 60'000'000); });
    // Both threads must be blocked before the clock is stepped.
    ASSERT_TRUE(TestClock::WaitForSettled(2));
    // This stops exactly 1 ns before the sleeper's instant.
    TestClock::AdvanceNanos(10'499'999);
    ASSERT_TRUE(TestClock::WaitForSettled(2));
    EXPECT_EQ(TestClock::BlockedWaiters(), 2) << "half a ms short: nobody wakes";
    TestClock::AdvanceNanos(1);
    sleeper.join();
    // The sleeper wakes at the exact manual instant, since the clock moved no further.
    EXPECT_EQ(sleptUntil.load(), start + 10'500'000);
    // Only the waiter remains blocked, with its instant still 49.5 ms away.
    ASSERT_TRUE(TestClock::WaitForSettled(1));
    stop.Set();
    waiter.join();
    EXPECT_EQ(waitResult.load(), WAIT_OBJECT_0) << "the object ends the wait before the instant";
}
