/*
 * Runs scheduled automatic tasks. OnInitInstance reads the Thread, Life, Description and When
 * settings into a schedule. Each __Do checks CanExecute against framework time and runs the action
 * on the calling thread or on a thread of its own. __DoActionProc moves the state from Idle to
 * Running, records the run time, calls BeforeDo, DoAction and AfterDo, and counts down the life.
 * m_threadLock guards the thread handle and the done and delete-at-end flags, so a Suicide during
 * the own thread's run leaves the deletion to that thread's end.
 */
#include "devext/services/CAutoTaskA.h"

#include "Kest20/ApplicationRestart.h"
#include "Kest20/CClock.h"
#include "Kest20/FrameworkTime.h"
#include "Kest20/InstanceRegistry.h"
#include "KestLib20/CResAccess.h"
#include "KestLib20/CSimplexStringMap.h"
#include "devext/services/CStrings.h"
#include "platform/Gbk.h"
#include "platform/Process.h"

IMPLEMENT_KEST_CLASS(CAutoTaskA, CClassA)
IMPLEMENT_KEST_CLASS(CRestartApplication, CAutoTaskA)

namespace {

constexpr int kMaxEntries = 50;
constexpr int32_t kTolerance = 125;    // frames: 5 s
constexpr int32_t kMinFrequency = 125; // frames: 5 s
using fwtime::kUnitsPerFrame;
// The tolerance in 100 ns units, shared by IsDueAt and CanExecute.
constexpr int64_t kToleranceUnits = kTolerance * kUnitsPerFrame;
constexpr uint32_t kActionThreadWaitMs = 5000;
constexpr int kModulePathMax = 128;
constexpr int kRestartLogLines = 128;

const char *const kTaskRoots[] = {"/etc/tvx", "/etc/task", "/etc/tvx/task"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

CString Upper(CString text)
{
    return text.MakeUpper();
}

} // namespace

CAutoTaskA::CAutoTaskA() : m_pSchedule(std::make_unique<tagAutoTaskSchedule>()) {}

CAutoTaskA::~CAutoTaskA()
{
    // Waiting here would come after the derived part has gone, which the action uses.
    m_actionThread.StopWithin(0, 0);
}

int32_t CAutoTaskA::Suicide()
{
    if (!IsValid()) return 0;
    // When the call comes from the action's own thread, or that thread outlives the bounded wait,
    // the deletion is left to RunOwnThread rather than destroying the object under it.
    if (!WaitForOwnThread()) {
        std::lock_guard<std::mutex> lk(m_threadLock);
        // Checked again under the lock: the thread may have ended since the wait.
        if (OwnThreadRunningLocked()) {
            m_bDeleteAtEnd = true;
            return 1;
        }
    }
    return CClassA::Suicide();
}

int32_t CAutoTaskA::OnKillInstance()
{
    WaitForOwnThread();
    return CClassA::OnKillInstance();
}

bool CAutoTaskA::WaitForOwnThread()
{
    plat::Thread thread;
    {
        std::lock_guard<std::mutex> lk(m_threadLock);
        if (!OwnThreadRunningLocked()) return true;
        // Called from the action thread itself: joining would wait on itself, so this reports not
        // finished.
        if (m_actionThread.Id() == plat::GetCurrentThreadId()) return false;
        // A copy of the handle is joined outside the lock, since RunOwnThread needs the lock to
        // mark itself done.
        thread = m_actionThread;
    }
    thread.Join(kActionThreadWaitMs);
    std::lock_guard<std::mutex> lk(m_threadLock);
    return !OwnThreadRunningLocked();
}

uint32_t CAutoTaskA::RunOwnThread()
{
    const uint32_t result = __DoActionProc(this);
    bool deleteNow = false;
    {
        std::lock_guard<std::mutex> lk(m_threadLock);
        // Set under the lock that Suicide reads: either Suicide sees the thread done and deletes,
        // or this thread sees the flag and deletes.
        m_bThreadDone = true;
        deleteNow = m_bDeleteAtEnd;
    }
    // Past the mark the task may be gone at any time, unless its deletion was left here.
    if (deleteNow) CClassA::Suicide();
    return result;
}

CAutoTaskA *CAutoTaskA::OpenTask(const char *name, iRtc *rtc)
{
    if (!name || !rtc) return nullptr;
    CStringArray roots;
    for (const char *root : kTaskRoots) roots.Add(root);
    CString setting;
    // Looks for the named setting under each of the task roots.
    if (!glFindObjectInResource(setting, name, rtc, roots)) return nullptr;
    CClassA *object = glCreateComponent(name, setting, rtc, 0);
    if (!object) return nullptr;
    // A created object that fails to activate is destroyed and not returned.
    if (!object->ActiveInstance()) {
        object->Suicide();
        return nullptr;
    }
    return dynamic_cast<CAutoTaskA *>(object);
}

int32_t CAutoTaskA::OnInitInstance()
{
    if (!CClassA::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    m_bThread = setting["Thread"].GetAsBool(m_bThread);
    m_nLife = setting["Life"].GetAsInteger(0xFFFFFF);
    m_strDescription = setting["Description"].GetAsString(m_strDescription);
    if (m_strDescription.IsEmpty()) m_strDescription = GetInstanceName();

    CSimplexStringMap map;
    map.SetAsXmlProp(setting["When"].GetAsString());
    const CSimplexStringMap &when = map;
    const CString type = Upper(when["Type"]);
    const CString every = Upper(when["Every"]);

    tagAutoTaskSchedule &schedule = *m_pSchedule;
    // Cleared first, so a re-init keeps no entries from before.
    schedule = tagAutoTaskSchedule{};
    if (type == "TIME") {
        timecode_t frequency;
        frequency.SetAsFrames(when["Frequency"]);
        schedule.nKind = tagAutoTaskSchedule::Periodic;
        // Frequencies below 125 frames (5 s) are raised to 125.
        schedule.nFrequency = std::max<int32_t>(frequency, kMinFrequency);
    } else {
        schedule.nKind = every == "HOUR"   ? tagAutoTaskSchedule::Hourly
                         : every == "WEEK" ? tagAutoTaskSchedule::Weekly
                                           : tagAutoTaskSchedule::Daily;
        // Reads E1, E2 and so on, up to 50, until the first empty one; spaces are removed and the
        // text is uppercased.
        for (int i = 1; i <= kMaxEntries; ++i) {
            CString key;
            key.Format("E%d", i);
            CString entry = when[key];
            entry.Remove(' ');
            if (entry.IsEmpty()) break;
            schedule.entries.Add(Upper(entry));
        }
        // A Daily, Hourly or Weekly schedule without entries becomes None, and the init then
        // fails.
        if (schedule.entries.IsEmpty()) schedule.nKind = tagAutoTaskSchedule::None;
    }
    return schedule.nKind != tagAutoTaskSchedule::None;
}

bool CAutoTaskA::IsDueAt(int64_t now, int64_t target) const
{
    const int64_t sinceLast = now - m_nLastRun;
    // Before the target, due within 5 s of it if the last run was over 20 s ago. After the target,
    // due up to 20 s late if the last run was at least 80 s ago. Example: target 12:00:00, last
    // run 11:58:00, now 12:00:10 is due; a run at 12:00:03 keeps 12:00:10 from being due.
    if (now < target) return target - now < kToleranceUnits && sinceLast > 4 * kToleranceUnits;
    return now - target < 4 * kToleranceUnits && sinceLast >= 16 * kToleranceUnits;
}

int CAutoTaskA::CanExecute()
{
    const CFileTime now = GetFrameworkTime();
    const tagAutoTaskSchedule &schedule = *m_pSchedule;
    switch (schedule.nKind) {
    case tagAutoTaskSchedule::Periodic: {
        const int64_t sinceLast = now.GetTime() - m_nLastRun;
        // Due once more than the frequency and more than 5 s have passed since the last run.
        return sinceLast > schedule.nFrequency * kUnitsPerFrame && sinceLast > kToleranceUnits;
    }
    case tagAutoTaskSchedule::Daily:
    case tagAutoTaskSchedule::Hourly: {
        timecode_t timeOfDay;
        now.Get(timeOfDay);
        for (const CString &entry : schedule.entries) {
            timecode_t at;
            at.SetAsFrames(entry);
            if (schedule.nKind == tagAutoTaskSchedule::Hourly)
                at.SetAsDetail(timeOfDay.GetHour(), at.GetMinute(), at.GetSecond(), at.GetFrame());
            CFileTime target = now;
            // The target is today's date at the entry's time of day.
            target.SetTime(at);
            if (IsDueAt(now.GetTime(), target.GetTime())) return 1;
        }
        return 0;
    }
    default:
        // Weekly and None schedules end here and are never due.
        return 0;
    }
}

int CAutoTaskA::__Do()
{
    // A negative life marks the task expired, so it no longer runs.
    if (m_nLife < 0) m_nState = Expired;
    if (m_nState != Idle || !CanExecute()) return 0;
    if (!m_bThread) {
        __DoActionProc(this);
        return 1;
    }
    std::lock_guard<std::mutex> lk(m_threadLock);
    // No second thread while one is running, and none once the deletion has been left to the
    // thread.
    if (!OwnThreadRunningLocked() && !m_bDeleteAtEnd) {
        m_bThreadDone = false;
        m_actionThread = plat::Thread::Start([this] { return RunOwnThread(); });
        // A thread that failed to start counts as done, so a later call can try again.
        if (!m_actionThread.Valid()) m_bThreadDone = true;
    }
    return 1;
}

uint32_t CAutoTaskA::__DoActionProc(void *argument)
{
    auto *task = static_cast<CAutoTaskA *>(argument);
    // Skips the run unless the task is Idle, so a run already under way is not entered again.
    if (task->m_nState != Idle) return 1;
    task->m_nState = Running;
    // Recorded before the action, so the schedule counts from the start of the run.
    task->m_nLastRun = GetFrameworkTime().GetTime();
    task->BeforeDo();
    const int result = task->DoAction();
    task->AfterDo();
    // Lives of kCountedLife and above are not counted down.
    if (task->m_nLife < kCountedLife) --task->m_nLife;
    task->m_nState = Idle;
    return static_cast<uint32_t>(result);
}

CString CRestartApplication::GetModulePath()
{
    const std::string path = plat::GetProgramFileName();
    // Cut by GbkCutLength to at most kModulePathMax (128) bytes.
    return CString(path.c_str(),
                   static_cast<int>(plat::GbkCutLength(path.c_str(), kModulePathMax)));
}

int CRestartApplication::RestartProgram()
{
    return RestartThisApplication();
}

int CRestartApplication::DoAction()
{
    const CString modulePath = GetModulePath();
    plat::SYSTEMTIME local{};
    GetFrameworkTime().Get(local);
    CString line;
    // Minutes are rounded down to ten, so the line names a ten-minute slot: 14:37 on 5 March gives
    // "Mar  5 14:30".
    line.Format("%s Restarted at %s %2d %02d:%02d", modulePath.GetString(),
                kMonths[(local.wMonth + 11) % 12], local.wDay, local.wHour,
                local.wMinute / 10 * 10);

    const CString logPath = modulePath + ".restart.log";
    devext::CStrings log;
    log.LoadFromFile(logPath);
    // A restart already logged for this slot returns without restarting, so the program is
    // restarted at most once per slot.
    if (log.FindLineNoCase(line) >= 0) return 0;
    while (log.GetSize() > kRestartLogLines) log.RemoveAt(0);
    // Earlier lines are trimmed to 128 before the new one is added, so the file holds at most 129.
    log.Add(line);
    // Saved before the restart, so the next process finds this slot already logged.
    log.SaveToFile(logPath);
    plat::OutputDebugString("Restart Application\n");
    RestartProgram();
    return 0;
}
