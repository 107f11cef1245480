// The task process unit of a broadcast task manager. Its cue thread cues the preset (every
// 1000 ms), its start thread starts it (every 1000 ms), its trace thread ends the program task
// when it has run out (every 500 ms) and its stop thread stops ended tasks on their sources
// and pauses the source of a program replaced on air (every 500 ms). Each step finds a task's
// source once through the engine's door to its devices (CTaskDevices) and calls its
// broadcast-task process interface with the bound manager.
//
// The object is shared with its threads: a thread that a stop had to give up keeps it (and,
// during a source call, the manager) alive until it ends. The unit lock guards the unit
// states and queues and the threads' bookkeeping; it is never held while a source or the
// manager is called.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "drivers/model/UnitWorker.h"
#include "drivers/model/tasks/IBroTaskMgrUnit.h"
#include "drivers/model/tasks/IVideoBroTaskTPU.h"
#include "drivers/model/tasks/tagVideoBroTask.h"
#include "drivers/tasks/BroTaskPauses.h"
#include "drivers/tasks/BroTaskSources.h"

#include "KestLib20/CDataLock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

class KSOVRA20_API CVideoBroTaskTPU final : public IVideoBroTaskTPU,
                                            public std::enable_shared_from_this<CVideoBroTaskTPU> {
public:
    static constexpr uint32_t kCueCycleMs = 1000;
    static constexpr uint32_t kStartCycleMs = 1000;
    static constexpr uint32_t kStopCycleMs = 500;
    static constexpr uint32_t kTraceCycleMs = 500;
    // How long Stop waits for each thread to end before giving it up.
    static constexpr uint32_t kStopBoundMs = 1000;

    CVideoBroTaskTPU();
    // Runs once the owner and every thread (one given up included) have let the unit go.
    ~CVideoBroTaskTPU();
    CVideoBroTaskTPU(const CVideoBroTaskTPU &) = delete;
    CVideoBroTaskTPU &operator=(const CVideoBroTaskTPU &) = delete;

    int32_t Start() override;
    int32_t Stop() override;
    int32_t ShutDown() override;
    int32_t IsWorking() override;
    int32_t GetTaskProcess(const char *devId, IVideoBroTaskProcess **process) override;
    // Binds the manager; what it asks of the unit beyond its interface (next presets, passing
    // one over) is kept only while the manager bound stays the same.
    int32_t SetTaskMgr(IVideoBroTaskMgr *mgr) override;
    // Binds the manager with what it asks of the unit beyond its interface (null: nothing).
    void SetTaskMgr(IVideoBroTaskMgr *mgr, IBroTaskMgrUnit *unit);
    int32_t GetUnitState(int32_t unit) override;
    int32_t SetUnitState(int32_t unit, int32_t state) override;
    int32_t GetUnitMsg(int32_t unit, int32_t *cmd, int32_t *param, uint32_t waitMs) override;
    int32_t SendUnitMsg(int32_t unit, int32_t cmd, int32_t param) override;
    int32_t SleepUntil(int64_t time) override;
    int32_t StopAsked() override;
    int32_t CallTask() override;
    int32_t PassOverUnstarted(int32_t id) override;

    // The preset `id` (0: whichever task) has been taken out of the schedule: the cue and
    // start calls still made for it give up (a start may wait hours for its take), and both
    // threads look at the preset now there at once.
    void PresetTakenOut(int32_t id);

    // One cycle of each thread's work with the bound manager (nothing without one). The
    // threads run them; a caller that keeps the threads shut down can run them one by one.
    void CueStep();
    void StartStep();
    void TraceStep();
    void StopStep();

    // What a thread uses while it runs; a thread given up keeps its own.
    struct Run;

private:
    // The unit's threads, in the order of their unit numbers (TPU_UNIT_CUE .. TPU_UNIT_TRACE).
    static constexpr int kCueThread = 0, kStartThread = 1, kStopThread = 2, kTraceThread = 3;
    static constexpr int kThreadCount = 4;

    struct Unit {
        int32_t nState = TPU_UNIT_IDLE;
        std::deque<std::pair<int32_t, int32_t>> queue; // {cmd, param}, oldest first
        plat::Event ev{false, false};                  // set when a message is queued
    };
    class MgrRef;
    class BusyUnit;

    MgrRef BoundMgr();
    Unit *UnitAt(int32_t unit);
    // Whether the calling thread is to end: its own run was stopped, or a stop is under way.
    bool CallerStopped() const;

    void ThreadMain(int index, const std::shared_ptr<Run> &run);
    void RunStep(int index);

    void CueStep(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit);
    void StartStep(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit);
    void TraceStep(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit);
    void StopStep(IVideoBroTaskMgr &mgr);
    // The task's source among the step's `sources`; without one the task gets flag bit 1 and
    // `failedLine` (thread id, clip id, device id) is logged.
    const CBroTaskSources::Source *SourceOf(IVideoBroTaskMgr &mgr, const tagVideoBroTask &task,
                                            const char *failedLine, CBroTaskSources &sources);
    // Whether the start thread is in the source call that plays task `id`.
    bool PlayUnderWay(int32_t id);
    // Gives up the cue and start calls made for task `id` (0: for any task). The lock is held.
    void GiveUpCallsLocked(int32_t id);
    // Whether a take would find the preset that the start call waits for (any preset, for a
    // call that names none) not yet cued; logged when so.
    bool TakeFindsUncued();
    enum class Weighed {
        Kept,       // the preset stays; its moment is noted for the threads' waits
        PassedOver, // its moment had come and it was passed over
        Refused,    // its moment had come, but the manager refused: the copy is out of date
    };
    // Passes the preset over through the manager's `unit` once its moment (the timing rules',
    // with the leads of the step's `sources`) has come, giving up the cue and start calls still
    // made for it and waking those threads for the next one; else notes the moment for the
    // threads' waits. Without a unit nothing is passed over.
    Weighed PassOverDue(IBroTaskMgrUnit *unit, const tagVideoBroTask &pst,
                        CBroTaskSources &sources);
    // Logs the preset `pst` passed over, with its flags or, without any, `flag`.
    static void LogPassedOver(const tagVideoBroTask &pst, uint32_t flag);
    // A copy of the preset (id 0 when none), once PassOverDue has kept it; false when there is
    // none.
    bool CurrentPst(IVideoBroTaskMgr &mgr, IBroTaskMgrUnit *unit, tagVideoBroTask &pst,
                    CBroTaskSources &sources);
    // Whether the preset is another task than `id` now: it went on air or moved on.
    static bool PstMoved(IVideoBroTaskMgr &mgr, int32_t id);
    // How long thread `index` waits for its next cycle: its cycle, cut short to reach the
    // moment a preset is to be passed over.
    uint32_t CycleWait(int index);
    // Ends the wait of thread `index` for its next cycle.
    void Wake(int index);
    // The run of thread `index` (null before its first start).
    std::shared_ptr<Run> RunOf(int index) const;
    // Once the preset `pst` has gone on air in place of the program `pgm` on another device,
    // queues the pause of that device for the stop thread.
    void QueuePause(IVideoBroTaskMgr &mgr, const tagVideoBroTask &pst, const tagVideoBroTask &pgm);
    // Makes the queued pauses, each a call of the stop unit (bounded by its device's reply
    // waits, ended by the unit's stop).
    void RunPauses(IVideoBroTaskMgr &mgr);

    CDataLock m_lock;
    IVideoBroTaskMgr *m_pMgr = nullptr;
    IBroTaskMgrUnit *m_pUnit = nullptr; // the bound manager's, when it has one
    std::array<Unit, kThreadCount> m_units;
    // The cue, start, stop and trace threads.
    std::array<CUnitWorker, kThreadCount> m_workers{
        CUnitWorker(kStopBoundMs), CUnitWorker(kStopBoundMs), CUnitWorker(kStopBoundMs),
        CUnitWorker(kStopBoundMs)};
    // Written under m_lock; read unlocked by unit threads asking whether to end.
    std::atomic<bool> m_bStopping{false};
    // The pauses of the sources of programs replaced on air.
    CBroTaskPauses m_pauses;
    // The framework time at which the preset is next to be passed over; 0 when none is due.
    std::atomic<int64_t> m_nPassOverAt{0};
    // Serialises Stop and ShutDown.
    std::mutex m_stopMutex;
};
