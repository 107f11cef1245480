/*
 * Runs tasks on a pool of apartment threads, fed by registered factories and by direct AddTask
 * calls. An issue thread wakes every 250 ms or when notified. On each cycle it asks every fourth
 * factory for up to 128 tasks, tests waiting tasks for readiness and trims the run log. New tasks
 * go to the waiting list when not ready, otherwise to the ready list. Apartments take ready tasks
 * by type priority and run them outside the lock, then restart or close them; closing records the
 * run time in a hashed average log. All state in Core is guarded by one lock. Calls into tasks and
 * the log hook are gathered in DeferredCalls and made after the lock is released. Each thread
 * holds Core through a shared pointer, so Core outlives a thread that ShutDown gave up.
 */
#include "KestLib20/CRlzTaskPoolWin32.h"

#include "KestLib20/ActiveSlot.h"
#include "KestLib20/CDataLock.h"
#include "platform/Thread.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr size_t kLogBuckets = 17;
constexpr uint32_t kRunLogKeep = 30000;
// Period of the issue thread in milliseconds; CreateTask and the every-4 and every-40 cycle steps
// count in these cycles.
constexpr uint32_t kIssueCycle = 250;
constexpr uint32_t kApartmentWait = 3000;
// A temporary apartment idle longer than this many milliseconds ends its thread.
constexpr uint32_t kTemporaryIdle = 5000;
constexpr uint32_t kShutDownBound = 2000;
constexpr uint32_t kSlowTask = 2000;
constexpr size_t kMaxFactories = 512;
constexpr int kTasksPerFactory = 128;
constexpr int32_t kStateWords = 4;
// Run-log names are cut to 31 characters, so two task names with the same first 31 characters from
// one factory share one record.
constexpr size_t kNameLimit = 31;

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 511 characters is cut off by vsnprintf.
std::string Format(const char *fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string NameOf(const char *name)
{
    return name ? name : "Null";
}

// Task record.
struct tagTask {
    IRlzTaskFactory *factory = nullptr;
    IRlzTask *task = nullptr;
    int32_t type = IRlzTaskFactory::kNormal;
    // Set when added and again on each restart; ExecuteTask measures the slow-task trace from it.
    uint32_t addedTick = 0;
    // The run log's average plus one, or 0 when the task has no record yet.
    int32_t expected = 0;
    // Four words that SetTaskState and GetTaskState read and write.
    std::array<int32_t, kStateWords> state{};
    std::string label;     // "factory.task" for the trace
    std::string name;      // the task's name in the run log
    plat::Event msgEvent;  // auto-reset: a message for this task has come
    bool checking = false; // the issue thread runs its ready test without the lock
    bool orphan = false;   // closed while in use: whoever uses it releases it
};
using TaskList = std::list<std::unique_ptr<tagTask>>;

struct Apartment {
    plat::Thread thread; // kept after the thread has ended, until a new one replaces it
    bool hasThread = false;
    // True from the moment GetTaskLocked hands this apartment a task until ExecuteTask has
    // finished it; BusyLocked counts these.
    bool busy = false;
    // Set for apartments numbered above the fixed count in InitApartment.
    bool temporary = false;
    int32_t number = 0;
};

struct RunLogRecord {
    std::string name;
    IRlzTaskFactory *factory;
    uint32_t lastTick;
    int32_t average;
    int32_t runs;
};

struct Message {
    IRlzTask *task;
    int32_t code;
    void *data;
};

// The calls a locked section leaves to be made once the lock is released: trace lines for the
// log hook, tasks to tell they were dropped, tasks to release.
struct DeferredCalls {
    std::vector<std::string> lines;
    std::vector<IRlzTask *> dropped;
    std::vector<IRlzTask *> released;
};

// Where the record stands in the list; the list's end when it is not there.
TaskList::iterator PositionOf(TaskList &list, const tagTask *rec)
{
    return std::find_if(list.begin(), list.end(), [rec](const auto &r) { return r.get() == rec; });
}

// Gives up a thread that has ended or is about to: a zero bound, so never a wait under a lock.
void Forget(plat::Thread &thread)
{
    // Called on a record whose thread has ended or is about to end. Replacing the handle without
    // this would leave the old one open.
    thread.StopWithin(0, 0);
    thread.Close();
}

} // namespace

struct CRlzTaskPoolWin32::Core : std::enable_shared_from_this<Core> {
    CDataLock lock;
    std::vector<IRlzTaskFactory *> factories;
    std::vector<std::shared_ptr<Apartment>> apartments;
    // Half the apartment count, rounded down. It is the busy count at which the pool counts as
    // crowded: ordinary ready tasks wait and kMayDrop tasks are dropped.
    int32_t half = 0;
    // A record lives in exactly one of these lists: waiting until IsReady holds, then ready, then
    // running while an apartment runs it.
    TaskList running, ready, waiting;
    std::array<std::vector<RunLogRecord>, kLogBuckets> runLog;
    plat::Event wake;                // auto-reset: wakes one idle apartment
    plat::Event issueWake;           // auto-reset: wakes the issue thread
    plat::Event closed{true, false}; // set at shut-down
    plat::Thread issue;
    bool run = true;
    RlzTaskPoolLog log;
    std::deque<Message> msgs;
    // Together with callDone, this lets Unregister wait until the issue thread has finished asking
    // a factory before it closes that factory's tasks.
    IRlzTaskFactory *calling = nullptr; // the factory the issue thread is asking
    plat::Event callDone{true, true};

    int32_t AddTask(IRlzTaskFactory *factory, IRlzTask *task, int32_t type);
    // Makes the calls outside the lock and empties the record of them.
    void MakeDeferredCalls(DeferredCalls &deferred);

    int32_t BusyLocked() const;
    tagTask *FindLocked(IRlzTask *task);
    RunLogRecord *FindLogLocked(IRlzTaskFactory *factory, const std::string &name);
    bool SmartCreateThreadLocked(int32_t type, DeferredCalls &deferred);
    // The type of ready task that most justifies a new apartment: urgent when one is ready.
    int32_t NeediestReadyTypeLocked() const;
    tagTask *GetTaskLocked(DeferredCalls &deferred);
    void DropMessagesLocked(IRlzTask *task);
    void RestartLocked(TaskList::iterator it, uint32_t now, DeferredCalls &deferred);
    void CloseLocked(TaskList::iterator it, uint32_t runMs, DeferredCalls &deferred);
    void CloseListLocked(TaskList &list, DeferredCalls &deferred, IRlzTaskFactory *only, bool all);

    static void ApartmentThrd(const std::shared_ptr<Core> &core,
                              const std::shared_ptr<Apartment> &ap);
    static void IssueThrd(const std::shared_ptr<Core> &core);
    void ExecuteTask(Apartment &ap, tagTask *rec);
    void CreateTask(uint32_t cycle);
    void CheckWaiting();
    void PurgeRunLog();
};

// The log hook is copied under the lock only when there are lines to write. Dropped tasks hear
// kDropped before their release.
void CRlzTaskPoolWin32::Core::MakeDeferredCalls(DeferredCalls &deferred)
{
    RlzTaskPoolLog fn;
    if (!deferred.lines.empty()) {
        std::lock_guard<CDataLock> lk(lock);
        fn = log;
    }
    if (fn)
        for (const std::string &line : deferred.lines) fn(line.c_str());
    for (IRlzTask *task : deferred.dropped) {
        task->OnStateChange(IRlzTask::kDropped, 0);
        task->Release();
    }
    for (IRlzTask *task : deferred.released) task->Release();
    deferred = DeferredCalls();
}

int32_t CRlzTaskPoolWin32::Core::BusyLocked() const
{
    return static_cast<int32_t>(std::count_if(apartments.begin(), apartments.end(),
                                              [](const auto &ap) { return ap->busy; }));
}

// Orphaned records are skipped, so messages and state calls for a closed task fail.
tagTask *CRlzTaskPoolWin32::Core::FindLocked(IRlzTask *task)
{
    for (TaskList *list : {&running, &ready, &waiting})
        for (auto &rec : *list)
            if (rec->task == task && !rec->orphan) return rec.get();
    return nullptr;
}

RunLogRecord *CRlzTaskPoolWin32::Core::FindLogLocked(IRlzTaskFactory *factory,
                                                     const std::string &name)
{
    // The bucket is the name's hash modulo 17. Several factories may use the same name, so the
    // factory must match too.
    for (auto &record : runLog[Hash(name.c_str()) % kLogBuckets])
        if (record.factory == factory && record.name == name) return &record;
    return nullptr;
}

// Returns 0 only after shut-down. A kMayDrop task dropped because the pool is busy still returns
// 1, and the task hears kDropped.
int32_t CRlzTaskPoolWin32::Core::AddTask(IRlzTaskFactory *factory, IRlzTask *task, int32_t type)
{
    // Names and the ready test are the caller's objects: asked before the lock is taken.
    auto rec = std::make_unique<tagTask>();
    rec->factory = factory;
    rec->task = task;
    rec->type = type;
    std::string taskName = NameOf(task ? task->GetName() : nullptr);
    rec->label = NameOf(factory ? factory->GetName() : nullptr) + "." + taskName;
    rec->name = taskName.substr(0, kNameLimit);
    const bool isReady = !task || task->IsReady();

    DeferredCalls deferred;
    int32_t result = 1;
    {
        std::lock_guard<CDataLock> lk(lock);
        if (!run) {
            if (task) deferred.dropped.push_back(task);
            result = 0;
        } else if (type == IRlzTaskFactory::kMayDrop && BusyLocked() > half) {
            deferred.lines.push_back(
                Format("warning@AddTask; task(%s) be abolished", rec->label.c_str()));
            if (task) deferred.dropped.push_back(task);
        } else {
            rec->addedTick = plat::GetTickCount();
            const RunLogRecord *logged = FindLogLocked(factory, rec->name);
            rec->expected = logged ? logged->average + 1 : 0;
            // A ready urgent task goes to the front of the list, so it runs before urgent tasks
            // added earlier.
            if (!isReady)
                waiting.push_back(std::move(rec));
            else if (type == IRlzTaskFactory::kUrgent)
                ready.push_front(std::move(rec));
            else
                ready.push_back(std::move(rec));
            // When no new apartment was started, an idle one is woken to take the task.
            if (isReady && !SmartCreateThreadLocked(type, deferred)) wake.Set();
        }
    }
    MakeDeferredCalls(deferred);
    return result;
}

// Returns true only when a new apartment thread was started. When crowded, only an urgent task may
// start one. With no ready task behind the call, the caller sets wake instead.
bool CRlzTaskPoolWin32::Core::SmartCreateThreadLocked(int32_t type, DeferredCalls &deferred)
{
    const bool crowded = BusyLocked() >= half;
    if (!run || (crowded && type != IRlzTaskFactory::kUrgent)) return false;
    int32_t threads = 0;
    std::shared_ptr<Apartment> free;
    for (const auto &ap : apartments) {
        if (ap->hasThread) {
            // An idle apartment takes the task once woken; an apartment that takes one while
            // more are ready starts the next (ApartmentThrd).
            if (!ap->busy) return false;
            ++threads;
        } else if (!free) {
            free = ap;
        }
    }
    if (!free) return false;
    // The record may still hold the handle of a thread that has ended.
    Forget(free->thread);
    auto self = shared_from_this();
    // The thread holds Core and its apartment record through these shared pointers, so neither is
    // freed under it.
    free->thread = plat::Thread::Start([self, free] {
        ApartmentThrd(self, free);
        return 0u;
    });
    if (!free->thread.Valid()) return false;
    free->hasThread = true;
    deferred.lines.push_back(
        Format("trace@SmartCreateThread; Start a new apartment(total=%d)", threads + 1));
    return true;
}

// Callers check first that the ready list is not empty, since front() is read.
int32_t CRlzTaskPoolWin32::Core::NeediestReadyTypeLocked() const
{
    const bool urgent = std::any_of(ready.begin(), ready.end(), [](const auto &rec) {
        return rec->type == IRlzTaskFactory::kUrgent;
    });
    return urgent ? IRlzTaskFactory::kUrgent : ready.front()->type;
}

// Returns null when every apartment is busy or no task may run now. The chosen record moves to
// running under the same lock.
tagTask *CRlzTaskPoolWin32::Core::GetTaskLocked(DeferredCalls &deferred)
{
    const int32_t busy = BusyLocked();
    if (busy >= static_cast<int32_t>(apartments.size())) {
        deferred.lines.push_back(Format("warning@GetTask; active threads up to %d", busy));
        return nullptr;
    }
    const bool crowded = busy >= half;
    if (crowded) {
        // While crowded, every ready kMayDrop task is dropped along with its messages, not only
        // the first one.
        for (auto it = ready.begin(); it != ready.end();) {
            tagTask &rec = **it;
            if (rec.type != IRlzTaskFactory::kMayDrop) {
                ++it;
                continue;
            }
            deferred.lines.push_back(Format("warning@GetTask; %s be abolished", rec.label.c_str()));
            if (rec.task) deferred.dropped.push_back(rec.task);
            DropMessagesLocked(rec.task);
            it = ready.erase(it);
        }
    }
    auto first = [this](int32_t type) {
        return std::find_if(ready.begin(), ready.end(),
                            [type](const auto &rec) { return rec->type == type; });
    };
    // Priority order: urgent, then kUrgentAfter, then normal, then kMayDrop. The last two are
    // skipped while crowded, so they stay ready and may be logged as jammed.
    auto it = first(IRlzTaskFactory::kUrgent);
    if (it == ready.end()) it = first(IRlzTaskFactory::kUrgentAfter);
    if (it == ready.end() && !crowded) it = first(IRlzTaskFactory::kNormal);
    if (it == ready.end() && !crowded) it = first(IRlzTaskFactory::kMayDrop);
    if (it == ready.end()) {
        if (crowded && !ready.empty())
            deferred.lines.push_back(Format("warning@GetTask; task(%s) jammed(thrd=%d)",
                                            ready.front()->label.c_str(), busy));
        return nullptr;
    }
    tagTask *rec = it->get();
    // The splice moves the node without reallocating it, so the returned pointer stays valid in
    // running.
    running.splice(running.end(), ready, it);
    return rec;
}

void CRlzTaskPoolWin32::Core::DropMessagesLocked(IRlzTask *task)
{
    msgs.erase(std::remove_if(msgs.begin(), msgs.end(),
                              [task](const Message &m) { return m.task == task; }),
               msgs.end());
}

// Closes the records of `only`, or every record when `all` is set. A record the issue thread is
// testing is marked orphan instead, and CheckWaiting releases it later.
void CRlzTaskPoolWin32::Core::CloseListLocked(TaskList &list, DeferredCalls &deferred,
                                              IRlzTaskFactory *only, bool all)
{
    for (auto it = list.begin(); it != list.end();) {
        tagTask &rec = **it;
        if (!all && rec.factory != only) {
            ++it;
            continue;
        }
        DropMessagesLocked(rec.task);
        if (rec.checking) {
            // The issue thread is testing it: it releases it when it comes back.
            rec.orphan = true;
            rec.factory = nullptr;
            ++it;
            continue;
        }
        if (rec.task) deferred.released.push_back(rec.task);
        it = list.erase(it);
    }
}

void CRlzTaskPoolWin32::Core::ApartmentThrd(const std::shared_ptr<Core> &core,
                                            const std::shared_ptr<Apartment> &ap)
{
    DeferredCalls deferred;
    deferred.lines.push_back(Format("trace@ApartmentThrd; Apartment(%d) started", ap->number));
    core->MakeDeferredCalls(deferred);
    const uint32_t born = plat::GetTickCount();
    uint32_t idleSince = born;
    for (;;) {
        tagTask *rec = nullptr;
        bool end = false;
        bool wakeNext = false;
        {
            std::lock_guard<CDataLock> lk(core->lock);
            // After shut-down no task is taken, and the branch below ends the thread.
            if (core->run) rec = core->GetTaskLocked(deferred);
            if (rec) {
                ap->busy = true;
                // Tasks still ready would wait for this one to end if no apartment took them:
                // an idle one is woken, else a new one starts when their type allows it.
                if (!core->ready.empty())
                    wakeNext =
                        !core->SmartCreateThreadLocked(core->NeediestReadyTypeLocked(), deferred);
            } else if (!core->run ||
                       (ap->temporary && plat::TickElapsed(idleSince) > kTemporaryIdle)) {
                // Decided under the lock: a task added from now on starts a new thread.
                end = true;
                ap->hasThread = false;
            }
        }
        // Set after the lock is released, so a woken apartment does not block on the lock at once.
        if (wakeNext) core->wake.Set();
        core->MakeDeferredCalls(deferred);
        if (end) break;
        if (rec) {
            core->ExecuteTask(*ap, rec);
            idleSince = plat::GetTickCount();
            continue;
        }
        uint32_t wait = kApartmentWait;
        // A temporary apartment sleeps only until just past its idle limit. For example, after
        // 4200 ms idle it waits min(3000, 5000 + 1 − 4200) = 801 ms; once past 5000 ms it waits 1
        // ms.
        if (ap->temporary)
            wait = std::min(wait, kTemporaryIdle + 1 -
                                      std::min(plat::TickElapsed(idleSince), kTemporaryIdle));
        plat::WaitForAny({&core->wake, &core->closed}, wait);
    }
    deferred.lines.push_back(
        Format("trace@ApartmentThrd; Apartment(%d) closed sucessfully(used=%d)", ap->number,
               static_cast<int32_t>(plat::TickElapsed(born))));
    core->MakeDeferredCalls(deferred);
}

// Runs the task outside the lock. A non-zero Run result puts the task back on the ready list,
// unless it was orphaned or the pool is shutting down. An exception counts as 0, so the task is
// closed.
void CRlzTaskPoolWin32::Core::ExecuteTask(Apartment &ap, tagTask *rec)
{
    DeferredCalls deferred;
    const uint32_t start = plat::GetTickCount();
    int32_t again = 0;
    if (!rec->task) {
        deferred.lines.push_back("fatal@ExecuteTask; task object invalidate");
    } else {
        try {
            again = rec->task->Run();
        } catch (...) {
            deferred.lines.push_back(
                Format("fatal@ApartmentThrd; task(%s) throw a exception", rec->label.c_str()));
            again = 0;
        }
    }
    const uint32_t now = plat::GetTickCount();
    {
        std::lock_guard<CDataLock> lk(lock);
        ap.busy = false;
        // Unsigned subtraction still gives the elapsed ticks when the tick counter has wrapped
        // between the two readings.
        const uint32_t sinceAdded = now - rec->addedTick;
        if (sinceAdded > kSlowTask)
            deferred.lines.push_back(
                Format("trace@ApartmentThrd; task(%s) stopped,Time=%d,expect=%d",
                       rec->label.c_str(), static_cast<int32_t>(sinceAdded), rec->expected));
        // Messages still queued for the task are dropped whether it restarts or closes.
        DropMessagesLocked(rec->task);
        auto it = PositionOf(running, rec);
        if (again && !rec->orphan && run)
            RestartLocked(it, now, deferred);
        else
            CloseLocked(it, now - start, deferred);
    }
    MakeDeferredCalls(deferred);
}

// Moves the task to the back of ready with a fresh addedTick and wakes an apartment to take it.
void CRlzTaskPoolWin32::Core::RestartLocked(TaskList::iterator it, uint32_t now,
                                            DeferredCalls &deferred)
{
    if (it == running.end()) {
        deferred.lines.push_back("error@RestartTask; task not found");
        return;
    }
    (*it)->addedTick = now;
    ready.splice(ready.end(), running, it);
    wake.Set();
}

// Updates the running average. For example, an average of 100 over 3 runs plus a 200 ms run gives
// (300 + 200) / 4 = 125 over 4 runs. Orphaned tasks are not logged, but they are still released.
void CRlzTaskPoolWin32::Core::CloseLocked(TaskList::iterator it, uint32_t runMs,
                                          DeferredCalls &deferred)
{
    if (it == running.end()) {
        deferred.lines.push_back("error@CloseTask; task not found");
        return;
    }
    tagTask &rec = **it;
    if (rec.task && !rec.orphan) {
        if (RunLogRecord *logged = FindLogLocked(rec.factory, rec.name)) {
            logged->average = static_cast<int32_t>(
                (static_cast<int64_t>(logged->average) * logged->runs + runMs) /
                (logged->runs + 1));
            ++logged->runs;
            logged->lastTick = plat::GetTickCount();
        } else {
            runLog[Hash(rec.name.c_str()) % kLogBuckets].push_back(
                {rec.name, rec.factory, plat::GetTickCount(), static_cast<int32_t>(runMs), 1});
        }
    }
    if (rec.task) deferred.released.push_back(rec.task);
    running.erase(it);
}

// Checks run under the lock at the top of each cycle. Waking on issueWake starts the next cycle
// early, so the 4- and 40-cycle steps count cycles, not a fixed time.
void CRlzTaskPoolWin32::Core::IssueThrd(const std::shared_ptr<Core> &core)
{
    DeferredCalls deferred;
    deferred.lines.push_back("trace@IssueThrd; Issue Thread Started");
    core->MakeDeferredCalls(deferred);
    for (uint32_t cycle = 1;; ++cycle) {
        {
            std::lock_guard<CDataLock> lk(core->lock);
            if (!core->run) break;
        }
        core->CreateTask(cycle);
        if (cycle % 40 == 0) core->PurgeRunLog();
        if (cycle % 4 == 0) core->CheckWaiting();
        plat::WaitForAny({&core->issueWake, &core->closed}, kIssueCycle);
    }
    deferred.lines.push_back("trace@IssueThrd; Issue Thread Closed successfully");
    core->MakeDeferredCalls(deferred);
}

void CRlzTaskPoolWin32::Core::CreateTask(uint32_t cycle)
{
    DeferredCalls deferred;
    std::vector<IRlzTaskFactory *> asked;
    {
        std::lock_guard<CDataLock> lk(lock);
        if (BusyLocked() >= static_cast<int32_t>(apartments.size())) {
            deferred.lines.push_back("warning@IssueThrd; All apartments are running");
        } else {
            if (factories.size() >= kMaxFactories)
                deferred.lines.push_back("warning@IssueThrd; Factories up to 512");
            const size_t count = std::min(factories.size(), kMaxFactories);
            // Starting at cycle % 4 with a stride of 4, cycle 5 asks factories 1, 5, 9 and so on.
            // While the list stays unchanged, each factory is asked once every four cycles.
            for (size_t i = cycle % 4; i < count; i += 4) asked.push_back(factories[i]);
        }
    }
    MakeDeferredCalls(deferred);
    for (IRlzTaskFactory *factory : asked) {
        {
            // Unregister waits for this call, so the factory stays valid until it ends.
            std::lock_guard<CDataLock> lk(lock);
            // Checked again under the lock, because Unregister or ShutDown may have run since the
            // list was copied.
            if (!run || std::find(factories.begin(), factories.end(), factory) == factories.end())
                continue;
            // Marks the factory as being asked. Unregister on another thread waits until callDone
            // is set below.
            calling = factory;
            callDone.Reset();
        }
        for (int n = 0; n < kTasksPerFactory; ++n) {
            IRlzTask *task = nullptr;
            int32_t type = IRlzTaskFactory::kNormal;
            // A false result ends this factory's turn; otherwise it may hand out up to 128 tasks
            // in one visit.
            if (!factory->CreateTask(&task, &type)) break;
            AddTask(factory, task, type);
        }
        std::lock_guard<CDataLock> lk(lock);
        calling = nullptr;
        callDone.Set();
    }
}

// IsReady is the caller's code and runs without the lock. The checking flag tells CloseListLocked
// to orphan a record instead of freeing it during the test.
void CRlzTaskPoolWin32::Core::CheckWaiting()
{
    std::vector<tagTask *> checked;
    {
        std::lock_guard<CDataLock> lk(lock);
        for (auto &rec : waiting) {
            rec->checking = true;
            checked.push_back(rec.get());
        }
    }
    std::vector<bool> nowReady;
    for (tagTask *rec : checked) nowReady.push_back(!rec->task || rec->task->IsReady());

    DeferredCalls deferred;
    {
        std::lock_guard<CDataLock> lk(lock);
        bool moved = false, started = false;
        for (size_t i = 0; i < checked.size(); ++i) {
            tagTask *rec = checked[i];
            rec->checking = false;
            auto it = PositionOf(waiting, rec);
            if (it == waiting.end()) continue;
            // A record closed during the test is released here, since CloseListLocked left it in
            // the list.
            if (rec->orphan) {
                if (rec->task) deferred.released.push_back(rec->task);
                waiting.erase(it);
            } else if (nowReady[i]) {
                ready.splice(ready.end(), waiting, it);
                moved = true;
                if (SmartCreateThreadLocked(rec->type, deferred)) started = true;
            }
        }
        // One wake covers all tasks moved when no new apartment was started for them.
        if (moved && !started) wake.Set();
    }
    MakeDeferredCalls(deferred);
}

// Every 40 cycles, removes log records whose last run ended more than 30000 ms ago.
void CRlzTaskPoolWin32::Core::PurgeRunLog()
{
    std::lock_guard<CDataLock> lk(lock);
    for (auto &bucket : runLog)
        bucket.erase(std::remove_if(bucket.begin(), bucket.end(),
                                    [](const RunLogRecord &r) {
                                        return plat::TickElapsed(r.lastTick) > kRunLogKeep;
                                    }),
                     bucket.end());
}

CRlzTaskPoolWin32::CRlzTaskPoolWin32() : m_pCore(std::make_shared<Core>()) {}

CRlzTaskPoolWin32::~CRlzTaskPoolWin32()
{
    ShutDown();
    WithdrawSlot<IRlzTaskPool>(m_ppSlot, this);
}

// The object deletes itself, so the caller must not touch it afterwards.
int32_t CRlzTaskPoolWin32::Suicide()
{
    delete this;
    return 1;
}

IRlzTaskPool **CRlzTaskPoolWin32::GetActivePtr()
{
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    return PublishSlot<IRlzTaskPool>(m_ppSlot, this);
}

// Reads no option and writes nothing to the buffer.
int32_t CRlzTaskPoolWin32::GetOption(const char *, void *, int32_t)
{
    return 1;
}

// Only a name equal to "log" in any case sets the hook; any other name is ignored and still
// returns 1.
int32_t CRlzTaskPoolWin32::SetOption(const char *name, RlzTaskPoolLog value)
{
    if (name && strcasecmp(name, "log") == 0) {
        std::lock_guard<CDataLock> lk(m_pCore->lock);
        m_pCore->log = std::move(value);
    }
    return 1;
}

// A factory already registered is not added twice. NotifyEvent makes the issue thread ask sooner.
int32_t CRlzTaskPoolWin32::Register(IRlzTaskFactory *factory)
{
    if (!factory) return 0;
    {
        std::lock_guard<CDataLock> lk(m_pCore->lock);
        auto &list = m_pCore->factories;
        if (std::find(list.begin(), list.end(), factory) == list.end()) list.push_back(factory);
    }
    NotifyEvent();
    return 1;
}

// After this returns, the pool no longer calls the factory or keeps its tasks. Ready and waiting
// tasks are released, running ones are orphaned, and its run-log records are removed.
int32_t CRlzTaskPoolWin32::Unregister(IRlzTaskFactory *factory)
{
    if (!factory) return 0;
    Core &core = *m_pCore;
    DeferredCalls deferred;
    {
        std::unique_lock<CDataLock> lk(core.lock);
        auto &list = core.factories;
        list.erase(std::remove(list.begin(), list.end(), factory), list.end());
        // On the issue thread itself, waiting would never end, because that thread is the one
        // asking.
        const bool onIssueThread = core.issue.Id() == plat::GetCurrentThreadId();
        // Polls every 100 ms with the lock released, so the issue thread can take the lock to
        // finish and set callDone.
        while (core.calling == factory && !onIssueThread) {
            lk.unlock();
            core.callDone.Wait(100);
            lk.lock();
        }
        core.CloseListLocked(core.ready, deferred, factory, false);
        core.CloseListLocked(core.waiting, deferred, factory, false);
        // Its running tasks end as they are, but nothing touches the factory from now on.
        for (auto &rec : core.running) {
            if (rec->factory != factory) continue;
            rec->factory = nullptr;
            rec->orphan = true;
        }
        for (auto &bucket : core.runLog)
            bucket.erase(
                std::remove_if(bucket.begin(), bucket.end(),
                               [factory](const RunLogRecord &r) { return r.factory == factory; }),
                bucket.end());
    }
    core.MakeDeferredCalls(deferred);
    return 1;
}

// Negative counts are taken as 0. Returns 0 while any apartment still has a thread. With 3 fixed
// and 2 extra, apartments 4 and 5 are temporary and half is 2.
int32_t CRlzTaskPoolWin32::InitApartment(int32_t fixed, int32_t extra)
{
    fixed = std::max(fixed, 0);
    extra = std::max(extra, 0);
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    auto &apartments = m_pCore->apartments;
    // Records in use by their threads are not replaced.
    for (const auto &ap : apartments)
        if (ap->hasThread) return 0;
    apartments.clear();
    for (int32_t n = 1; n <= fixed + extra; ++n) {
        auto ap = std::make_shared<Apartment>();
        ap->number = n;
        ap->temporary = n > fixed;
        apartments.push_back(std::move(ap));
    }
    m_pCore->half = (fixed + extra) / 2;
    return 1;
}

int32_t CRlzTaskPoolWin32::IsActive()
{
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    return m_pCore->run && m_pCore->issue.IsRunning() ? 1 : 0;
}

// Returns 0 after ShutDown; run is never set back to true, so the pool cannot start again.
int32_t CRlzTaskPoolWin32::Start()
{
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    if (!m_pCore->run) return 0;
    if (m_pCore->issue.IsRunning()) return 1;
    Forget(m_pCore->issue);
    auto core = m_pCore;
    m_pCore->issue = plat::Thread::Start([core] {
        Core::IssueThrd(core);
        return 0u;
    });
    return m_pCore->issue.Valid() ? 1 : 0;
}

// Sets run to false once, wakes all threads through closed and waits up to 2000 ms for every
// thread to end. It then releases the ready and waiting tasks. A later call returns 1 at once.
int32_t CRlzTaskPoolWin32::ShutDown()
{
    Core &core = *m_pCore;
    std::vector<plat::Thread> threads;
    std::vector<int32_t> numbers;
    {
        std::lock_guard<CDataLock> lk(core.lock);
        if (!core.run) return 1;
        core.run = false;
        for (const auto &ap : core.apartments) {
            if (!ap->thread.Valid()) continue;
            threads.push_back(ap->thread);
            numbers.push_back(ap->number);
        }
        if (core.issue.Valid()) {
            threads.push_back(core.issue);
            numbers.push_back(0);
        }
    }
    core.closed.Set();
    std::vector<const plat::Waitable *> handles;
    for (const plat::Thread &t : threads) handles.push_back(&t);
    if (!handles.empty())
        plat::WaitForMultiple(handles.data(), handles.size(), true, kShutDownBound);

    DeferredCalls deferred;
    for (size_t i = 0; i < threads.size(); ++i) {
        // One still running ends by itself: its task stays its own and is released when it
        // returns.
        if (threads[i].StopWithin(0, 0)) continue;
        // Number 0 marks the issue thread, so only apartments are logged here.
        if (numbers[i])
            deferred.lines.push_back(
                Format("error@ShutDown; Terminate Apartment Thread(%d)", numbers[i]));
    }
    {
        std::lock_guard<CDataLock> lk(core.lock);
        // Running tasks are not touched here; ExecuteTask closes them when they return.
        core.CloseListLocked(core.ready, deferred, nullptr, true);
        core.CloseListLocked(core.waiting, deferred, nullptr, true);
    }
    core.MakeDeferredCalls(deferred);
    return 1;
}

// Wakes one idle apartment and the issue thread.
int32_t CRlzTaskPoolWin32::NotifyEvent()
{
    m_pCore->wake.Set();
    m_pCore->issueWake.Set();
    return 1;
}

// A task added without a factory is labelled "Null." followed by its name and shares run-log
// records with other factory-less tasks of that name.
int32_t CRlzTaskPoolWin32::AddTask(IRlzTask *task)
{
    return m_pCore->AddTask(nullptr, task, IRlzTaskFactory::kNormal);
}

int32_t CRlzTaskPoolWin32::AddTask(IRlzTaskFactory *factory, IRlzTask *task, int32_t type)
{
    return m_pCore->AddTask(factory, task, type);
}

int32_t CRlzTaskPoolWin32::FindTaskLog(IRlzTaskFactory *factory, const char *name, int32_t *average)
{
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    const RunLogRecord *logged =
        m_pCore->FindLogLocked(factory, NameOf(name).substr(0, kNameLimit));
    if (!logged) return 0;
    if (average) *average = logged->average;
    return 1;
}

// Returns 1 when a matching task is running now, or when one last finished within `within` ms. For
// example, with `within` 500 and a finish 300 ms ago it returns 1; with `within` 0 only running
// tasks count.
int32_t CRlzTaskPoolWin32::IsRunning(IRlzTaskFactory *factory, const char *name, int32_t within)
{
    const std::string key = NameOf(name).substr(0, kNameLimit);
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    for (const auto &rec : m_pCore->running)
        if (rec->factory == factory && rec->name == key && !rec->orphan) return 1;
    const RunLogRecord *logged = m_pCore->FindLogLocked(factory, key);
    return logged && within > 0 &&
                   plat::TickElapsed(logged->lastTick) <= static_cast<uint32_t>(within)
               ? 1
               : 0;
}

// Returns 0 and logs a warning when the task is unknown or orphaned. Messages are queued in order
// and read by GetTaskMsg.
int32_t CRlzTaskPoolWin32::SendTaskMsg(IRlzTask *task, int32_t code, void *data)
{
    DeferredCalls deferred;
    int32_t result = 0;
    {
        std::lock_guard<CDataLock> lk(m_pCore->lock);
        if (tagTask *rec = m_pCore->FindLocked(task)) {
            m_pCore->msgs.push_back({task, code, data});
            rec->msgEvent.Set();
            m_pCore->wake.Set();
            result = 1;
        } else {
            deferred.lines.push_back("warning@SendMsg; task not found");
        }
    }
    m_pCore->MakeDeferredCalls(deferred);
    return result;
}

// Returns the oldest message for the task. It returns 0 when the task is no longer known or the
// timeout has passed, and it throws once the pool is shut down. A negative timeout waits without
// limit. With a timeout of 500 and 120 ms elapsed, the next wait is 380 ms.
int32_t CRlzTaskPoolWin32::GetTaskMsg(IRlzTask *task, int32_t &code, void **data, int32_t timeout)
{
    Core &core = *m_pCore;
    const uint32_t start = plat::GetTickCount();
    std::unique_lock<CDataLock> lk(core.lock);
    for (;;) {
        if (!core.run) throw CRlzTaskPoolClosed();
        auto it = std::find_if(core.msgs.begin(), core.msgs.end(),
                               [task](const Message &m) { return m.task == task; });
        if (it != core.msgs.end()) {
            code = it->code;
            if (data) *data = it->data;
            core.msgs.erase(it);
            return 1;
        }
        tagTask *rec = core.FindLocked(task);
        if (!rec) return 0;
        uint32_t wait = plat::INFINITE;
        if (timeout >= 0) {
            uint32_t elapsed = plat::TickElapsed(start);
            if (elapsed >= static_cast<uint32_t>(timeout)) return 0;
            wait = static_cast<uint32_t>(timeout) - elapsed;
        }
        // Each task has its own event, so a wait here takes no wake-up meant for an apartment.
        plat::Event arrived = rec->msgEvent;
        lk.unlock();
        plat::WaitForAny({&arrived, &core.closed}, wait);
        lk.lock();
    }
}

int32_t CRlzTaskPoolWin32::SetTaskState(IRlzTask *task, int32_t index, int32_t value)
{
    // Only indices 0 to 3 are valid; anything else returns 0.
    if (index < 0 || index >= kStateWords) return 0;
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    tagTask *rec = m_pCore->FindLocked(task);
    if (!rec) return 0;
    rec->state[index] = value;
    return 1;
}

int32_t CRlzTaskPoolWin32::GetTaskState(IRlzTask *task, int32_t index)
{
    if (index < 0 || index >= kStateWords) return 0;
    std::lock_guard<CDataLock> lk(m_pCore->lock);
    tagTask *rec = m_pCore->FindLocked(task);
    return rec ? rec->state[index] : 0;
}

// Multiplies by 31 and adds each byte. For "ab": 97 × 31 + 98 = 3105, which falls in run-log
// bucket 3105 % 17 = 11. A null name hashes to 0.
uint32_t CRlzTaskPoolWin32::Hash(const char *name)
{
    uint32_t hash = 0;
    for (const char *p = name; p && *p; ++p) hash = hash * 31 + static_cast<unsigned char>(*p);
    return hash;
}

CRlzTaskPool::CRlzTaskPool() : m_pPool(new CRlzTaskPoolWin32) {}

// Suicide deletes the pool object, so m_pPool must not be used after this.
CRlzTaskPool::~CRlzTaskPool()
{
    m_pPool->Suicide();
}
