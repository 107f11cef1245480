/*
 * Runs one task unit's body on a worker thread, one run at a time. The State is shared with each
 * started thread, so it outlives the worker for as long as that thread needs it. Start launches a
 * thread that runs the body bound to its run through CCallingUnit::Scope. A Start that comes while
 * a pass is running only sets bKick: BeginPass clears it, and EndIdle keeps the loop for another
 * pass while it is set. AskStop gathers the threads to wait for, and WaitStopped waits for each
 * within the bound and then forgets it.
 */
#include "drivers/model/UnitWorker.h"

#include "platform/Thread.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

bool SameThread(const plat::Thread &a, const plat::Thread &b)
{
    return a.Valid() && b.Valid() && a.Id() == b.Id();
}

bool OnThread(const plat::Thread &thread)
{
    return thread.Valid() && thread.Id() == plat::GetCurrentThreadId();
}

} // namespace

bool CUnitRun::Idle(uint32_t ms)
{
    // Returns early on the run's stop or a Wake. The result is true while the run is not ending,
    // so a timeout and a wake are treated alike.
    plat::WaitForAny({&StopEvent(), &m_evWake}, ms);
    return !Ending();
}

struct CUnitWorker::State {
    State(uint32_t bound, OwnStop own) : nBoundMs(bound), ownStop(own) {}

    const uint32_t nBoundMs;
    const OwnStop ownStop;

    mutable std::mutex lock;
    plat::Thread thread;               // the current run's
    std::shared_ptr<CUnitRun> run;     // the current run
    std::vector<plat::Thread> ending;  // earlier runs' threads, out of their loop
    std::vector<plat::Thread> waitFor; // the threads a stop waits for
    bool bRunning = false;
    bool bKick = false; // a Start came during the current run's pass
    bool bOutOfService = false;

    // The lock is held.
    bool Current(const CUnitRun &r) const { return run.get() == &r; }
    // Only the current run clears bRunning, so an older run leaving late cannot mark a newer run
    // as stopped.
    void LeftLocked(CUnitRun &r)
    {
        r.m_bLeft = true;
        if (Current(r)) bRunning = false;
    }
    // Forgets `gone` (ended or given up): the worker no longer waits for it.
    void Forget(const plat::Thread &gone)
    {
        std::lock_guard<std::mutex> lk(lock);
        std::erase_if(waitFor, [&](const plat::Thread &t) { return SameThread(t, gone); });
        if (SameThread(thread, gone)) thread.Close();
    }
};

CUnitWorker::CUnitWorker(uint32_t stopBoundMs, OwnStop ownStop)
    : m_pState(std::make_shared<State>(stopBoundMs, ownStop))
{
}

bool CUnitWorker::Start(std::shared_ptr<CUnitRun> run, std::function<void()> body)
{
    State &s = *m_pState;
    for (;;) {
        plat::Thread previous;
        {
            std::lock_guard<std::mutex> lk(s.lock);
            if (s.bOutOfService) return false;
            if (s.bRunning) {
                s.bKick = true;
                return true;
            }
            // Threads that have finished need no waiting and are dropped here.
            std::erase_if(s.ending, [](const plat::Thread &t) { return !t.IsRunning(); });
            if (s.thread.IsRunning() && s.run && !s.run->m_bLeft) {
                // Asked to end and still in its pass: the next thread waits for it.
                if (OnThread(s.thread)) return false;
                previous = s.thread;
            } else {
                // One out of its loop may still be on its way out; a stop waits for it too.
                if (s.thread.IsRunning()) s.ending.push_back(s.thread);
                s.run = std::move(run);
                s.bKick = false;
                s.thread =
                    plat::Thread::Start([state = m_pState, bound = s.run, work = std::move(body)] {
                        {
                            CCallingUnit::Scope scope(bound.get());
                            work();
                        }
                        std::lock_guard<std::mutex> left(state->lock);
                        state->LeftLocked(*bound);
                        return 0u;
                    });
                // If the thread fails to start, bRunning stays false and Start reports the
                // failure.
                s.bRunning = s.thread.Valid();
                return s.bRunning;
            }
        }
        // The wait runs outside the lock, because the leaving thread takes that lock. The loop
        // then checks again, since another Start may have acted meanwhile.
        previous.StopWithin(s.nBoundMs, 0);
        s.Forget(previous);
    }
}

void CUnitWorker::Wake()
{
    std::lock_guard<std::mutex> lk(m_pState->lock);
    if (m_pState->run) m_pState->run->Wake();
}

bool CUnitWorker::BeginPass(CUnitRun &run)
{
    State &s = *m_pState;
    std::lock_guard<std::mutex> lk(s.lock);
    if (run.Ending() || !s.Current(run)) {
        s.LeftLocked(run);
        return false;
    }
    s.bKick = false;
    return true;
}

bool CUnitWorker::EndIdle(CUnitRun &run)
{
    State &s = *m_pState;
    std::lock_guard<std::mutex> lk(s.lock);
    // A kick that arrives during the pass keeps the current, non-ending run looping. Otherwise the
    // run is marked left, so the next Start launches a fresh thread.
    if (s.bKick && !run.Ending() && s.Current(run)) return false;
    s.LeftLocked(run);
    return true;
}

bool CUnitWorker::Serves(const CUnitRun &run) const
{
    std::lock_guard<std::mutex> lk(m_pState->lock);
    return m_pState->Current(run) && !run.Ending();
}

void CUnitWorker::AskStop()
{
    State &s = *m_pState;
    std::lock_guard<std::mutex> lk(s.lock);
    s.bRunning = false;
    s.bKick = false;
    if (!s.run) return;
    // Under AfterPass, a stop made on the run's own thread only marks the end and wakes the run,
    // so it finishes its pass. Nothing is queued for waiting, since the thread cannot wait for
    // itself.
    if (s.ownStop == OwnStop::AfterPass && OnThread(s.thread)) {
        s.run->m_bEnd = true;
        s.run->Wake();
        return;
    }
    s.run->AskStop();
    // Each thread is queued once, even after repeated stops.
    for (const plat::Thread &thread : s.ending) s.waitFor.push_back(thread);
    s.ending.clear();
    if (s.thread.Valid() &&
        std::none_of(s.waitFor.begin(), s.waitFor.end(),
                     [&](const plat::Thread &t) { return SameThread(t, s.thread); }))
        s.waitFor.push_back(s.thread);
}

void CUnitWorker::WaitStopped()
{
    State &s = *m_pState;
    std::vector<plat::Thread> threads;
    {
        std::lock_guard<std::mutex> lk(s.lock);
        // A copy is taken so the waits do not hold the lock that exiting threads need.
        threads = s.waitFor;
    }
    for (plat::Thread &thread : threads) {
        thread.StopWithin(s.nBoundMs, 0);
        s.Forget(thread);
    }
}

void CUnitWorker::ShutDown()
{
    std::lock_guard<std::mutex> lk(m_pState->lock);
    m_pState->bOutOfService = true;
}

bool CUnitWorker::IsRunning() const
{
    std::lock_guard<std::mutex> lk(m_pState->lock);
    return m_pState->bRunning;
}

std::shared_ptr<CUnitRun> CUnitWorker::CurrentRun() const
{
    std::lock_guard<std::mutex> lk(m_pState->lock);
    return m_pState->run;
}
