#include "drivers/tasks/CVideoSwitchTaskTMU.h"

#include "drivers/model/CVideoSwitchA.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/model/UnitWorker.h"
#include "drivers/tasks/TaskDevices.h"
#include "drivers/model/tasks/CTaskTake.h"
#include "drivers/model/tasks/CVideoSwitchTaskArray.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CResAccess.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char *kLogSwitch = "LOG_AIR_SWITCH";
constexpr const char *kMainName = "Main";
constexpr const char *kEnvironment = "/etc/tvx/Environment";

using fwtime::kMsPerFrame;
using fwtime::kUnitsPerFrame;
using fwtime::kUnitsPerMs;
// Lead time of a transition by rate 0 to 3, in frames.
constexpr int64_t kLeadFrames[] = {6, 6, 12, 25};

constexpr int32_t kFirstTaskId = 4661;
constexpr int32_t kTaskIdStep = 3;
constexpr int32_t kTaskIdSkip = 7;

// A task this close to its time is taken; after a take no preset for as long.
constexpr int64_t kTakeWindowMs = 3000;
// Between these times ahead a task is preset on every pass.
constexpr int64_t kRepresetFromMs = 8000;
constexpr int64_t kRepresetToMs = 23000;
constexpr uint32_t kIdleWaitMs = 4000;
constexpr uint32_t kPassWaitMs = 1000;
constexpr uint32_t kCommandGapMs = 100;
// A take at least this far ahead leaves time to preset another switcher's task first: a
// preset's three commands and the two gaps between them.
constexpr int64_t kPresetBesideMs = 2 * kCommandGapMs + 300;
constexpr uint32_t kStopBoundMs = 1000;

videotask::Registry<IVideoSwitchTaskTMU> &TMURegistry()
{
    static videotask::Registry<IVideoSwitchTaskTMU> registry;
    return registry;
}

const char *OkText(bool ok)
{
    return ok ? "OK" : "failed";
}

// Whether two tasks ask for the same take: one switcher, time, channel, source, transition and
// callback.
bool SameTake(const tagVideoSwitchTask &a, const tagVideoSwitchTask &b)
{
    return std::strcmp(a.DevID.szText, b.DevID.szText) == 0 && a.Time == b.Time &&
           a.ChnID == b.ChnID && a.SrcID == b.SrcID && a.TransType == b.TransType &&
           a.TransRate == b.TransRate && a.Take2 == b.Take2 && a.pUserData == b.pUserData &&
           a.pfnCallBack == b.pfnCallBack;
}

// The unit. Its worker shares the object, so that a worker given up by a stop touches nothing
// that has gone. The lock guards the tasks, the current task, the ids and the settings; device
// calls, sleeps and callbacks run outside it on the worker. A worker asked to stop makes no
// further switcher call and no callback: the host may be closing what both reach.
// Takes go in the order of the moment each must leave (its time less its transition's lead and
// its switcher's DelayTime), so a switcher with a longer lead is not held behind another's take
// of the same time. The current task's take waits for its moment; until it begins, the host's
// list still reaches it: a task that must leave earlier sends it back to the list, and a list
// without it withdraws it.
class CVideoSwitchTaskTMU_Impl final
    : public IVideoSwitchTaskTMU,
      public std::enable_shared_from_this<CVideoSwitchTaskTMU_Impl> {
public:
    static IVideoSwitchTaskTMU *Create()
    {
        auto unit = std::make_shared<CVideoSwitchTaskTMU_Impl>();
        unit->m_self = unit;
        TMURegistry().Adopt(unit);
        SetVideoSwitchTaskTMU(kMainName, unit.get());
        unit->LoadConfig(kEnvironment);
        return unit.get();
    }

    uint32_t AddRef() override { return ++m_nRef; }
    uint32_t Release() override
    {
        const uint32_t left = --m_nRef;
        if (left == 0) {
            TMURegistry().Remove(this);
            // A holder's later call starts no worker nobody would stop.
            m_worker.ShutDown();
            Stop();
            auto last = std::move(m_self); // a worker given up keeps its own share
        }
        return left;
    }

    int32_t LoadConfig(const char *path) override
    {
        CResAccess setting(path);
        std::lock_guard<std::mutex> lk(m_lock);
        m_bDirectTake = setting["DirectTake"].GetAsBool(m_bDirectTake);
        setting["DirectTake"].SetAsBool(m_bDirectTake);
        m_nPSTRestTime = setting["PSTRestTime"].GetAsInteger(m_nPSTRestTime);
        m_bEnableFirstPreset = setting["EnableFirstPreset"].GetAsBool(m_bEnableFirstPreset);
        return 1;
    }

    int32_t SubmitTaskList(const char *, IVideoSwitchTaskArray *tasks) override
    {
        int32_t count = 0;
        {
            std::vector<std::string> ids;
            for (int32_t i = 0; tasks && i < tasks->GetCount(); ++i)
                ids.push_back(tasks->ElementAt(i)->DevID.szText);
            CTaskDevices devices;
            LearnDelays(ids, {}, devices);
        }
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_tasks.clear();
            bool currentListed = false;
            const int32_t given = tasks ? tasks->GetCount() : 0;
            for (int32_t i = 0; i < given; ++i) {
                tagVideoSwitchTask task = *tasks->ElementAt(i);
                // The task being taken, listed again, goes on as it is: taken once, at its
                // time, with its preset.
                if (!currentListed && IsCurrent(task)) {
                    currentListed = true;
                    continue;
                }
                AddLocked(task);
            }
            if (!currentListed) RemoveCurrent();
            WithdrawBehindEarlier();
            count = static_cast<int32_t>(m_tasks.size()) + (currentListed ? 1 : 0);
        }
        if (count) Wake();
        return count;
    }

    int32_t GetTaskList(const char *, IVideoSwitchTaskArray *tasks) override
    {
        if (!tasks) return 0;
        std::lock_guard<std::mutex> lk(m_lock);
        tasks->SetSize(0);
        for (const tagVideoSwitchTask &task : m_tasks) tasks->Add(task);
        return tasks->GetCount();
    }

    int32_t RemoveAll() override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_tasks.clear();
        RemoveCurrent();
        return 1;
    }

    int32_t GetTaskCount() override
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return static_cast<int32_t>(m_tasks.size());
    }

    int32_t AddTask(tagVideoSwitchTask &task) override
    {
        CTaskDevices devices;
        LearnDelays({task.DevID.szText}, {}, devices);
        {
            std::lock_guard<std::mutex> lk(m_lock);
            AddLocked(task);
            WithdrawBehindEarlier();
        }
        Wake();
        return task.TaskID;
    }

    int32_t IsRunning() override { return m_worker.IsRunning() ? 1 : 0; }

    int32_t Start() override
    {
        auto run = std::make_shared<CUnitRun>();
        return m_worker.Start(run, [self = shared_from_this(), run] { self->Work(*run); }) ? 1 : 0;
    }

    int32_t Stop() override
    {
        // A worker stopping its own unit (a callback releasing the last handle) is not waited
        // for; it ends after its pass.
        m_worker.Stop();
        return 1;
    }

private:
    // Under the lock: the task gets an id when it has none, status 1 and error 0, and goes
    // into time order.
    void AddLocked(tagVideoSwitchTask &task)
    {
        if (task.TaskID == 0) {
            int32_t id = m_nNextID;
            m_nNextID += kTaskIdStep;
            while (IdUsed(id)) id += kTaskIdSkip;
            task.TaskID = id;
        }
        task.Status = SWITCHTASK_BEGIN;
        task.Error = SWITCHTASK_ERR_NONE;
        m_tasks.push_back(task);
        Sort();
    }

    // Under the lock: whether `task` (as the host lists it) is the task being taken, whose
    // take was not withdrawn for good.
    bool IsCurrent(const tagVideoSwitchTask &task) const
    {
        return m_pTake && !m_bCurrentRemoved && SameTake(task, m_current) &&
               (task.TaskID == 0 || task.TaskID == m_current.TaskID);
    }

    // Under the lock: the task being taken is no longer the host's; its take is withdrawn
    // unless it has begun.
    void RemoveCurrent()
    {
        if (m_pTake && m_pTake->Withdraw()) m_bCurrentRemoved = true;
    }

    // Under the lock: while a task that must leave before the one being taken is listed, the
    // take is withdrawn, and the task goes back to the list.
    void WithdrawBehindEarlier()
    {
        if (!m_pTake) return;
        const int64_t current = LeaveLocked(m_current);
        if (std::any_of(m_tasks.begin(), m_tasks.end(), [&](const tagVideoSwitchTask &task) {
                return LeaveLocked(task) < current;
            }))
            m_pTake->Withdraw();
    }

    // Under the lock: when the task's take must leave, its time less the transition's lead and
    // its switcher's delay as last looked up (none before).
    int64_t LeaveLocked(const tagVideoSwitchTask &task) const
    {
        const auto found = m_delayOf.find(task.DevID.szText);
        return TakeStart(task, found == m_delayOf.end() ? 0 : found->second);
    }

    // Under the lock: the listed tasks' indexes in the order their takes must leave; tasks
    // that leave at one moment stay in list order (time, then the host's order).
    std::vector<size_t> LeaveOrderLocked() const
    {
        std::vector<size_t> order(m_tasks.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
            return LeaveLocked(m_tasks[a]) < LeaveLocked(m_tasks[b]);
        });
        return order;
    }

    // Looks up the delay of the switchers `ids` through `devices` for the order of the takes,
    // outside the lock: a switcher is asked when it exists, and those of `make` are made when
    // they do not (the worker's, for tasks its presets would make them for anyway).
    void LearnDelays(const std::vector<std::string> &ids, const std::set<std::string> &make,
                     CTaskDevices &devices)
    {
        std::map<std::string, int32_t> learnt;
        for (const std::string &id : ids) {
            if (learnt.count(id)) continue;
            if (CVideoSwitchA *switcher = devices.Switcher(id.c_str(), make.count(id) != 0))
                learnt[id] = switcher->GetDelayTime();
        }
        std::lock_guard<std::mutex> lk(m_lock);
        for (const auto &[id, delay] : learnt) m_delayOf[id] = delay;
    }

    // The worker's look-up of the delays of the listed tasks' switchers, making those of
    // tasks due within the window of repeated presets; the pass's preset or take finds its
    // switcher in `devices` then.
    void LearnListedDelays(CTaskDevices &devices)
    {
        std::vector<std::string> ids;
        std::set<std::string> make;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            const int64_t now = videotask::Now();
            for (const tagVideoSwitchTask &task : m_tasks) {
                ids.push_back(task.DevID.szText);
                if ((task.Time - now) / kUnitsPerMs < kRepresetToMs) make.insert(ids.back());
            }
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        LearnDelays(ids, make, devices);
    }

    bool IdUsed(int32_t id) const
    {
        return id == m_current.TaskID ||
               std::any_of(m_tasks.begin(), m_tasks.end(),
                           [id](const tagVideoSwitchTask &task) { return task.TaskID == id; });
    }

    // By time; tasks of one time stay in the order the host gave them (an exchange sort would
    // swap two of them once an earlier task is added behind them).
    void Sort()
    {
        std::stable_sort(m_tasks.begin(), m_tasks.end(),
                         [](const tagVideoSwitchTask &a, const tagVideoSwitchTask &b) {
                             return a.Time < b.Time;
                         });
    }

    void Wake()
    {
        m_worker.Wake();
        Start();
    }

    // The worker's passes; its stop also ends a switcher's naps.
    void Work(CUnitRun &run)
    {
        while (m_worker.BeginPass(run)) {
            const uint32_t wait = Pass(run);
            if (wait) run.Idle(wait);
        }
    }

    // The pause between two commands to `switcher`: false when the worker was asked to stop
    // or the switcher was closed meanwhile.
    static bool Gap(CVideoSwitchA *switcher)
    {
        CDeviceWait wait(switcher);
        return wait.For(kCommandGapMs);
    }

    // One look at the first task: take it when due, else preset it when its time has come.
    // Each switcher is looked up once in the pass. How long to wait before the next pass.
    uint32_t Pass(CUnitRun &run)
    {
        std::optional<tagVideoSwitchTask> take, preset;
        std::shared_ptr<CTaskTake> taking;
        bool beside = false; // the preset is another switcher's, made beside the first's take
        CTaskDevices devices;
        LearnListedDelays(devices);
        {
            std::lock_guard<std::mutex> lk(m_lock);
            if (m_tasks.empty()) return kIdleWaitMs;
            // The first task is the one whose take must leave first: a switcher with a longer
            // lead is taken before another's task of the same time.
            const std::vector<size_t> order = LeaveOrderLocked();
            const tagVideoSwitchTask &first = m_tasks[order.front()];
            const int64_t now = videotask::Now();
            const int64_t ahead = (first.Time - now) / kUnitsPerMs;
            // The take window counts to the moment the take must leave.
            const int64_t leaveAhead = (LeaveLocked(first) - now) / kUnitsPerMs;
            if (leaveAhead < kTakeWindowMs) {
                // While the first task's take is still far, another switcher's task is preset
                // first, and the next pass looks again.
                if (leaveAhead > kPresetBesideMs)
                    beside = (preset = PresetBesideLocked(order)).has_value();
                if (!beside) {
                    m_current = first;
                    m_pTake = taking = std::make_shared<CTaskTake>();
                    m_bCurrentRemoved = false;
                    take = first;
                    m_tasks.erase(m_tasks.begin() + static_cast<std::ptrdiff_t>(order.front()));
                }
            } else if (PresetDueLocked(first, ahead)) {
                preset = first;
            }
        }
        if (take) {
            const bool withdrawn = Take(*take, run, *taking, devices);
            std::lock_guard<std::mutex> lk(m_lock);
            // Back in the list ahead of the tasks of its time, with the status it was told.
            if (withdrawn && !m_bCurrentRemoved)
                m_tasks.insert(
                    std::lower_bound(m_tasks.begin(), m_tasks.end(), m_current,
                                     [](const auto &a, const auto &b) { return a.Time < b.Time; }),
                    m_current);
            m_current = tagVideoSwitchTask{};
            m_pTake.reset();
            // A task of the same time follows at once.
            return 0;
        }
        if (preset) {
            CVideoSwitchA *switcher = devices.Switcher(preset->DevID);
            CDeviceCall inDevice(switcher);
            Preset(*preset, run, switcher);
        }
        return beside ? 0 : kPassWaitMs;
    }

    // Under the lock, with the tasks in the order their takes leave: the first task leaving
    // within a take window after the first task, whose switcher has no task leaving before it
    // and is not preset for it; it is marked as preset beside a take, once. Each switcher then
    // waits only for its own commands: a take due shortly after another switcher's finds its
    // preset made, also when the first task's take began to wait before the other task came
    // within its own window.
    std::optional<tagVideoSwitchTask> PresetBesideLocked(const std::vector<size_t> &order)
    {
        const int64_t firstLeave = LeaveLocked(m_tasks[order.front()]);
        for (size_t i = 1; i < order.size(); ++i) {
            const tagVideoSwitchTask &task = m_tasks[order[i]];
            if ((LeaveLocked(task) - firstLeave) / kUnitsPerMs >= kTakeWindowMs) break;
            const auto earlier = order.begin() + static_cast<std::ptrdiff_t>(i);
            const bool switcherBusy = std::any_of(order.begin(), earlier, [&](size_t before) {
                return std::strcmp(m_tasks[before].DevID.szText, task.DevID.szText) == 0;
            });
            if (switcherBusy || task.TaskID == m_nPresetBeside) continue;
            const auto found = m_presetFor.find(task.DevID.szText);
            if (task.Status >= SWITCHTASK_PRESET && found != m_presetFor.end() &&
                found->second == task.TaskID)
                continue;
            m_nPresetBeside = task.TaskID;
            return task;
        }
        return std::nullopt;
    }

    bool PresetDueLocked(const tagVideoSwitchTask &task, int64_t ahead) const
    {
        if (m_dwLastTake && plat::TickDiff(plat::GetTickCount(), m_dwLastTake) < kTakeWindowMs)
            return false;
        if (ahead <= kTakeWindowMs) return false;
        if (ahead > kRepresetFromMs && ahead < kRepresetToMs) return true;
        if (task.Status > SWITCHTASK_CHECKDEV) return false;
        return m_bEnableFirstPreset || ahead < m_nPSTRestTime;
    }

    // Presets the task on its `switcher` (null: none found), in the caller's call into it.
    bool Preset(const tagVideoSwitchTask &task, const CUnitRun &run, CVideoSwitchA *switcher)
    {
        if (run.StopAsked()) return false;
        if (!switcher) {
            glReportDbg(kLogSwitch, "Get Switch Device failed");
            ReportError(task, SWITCHTASK_ERR_DEVICE);
            return false;
        }
        const bool ok = switcher->DevPreset(task.ChnID, task.SrcID) != 0;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_presetFor[task.DevID.szText] = ok ? task.TaskID : 0;
        }
        if (run.StopAsked()) return false;
        if (ok) {
            Report(task, SWITCHTASK_PRESET, task.SrcID);
            if (!Gap(switcher)) return Closed(task, run);
            switcher->DevSetTransType(task.TransType);
            if (run.StopAsked()) return false;
            Report(task, SWITCHTASK_SETMODE, task.TransType);
            if (!Gap(switcher)) return Closed(task, run);
            switcher->DevSetTransRate(task.TransRate);
            if (run.StopAsked()) return false;
            Report(task, SWITCHTASK_SETRATE, task.TransRate);
        } else {
            ReportError(task, SWITCHTASK_ERR_SWITCH);
        }
        glReportDbg(kLogSwitch, "set switch(%s) pst to %d(%s)", task.DevID.szText, task.SrcID,
                    OkText(ok));
        return ok;
    }

    // Takes the task at its time under `take`, with its switcher found once through `devices`
    // and one call into it for the whole take: true when the take was withdrawn before it
    // began (nothing was sent for it, nor told after).
    bool Take(const tagVideoSwitchTask &task, const CUnitRun &run, CTaskTake &take,
              CTaskDevices &devices)
    {
        CTaskTake::Scope taking(take); // over once the take's calls have ended
        CVideoSwitchA *switcher = devices.Switcher(task.DevID);
        CDeviceCall inDevice(switcher);
        // A task preset before another task's preset on its switcher is preset again.
        if (task.Status < SWITCHTASK_PRESET || !PresetIsFor(task)) {
            const bool ok = Preset(task, run, switcher);
            if (run.StopAsked()) return false;
            glReportDbg(kLogSwitch, "切换PGM是发现没有预置，执行紧急预置(%s->-%s)",
                        std::to_string(task.SrcID).c_str(), OkText(ok));
            // Withdrawn meanwhile: the take goes no further (a preset begun ends first).
            if (take.Withdrawn()) return true;
            if (!ok) return false;
            if (!Gap(switcher)) {
                Closed(task, run);
                return false;
            }
        }
        if (!switcher) {
            glReportDbg(kLogSwitch, "Get switch dev(%s) failed", task.DevID.szText);
            return false;
        }
        if (take.Withdrawn()) return true;
        Report(task, SWITCHTASK_BEGINSWITCH, task.SrcID);
        const int32_t delayMs = switcher->GetDelayTime();
        {
            // A close of the switcher ends the wait as the stop does: nothing is sent to it.
            CDeviceWait wait(switcher);
            if (!CTaskTake::WaitForStart(wait, TakeStart(task, delayMs))) {
                if (take.Withdrawn()) return true;
                Closed(task, run);
                return false;
            }
        }
        glReportDbg(kLogSwitch, "Start switching(Src=%d,Channel=%d)", task.SrcID, task.ChnID);
        bool ok;
        if (DirectTake()) {
            ok = switcher->DevDirectTake(task.ChnID, task.SrcID) != 0;
        } else if (task.Take2) {
            // The switcher interface's DevTake2 carries only the channel: the take's type goes
            // on the device first, where a model that tells the takes apart reads it.
            switcher->SetSwitchType(1);
            ok = switcher->DevTake2(task.ChnID) != 0;
        } else {
            ok = switcher->DevTake(task.ChnID) != 0;
        }
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_dwLastTake = plat::GetTickCount();
        }
        if (run.StopAsked()) return false;
        if (ok)
            Report(task, SWITCHTASK_ENDSWITCH, task.SrcID);
        else
            ReportError(task, SWITCHTASK_ERR_SWITCH);
        glReportDbg(kLogSwitch, "end switch( Src=%d, Dev DelayTime=%d), (%s)", task.SrcID, delayMs,
                    OkText(ok));
        return false;
    }

    // Whether the last preset on the task's switcher was the task's own.
    bool PresetIsFor(const tagVideoSwitchTask &task)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        const auto found = m_presetFor.find(task.DevID.szText);
        return found != m_presetFor.end() && found->second == task.TaskID;
    }

    // A wait between commands ended: by the stop (nothing more is told), or by the close of
    // the switcher, which fails the task. False.
    bool Closed(const tagVideoSwitchTask &task, const CUnitRun &run)
    {
        if (run.StopAsked()) return false;
        glReportDbg(kLogSwitch, "switch(%s) closed while a task waits in it", task.DevID.szText);
        ReportError(task, SWITCHTASK_ERR_SWITCH);
        return false;
    }

    // The task's time less the transition's lead and the switcher's delay, in whole frames.
    static int64_t TakeStart(const tagVideoSwitchTask &task, int32_t delayMs)
    {
        int64_t frames = 0;
        if (task.TransType != kSwitchTransCut && task.TransRate >= 0 && task.TransRate <= 3)
            frames = kLeadFrames[task.TransRate];
        frames += delayMs / kMsPerFrame;
        return task.Time - frames * kUnitsPerFrame;
    }

    bool DirectTake()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_bDirectTake;
    }

    void Report(const tagVideoSwitchTask &task, int32_t status, int32_t param)
    {
        Tell(task, status, param, false);
    }
    void ReportError(const tagVideoSwitchTask &task, int32_t error)
    {
        Tell(task, SWITCHTASK_BEGIN, error, true);
    }

    // The task takes the status (an error: status 1 and the error): the task being taken, else
    // the task still in the list (a listed task of the same id is another); then the callback
    // hears it, an error as status 32 with the error.
    void Tell(const tagVideoSwitchTask &task, int32_t status, int32_t param, bool error)
    {
        if (CCallingUnit::UnitStopped()) return;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            auto tell = [&](tagVideoSwitchTask &listed) {
                listed.Status = status;
                if (error) listed.Error = param;
            };
            if (m_current.TaskID != 0 && m_current.TaskID == task.TaskID) {
                tell(m_current);
            } else {
                for (tagVideoSwitchTask &listed : m_tasks) {
                    if (listed.TaskID != task.TaskID) continue;
                    tell(listed);
                    break;
                }
            }
        }
        if (task.pUserData && task.pfnCallBack)
            task.pfnCallBack(task.pUserData, task.TaskID, error ? SWITCHTASK_ERROR : status, param);
    }

    std::atomic<uint32_t> m_nRef{1};
    std::shared_ptr<CVideoSwitchTaskTMU_Impl> m_self; // until the last reference goes

    std::mutex m_lock;
    std::vector<tagVideoSwitchTask> m_tasks;    // in time order
    tagVideoSwitchTask m_current;               // the task being taken; id 0 when none
    std::shared_ptr<CTaskTake> m_pTake;         // its take
    bool m_bCurrentRemoved = false;             // its take was withdrawn for good
    std::map<std::string, int32_t> m_presetFor; // by switcher: the task last preset, 0 failed
    std::map<std::string, int32_t> m_delayOf;   // by switcher: its DelayTime, as looked up
    bool m_bDirectTake = false;
    bool m_bEnableFirstPreset = false;
    int32_t m_nPSTRestTime = 30000; // ms
    uint32_t m_dwLastTake = 0;      // tick of the last take, 0 before the first
    int32_t m_nPresetBeside = 0;    // the task last preset beside another's take
    int32_t m_nNextID = kFirstTaskId;

    CUnitWorker m_worker{kStopBoundMs};
};

} // namespace

IVideoSwitchTaskTMU *CreateVideoSwitchTaskTMU()
{
    return CVideoSwitchTaskTMU_Impl::Create();
}

IVideoSwitchTaskTMU *GetVideoSwitchTaskTMU(const char *name)
{
    return TMURegistry().Get(name);
}

std::shared_ptr<IVideoSwitchTaskTMU> HoldVideoSwitchTaskTMU(const char *name)
{
    return TMURegistry().Hold(name);
}

int32_t SetVideoSwitchTaskTMU(const char *name, IVideoSwitchTaskTMU *tmu)
{
    return TMURegistry().Set(name, tmu);
}

CVideoSwitchTaskTMUPtr::CVideoSwitchTaskTMUPtr() : CVideoTaskPtr(CreateVideoSwitchTaskTMU()) {}
