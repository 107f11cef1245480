#include "drivers/tasks/CVideoBroTaskTPU.h"

#include "drivers/model/CVideoSrcA.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/model/UnitWorker.h"
#include "drivers/tasks/TaskDevices.h"
#include "drivers/tasks/PassOverRules.h"
#include "drivers/model/tasks/BroTaskLog.h"
#include "drivers/model/tasks/IBroTaskMgrUnit.h"
#include "drivers/model/tasks/IVideoBroTaskMgr.h"
#include "drivers/model/tasks/IVideoBroTaskProcess.h"

#include "Kest20/CClock.h"

#include <algorithm>
#include <atomic>
#include <exception>

// The stop and the call given up (the task was passed over) are the calling unit's.
struct CVideoBroTaskTPU::Run : CUnitRun {
    explicit Run(const CVideoBroTaskTPU *tpu) : owner(tpu) {}
    const CVideoBroTaskTPU *owner;
    // The task of the source call the thread is in (0: none), and when the call began.
    std::atomic<int32_t> nCallTask{0};
    std::atomic<int64_t> nCallBegan{0};
};

// The bound manager, and what it asks of the unit beyond its interface, with a reference held
// for the length of a step.
class CVideoBroTaskTPU::MgrRef {
public:
    MgrRef(IVideoBroTaskMgr *mgr, IBroTaskMgrUnit *unit) : m_pMgr(mgr), m_pUnit(unit) {}
    MgrRef(MgrRef &&other) noexcept
        : m_pMgr(std::exchange(other.m_pMgr, nullptr)), m_pUnit(other.m_pUnit)
    {
    }
    MgrRef(const MgrRef &) = delete;
    MgrRef &operator=(const MgrRef &) = delete;
    ~MgrRef()
    {
        if (m_pMgr) m_pMgr->Release();
    }
    explicit operator bool() const { return m_pMgr != nullptr; }
    IVideoBroTaskMgr &operator*() const { return *m_pMgr; }
    IVideoBroTaskMgr *operator->() const { return m_pMgr; }
    IBroTaskMgrUnit *Unit() const { return m_pUnit; }

private:
    IVideoBroTaskMgr *m_pMgr;
    IBroTaskMgrUnit *m_pUnit;
};

// A unit marked busy for the length of a source call, which a unit thread notes as made for
// task `id` (when given).
class CVideoBroTaskTPU::BusyUnit {
public:
    BusyUnit(CVideoBroTaskTPU &tpu, int32_t unit, int32_t id = 0);
    ~BusyUnit();
    BusyUnit(const BusyUnit &) = delete;
    BusyUnit &operator=(const BusyUnit &) = delete;

private:
    CVideoBroTaskTPU &m_tpu;
    int32_t m_nUnit;
    Run *m_pRun = nullptr;
};

namespace {

using fwtime::kUnitsPerMs;
using fwtime::kUnitsPerSecond;
constexpr int64_t kStartWindowSeconds = 1800;
constexpr uint32_t kCueSpacingMs = 3000;
constexpr uint32_t kStaleCueSeconds = 1800;
using passover::kAnswerMs;
using passover::kMostPassedAtOnce;
static_assert(passover::kLongestCycleMs ==
              std::max(CVideoBroTaskTPU::kCueCycleMs, CVideoBroTaskTPU::kStartCycleMs));

constexpr uint32_t kCycleMs[] = {CVideoBroTaskTPU::kCueCycleMs, CVideoBroTaskTPU::kStartCycleMs,
                                 CVideoBroTaskTPU::kStopCycleMs, CVideoBroTaskTPU::kTraceCycleMs};
constexpr const char *kStartupLine[] = {
    "(CueThrd.%04d): Cue Thread startup", "(NewThrd.%04d): Start Thread startup",
    "Trace;StopThrd;Stop Thread Startup", "(TraceThrd.%04d): Trace Thread startup"};
constexpr const char *kShutdownLine[] = {
    "(CueThrd.%04d): Cue Thread shutdown", "(NewThrd.%04d): New Thread shutdown",
    "(StopThrd.%04d): Stop Thread shutdown", "(TraceThrd.%04d): Trace Thread ShutDown"};

// The run of the thread that calls, when it is a unit thread.
thread_local CVideoBroTaskTPU::Run *t_pRun = nullptr;

using brotask::LogTPU;

int Tid()
{
    return brotask::ThreadId();
}

} // namespace

CVideoBroTaskTPU::BusyUnit::BusyUnit(CVideoBroTaskTPU &tpu, int32_t unit, int32_t id)
    : m_tpu(tpu), m_nUnit(unit)
{
    if (id && t_pRun && t_pRun->owner == &tpu) {
        // Under the unit lock, as a pass-over gives calls up: a give-up never outlives its call.
        std::lock_guard<CDataLock> lk(m_tpu.m_lock);
        m_pRun = t_pRun;
        m_pRun->GiveUpCall(false);
        m_pRun->nCallBegan = brotask::Now();
        m_pRun->nCallTask = id;
    }
    m_tpu.SetUnitState(m_nUnit, TPU_UNIT_BUSY);
}

CVideoBroTaskTPU::BusyUnit::~BusyUnit()
{
    m_tpu.SetUnitState(m_nUnit, TPU_UNIT_IDLE);
    if (m_pRun) {
        std::lock_guard<CDataLock> lk(m_tpu.m_lock);
        m_pRun->nCallTask = 0;
        m_pRun->GiveUpCall(false);
    }
}

CVideoBroTaskTPU::CVideoBroTaskTPU() : m_pauses(kAnswerMs) {}

CVideoBroTaskTPU::~CVideoBroTaskTPU() = default;

int32_t CVideoBroTaskTPU::Start()
{
    std::lock_guard<CDataLock> lk(m_lock);
    if (m_bStopping) return 0;
    for (int i = 0; i < kThreadCount; ++i) {
        auto run = std::make_shared<Run>(this);
        m_workers[i].Start(run, [self = shared_from_this(), i, run] { self->ThreadMain(i, run); });
    }
    return 0;
}

int32_t CVideoBroTaskTPU::Stop()
{
    std::lock_guard<std::mutex> serial(m_stopMutex);
    {
        std::lock_guard<CDataLock> lk(m_lock);
        m_bStopping = true;
        for (CUnitWorker &worker : m_workers) worker.AskStop();
        for (Unit &unit : m_units) unit.ev.Set();
        m_pauses.Clear();
    }
    // A thread that stops its own unit (a callback releasing the manager) is not waited for;
    // it ends after its step.
    for (CUnitWorker &worker : m_workers) worker.WaitStopped();
    std::lock_guard<CDataLock> lk(m_lock);
    m_bStopping = false;
    return 0;
}

int32_t CVideoBroTaskTPU::ShutDown()
{
    for (CUnitWorker &worker : m_workers) worker.ShutDown();
    return Stop();
}

int32_t CVideoBroTaskTPU::IsWorking()
{
    return std::all_of(m_workers.begin(), m_workers.end(),
                       [](const CUnitWorker &worker) { return worker.IsRunning(); })
               ? 1
               : 0;
}

int32_t CVideoBroTaskTPU::GetTaskProcess(const char *devId, IVideoBroTaskProcess **process)
{
    if (!devId || !*devId || !process) return 0;
    const auto source = CBroTaskSources::Find(devId);
    *process = source ? source->process : nullptr;
    return 1;
}

int32_t CVideoBroTaskTPU::SetTaskMgr(IVideoBroTaskMgr *mgr)
{
    std::lock_guard<CDataLock> lk(m_lock);
    if (mgr != m_pMgr) m_pUnit = nullptr;
    m_pMgr = mgr;
    return 1;
}

void CVideoBroTaskTPU::SetTaskMgr(IVideoBroTaskMgr *mgr, IBroTaskMgrUnit *unit)
{
    std::lock_guard<CDataLock> lk(m_lock);
    m_pMgr = mgr;
    m_pUnit = mgr ? unit : nullptr;
}

CVideoBroTaskTPU::Unit *CVideoBroTaskTPU::UnitAt(int32_t unit)
{
    static_assert(kStartThread == TPU_UNIT_NEW - TPU_UNIT_CUE &&
                  kThreadCount == TPU_UNIT_TRACE - TPU_UNIT_CUE + 1);
    return unit >= TPU_UNIT_CUE && unit <= TPU_UNIT_TRACE ? &m_units[unit - TPU_UNIT_CUE] : nullptr;
}

int32_t CVideoBroTaskTPU::GetUnitState(int32_t unit)
{
    std::lock_guard<CDataLock> lk(m_lock);
    const Unit *u = UnitAt(unit);
    return u ? u->nState : 0;
}

int32_t CVideoBroTaskTPU::SetUnitState(int32_t unit, int32_t state)
{
    std::lock_guard<CDataLock> lk(m_lock);
    Unit *u = UnitAt(unit);
    if (!u) return 0;
    u->nState = state;
    if (state == TPU_UNIT_IDLE || state == TPU_UNIT_BUSY) u->queue.clear();
    return 1;
}

bool CVideoBroTaskTPU::CallerStopped() const
{
    // A source call whose device was closed under it gives up as a stopped unit's does.
    return m_bStopping || (t_pRun && t_pRun->owner == this && t_pRun->StopAsked()) ||
           CCallingUnit::CallEnded();
}

int32_t CVideoBroTaskTPU::GetUnitMsg(int32_t unit, int32_t *cmd, int32_t *param, uint32_t waitMs)
{
    Unit *u = UnitAt(unit);
    if (!u) return 0;
    const Run *run = t_pRun && t_pRun->owner == this ? t_pRun : nullptr;
    // The wait ends on the unit's stop, a give-up of the call and the close of the device the
    // call is in.
    const plat::Waitable *end = CCallingUnit::CurrentStop();
    const uint32_t begin = plat::GetTickCount();
    for (;;) {
        // Looking and waiting never lose a message: the event stays set from a send until a
        // wait consumes it, and every wake looks again.
        std::pair<int32_t, int32_t> message;
        bool taken = false;
        {
            std::lock_guard<CDataLock> lk(m_lock);
            if (!u->queue.empty()) {
                message = u->queue.front();
                u->queue.pop_front();
                taken = true;
            } else if (run && run->CallGivenUp() && !run->StopAsked()) {
                // The call is for a preset passed over meanwhile, as by a Goto.
                message = {TPU_CMD_CANCEL, TPU_FROM_GOTO};
                taken = true;
            } else if (CallerStopped()) {
                message = {TPU_CMD_CANCEL, TPU_FROM_STOP};
                taken = true;
            }
        }
        if (taken) {
            if (cmd) *cmd = message.first;
            if (param) *param = message.second;
            LogTPU("(Msg.%04d): get a unit msg(unit=%d,cmd=%d param=%d)", Tid(), unit,
                   message.first, message.second);
            return 1;
        }
        const uint32_t elapsed = plat::TickElapsed(begin);
        if (elapsed >= waitMs) return 0;
        const plat::Waitable *objects[] = {&u->ev, end};
        plat::WaitForMultiple(objects, end ? 2 : 1, false, waitMs - elapsed);
    }
}

bool CVideoBroTaskTPU::TakeFindsUncued()
{
    MgrRef mgr = BoundMgr();
    tagVideoBroTask pst;
    if (!mgr || !mgr->GetPstTask(pst) || pst.Status >= BROTASK_ENDCUE) return false;
    const auto run = [this] {
        std::lock_guard<CDataLock> lk(m_lock);
        return RunOf(kStartThread);
    }();
    const int32_t called = run ? run->nCallTask.load() : 0;
    if (called && called != pst.TaskID) return false; // the call finds its preset gone
    brotask::LogUncued(pst.ID);
    return true;
}

int32_t CVideoBroTaskTPU::SendUnitMsg(int32_t unit, int32_t cmd, int32_t param)
{
    int32_t queued = 0;
    // A take before the cue is refused, not used up: the operator may take again once cued.
    const bool refused = unit == TPU_UNIT_NEW && cmd == TPU_CMD_PLAY_NOW && TakeFindsUncued();
    if (!refused) {
        std::lock_guard<CDataLock> lk(m_lock);
        Unit *u = UnitAt(unit);
        if (u && u->nState != TPU_UNIT_IDLE) {
            u->queue.emplace_back(cmd, param);
            u->ev.Set();
            queued = 1;
        }
    }
    LogTPU("(Msg.%04d): send a unit msg(%s),(unit=%d,cmd=%d,param=%d)", Tid(),
           queued ? "OK" : "failed", unit, cmd, param);
    return queued;
}

int32_t CVideoBroTaskTPU::SleepUntil(int64_t time)
{
    // Ended as the message wait is (a give-up of the call too).
    const plat::Waitable *end = CCallingUnit::CurrentStop();
    return end ? glSleepUntilSpecialTime(time, *end) : glSleepUntilSpecialTime(time);
}

int32_t CVideoBroTaskTPU::StopAsked()
{
    return CallerStopped() ? 1 : 0;
}

int32_t CVideoBroTaskTPU::CallTask()
{
    return t_pRun && t_pRun->owner == this ? t_pRun->nCallTask.load() : 0;
}

void CVideoBroTaskTPU::Wake(int index)
{
    m_workers[index].Wake();
}

std::shared_ptr<CVideoBroTaskTPU::Run> CVideoBroTaskTPU::RunOf(int index) const
{
    return std::static_pointer_cast<Run>(m_workers[index].CurrentRun());
}

CVideoBroTaskTPU::MgrRef CVideoBroTaskTPU::BoundMgr()
{
    std::lock_guard<CDataLock> lk(m_lock);
    if (m_pMgr) m_pMgr->AddRef();
    return MgrRef(m_pMgr, m_pUnit);
}

void CVideoBroTaskTPU::ThreadMain(int index, const std::shared_ptr<Run> &run)
{
    t_pRun = run.get();
    CUnitWorker &worker = m_workers[index];
    LogTPU(kStartupLine[index], Tid());
    while (worker.BeginPass(*run)) {
        // The cue and start threads run while tasks are pending; whether one ends and
        // whether a Start restarts it are decided by the worker under one lock.
        if (index == kCueThread || index == kStartThread) {
            bool empty = true;
            if (MgrRef mgr = BoundMgr()) empty = mgr->IsEmpty() != 0;
            if (empty) {
                if (worker.EndIdle(*run)) break;
                continue;
            }
        }
        RunStep(index);
        if (!run->Idle(CycleWait(index))) break;
    }
    LogTPU(kShutdownLine[index], Tid());
    t_pRun = nullptr;
}

void CVideoBroTaskTPU::RunStep(int index)
{
    try {
        switch (index) {
        case kCueThread:
            CueStep();
            break;
        case kStartThread:
            StartStep();
            break;
        case kStopThread:
            StopStep();
            break;
        default:
            TraceStep();
            break;
        }
    } catch (const std::exception &e) {
        LogTPU("fatal@CVideoBroTaskTPU(%d); %s", index + 1, e.what());
    } catch (...) {
        LogTPU("fatal@CVideoBroTaskTPU(%d); unknown exception", index + 1);
    }
}

void CVideoBroTaskTPU::CueStep()
{
    if (MgrRef mgr = BoundMgr()) CueStep(*mgr, mgr.Unit());
}

void CVideoBroTaskTPU::StartStep()
{
    if (MgrRef mgr = BoundMgr()) StartStep(*mgr, mgr.Unit());
}

void CVideoBroTaskTPU::TraceStep()
{
    if (MgrRef mgr = BoundMgr()) TraceStep(*mgr, mgr.Unit());
}

void CVideoBroTaskTPU::StopStep()
{
    if (MgrRef mgr = BoundMgr()) StopStep(*mgr);
}

const CBroTaskSources::Source *CVideoBroTaskTPU::SourceOf(IVideoBroTaskMgr &mgr,
                                                          const tagVideoBroTask &task,
                                                          const char *failedLine,
                                                          CBroTaskSources &sources)
{
    const CBroTaskSources::Source *source = sources.Of(task.Dev);
    if (!source) {
        mgr.SetTaskFlag(task.TaskID, BROTASK_FLAG_DEVICE);
        LogTPU(failedLine, Tid(), task.ID.szText, task.Dev.szText);
    }
    return source;
}

void CVideoBroTaskTPU::GiveUpCallsLocked(int32_t id)
{
    // A cue or start call still made for the task gives up at its next exchange. The stop
    // unit's calls are for programs, whatever their ids.
    for (const int i : {kCueThread, kStartThread})
        if (const auto run = RunOf(i); run && run->nCallTask && (!id || run->nCallTask == id))
            run->GiveUpCall(true);
}

void CVideoBroTaskTPU::PresetTakenOut(int32_t id)
{
    {
        std::lock_guard<CDataLock> lk(m_lock);
        GiveUpCallsLocked(id);
    }
    Wake(kCueThread);
    Wake(kStartThread);
}

bool CVideoBroTaskTPU::PlayUnderWay(int32_t id)
{
    std::lock_guard<CDataLock> lk(m_lock);
    const auto run = RunOf(kStartThread);
    return run && run->nCallTask == id;
}

CVideoBroTaskTPU::Weighed CVideoBroTaskTPU::PassOverDue(IBroTaskMgrUnit *unit,
                                                        const tagVideoBroTask &pst,
                                                        CBroTaskSources &sources)
{
    const passover::Lookups lookups{[&](const char *devId) -> std::optional<int64_t> {
                                        const CBroTaskSources::Source *source = sources.Of(devId);
                                        if (!source) return std::nullopt;
                                        return source->LeadMs();
                                    },
                                    [&](int32_t nth, tagVideoBroTask &next) {
                                        return unit && unit->GetNextPst(pst.TaskID, nth, next) != 0;
                                    },
                                    [&] { return PlayUnderWay(pst.TaskID); },
                                    [&](const char *devId) {
                                        // A device that cannot be had is taken to wait.
                                        const CBroTaskSources::Source *source = sources.Of(devId);
                                        return !source || source->timing.bPlayWaits;
                                    },
                                    [&]() -> std::optional<int64_t> {
                                        std::lock_guard<CDataLock> lk(m_lock);
                                        const auto run = RunOf(kCueThread);
                                        if (!run || run->nCallTask != pst.TaskID) return {};
                                        return run->nCallBegan.load();
                                    }};
    const int64_t now = brotask::Now();
    const passover::Moment moment = passover::PassOverAt(pst, now, lookups);
    if (!moment.at || now < moment.at) {
        m_nPassOverAt = moment.at;
        return Weighed::Kept;
    }
    // Why it never aired, for a task that has no flag yet.
    const uint32_t flag = passover::NeverAiredFlag(pst, moment.rule, lookups);
    m_nPassOverAt = 0;
    if (!unit) return Weighed::Kept;
    // Refused: the preset moved on or was cued meanwhile (another thread may have passed it
    // over), so the copy weighed is no longer the preset as it stands.
    if (!unit->PassOverPst(pst.TaskID, now, moment.rule, flag)) return Weighed::Refused;
    LogPassedOver(pst, flag);
    {
        std::lock_guard<CDataLock> lk(m_lock);
        GiveUpCallsLocked(pst.TaskID);
    }
    // A source still waiting to start the task gives up (the preset moved on, as by a Goto);
    // the next preset is due at once.
    if (GetUnitState(TPU_UNIT_NEW) != TPU_UNIT_IDLE)
        SendUnitMsg(TPU_UNIT_NEW, TPU_CMD_CANCEL, TPU_FROM_GOTO);
    Wake(kCueThread);
    Wake(kStartThread);
    return Weighed::PassedOver;
}

void CVideoBroTaskTPU::LogPassedOver(const tagVideoBroTask &pst, uint32_t flag)
{
    LogTPU("(TPU.%04d): pst task never aired, ended,(id=%s dev=%s flags=%u)", Tid(), pst.ID.szText,
           pst.Dev.szText, pst.Flags ? pst.Flags : flag);
}

int32_t CVideoBroTaskTPU::PassOverUnstarted(int32_t id)
{
    MgrRef mgr = BoundMgr();
    if (!mgr || !mgr.Unit() || CallerStopped()) return 0;
    tagVideoBroTask pst;
    if (mgr->GetPstTask(pst) != id) return 0;
    if (!mgr.Unit()->PassOverPst(id, brotask::Now(), IBroTaskMgrUnit::PassOver::PlayUnanswered,
                                 BROTASK_FLAG_DEVICE))
        return 0;
    LogPassedOver(pst, BROTASK_FLAG_DEVICE);
    return 1;
}

bool CVideoBroTaskTPU::CurrentPst(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit,
                                  tagVideoBroTask &pst, CBroTaskSources &sources)
{
    // Each preset that follows one passed over is weighed at once: a run of tasks that cannot
    // play goes over together. A copy whose pass-over was refused is read again: handed back,
    // it would have a source call marked for one task act on the preset that replaced it.
    for (int looked = 0; looked < kMostPassedAtOnce; ++looked) {
        if (!mgr.GetPstTask(pst)) {
            m_nPassOverAt = 0;
            return false;
        }
        if (PassOverDue(unit, pst, sources) == Weighed::Kept) return true;
    }
    return mgr.GetPstTask(pst) != 0;
}

bool CVideoBroTaskTPU::PstMoved(IVideoBroTaskMgr &mgr, int32_t id)
{
    tagVideoBroTask now;
    return mgr.GetPstTask(now) != id;
}

uint32_t CVideoBroTaskTPU::CycleWait(int index)
{
    const int64_t at = m_nPassOverAt;
    if (index == kStopThread) return kCycleMs[index];
    const uint32_t wait = passover::CycleWait(kCycleMs[index], at, brotask::Now());
    if (wait || !at) return wait;
    // Come already (after the step looked): one thread runs its next cycle at once.
    int64_t expected = at;
    return m_nPassOverAt.compare_exchange_strong(expected, 0) ? 0 : kCycleMs[index];
}

void CVideoBroTaskTPU::CueStep(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit)
{
    CBroTaskSources sources;
    tagVideoBroTask pst;
    if (!CurrentPst(mgr, unit, pst, sources)) return;
    if (pst.Status >= BROTASK_BEGINPLAY) {
        LogTPU("(CueThrd.%04d): Find invalid preset task(id=%s dev=%s)", Tid(), pst.ID.szText,
               pst.Dev.szText);
        return;
    }
    // The source writes param 2 with the tick of each cue attempt.
    const uint32_t sinceCue = plat::TickElapsed(pst.Param2);
    if (sinceCue / 1000 > kStaleCueSeconds && pst.Status == BROTASK_ENDCUE) {
        LogTPU("(CueThrd.%04d): pst task be reset,(id=%s dev=%s,interval=%u(s))", Tid(),
               pst.ID.szText, pst.Dev.szText, sinceCue / 1000);
        mgr.SetTaskStatus(pst.TaskID, BROTASK_BEGIN);
    }
    if (sinceCue < kCueSpacingMs) return;
    const CBroTaskSources::Source *source =
        SourceOf(mgr, pst, "(CueThrd.%04d): video src dev open failed,(id=%s dev=%s)", sources);
    if (!source) return;
    // The source is cued for its next task: the pause of what it played before is too late.
    m_pauses.Drop(pst.Dev);
    {
        CDeviceCall inDevice(source->device);
        BusyUnit busy(*this, TPU_UNIT_CUE, pst.TaskID);
        source->process->DevTaskCue(&mgr, 0);
    }
    tagVideoBroTask cued;
    if (mgr.GetPstTask(cued) != pst.TaskID) {
        // The call found the preset moved on (the source cues only the task the call names):
        // the one now there is looked at at once.
        Wake(kCueThread);
        return;
    }
    // A preset cued now whose play goes out before the start thread's next cycle would come
    // (an overdue one too) starts without waiting for that cycle.
    if (cued.Status == BROTASK_ENDCUE && !cued.IsTrigger() &&
        cued.GetTimeToStart() < (kStartCycleMs + source->PlayBeforeMs()) * kUnitsPerMs)
        Wake(kStartThread);
}

void CVideoBroTaskTPU::StartStep(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit)
{
    CBroTaskSources sources;
    tagVideoBroTask pst;
    if (!CurrentPst(mgr, unit, pst, sources)) return;
    const int64_t seconds = pst.GetTimeToStart() / kUnitsPerSecond;
    if (!pst.IsTrigger() && seconds > kStartWindowSeconds) return;
    const CBroTaskSources::Source *source =
        SourceOf(mgr, pst, "(NewThrd.%04d): video src open failed,(id=%s dev=%s)", sources);
    if (!source) return;
    tagVideoBroTask pgm;
    mgr.GetPgmTask(pgm);
    {
        CDeviceCall inDevice(source->device);
        BusyUnit busy(*this, TPU_UNIT_NEW, pst.TaskID);
        source->process->DevTaskPlay(&mgr, 0);
    }
    // Queued before the next task can be cued, so that a cue of the previous program's source
    // finds its pause and drops it.
    QueuePause(mgr, pst, pgm);
    if (!PstMoved(mgr, pst.TaskID)) return;
    // The preset has gone on air (late, it may be) or moved on while the call waited for its
    // moment: the task now there is cued and looked at without waiting for either thread's
    // next cycle, so that one starting within a cycle goes on air at its start.
    Wake(kCueThread);
    Wake(kStartThread);
}

void CVideoBroTaskTPU::QueuePause(IVideoBroTaskMgr &mgr, const tagVideoBroTask &pst,
                                  const tagVideoBroTask &pgm)
{
    if (!pgm.TaskID || pgm.OnDevice(pst.Dev)) return;
    // Only a preset that has just gone on air replaces the previous program on air: the
    // source returns without playing while the start is far, held or not cued, and a preset
    // passed over during its play never went on air.
    tagVideoBroTask now;
    if (pst.Status >= BROTASK_BEGINPLAY || !mgr.GetPgmTask(now) || now.TaskID != pst.TaskID) return;
    m_pauses.Queue(pgm);
    Wake(kStopThread);
}

void CVideoBroTaskTPU::RunPauses(IVideoBroTaskMgr &mgr)
{
    tagVideoBroTask pgm;
    while (m_pauses.Take(pgm)) {
        // A source whose next task is being cued already is not paused.
        tagVideoBroTask pst;
        if (!(mgr.GetPstTask(pst) && pst.OnDevice(pgm.Dev) && pst.Status > BROTASK_BEGIN)) {
            bool due = true;
            CTaskDevices devices;
            if (CVideoSrcA *previous = devices.Source(pgm.Dev)) {
                CDeviceCall inDevice(previous);
                // Noted as the call for the pause; a cue from now on can give it up.
                BusyUnit busy(*this, TPU_UNIT_STOP, pgm.TaskID);
                const CBroTaskPauses::Call call(m_pauses, pgm.TaskID,
                                                t_pRun && t_pRun->owner == this ? t_pRun : nullptr);
                due = call.Due(); // else dropped by a cue meanwhile
                // The device's pause, not DevTaskPause (Reset's): a MAV70's stops its clip.
                if (due) previous->DevPause();
            }
            if (due)
                LogTPU("(NewThrd.%04d): still the last aired pgm,(id=%s dev=%s)", Tid(),
                       pgm.ID.szText, pgm.Dev.szText);
        }
        m_pauses.End();
    }
}

void CVideoBroTaskTPU::TraceStep(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit)
{
    CBroTaskSources sources;
    tagVideoBroTask pgm, pst;
    mgr.GetPgmTask(pgm);
    CurrentPst(mgr, unit, pst, sources);
    if (!pgm.TaskID && !pst.TaskID) return;
    // The program's source follows it; with none on air (or none answering) the preset's.
    const CBroTaskSources::Source *pgmSource = pgm.TaskID ? sources.Of(pgm.Dev) : nullptr;
    const CBroTaskSources::Source *pstSource = pst.TaskID ? sources.Of(pst.Dev) : nullptr;
    const CBroTaskSources::Source *source = pgmSource ? pgmSource : pstSource;
    if (!source) return;

    const int64_t limit = brotask::Now() - kUnitsPerSecond;
    if (mgr.GetPgmTask(pgm) && limit > pgm.GetEndTime() && pgm.Status < BROTASK_ENDPLAY) {
        mgr.SetTaskStatus(pgm.TaskID, BROTASK_ENDPLAY);
        LogTPU("(TraceThrd.%04d): task stopped by tracethrd,(id=%s dev=%s time=%s)", Tid(),
               pgm.ID.szText, pgm.Dev.szText, brotask::DateTimeText(limit).GetString());
    }
    CDeviceCall inDevice(source->device);
    BusyUnit busy(*this, TPU_UNIT_TRACE);
    source->process->DevTaskTrace(&mgr, 0);
}

void CVideoBroTaskTPU::StopStep(IVideoBroTaskMgr &mgr)
{
    // The sources of programs replaced on air are paused here, off the start thread: a source
    // that does not answer holds up nothing but the stops.
    RunPauses(mgr);
    tagVideoBroTask task;
    if (!mgr.PopEndedTask(&task)) return;
    CBroTaskSources sources;
    const CBroTaskSources::Source *source =
        SourceOf(mgr, task, "(StopThrd.%04d): video src open failed,(id=%s dev=%s)", sources);
    if (!source) {
        mgr.AddEndedTask(task); // tried again next cycle
        return;
    }
    mgr.SetTaskStatus(task.TaskID, BROTASK_EJECTBEGIN);
    {
        CDeviceCall inDevice(source->device);
        BusyUnit busy(*this, TPU_UNIT_STOP);
        source->process->DevTaskStop(&mgr, 0);
    }
    mgr.SetTaskStatus(task.TaskID, BROTASK_EJECTEND);
}
