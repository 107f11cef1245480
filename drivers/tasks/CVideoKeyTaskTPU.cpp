#include "drivers/tasks/CVideoKeyTaskTPU.h"

#include "drivers/model/DeviceCalls.h"
#include "drivers/model/UnitWorker.h"
#include "drivers/model/tasks/CTaskTake.h"
#include "drivers/model/tasks/IVideoKeyTaskProcess.h"
#include "drivers/tasks/TaskDevices.h"
#include "drivers/model/tasks/CVideoKeyTaskArray.h"
#include "drivers/tasks/CVideoKeyTaskTMU.h"

#include "platform/Sync.h"
#include "platform/TimeSource.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// How long Stop waits for the worker before giving it up.
constexpr uint32_t kStopBoundMs = 1000;
// How long the worker waits for a message while nothing is due.
constexpr uint32_t kIdleWaitMs = 1000;

// The process unit. Its worker shares the object, and holds the bound management unit for the
// length of each pass, so that a worker given up by a stop touches nothing that has gone.
class CVideoKeyTaskTPU_Impl final : public IVideoKeyTaskTPU,
                                    public std::enable_shared_from_this<CVideoKeyTaskTPU_Impl> {
public:
    static IVideoKeyTaskTPU *Create()
    {
        auto unit = std::make_shared<CVideoKeyTaskTPU_Impl>();
        unit->m_self = unit;
        return unit.get();
    }

    uint32_t AddRef() override { return ++m_nRef; }
    uint32_t Release() override
    {
        const uint32_t left = --m_nRef;
        if (left == 0) {
            Stop();
            SetTMU(nullptr);
            auto last = std::move(m_self); // the worker, if given up, keeps its own share
        }
        return left;
    }

    int32_t Start() override
    {
        auto run = std::make_shared<CUnitRun>();
        m_worker.Start(run, [self = shared_from_this(), run] { self->Work(*run); });
        return 1;
    }

    int32_t Stop() override
    {
        m_worker.AskStop();
        PostMsg(KEYTPU_CMD_STOP, 0);
        // A worker that stops its own unit (its keyer releasing the last handle) is not
        // waited for; it ends after its pass.
        m_worker.WaitStopped();
        return 1;
    }

    int32_t IsRunning() override { return m_worker.IsRunning() ? 1 : 0; }

    int32_t ShutDown() override
    {
        m_worker.ShutDown();
        return Stop();
    }

    int32_t SetTMU(IVideoKeyTaskTMU *tmu) override
    {
        auto lease = LeaseKeyTaskTMU(tmu);
        std::lock_guard<std::mutex> lk(m_lock);
        m_pTMU = std::move(lease);
        return 1;
    }

    int32_t PostMsg(int32_t cmd, int32_t param) override
    {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_queue.emplace_back(cmd, param);
        }
        m_evMsg.Set();
        return 1;
    }

    int32_t GetMsg(int32_t *cmd, int32_t *param, uint32_t waitMs) override
    {
        const uint32_t since = plat::GetTickCount();
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m_lock);
                if (!m_queue.empty()) {
                    if (cmd) *cmd = m_queue.front().first;
                    if (param) *param = m_queue.front().second;
                    m_queue.pop_front();
                    return 1;
                }
            }
            const uint32_t waited = plat::TickElapsed(since);
            if (waited >= waitMs) return 0;
            m_evMsg.Wait(waitMs - waited);
        }
    }

    int32_t GetState() override { return m_nState; }
    int32_t SetState(int32_t state) override
    {
        m_nState = state;
        return 1;
    }

private:
    std::shared_ptr<IVideoKeyTaskTMU> BoundTMU()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_pTMU;
    }

    // The worker's passes; the keyer's waits end with its stop.
    void Work(CUnitRun &run)
    {
        while (m_worker.BeginPass(run)) {
            {
                // Each pass looks at the tasks afresh: the messages of the last one are old.
                std::lock_guard<std::mutex> lk(m_lock);
                m_queue.clear();
            }
            auto tmu = BoundTMU();
            if (!tmu || tmu->GetTaskCount() == 0) {
                if (m_worker.EndIdle(run)) return;
                continue;
            }
            CVideoKeyTaskArray group;
            if (run.StopAsked()) break;
            if (tmu->GetPgmTask(group.Get())) {
                Serve(*tmu, *group.Get(), run);
                continue;
            }
            int32_t cmd = KEYTPU_CMD_CHECK;
            if (GetMsg(&cmd, nullptr, kIdleWaitMs) && cmd == KEYTPU_CMD_STOP) break;
            if (run.StopAsked()) break;
            tmu->OnIdle();
        }
    }

    // Hands the group to the keyer of its first task under the group's take; the keyer's
    // result is not read. A group withdrawn meanwhile is told nothing more: it is back in the
    // list or was removed. Once the worker is asked to stop it calls neither the keyer nor
    // the management unit's reports.
    void Serve(IVideoKeyTaskTMU &tmu, IVideoKeyTaskArray &group, const CUnitRun &run)
    {
        std::shared_ptr<CTaskTake> take = tmu.GetPgmTake();
        if (!take) take = std::make_shared<CTaskTake>(); // a unit of another making
        const bool called = Call(tmu, group, run, *take);
        if (!tmu.EndPgmTake() || !called || run.StopAsked()) return;
        for (int32_t i = 0; i < group.GetCount(); ++i)
            tmu.OnTaskStatus(group.GetPtrAt(i)->TaskID, KEYTASK_PGMEND, 0);
    }

    // Whether the keyer was called.
    bool Call(IVideoKeyTaskTMU &tmu, IVideoKeyTaskArray &group, const CUnitRun &run,
              CTaskTake &take)
    {
        const int32_t count = group.GetCount();
        CTaskDevices devices;
        CDeviceA *device = devices.Device(group.GetPtrAt(0)->DevID);
        auto *keyer = CTaskDevices::Answer<IVideoKeyTaskProcess>(device, IID_IVideoKeyTaskProcess);
        if (run.StopAsked()) return false;
        if (!keyer) {
            for (int32_t i = 0; i < count; ++i)
                tmu.OnTaskFailed(group.GetPtrAt(i)->TaskID, KEYTASK_BEGIN, "");
            return false;
        }
        if (take.Withdrawn()) return false;
        for (int32_t i = 0; i < count; ++i)
            tmu.OnTaskStatus(group.GetPtrAt(i)->TaskID, KEYTASK_BEGIN, 0);
        if (run.StopAsked()) return false;
        SetState(KEYTPU_CALLING);
        {
            CTaskTake::Scope taking(take); // over once the call has left the keyer
            CDeviceCall inDevice(device);
            keyer->DevTaskDirectTake(&group);
        }
        SetState(KEYTPU_IDLE);
        return true;
    }

    std::atomic<uint32_t> m_nRef{1};
    std::shared_ptr<CVideoKeyTaskTPU_Impl> m_self; // until the last reference goes

    CUnitWorker m_worker{kStopBoundMs};
    // Guards the two below.
    std::mutex m_lock;
    std::shared_ptr<IVideoKeyTaskTMU> m_pTMU;
    std::deque<std::pair<int32_t, int32_t>> m_queue; // {cmd, param}, oldest first

    plat::Event m_evMsg{false, false};
    std::atomic<int32_t> m_nState{KEYTPU_IDLE};
};

} // namespace

IVideoKeyTaskTPU *CreateVideoKeyTaskTPU()
{
    return CVideoKeyTaskTPU_Impl::Create();
}

CVideoKeyTaskTPU::CVideoKeyTaskTPU() : CVideoTaskPtr(CreateVideoKeyTaskTPU()) {}
