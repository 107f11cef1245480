/*
 * The patrol thread runs PatrolLoop on a Patrol, the manager's task list extended with the idle
 * period, a worker gate and a wake event, which the thread shares by shared_ptr. Each round it
 * picks the most overdue task under the lock, marks the call with BeginCall, runs DoAction without
 * the lock, then sets the task waiting, counts down its runs and ends the call. When the list
 * empties, RemoveLocked releases the gate and wakes the loop so it ends.
 */
#include "KestLib20/CPatrolTask.h"

#include "KestLib20/ActiveSlot.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <mutex>

namespace {
// A new task counts as last run this long before its creation.
constexpr uint32_t kFirstRunLead = 4000;
} // namespace

// The first run follows once the interval passes the 4000 ms lead: with an interval of 3000 the
// task is due at once.
CPatrolTask::CPatrolTask(uint32_t intervalMs, uint32_t runs)
    : CTask(kWaiting), m_dwLastTick(plat::GetTickCount() - kFirstRunLead), m_dwInterval(intervalMs),
      m_dwRuns(runs)
{
}

CPatrolTask::~CPatrolTask()
{
    Retire();
}

struct CPatrolTaskMgr::Patrol : CTaskMgr::TaskList {
    uint32_t idlePeriod = kDefaultIdlePeriod;
    CWorkerGate gate;
    plat::Event wake; // auto-reset
};

CPatrolTaskMgr::CPatrolTaskMgr(CTaskMgr **slot)
    : CTaskMgr(std::make_shared<Patrol>()), m_pPatrol(std::static_pointer_cast<Patrol>(m_pList)),
      m_ppSlot(slot)
{
    if (m_ppSlot) *m_ppSlot = this;
}

CPatrolTaskMgr::~CPatrolTaskMgr()
{
    // The thread is ended before the slot is withdrawn.
    Stop();
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    WithdrawSlot<CTaskMgr>(m_ppSlot, this);
}

CTaskMgr **CPatrolTaskMgr::GetActivePtr()
{
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    return PublishSlot<CTaskMgr>(m_ppSlot, this);
}

int CPatrolTaskMgr::RegisterTask(CTask *task)
{
    int result = CTaskMgr::RegisterTask(task);
    // After Stop has zeroed the idle period, Start answers 0 and no thread runs, yet the
    // registration's result is still returned.
    if (result) Start();
    return result;
}

int CPatrolTaskMgr::UnRegisterTask(CTask *task)
{
    if (!task) return 0;
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    RemoveLocked(*m_pPatrol, task);
    return 1;
}

void CPatrolTaskMgr::RemoveLocked(Patrol &patrol, CTask *task)
{
    auto &tasks = patrol.tasks;
    tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
    // Releasing the gate and setting the event let a sleeping loop wake at once and end at its
    // next Continue check.
    if (tasks.empty() && patrol.gate.IsWanted()) {
        patrol.gate.Release();
        patrol.wake.Set();
    }
}

int CPatrolTaskMgr::Start()
{
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    if (m_pPatrol->idlePeriod < kMinIdlePeriod) return 0;
    uint32_t gen = 0;
    // Without a new generation the thread is already wanted, so there is nothing to start.
    if (!m_pPatrol->gate.Request(&gen)) return 1;
    auto patrol = m_pPatrol;
    return StartWorker(patrol->gate, m_thread, gen, [patrol, gen] { PatrolLoop(patrol, gen); }) ? 1
                                                                                                : 0;
}

int CPatrolTaskMgr::Stop()
{
    {
        std::lock_guard<CDataLock> lk(m_pPatrol->lock);
        if (!m_pPatrol->gate.IsLive()) return 1;
        AbortAllLocked();
        m_pPatrol->idlePeriod = 0;
        // Retired under the lock; the wake and the wait for the thread follow outside it, since
        // the loop takes this lock each round.
        m_pPatrol->gate.Retire();
    }
    m_pPatrol->wake.Set();
    EndWorker(m_pPatrol->lock, m_thread, kStopBound);
    return 1;
}

CPatrolTask *CPatrolTaskMgr::GetRecentTask()
{
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    return RecentTaskLocked(*m_pPatrol);
}

CPatrolTask *CPatrolTaskMgr::RecentTaskLocked(Patrol &patrol)
{
    const uint32_t now = plat::GetTickCount();
    // The task due longest goes first (the earlier registered one of equals), so a task that
    // takes longer than its interval cannot keep the ones after it from ever running.
    CPatrolTask *recent = nullptr;
    uint32_t recentOverdue = 0;
    for (CTask *task : patrol.tasks) {
        auto *patrolTask = static_cast<CPatrolTask *>(task);
        if (task->GetStatus() != CTask::kWaiting) continue;
        // Elapsed ticks as unsigned: right across the wrap of the tick count.
        const uint32_t elapsed = now - patrolTask->m_dwLastTick.load();
        const uint32_t interval = patrolTask->GetInterval();
        if (elapsed < interval) continue;
        // Largest overdue wins: task A last run 4000 and task B last run 2000, both with interval
        // 5000 at now 10000, are 1000 and 3000 overdue, so B runs.
        if (recent && elapsed - interval <= recentOverdue) continue;
        recent = patrolTask;
        recentOverdue = elapsed - interval;
    }
    if (!recent) return nullptr;
    recent->m_dwLastTick.store(now);
    const uint32_t runs = recent->GetRemainingRuns();
    // 65535 stays unlimited and 0 stays 0; any other count loses one per run.
    if (runs < CPatrolTask::kUnlimitedRuns && runs > 0) recent->SetRemainingRuns(runs - 1);
    recent->SetStatus(CTask::kRunning);
    return recent;
}

uint32_t CPatrolTaskMgr::GetIdlePeriod()
{
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    return m_pPatrol->idlePeriod;
}

void CPatrolTaskMgr::SetIdlePeriod(uint32_t ms)
{
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    m_pPatrol->idlePeriod = ms;
}

plat::Thread CPatrolTaskMgr::GetThread()
{
    std::lock_guard<CDataLock> lk(m_pPatrol->lock);
    return m_thread.Handle();
}

void CPatrolTaskMgr::PatrolLoop(const std::shared_ptr<Patrol> &patrol, uint32_t gen)
{
    for (;;) {
        CPatrolTask *task = nullptr;
        uint32_t idle = 0;
        {
            std::lock_guard<CDataLock> lk(patrol->lock);
            if (!patrol->gate.Continue(gen)) return;
            task = RecentTaskLocked(*patrol);
            if (task) task->BeginCall();
            idle = patrol->idlePeriod;
        }
        if (!task) {
            // The idle period is read under the lock each round; after Stop it is 0, so the wait
            // returns at once and Continue ends the loop.
            patrol->wake.Wait(idle);
            patrol->wake.Reset();
            continue;
        }
        task->DoAction();
        std::lock_guard<CDataLock> lk(patrol->lock);
        // Waiting again, also when it was cancelled during the action: it can then be
        // submitted anew. Until EndCall a Cancel or destructor waits, so the task still lives.
        task->SetStatus(CTask::kWaiting);
        // The task may have been unregistered during its action; only one still listed is
        // cancelled and removed when its runs are used up.
        if (patrol->Contains(task) && task->GetRemainingRuns() == 0) {
            task->Cancel();
            RemoveLocked(*patrol, task); // also when it was registered without a slot
        }
        task->EndCall();
    }
}
