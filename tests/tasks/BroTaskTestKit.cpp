/*
 * Implements the broadcast-task test kit: the stub source's interface lookup, the status
 * recorder's callback and queries, helpers that edit a stored record or put the preset on air, and
 * the fixture's and RealTime's clock setup. Task() gives each record OnStatus as its callback and
 * the recorder as its user data, so every status a manager tells lands in the recorder's journal,
 * which Statuses, First and Count then search. The fixture sets the clocks before it initialises
 * the device manager.
 */
#include "tests/tasks/BroTaskTestKit.h"

#include "Kest20/CCounter.h"

#include <algorithm>

IMPLEMENT_KEST_CLASS(CStubBroSrc, CVideoSrcA)

HRESULT CStubBroSrc::QueryInterface(const GUID *iid, void **object)
{
    // The timing interface is answered without running onFound, so onFound runs only when a thread
    // asks for the process interface.
    if (iid && IsEqualGUID(*iid, IID_IVideoBroTaskTiming)) {
        *object = static_cast<IVideoBroTaskTiming *>(this);
        return S_OK;
    }
    // A null iid, or any iid but the two task interfaces, goes to the base class.
    if (!iid || !IsEqualGUID(*iid, IID_IVideoBroTaskProcess))
        return CVideoSrcA::QueryInterface(iid, object);
    if (onFound) onFound();
    *object = static_cast<IVideoBroTaskProcess *>(this);
    return S_OK;
}

namespace brotest {

int32_t StatusLog::OnStatus(void *self, int32_t id, int32_t status, int32_t extra)
{
    auto *log = static_cast<StatusLog *>(self);
    IVideoBroTaskMgr *mgr = log->probe;
    // With a probe set, the note carries a call into the manager, used to tell whether another
    // thread could enter it during this callback; without one, it carries none.
    log->Note({id, status, extra, Now()},
              mgr ? std::function<void()>([mgr] { mgr->GetTaskCount(); }) : nullptr);
    return 0;
}

tagVideoBroTask StatusLog::Task(int32_t id, const char *dev, int64_t startIn, int32_t durFrames,
                                int32_t startType, const char *clip)
{
    tagVideoBroTask task;
    task.TaskID = id;
    task.Dev = dev;
    task.ID = clip ? clip : ("CLIP" + std::to_string(id)).c_str();
    // For example, a startIn of 3 * kSecond gives a start 3 s after Now().
    task.Start = Now() + startIn;
    task.DUR = durFrames;
    task.StartType = startType;
    task.pUserData = this;
    task.pfnCallBack = &StatusLog::OnStatus;
    return task;
}

std::vector<int32_t> StatusLog::Statuses(int32_t id)
{
    std::vector<int32_t> statuses;
    for (const Call &call : Calls())
        if (call.id == id) statuses.push_back(call.status);
    return statuses;
}

Call StatusLog::First(int32_t id, int32_t status)
{
    for (const Call &call : Calls())
        if (call.id == id && call.status == status) return call;
    // When none is found, `at` is -1 and `extra` is 0.
    return {id, status, 0, -1};
}

int StatusLog::Count(int32_t id, int32_t status)
{
    const auto all = Calls();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Call &call) {
        return call.id == id && call.status == status;
    }));
}

void Edit(IVideoBroTaskMgr &mgr, int32_t id, const std::function<void(tagVideoBroTask &)> &edit)
{
    // The pointer from FindTask is used only while the lock is held; an unknown id edits nothing.
    mgr.Lock();
    tagVideoBroTask *task = nullptr;
    if (mgr.FindTask(id, &task)) edit(*task);
    mgr.Unlock();
}

int32_t PlayPreset(IVideoBroTaskMgr &mgr)
{
    tagVideoBroTask pst;
    // Returns 1 even when there is no preset, in which case no status is set.
    if (mgr.GetPstTask(pst)) mgr.SetTaskStatus(pst.TaskID, BROTASK_BEGINPLAY);
    return 1;
}

IVideoBroTaskProcess &ProcOf(CVideoDevMgr &devices, const char *id)
{
    void *answer = nullptr;
    if (CDeviceA *device = devices.GetVideoDev(id, 1, nullptr))
        device->QueryInterface(&IID_IVideoBroTaskProcess, &answer);
    // Records a failure naming the id when the device is unknown or lacks the interface.
    EXPECT_NE(answer, nullptr) << id;
    return *static_cast<IVideoBroTaskProcess *>(answer);
}

namespace {

std::string Settings()
{
    using devtest::Section;
    return Section("DevMgr",
                   {{"VideoSrc",
                     "{\"SRC1\",\"SRC2\",\"LINE1\",\"LINE2\",\"LINE3\",\"LINE4\",\"LINEP\"}"}}) +
           Section("SRC1", {{"class", "CStubBroSrc"}}) +
           Section("SRC2", {{"class", "CStubBroSrc"}}) +
           Section("LINE1", {{"class", "CVideoSrcX_Line"}}) +
           Section("LINE2", {{"class", "CVideoSrcX_Line"}}) +
           // Lines whose station gave them a pre-roll.
           Section("LINE3", {{"class", "CVideoSrcX_Line"}, {"PlayBeforeTime", "2000"}}) +
           Section("LINE4", {{"class", "CVideoSrcX_Line"}, {"PlayBeforeTime", "500"}}) +
           Section("LINEP", {{"class", "CVideoSrc_Line"}});
}

void RebaseFrameworkClock()
{
    CCounter *counter = glGetClock()->GetCounter();
    // The counters are resynced at rate 1.0 before the clock reset, so the framework clock goes on
    // from the current time source.
    counter->SyncAllCounter();
    counter->SetRateOfAcc(1.0);
    glGetClock()->Reset(40, 1.0);
}

} // namespace

BroTaskTest::BroTaskTest() : m_previousDebug(glSetDebugFlag(1)), m_settings(Settings())
{
    // The file time is set only when the manual clock is installed, and before the device manager
    // reads its settings.
    if (plat::TestClock::IsInstalled()) plat::TestClock::SetFileTime(kFileTime2020);
    glGetClock()->Reset(40, 1.0);
    m_devMgr.Initlization("/etc/tvx/DevMgr");
}

CStubBroSrc &BroTaskTest::Src(const char *id)
{
    auto *source = dynamic_cast<CStubBroSrc *>(m_devMgr.GetVideoDev(id, 1, nullptr));
    EXPECT_NE(source, nullptr) << id;
    return *source;
}

CVideoBroTaskTPU &BroTaskTest::StepOnly(IVideoBroTaskMgr &mgr)
{
    auto &tpu = static_cast<CVideoBroTaskTPU &>(*mgr.GetTPU());
    // With its threads shut down, the unit moves only when the test calls its steps.
    tpu.ShutDown();
    return tpu;
}

RealTime::RealTime()
{
    plat::TestClock::Uninstall();
    RebaseFrameworkClock();
}

RealTime::~RealTime()
{
    // Reinstalls the manual clock at the current tick count and the 2020 file time, then rebases
    // again.
    plat::TestClock::Install(plat::GetTickCount(), kFileTime2020);
    RebaseFrameworkClock();
}

int CountLines(devtest::LogCapture &log, const std::string &text)
{
    const auto lines = log.Lines();
    // A line counts once, however often it contains `text`.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.find(text) != std::string::npos;
    }));
}

} // namespace brotest
