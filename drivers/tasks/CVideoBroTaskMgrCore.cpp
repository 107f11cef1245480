/*
 * Implements what both task manager variants share, plus the handle type and a per-variant
 * registry of live managers. Handles share one count held in the core; the last handle to go
 * closes the manager, which leaves the registry, closes the callback gate, unbinds and stops the
 * process unit, and then drops the reference the handles held. Status changes made under m_lock
 * are queued by Tell and delivered by Flush once the lock is left, each passing the gate so none
 * starts after Close. Variant-specific choices (which record is program or preset, status moves,
 * passing over) go through pure virtual hooks.
 */
#include "drivers/tasks/CVideoBroTaskMgrCore.h"

#include "drivers/model/tasks/BroTaskLog.h"
#include "drivers/tasks/CVideoBroTaskMgrHandle.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace {

// At 2 s per 20,000,000 units, one unit is 100 ns; IsImminent compares GetTimeToStart against it.
constexpr int64_t kImminentUnits = 20000000; // 2 s

// The process-wide list of live managers of one variant, in order of creation.
template <class I> class MgrRegistry {
public:
    // A function-local static gives one registry per variant I, built on first use.
    static MgrRegistry &Of()
    {
        static MgrRegistry registry;
        return registry;
    }
    I *Get(int32_t index)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // A negative or out-of-range index yields null; indices shift down when an earlier manager
        // unregisters.
        return index >= 0 && index < static_cast<int32_t>(m_mgrs.size()) ? m_mgrs[index] : nullptr;
    }
    int32_t Register(I *mgr)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Registering twice keeps one entry; 1 is returned either way.
        if (std::find(m_mgrs.begin(), m_mgrs.end(), mgr) == m_mgrs.end()) m_mgrs.push_back(mgr);
        return 1;
    }
    int32_t Unregister(I *mgr)
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Removes every occurrence; a manager not listed is a no-op that still returns 1.
        std::erase(m_mgrs, mgr);
        return 1;
    }

private:
    std::mutex m_lock;
    std::vector<I *> m_mgrs;
};

// Unchecked downcast: valid only when mgr really is a CVideoBroTaskMgrCore<I>.
template <class I> CVideoBroTaskMgrCore<I> &CoreOf(I *mgr)
{
    return static_cast<CVideoBroTaskMgrCore<I> &>(*mgr);
}

} // namespace

namespace {

// The gates whose callbacks the calling thread is inside of, innermost last.
thread_local std::vector<const BroTaskCallbackGate *> t_inside;

} // namespace

// The thread-local push lets Close, called from inside this callback on the same thread, skip
// waiting for itself.
bool BroTaskCallbackGate::Enter()
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_bClosed) return false;
    ++m_nInFlight;
    t_inside.push_back(this);
    return true;
}

void BroTaskCallbackGate::Leave()
{
    // Pops before locking, so Enter and Leave must pair on one thread in nested order; Set wakes a
    // waiting Close to recount.
    t_inside.pop_back();
    std::lock_guard<std::mutex> lk(m_lock);
    --m_nInFlight;
    m_evLeft.Set();
}

void BroTaskCallbackGate::Close()
{
    // A callback that releases its own manager does not wait for itself.
    const auto mine = static_cast<int>(std::count(t_inside.begin(), t_inside.end(), this));
    // m_bClosed is set on the first pass, so no Enter succeeds afterwards; Close returns once only
    // this thread's own callbacks remain. Example: a callback releasing its last handle has mine 1
    // and m_nInFlight 1, so it returns at once.
    const uint32_t begin = plat::GetTickCount();
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            m_bClosed = true;
            if (m_nInFlight <= mine) return;
        }
        const uint32_t elapsed = plat::TickElapsed(begin);
        // The bound runs from the first pass: after 2000 ms it logs and returns while a callback
        // may still be running.
        if (elapsed >= kCloseBoundMs) {
            brotask::LogTMU("(Close.%04d): a status callback is still under way",
                            brotask::ThreadId());
            return;
        }
        // Waits only the time left: 500 ms elapsed gives a wait of at most 1500 ms before
        // recounting.
        m_evLeft.Wait(kCloseBoundMs - elapsed);
    }
}

template <class I>
CVideoBroTaskMgrCore<I>::CVideoBroTaskMgrCore() : m_pTPU(std::make_shared<CVideoBroTaskTPU>())
{
    // The process unit is created with the manager and given this object for both arguments; Close
    // unbinds it.
    m_pTPU->SetTaskMgr(this, this);
}

template <class I> CVideoBroTaskMgrCore<I>::~CVideoBroTaskMgrCore() = default;

template <class I>
void CVideoBroTaskMgrCore<I>::Tell(const tagVideoBroTask &task, int32_t status, int32_t extra)
{
    // The task is captured by value, so the queued call keeps its own record; the gate is checked
    // when the call runs, not when it is queued.
    m_outbox.Tell([this, task, status, extra] {
        if (!m_gate.Enter()) return;
        task.CallBack(status, extra);
        m_gate.Leave();
    });
}

// Only the call that takes the count to zero closes; Release then drops the single reference
// m_nRef starts with for all handles.
template <class I> void CVideoBroTaskMgrCore<I>::ReleaseHandle()
{
    if (--m_nHandles != 0) return;
    Close();
    Release(); // the handles' reference
}

// Leaving the registry first stops GetMgr from handing out a manager that is shutting down.
template <class I> void CVideoBroTaskMgrCore<I>::Close()
{
    MgrRegistry<I>::Of().Unregister(this);
    // From here on the host hears nothing; a unit thread given up below gives up its source
    // steps at their next check.
    m_gate.Close();
    m_pTPU->SetTaskMgr(nullptr);
    m_pTPU->Stop();
}

template <class I> uint32_t CVideoBroTaskMgrCore<I>::Release()
{
    // Each caller gets its own decremented value, so exactly one sees zero and deletes.
    const uint32_t left = --m_nRef;
    if (left == 0) delete this;
    return left;
}

// Callers treat id 0 as "no record"; GetPstTask returns it directly.
template <class I> tagVideoBroTask CVideoBroTaskMgrCore<I>::CopyOf(const tagVideoBroTask *task)
{
    tagVideoBroTask copy;
    if (task)
        copy = *task;
    else
        copy.TaskID = 0;
    return copy;
}

template <class I>
const tagVideoBroTask *CVideoBroTaskMgrCore<I>::FindIn(tagVideoBroTask *const *tasks, int32_t id)
{
    // A null array pointer counts as an empty list.
    for (; tasks && *tasks; ++tasks)
        if ((*tasks)->TaskID == id) return *tasks;
    return nullptr;
}

template <class I> bool CVideoBroTaskMgrCore<I>::IsImminent(const tagVideoBroTask &task)
{
    // Trigger tasks are never imminent; an overdue task has a negative time to start and so
    // counts.
    return !task.IsTrigger() && task.GetTimeToStart() < kImminentUnits;
}

template <class I>
bool CVideoBroTaskMgrCore<I>::ListRefused(tagVideoBroTask *const *tasks, bool uniqueIds)
{
    // The first bad record stops the scan; for each record the length is checked before the id.
    std::unordered_set<int32_t> seen;
    for (; tasks && *tasks; ++tasks) {
        const tagVideoBroTask &task = **tasks;
        const auto id = static_cast<uint32_t>(task.TaskID);
        if (task.DUR < 0) {
            brotask::LogTMU("(Submit.%04d): Error Task (ID=%u DUR=%d), Submit refused",
                            brotask::ThreadId(), id, task.DUR);
            return true;
        }
        if (uniqueIds && !seen.insert(task.TaskID).second) {
            brotask::LogTMU("(Submit.%04d): Error Task (ID=%u twice), Submit refused",
                            brotask::ThreadId(), id);
            return true;
        }
    }
    return false;
}

// Each record is reset to BROTASK_BEGIN, then a pending record with the same id overrides it.
// Example: pending 7 is at ENDCUE; the new 7 keeps ENDCUE and its params, and its start and value
// too with startAndValue.
template <class I>
CVideoBroTaskArray CVideoBroTaskMgrCore<I>::NewListLocked(tagVideoBroTask *const *tasks,
                                                          bool startAndValue)
{
    CVideoBroTaskArray fresh;
    for (; tasks && *tasks; ++tasks) {
        tagVideoBroTask task = **tasks;
        task.Status = BROTASK_BEGIN;
        if (startAndValue) task.Value = 0;
        if (const tagVideoBroTask *old = m_Pending->Find(task.TaskID)) {
            task.Status = old->Status;
            task.Param2 = old->Param2;
            task.Param1 = old->Param1;
            if (startAndValue) {
                task.Start = old->Start;
                task.Value = old->Value;
            }
        }
        fresh->Add(task);
    }
    return fresh;
}

template <class I> IVideoBroTaskArray *CVideoBroTaskMgrCore<I>::ListOfLocked(int32_t id)
{
    // Pending is searched first, so an id in both lists resolves to pending.
    if (m_Pending->Find(id)) return m_Pending.operator->();
    if (m_Ended->Find(id)) return m_Ended.operator->();
    return nullptr;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetPstTask(tagVideoBroTask &task)
{
    std::lock_guard<CDataLock> lk(m_lock);
    task = CopyOf(PstLocked());
    // Returns the preset id, 0 when none; GetPgmTask below returns 1 or 0 instead.
    return task.TaskID;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetPgmTask(tagVideoBroTask &task)
{
    std::lock_guard<CDataLock> lk(m_lock);
    task = CopyOf(PgmLocked());
    return task.TaskID ? 1 : 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::IsEmpty()
{
    std::lock_guard<CDataLock> lk(m_lock);
    return m_Pending->GetCount() == 0 ? 1 : 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::Lock()
{
    // FindTask takes no lock and returns a pointer into a list; Lock and Unlock let the host hold
    // m_lock across such a call and the pointer's use.
    m_lock.Lock();
    return 1;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::Unlock()
{
    m_lock.Unlock();
    return 1;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::FindTask(int32_t id, tagVideoBroTask **task)
{
    IVideoBroTaskArray *list = ListOfLocked(id);
    tagVideoBroTask *found = list ? list->Find(id) : nullptr;
    // A null task pointer only asks whether the id exists.
    if (task) *task = found;
    return found ? 1 : 0;
}

template <class I>
int32_t CVideoBroTaskMgrCore<I>::SetTaskParam(int32_t id, int32_t value, int32_t type)
{
    // Status changes go to the variant's SetStatus without the lock being taken here.
    if (type == BROTASK_PARAM_STATUS) return SetStatus(id, value);
    int32_t result = 0;
    {
        std::lock_guard<CDataLock> lk(m_lock);
        IVideoBroTaskArray *list = ListOfLocked(id);
        // Nothing has been told yet, so returning without Flush loses nothing.
        if (!list) return 0;
        int32_t before = 0;
        result = list->SetParam(id, value, type, &before);
        // The owner is told the flag word as it stands when bits were added to it, until it
        // has heard the task's last status; a value that adds nothing (a step that succeeded
        // reports 0) tells nothing.
        const tagVideoBroTask *task = list->Find(id);
        // Example: before 4, value 4 gives 4|4 == 4, so nothing is told; value 2 gives 6, so the
        // task's Flags are told.
        if (result && type == BROTASK_PARAM_FLAGS && (before | value) != before &&
            !FinalLocked(*task))
            Tell(*task, BROTASK_ERRNOTIFY, static_cast<int32_t>(task->Flags));
    }
    // Runs outside the lock so a callback can call back into the manager.
    Flush();
    return result;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetTaskParam(int32_t id, int32_t type)
{
    // Types outside the range give 0, the same as a stored 0.
    if (type < BROTASK_PARAM_1 || type > BROTASK_PARAM_FLAGS) return 0;
    std::lock_guard<CDataLock> lk(m_lock);
    IVideoBroTaskArray *list = ListOfLocked(id);
    int32_t value = 0;
    return list && list->GetParam(id, type, value) ? value : 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::SetTaskValue(int32_t id, int32_t value)
{
    std::lock_guard<CDataLock> lk(m_lock);
    // Only pending tasks are written, and the result is 0 whether or not the id was found.
    m_Pending->SetValue(id, value, nullptr);
    return 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetTaskValue(int32_t id)
{
    std::lock_guard<CDataLock> lk(m_lock);
    IVideoBroTaskArray *list = ListOfLocked(id);
    int32_t value = 0;
    return list && list->GetValue(id, value) ? value : 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::PopEndedTask(tagVideoBroTask *task)
{
    std::lock_guard<CDataLock> lk(m_lock);
    tagVideoBroTask first;
    // Ended tasks are taken first-in first-out; 0 means none was waiting.
    if (!m_Ended->GetAt(0, first)) return 0;
    m_Ended->RemoveAt(0, 1);
    if (task) *task = first;
    return first.TaskID;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::AddEndedTask(const tagVideoBroTask &task)
{
    std::lock_guard<CDataLock> lk(m_lock);
    m_Ended->Add(task);
    return 1;
}

template <class I> bool CVideoBroTaskMgrCore<I>::EndPgmIf(int32_t id)
{
    tagVideoBroTask pgm;
    if (!GetPgmTask(pgm) || (id && pgm.TaskID != id)) return false;
    // Goes through SetTaskParam so the variant's SetStatus applies and tells the change.
    SetTaskParam(pgm.TaskID, BROTASK_ENDPLAY, BROTASK_PARAM_STATUS);
    brotask::LogTMU("(StopPgm.%04d) : pgm stopped (id=%s dev=%s)", brotask::ThreadId(),
                    pgm.ID.szText, pgm.Dev.szText);
    return true;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::StopPgm(int32_t)
{
    // The argument is ignored; any program task is ended.
    return EndPgmIf(0) ? 1 : 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::AddTask(const tagVideoBroTask &task)
{
    {
        std::lock_guard<CDataLock> lk(m_lock);
        // No duplicate check; the unit is started after the lock is left.
        m_Pending->Add(task);
    }
    StartTPU();
    return 0;
}

template <class I> void CVideoBroTaskMgrCore<I>::PresetLeft(int32_t before)
{
    tagVideoBroTask pst;
    // Example: before 5, and after the change the preset is 8, so calls made for 5 give up; before
    // 0 means there was no preset.
    if (before && GetPstTask(pst) != before) m_pTPU->PresetTakenOut(before);
}

template <class I>
int32_t CVideoBroTaskMgrCore<I>::InsertTask(const tagVideoBroTask &task, int32_t id)
{
    tagVideoBroTask pst;
    // The preset id is taken before the insert so PresetLeft can see whether it changed.
    const int32_t before = GetPstTask(pst);
    {
        std::lock_guard<CDataLock> lk(m_lock);
        const int32_t index = m_Pending->IndexOf(id);
        // An unknown id inserts nothing, yet 0 is still returned.
        if (index >= 0) m_Pending->InsertAt(InsertIndexLocked(index), task);
    }
    PresetLeft(before); // a task inserted before the preset takes its place
    return 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::RemoveTask(int32_t id)
{
    // Runs before taking m_lock because EndPgmIf takes it itself; id 0 skips it.
    const bool onAir = id && EndPgmIf(id);
    {
        std::lock_guard<CDataLock> lk(m_lock);
        const int32_t index = m_Pending->IndexOf(id);
        // A task ended on air but not pending still counts as removed.
        if (index < 0) return onAir ? 1 : 0;
        m_Pending->RemoveAt(index, 1);
        OnRemovedLocked(id);
    }
    // Calls are made for presets only: one still made for this task gives up.
    m_pTPU->PresetTakenOut(id);
    return 1;
}

template <class I>
int32_t CVideoBroTaskMgrCore<I>::GetNextPst(int32_t pstId, int32_t nth, tagVideoBroTask &next)
{
    std::lock_guard<CDataLock> lk(m_lock);
    const tagVideoBroTask *found = m_Pending->Find(pstId);
    next = CopyOf(found);
    // Each step starts from the one before with the start it would get.
    for (int32_t step = 0; found && step < nth; ++step) {
        int64_t start = 0;
        found = NextPstLocked(next, start);
        next = CopyOf(found);
        if (found) next.Start = start;
    }
    // nth below 1 gives id 0 even for a found preset; nth 2 returns the preset after the next.
    if (!found || nth < 1) next = CopyOf(nullptr);
    return next.TaskID;
}

template <class I>
int32_t CVideoBroTaskMgrCore<I>::PassOverPst(int32_t id, int64_t now, PassOver rule, uint32_t flag)
{
    {
        std::lock_guard<CDataLock> lk(m_lock);
        tagVideoBroTask *pst = PstLocked();
        // Only the current preset, not a trigger and not yet at BEGINPLAY, can be passed over.
        if (!pst || pst->TaskID != id || pst->IsTrigger() || pst->Status >= BROTASK_BEGINPLAY)
            return 0;
        const bool cued = pst->Status >= BROTASK_ENDCUE;
        // NotCued passes only an uncued preset, PlayUnanswered only a cued one; otherwise only
        // once now is past the end time (end 100, now 100 does not pass).
        if (rule == PassOver::NotCued          ? cued
            : rule == PassOver::PlayUnanswered ? !cued
                                               : now <= pst->GetEndTime())
            return 0;
        // The flag is set only when none is, and told before ENDPLAY so the host hears the reason
        // first.
        if (!pst->Flags && flag) {
            pst->Flags = flag;
            Tell(*pst, BROTASK_ERRNOTIFY, static_cast<int32_t>(flag));
        }
        pst->Status = BROTASK_ENDPLAY;
        Tell(*pst, BROTASK_ENDPLAY, 0);
        PassOverLocked(*pst);
    }
    Flush();
    return 1;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::Sync(int32_t)
{
    // Just waits for any holder of m_lock to finish.
    std::lock_guard<CDataLock> lk(m_lock);
    return 1;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetTask(int32_t id, tagVideoBroTask &task)
{
    std::lock_guard<CDataLock> lk(m_lock);
    // The task is left untouched when the id is not pending; 0 is returned either way.
    if (const tagVideoBroTask *found = m_Pending->Find(id)) task = *found;
    return 0;
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetTaskAt(int32_t index, tagVideoBroTask &task)
{
    std::lock_guard<CDataLock> lk(m_lock);
    return m_Pending->GetAt(index, task);
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetTaskCount()
{
    std::lock_guard<CDataLock> lk(m_lock);
    return m_Pending->GetCount();
}

template <class I> int32_t CVideoBroTaskMgrCore<I>::GetTaskIDList(CDWordArray &ids)
{
    std::lock_guard<CDataLock> lk(m_lock);
    ids.RemoveAll();
    // Relies on GetData returning a NULL-terminated array.
    for (tagVideoBroTask **task = m_Pending->GetData(); *task; ++task)
        ids.Add(static_cast<uint32_t>((*task)->TaskID));
    return ids.GetSize();
}

// The template bodies live here, so both variants are instantiated explicitly.
template class CVideoBroTaskMgrCore<IVideoBroTaskMgr1>;
template class CVideoBroTaskMgrCore<IVideoBroTaskMgr3>;

template <class I> CVideoBroTaskMgrHandle<I>::CVideoBroTaskMgrHandle(I *mgr) : _Impl(mgr)
{
    // No AddHandle here: the core's handle count already starts at 1 for this first handle.
    RegisterMgr(mgr);
}

template <class I>
CVideoBroTaskMgrHandle<I>::CVideoBroTaskMgrHandle(const CVideoBroTaskMgrHandle &other)
    : _Impl(other._Impl)
{
    CoreOf(_Impl).AddHandle();
}

template <class I>
CVideoBroTaskMgrHandle<I> &CVideoBroTaskMgrHandle<I>::operator=(const CVideoBroTaskMgrHandle &other)
{
    // Adding before releasing makes self-assignment go 1, 2, 1 rather than closing the manager.
    CoreOf(other._Impl).AddHandle();
    CoreOf(_Impl).ReleaseHandle();
    _Impl = other._Impl;
    return *this;
}

template <class I> CVideoBroTaskMgrHandle<I>::~CVideoBroTaskMgrHandle()
{
    CoreOf(_Impl).ReleaseHandle();
}

template <class I> I *CVideoBroTaskMgrHandle<I>::GetMgr(int32_t index)
{
    // The index follows registration order among the managers still registered.
    return MgrRegistry<I>::Of().Get(index);
}

template <class I> int32_t CVideoBroTaskMgrHandle<I>::RegisterMgr(I *mgr)
{
    return MgrRegistry<I>::Of().Register(mgr);
}

template <class I> int32_t CVideoBroTaskMgrHandle<I>::UnregisterMgr(I *mgr)
{
    return MgrRegistry<I>::Of().Unregister(mgr);
}

template class CVideoBroTaskMgrHandle<IVideoBroTaskMgr1>;
template class CVideoBroTaskMgrHandle<IVideoBroTaskMgr3>;
