/*
 * Keeps copy jobs in three lists under m_lock: waiting (sorted by queue time), running and failed.
 * AddCopyTask queues a job and starts the scheduler thread. On each pass the scheduler starts copy
 * threads for the jobs the limits allow, requeues failed jobs when nothing waits, and ends hung
 * runs before restarting the application; it exits once all lists are empty. Each start gives the
 * job a new run number and RunState. A copy thread acts only while its run number still matches
 * its job, so a run ended by a stop or the watchdog finds out at its next report and returns.
 */
#include "drivers/tasks/CVideoClipCopyTaskMgrImpl.h"

#include "Kest20/ApplicationRestart.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CSimplexStringMap.h"
#include "drivers/model/CVideoStoreA.h"
#include "drivers/tasks/TaskDevices.h"
#include "platform/Process.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

constexpr const char *kLogCopyTask = "LOG_COPYTASK";
// The exit code used for threads that are stopped before they end by themselves.
constexpr uint32_t kGivenUpExitCode = 1;

// Null means the watchdog calls RestartThisApplication. The setting is shared by every manager in
// the process.
std::atomic<CVideoClipCopyTaskMgr_Impl::RestartAction> g_restartAction{nullptr};

bool SameJob(const tagVideoClipCopyTask &task, const CString &src, const CString &dest,
             const CString &clip)
{
    return task.strSrcStore.CompareNoCase(src) == 0 && task.strDestStore.CompareNoCase(dest) == 0 &&
           task.strClipID.CompareNoCase(clip) == 0;
}

// "(source->destination,clip)" after `what`.
CString JobText(const char *what, const tagVideoClipCopyTask &task)
{
    CString text;
    text.Format("%s(%s->%s,%s)", what, task.strSrcStore.GetString(), task.strDestStore.GetString(),
                task.strClipID.GetString());
    return text;
}

// Callers collect their texts under m_lock and log them after releasing it.
void LogAll(const std::vector<CString> &texts)
{
    for (const CString &text : texts) glReportLog(kLogCopyTask, text, "");
}

} // namespace

CVideoClipCopyTaskMgr_Impl::RestartAction
CVideoClipCopyTaskMgr_Impl::SetRestartAction(RestartAction action)
{
    // The previous action is returned so the caller can pass it back later.
    return g_restartAction.exchange(action);
}

int CVideoClipCopyTaskMgr_Impl::Init(const char *setting)
{
    std::lock_guard<CDataLock> lk(m_lock);
    // Loaded under the lock because StartJobs and GetChannelLimit read the limits under it.
    m_limits.Load(setting);
    return 0;
}

int CVideoClipCopyTaskMgr_Impl::AddCopyTask(tagVideoClipCopyTask &task)
{
    // A copy onto its own store would write the clip over itself, and the clean-up of the
    // failed copy would then delete it.
    if (task.strSrcStore.CompareNoCase(task.strDestStore) == 0) {
        glReportLog(kLogCopyTask, JobText("拒绝源与目标相同的拷贝作业", task), "");
        return 0;
    }
    {
        std::lock_guard<CDataLock> lk(m_lock);
        // Matches on destination store and clip only, in all three lists, so the same clip coming
        // from another source is refused too; the caller's record is left unchanged.
        for (const JobList *list : {&m_failed, &m_running, &m_waiting})
            for (const Job &job : *list)
                if (job.task.strDestStore.CompareNoCase(task.strDestStore) == 0 &&
                    job.task.strClipID.CompareNoCase(task.strClipID) == 0)
                    return 0;
        // A zero dwLastChange keeps Watchdog away from the job until its first report.
        task.dwLastChange = 0;
        task.hThread = plat::Thread();
        task.nStatus = CLIPCOPY_WAITING;
        task.nFailures = 0;
        // A caller's id is kept unless a held job already uses it; otherwise ids are drawn from
        // the counter until one is free. E.g. counter 5 with ids 5 and 6 held: 5 and 6 are found
        // taken, so the job gets 7.
        if (task.nTaskID == 0) task.nTaskID = m_nNextTaskID++;
        while (FindLocked(task.nTaskID)) task.nTaskID = m_nNextTaskID++;
        InsertWaitingLocked(Job{task, 0, nullptr});
    }
    // Outside the lock, because EnsureScheduler takes the lock itself.
    EnsureScheduler();
    return task.nTaskID;
}

int CVideoClipCopyTaskMgr_Impl::RemoveCopyTask(const CString &src, const CString &dest,
                                               const CString &clip)
{
    std::lock_guard<CDataLock> lk(m_lock);
    // Only the first match in each list is removed.
    for (JobList *list : {&m_waiting, &m_failed}) {
        const auto found = std::find_if(list->begin(), list->end(), [&](const Job &job) {
            return SameJob(job.task, src, dest, clip);
        });
        if (found != list->end()) list->erase(found);
    }
    return 1;
}

int CVideoClipCopyTaskMgr_Impl::IsActiveCopyTask(const CString &src, const CString &dest,
                                                 const CString &clip)
{
    std::lock_guard<CDataLock> lk(m_lock);
    return std::any_of(m_running.begin(), m_running.end(),
                       [&](const Job &job) { return SameJob(job.task, src, dest, clip); })
               ? 1
               : 0;
}

int CVideoClipCopyTaskMgr_Impl::GetTaskList(CDWordArray &ids)
{
    std::lock_guard<CDataLock> lk(m_lock);
    ids.RemoveAll();
    for (const JobList *list : {&m_running, &m_waiting, &m_failed})
        for (const Job &job : *list) ids.Add(static_cast<uint32_t>(job.task.nTaskID));
    return ids.GetSize();
}

int CVideoClipCopyTaskMgr_Impl::GetTaskAt(int id, tagVideoClipCopyTask &task)
{
    std::lock_guard<CDataLock> lk(m_lock);
    const Job *job = FindLocked(id);
    if (!job) return 0;
    task = job->task;
    return 1;
}

int CVideoClipCopyTaskMgr_Impl::GetTaskCount()
{
    std::lock_guard<CDataLock> lk(m_lock);
    return static_cast<int>(m_failed.size() + m_running.size() + m_waiting.size());
}

int CVideoClipCopyTaskMgr_Impl::RemoveErrorTask()
{
    std::lock_guard<CDataLock> lk(m_lock);
    // A running job that fails afterwards is still filed into m_failed by EndRunningLocked.
    m_failed.clear();
    return 1;
}

int CVideoClipCopyTaskMgr_Impl::RemoveAllTask()
{
    // The caller's own thread is never waited for, since this may run on a copy thread inside its
    // status callback.
    const uint32_t self = plat::GetCurrentThreadId();
    std::vector<plat::Thread> stopped;
    std::vector<plat::Event> telling;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        for (auto job = m_running.begin(); job != m_running.end();) {
            const bool valid = job->task.hThread.Valid();
            if (!valid) plat::OutputDebugString("RemoveAllTask::Handle is Null\n");
            // A thread inside the store's copy call is given up, once the callback it may be
            // in has returned; any other stops at its next step and is waited for below.
            const RunState &run = *job->state;
            // A job whose thread is outside the store call, and is not the caller's, has its
            // handle collected to be waited for. A job inside the store call whose status callback
            // runs on another thread has its idle event collected instead. Ending each job clears
            // its run number, so the thread's next StatusUpdate or EnterDevices fails.
            if (valid && !run.inStoreCall && job->task.hThread.Id() != self)
                stopped.push_back(job->task.hThread);
            else if (run.inStoreCall && run.reporting > 0 && run.reporter != self)
                telling.push_back(run.idle);
            // A failed job filed into m_failed here is dropped by the clears below.
            job = EndRunningLocked(job, false, run.inStoreCall);
        }
        m_failed.clear();
        m_running.clear();
        m_waiting.clear();
    }
    // These threads can no longer reach the devices or tell their receivers, so they end
    // promptly; waiting for them keeps a caller that goes on to destroy the device manager or
    // the receivers safe from a thread that was just between two steps.
    const uint32_t begin = plat::GetTickCount();
    // All waits share one kJobStopMs budget counted from `begin`. E.g. with 1000 ms and 300 ms
    // spent on the first thread, the rest get 700 ms, then 0 once the budget is used up. The
    // unsigned subtraction stays correct when the tick count wraps.
    const auto left = [&] {
        const uint32_t spent = plat::GetTickCount() - begin;
        return spent < kJobStopMs ? kJobStopMs - spent : 0;
    };
    // The waits happen outside the lock, because the threads need m_lock to find out in
    // StatusUpdate that they were ended.
    for (plat::Thread &thread : stopped) thread.StopWithin(left(), kGivenUpExitCode);
    for (const plat::Event &idle : telling) idle.Wait(left());
    plat::OutputDebugString("Remove All VideoClipCopyTask\n");
    return 1;
}

int CVideoClipCopyTaskMgr_Impl::ShutDown()
{
    plat::Thread scheduler;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        if (!m_bSchedulerRunning) return 1;
        // The handle is taken under the lock, since the scheduler closes it itself when it exits.
        scheduler = m_scheduler;
    }
    RemoveAllTask();
    // Wakes the scheduler from its pass wait so it sees the empty lists without waiting out
    // kSchedulerPassMs.
    m_evWake.Set();
    // With no job left the scheduler ends at its next look.
    scheduler.StopWithin(kSchedulerStopMs, kGivenUpExitCode);
    return 1;
}

int CVideoClipCopyTaskMgr_Impl::GetChannelLimit(const char *src, const char *dest)
{
    std::lock_guard<CDataLock> lk(m_lock);
    return m_limits.GetChannelLimit(src, dest);
}

uint32_t CVideoClipCopyTaskMgr_Impl::CopyTaskProc(const RunRef &ref)
{
    // The manager is held by `ref` for as long as the thread runs. `ref.run` tells this run apart
    // from a later run of the same task id.
    CVideoClipCopyTaskMgr_Impl &mgr = *ref.mgr;
    // The thread works on a copy of the task; the job's own record changes only under the lock.
    tagVideoClipCopyTask task;
    if (!mgr.GetTaskAt(ref.taskId, task)) return 0;
    // Each report also tells whether the run still holds its job; a stopped run ends here.
    if (!mgr.StatusUpdate(ref, CLIPCOPY_DEVCHKBEGIN, 0)) return 0;
    // The run may have been stopped while its receiver was told; the device manager may
    // then be gone.
    if (!mgr.EnterDevices(ref, false)) return 0;
    CTaskDevices devices;
    CVideoStoreA *store = devices.Store(task.strSrcStore);
    // A missing source store fails the job with the device error. The job is ended, and so
    // possibly retried, only if the run still holds it.
    if (!store) {
        if (mgr.StatusUpdate(ref, CLIPCOPY_FAILED, CLIPCOPY_ERR_DEVICE))
            mgr.EndCopyTask(ref.taskId, ref.run, false);
        return 0;
    }
    if (!mgr.StatusUpdate(ref, CLIPCOPY_DEVCHKEND, 0)) return 0;
    if (!mgr.StatusUpdate(ref, CLIPCOPY_COPYBEGIN, 0)) return 0;
    // From here inStoreCall is set, so RemoveAllTask gives this thread up instead of waiting for
    // it.
    if (!mgr.EnterDevices(ref, true)) return 0;

    bool ok = false;
    try {
        CVideoStoreA::tagCopyCallBack progress;
        // The context points at `ref`, which lives in the thread's lambda for the whole store
        // call.
        progress.pContext = const_cast<RunRef *>(&ref);
        progress.pfnProgress = &OnCopyProgress;
        ok = store->DevFarCopy(task.strClipID, task.strCopyArg, task.strDestStore, progress) != 0;
    } catch (...) {
        ok = false;
    }

    if (ok) {
        // A run stopped during the copy returns here, because the stop has already ended its job.
        if (!mgr.StatusUpdate(ref, CLIPCOPY_COPIED, 0)) return 0;
    } else {
        if (!mgr.StatusUpdate(ref, CLIPCOPY_FAILED, CLIPCOPY_ERR_COPY)) return 0;
        CString text;
        text.Format("CVideoClipCopyTask::__CopyTaskProc : %s from %s to %s failed",
                    task.strClipID.GetString(), task.strSrcStore.GetString(),
                    task.strDestStore.GetString());
        glReportLog("LOG_TASK", text, "");
        // The destination gets a key of its own beside the source store.
        CSimplexStringMap alarm;
        alarm.SetAt("AlarmType", "素材拷贝失败");
        alarm.SetAt("ClipID", task.strClipID);
        alarm.SetAt("SrcDev", task.strSrcStore);
        alarm.SetAt("DestDev", task.strDestStore);
        glReportLog("LOG_WARN", alarm.GetAsXmlProp('<'), "");
    }
    // Matches the run number as well, so a job that was stopped and restarted in the meantime is
    // left alone.
    mgr.EndCopyTask(ref.taskId, ref.run, ok);
    return 0;
}

void CVideoClipCopyTaskMgr_Impl::OnCopyProgress(void *context, int32_t done, int32_t total)
{
    const RunRef &ref = *static_cast<const RunRef *>(context);
    // A store that reports no total has no percentage to give yet.
    const int64_t percent = total > 0 ? int64_t{done} * 100 / total : 0;
    // The result is ignored; a stopped run is caught at CopyTaskProc's next report.
    ref.mgr->StatusUpdate(ref, CLIPCOPY_COPYING, static_cast<int32_t>(percent));
}

uint32_t CVideoClipCopyTaskMgr_Impl::CopyProc()
{
    for (uint32_t pass = 1;; ++pass) {
        {
            std::lock_guard<CDataLock> lk(m_lock);
            // The flag is decided and cleared under the lock, so an AddCopyTask that comes later
            // sees no scheduler and starts a new one.
            if (!HasJobsLocked()) {
                m_bSchedulerRunning = false;
                m_scheduler.Close();
                return 0;
            }
        }
        // An exception in one pass is logged, and the next pass runs as usual.
        try {
            StartJobs();
            RequeueFailed();
            Watchdog();
        } catch (...) {
            plat::OutputDebugString("_CopyProc Error\n");
        }
        // A line every 61st pass shows that the scheduler is alive.
        if (pass % 61 == 0) plat::OutputDebugString("_CopyProc isWorking\n");
        // Wakes early when EnsureScheduler or ShutDown sets m_evWake.
        m_evWake.Wait(kSchedulerPassMs);
    }
}

void CVideoClipCopyTaskMgr_Impl::StartJobs()
{
    std::vector<CString> started;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        // The limits see only the routes in list order and return indexes into the waiting list.
        // The walk below needs those indexes in ascending order.
        std::vector<ClipCopyChannelLimits::Route> running, waiting;
        for (const Job &job : m_running)
            running.push_back({job.task.strSrcStore, job.task.strDestStore});
        for (const Job &job : m_waiting)
            waiting.push_back({job.task.strSrcStore, job.task.strDestStore});
        const std::vector<size_t> startable = m_limits.SelectStartable(running, waiting);
        const char *what = m_limits.GetType() == ClipCopyChannelLimits::LIMIT_ALLOWCHANNEL
                               ? "启动拷贝作业A"
                               : "启动拷贝作业B";

        auto job = m_waiting.begin();
        size_t index = 0;
        for (const size_t next : startable) {
            // Splicing keeps iterators valid, so one iterator moves forward by the gap from the
            // last index. E.g. for {1,3}: advance 1 reaches element 1 and `job` moves on to
            // element 2 (index 2); then advance 1 reaches element 3.
            std::advance(job, static_cast<std::ptrdiff_t>(next - index));
            index = next + 1;
            auto starting = job++;
            m_running.splice(m_running.end(), m_waiting, starting);
            starting->run = m_nNextRun++;
            // A new run number and RunState make any thread left from an earlier run of this job
            // stale.
            starting->state = std::make_shared<RunState>();
            RunRef ref{shared_from_this(), starting->task.nTaskID, starting->run, starting->state};
            starting->task.hThread = plat::Thread::Start([ref] { return CopyTaskProc(ref); });
            started.push_back(JobText(what, starting->task));
            // A thread that fails to start ends the job as a failure at once, which counts toward
            // kRetryLimit.
            if (!starting->task.hThread.Valid()) EndRunningLocked(starting, false, false);
        }
    }
    LogAll(started);
}

void CVideoClipCopyTaskMgr_Impl::RequeueFailed()
{
    std::vector<CString> requeued;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        // Failed jobs come back only when nothing waits. Each retry moves its queue time later by
        // kRequeueDelay, which places it behind jobs queued up to that much after it.
        if (!m_waiting.empty()) return;
        for (Job &job : m_failed) {
            job.task.nQueueTime += kRequeueDelay;
            requeued.push_back(JobText("重新启动拷贝失败的作业", job.task));
            InsertWaitingLocked(std::move(job));
        }
        m_failed.clear();
    }
    LogAll(requeued);
}

void CVideoClipCopyTaskMgr_Impl::Watchdog()
{
    std::vector<CString> ended;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        const uint32_t now = plat::GetTickCount();
        for (auto job = m_running.begin(); job != m_running.end();) {
            const uint32_t last = job->task.dwLastChange;
            // The signed difference of the unsigned ticks is the age. A job is left alone before
            // its first report, or while its age lies from kTickBackMs up to kWatchdogMs. A larger
            // age means a hang; a smaller one means the tick count went back.
            const int32_t age = static_cast<int32_t>(now - last);
            if (last == 0 || (age <= static_cast<int32_t>(kWatchdogMs) && age >= kTickBackMs)) {
                ++job;
                continue;
            }
            ended.push_back(JobText("检查到一个无效的作业", job->task));
            // Its thread hangs in the store; it is left behind for the restart.
            job = EndRunningLocked(job, false, true);
        }
    }
    if (ended.empty()) return;
    for (const CString &text : ended) {
        glReportLog(kLogCopyTask, text, "");
        plat::OutputDebugString(text + "\n");
    }
    const RestartAction restart = g_restartAction.load();
    // Restarts once per pass however many jobs were ended, after logging them outside the lock.
    restart ? restart() : RestartThisApplication();
}

bool CVideoClipCopyTaskMgr_Impl::StatusUpdate(const RunRef &ref, int32_t status, int32_t param)
{
    tagVideoClipCopyTask task;
    bool found = false, live = false;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        if (Job *job = FindLocked(ref.taskId)) {
            found = true;
            // A report from an ended or replaced run finds a different run number and changes
            // nothing; returning false tells the thread to end.
            live = job->run == ref.run;
            if (live) {
                job->task.nStatus = status;
                job->task.nParam = param;
                job->task.dwLastChange = plat::GetTickCount();
                task = job->task;
                // A stop waits for this callback before its caller may let the receiver go.
                ++ref.state->reporting;
                ref.state->reporter = plat::GetCurrentThreadId();
                // `idle` stays reset while any callback of this run is running; RemoveAllTask
                // waits on it.
                ref.state->idle.Reset();
            }
        }
    }
    if (!found) glReportDbg("#CLIP_CORE", "StatusUpdate:nTaskID=%d not found!", ref.taskId);
    if (!live) return false;
    try {
        // The callback runs without the lock, so it may call back into the manager.
        task.CallBack(status, param);
    } catch (...) {
        // A receiver's failure is not the job's.
    }
    {
        std::lock_guard<CDataLock> lk(m_lock);
        // The last callback to finish sets `idle` again.
        if (--ref.state->reporting == 0) ref.state->idle.Set();
    }
    glReportDbg("#CLIP_CORE", "StatusUpdate:nTaskID=%d,nParam=%d", ref.taskId, param);
    return true;
}

bool CVideoClipCopyTaskMgr_Impl::EnterDevices(const RunRef &ref, bool storeCall)
{
    std::lock_guard<CDataLock> lk(m_lock);
    Job *job = FindLocked(ref.taskId);
    if (!job || job->run != ref.run) return false;
    // The flag changes only while the run still holds its job, under the same lock that
    // RemoveAllTask reads it with.
    ref.state->inStoreCall = storeCall;
    return true;
}

void CVideoClipCopyTaskMgr_Impl::EndCopyTask(int32_t taskId, uint64_t run, bool ok)
{
    std::lock_guard<CDataLock> lk(m_lock);
    const auto job = std::find_if(m_running.begin(), m_running.end(), [&](const Job &running) {
        return running.task.nTaskID == taskId && running.run == run;
    });
    if (job != m_running.end()) EndRunningLocked(job, ok, false);
}

CVideoClipCopyTaskMgr_Impl::JobList::iterator
CVideoClipCopyTaskMgr_Impl::EndRunningLocked(JobList::iterator job, bool ok, bool stopThread)
{
    Job ended = std::move(*job);
    const auto next = m_running.erase(job);
    // With stopThread set, a thread held in the store call is given up without waiting. Otherwise
    // only the handle is closed, and the thread ends at its next report.
    if (stopThread) ended.task.hThread.StopWithin(0, kGivenUpExitCode);
    ended.task.hThread.Close();
    // Clearing the run and state makes every later report from the old thread fail its run check.
    ended.run = 0;
    ended.state.reset();
    // A failed job is kept for retry until its failure count reaches kRetryLimit. E.g. with a
    // limit of 3, failures 1 and 2 are kept and the third drops the job. A successful job is
    // dropped.
    if (!ok && ++ended.task.nFailures < kRetryLimit) {
        ended.task.nStatus = CLIPCOPY_WAITING;
        ended.task.nParam = 0;
        m_failed.push_back(std::move(ended));
    }
    plat::OutputDebugString(ok ? "VideoClipCopyTask::EndCopyTask OK\n"
                               : "VideoClipCopyTask::EndCopyTask failed\n");
    return next;
}

void CVideoClipCopyTaskMgr_Impl::InsertWaitingLocked(Job job)
{
    // The job goes before the first job with a later queue time, so jobs with equal times keep
    // their arrival order.
    const auto later = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Job &waiting) {
        return waiting.task.nQueueTime > job.task.nQueueTime;
    });
    m_waiting.insert(later, std::move(job));
}

CVideoClipCopyTaskMgr_Impl::Job *CVideoClipCopyTaskMgr_Impl::FindLocked(int32_t id)
{
    // AddCopyTask keeps ids unique across all three lists, so the first match is the job.
    for (JobList *list : {&m_failed, &m_running, &m_waiting})
        for (Job &job : *list)
            if (job.task.nTaskID == id) return &job;
    return nullptr;
}

bool CVideoClipCopyTaskMgr_Impl::HasJobsLocked() const
{
    return !m_failed.empty() || !m_running.empty() || !m_waiting.empty();
}

void CVideoClipCopyTaskMgr_Impl::EnsureScheduler()
{
    {
        std::lock_guard<CDataLock> lk(m_lock);
        if (!m_bSchedulerRunning) {
            // Started under the lock, so that its first look at the lists sees the handle kept.
            m_scheduler =
                plat::Thread::Start([self = shared_from_this()] { return self->CopyProc(); });
            // A failed start leaves the flag false, so the next AddCopyTask tries again.
            m_bSchedulerRunning = m_scheduler.Valid();
        }
    }
    // Wakes a scheduler that is already running so it looks at a new job at once.
    m_evWake.Set();
}
