/*
 * Implements a play-out source whose device operations drive a simulated position counter, and
 * whose play-task steps take the preset task from the play list through a device check, a clip
 * check and two cues, then start it at its time. The play list's thread calls the steps. Each step
 * reads the preset as a copy, changes its status or flags, and writes it back through the list.
 * The closing event and the virtual flag together decide the device-left event, which ends sleeps
 * and device-unit calls. In virtual mode the steps mark tasks cued and start them without touching
 * the device; once the source is back on the device, a task that was only cued virtually is cued
 * again.
 */
#include "drivers/model/CVideoSrcA.h"

#include "drivers/model/DeviceCalls.h"
#include "drivers/model/SimulatedTransport.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"
#include "KestLib20/CResAccess.h"

#include <algorithm>
#include <utility>

IMPLEMENT_KEST_CLASS(CVideoSrcA, CDeviceA)

const CVideoSrcA::tagKeyName CVideoSrcA::gVTRTimecodeTypeEnum[] = {
    {1, "TC", "TC"},
    {2, "CTL", "CTL"},
    {0, nullptr, nullptr},
};

namespace {

constexpr const char *kLogType = "LOG_PLAYTASK";
// The size DevGetClipSize reports for every clip, whatever its id.
constexpr int32_t kSimulatedClipFrames = 450000;
using fwtime::kUnitsPerMs;
using fwtime::kUnitsPerSecond;
// A task further ahead than this (four hours, in seconds) is not prepared yet.
constexpr int64_t kFarAhead = 14400;
// The start step's pause between going on air and preparing the next task.
constexpr uint32_t kAfterStartMs = 500;

// Option bit 0: a triggered task, due for its first cue at once.
constexpr int32_t kOptionTriggered = 1;
// Error flags of a task.
constexpr int32_t kErrDevice = 1;
constexpr int32_t kErrClip = 2;
constexpr int32_t kErrCue = 16;
// Shares bit 0 with kErrDevice, so the flags alone do not tell a failed play from a failed device
// check.
constexpr int32_t kErrPlay = 1;

// The check steps also accept the values between these (3-4, 6-7, 9), so a preset at any of them
// is still moved on to the next stage.
enum PrepareStatus : int32_t {
    kDeviceChecked = 2,
    kClipChecked = 5,
    kFirstCued = 8,
    kSecondCued = PLAYTASK_CUED,
};

using fwtime::Now;

} // namespace

// FindByKey searches the table from its first row up to the zero row; for example 2 gives "CTL"
// and 7 gives "".
const char *CVideoSrcA::VTRTimecodeTypeToName(int type)
{
    const tagKeyName *row = nullptr;
    return gVTRTimecodeTypeEnum[0].FindByKey(type, &row) ? row->name : "";
}

// A null or unknown name gives 0, which no row uses as a key.
int CVideoSrcA::StringToVTRTimecodeType(const char *name)
{
    const tagKeyName *row = nullptr;
    return name && gVTRTimecodeTypeEnum[0].FindByName(name, &row, true) ? row->key : 0;
}

// Uppercases a copy, so "zero_eject" gives VTROVER_ZERO_EJECT; "" or "PAUSE" falls through to
// STOP.
int32_t CVideoSrcA::ParseVtrOverOpt(const char *text)
{
    CString word(text);
    word.MakeUpper();
    if (word == "EJECT") return VTROVER_EJECT;
    if (word == "ZERO") return VTROVER_ZERO;
    if (word == "ZERO_EJECT") return VTROVER_ZERO_EJECT;
    return VTROVER_STOP;
}

// Subscribes at once; OnInitInstance drops the subscription again when Exchange is off.
CVideoSrcA::CVideoSrcA(const char *typeId) : CDeviceA(typeId)
{
    SubscribeShareBus();
}

// The new reader's callbacks capture this object, not `other`, so share-bus messages reach the
// copy itself.
CVideoSrcA::CVideoSrcA(const CVideoSrcA &other) : CDeviceA(other), IVideoPlayTaskOwner(other)
{
    *this = other;
    SubscribeShareBus();
}

// Copies only settings, the counter, the ticks and the two modes; the play list, events, device
// unit, virtual-cue id and reader stay this object's own. The device-left event is then recomputed
// from the copied virtual flag.
CVideoSrcA &CVideoSrcA::operator=(const CVideoSrcA &other)
{
    if (this == &other) return *this;
    CDeviceA::operator=(other);
    m_nPlayBeforeTime = other.m_nPlayBeforeTime;
    m_nPrepareTime = other.m_nPrepareTime;
    m_nCueWhilePlaying = other.m_nCueWhilePlaying;
    m_nTaskPollInterval = other.m_nTaskPollInterval;
    m_nAdjustFrame = other.m_nAdjustFrame;
    m_Counter = other.m_Counter;
    m_nDevCheckTime = other.m_nDevCheckTime;
    m_nClipCheckTime = other.m_nClipCheckTime;
    m_nFirstCueTime = other.m_nFirstCueTime;
    m_nSecondCueTime = other.m_nSecondCueTime;
    m_dwCheckNextTick = other.m_dwCheckNextTick;
    m_dwTraceTick = other.m_dwTraceTick;
    m_bVirtual = other.m_bVirtual.load();
    m_bExchange = other.m_bExchange.load();
    m_nVtrOverOpt = other.m_nVtrOverOpt;
    UpdateDeviceLeft();
    return *this;
}

CVideoSrcA::~CVideoSrcA()
{
    // Nothing may call into the source once its members go: the share bus first (waiting for
    // a delivery in progress), then the play list's thread, whose sleeps end at once.
    m_pShareReader.reset();
    m_evClosing.Set();
    // With closing set, this sets device-left, so a device-unit call still waiting gives up before
    // the play list stops.
    UpdateDeviceLeft();
    m_PlayList.SetOwner(nullptr);
    m_PlayList.Stop();
}

// The second callback lets the reader ask, at each delivery, whether Exchange is still on.
void CVideoSrcA::SubscribeShareBus()
{
    // On the log thread: a driver's handler may take its time to reopen its port.
    m_pShareReader = std::make_unique<CShareBusReader>(
        [this](bool virtualOn) { OnSetVirtual(virtualOn ? 1 : 0); },
        [this] { return m_bExchange.load(); });
}

// Each key defaults to the member's current value, so an absent PrepareTime keeps 2000 ms. With
// Exchange off the reader is dropped and virtual is forced off, even when the Virtual key is set.
int32_t CVideoSrcA::OnInitInstance()
{
    if (!CDeviceA::OnInitInstance()) return 0;
    CResAccess setting(GetSettingInfo());
    m_nPrepareTime = setting["PrepareTime"].GetAsInteger(m_nPrepareTime);
    m_nPlayBeforeTime = setting["PlayBeforeTime"].GetAsInteger(m_nPlayBeforeTime);
    m_nDevCheckTime = setting["DevCheckTime"].GetAsInteger(m_nDevCheckTime);
    m_nClipCheckTime = setting["ClipCheckTime"].GetAsInteger(m_nClipCheckTime);
    m_nFirstCueTime = setting["FirstCueTime"].GetAsInteger(m_nFirstCueTime);
    m_nSecondCueTime = setting["SecondCueTime"].GetAsInteger(m_nSecondCueTime);
    m_bVirtual = setting["Virtual"].GetAsBool(m_bVirtual);
    m_bExchange = setting["Exchange"].GetAsBool(m_bExchange);
    m_nAdjustFrame = setting["AdjustFrame"].GetAsInteger(m_nAdjustFrame);
    if (!m_bExchange) {
        m_pShareReader.reset();
        m_bVirtual = false;
    }
    UpdateDeviceLeft();
    return 1;
}

// True only when the object is not activating and the calling unit has stopped.
bool CVideoSrcA::OpenRefused()
{
    return GetObjectStatus() != OBJ_ACTIVATING && CCallingUnit::Stopped();
}

int CVideoSrcA::DevOpen()
{
    // The play-task sleeps of a closed device stay ended.
    if (OpenRefused()) return 0;
    // Reset before UpdateDeviceLeft, so device-left clears unless the source is virtual.
    m_evClosing.Reset();
    UpdateDeviceLeft();
    SetDevStatus(DEVSTATUS_NORMAL);
    m_Counter.Set(0, 0);
    return 1;
}

int CVideoSrcA::DevClose()
{
    // Set first, so the play list's sleeps and any device-unit call end before the list is
    // stopped.
    m_evClosing.Set();
    UpdateDeviceLeft();
    m_PlayList.Stop();
    m_Counter.Set(0, 0);
    return 1;
}

// The simulated device is always open, so the device check in OnTaskCheckNextTask always passes.
int CVideoSrcA::DevIsOpen()
{
    return 1;
}

int CVideoSrcA::DevTest(const char *)
{
    return 1;
}

int CVideoSrcA::DevSetMode(int)
{
    return 1;
}

// Clip and duration are ignored; the counter stands at `som`, converted to counter units, with
// speed 0.
int CVideoSrcA::DevCueEx(const char *, timecode_t som, timecode_t, tagCallBack *)
{
    m_Counter.Set(simtransport::Units(som), 0);
    return 1;
}

int CVideoSrcA::DevCue(const char *clip, timecode_t som, timecode_t dur)
{
    return CVideoSrcA::DevCueEx(clip, som, dur, nullptr);
}

int CVideoSrcA::DevPlay(const int64_t *at)
{
    return simtransport::Run(m_Counter, at, m_nPlayBeforeTime, m_evClosing);
}

// Stop, pause and step all just set speed 0 and keep the position.
int CVideoSrcA::DevStop()
{
    m_Counter.SetSpeed(0);
    return 1;
}

int CVideoSrcA::DevPause()
{
    m_Counter.SetSpeed(0);
    return 1;
}

int CVideoSrcA::DevContinue()
{
    m_Counter.SetSpeed(1.0);
    return 1;
}

int CVideoSrcA::DevStep()
{
    m_Counter.SetSpeed(0);
    return 1;
}

int CVideoSrcA::DevEEMode(int)
{
    return 1;
}

// Stops first, so a jog never leaves the counter running.
int CVideoSrcA::DevJog(int frames)
{
    m_Counter.SetSpeed(0);
    m_Counter.AddPosition(simtransport::Units(frames));
    return 1;
}

int CVideoSrcA::DevJogEx(int, int frames)
{
    return DevJog(frames);
}

int CVideoSrcA::DevShuttle(double speed)
{
    m_Counter.SetSpeed(speed);
    return 1;
}

int CVideoSrcA::DevEject()
{
    m_Counter.Set(0, 0);
    return 1;
}

int CVideoSrcA::DevGoto(int32_t frames)
{
    m_Counter.Set(simtransport::Units(frames), 0);
    return 1;
}

int CVideoSrcA::DevIDReq(const char *, int &present)
{
    present = 1;
    return 1;
}

// The mode is ignored; the counter gives the timecode.
int CVideoSrcA::DevGetPosition(int, timecode_t &position)
{
    position = m_Counter.GetTimecode();
    return 1;
}

int CVideoSrcA::DevGetPosition2(int mode, timecode_t &position)
{
    return CVideoSrcA::DevGetPosition(mode, position);
}

int CVideoSrcA::DevGetClipSize(const char *, timecode_t &size)
{
    size = kSimulatedClipFrames;
    return 1;
}

int CVideoSrcA::DevCheckCompatible(const char *, const char *)
{
    return 1;
}

int CVideoSrcA::DevDeletePlayTask(int id)
{
    if (id == 0)
        m_PlayList.RemoveAll();
    else
        m_PlayList.RemoveAt(id);
    return 1;
}

int CVideoSrcA::DevAddPlayTask(CVideoPlayTask &task)
{
    return m_PlayList.Add(task);
}

void CVideoSrcA::WriteBack(const CVideoPlayTask &task)
{
    m_PlayList.ModifyTask(task, 1);
}

int CVideoSrcA::OnTaskCheckNextTask()
{
    // With CueWhilePlaying 0, nothing is prepared while a task is active, so a single transport is
    // not re-cued under the clip on air.
    if (m_nCueWhilePlaying == 0 && m_PlayList.Active()) return 0;
    CVideoPlayTask task;
    if (!m_PlayList.GetPresetTask(task, 0)) return 0;

    // Whole seconds to the start; negative once the start has passed. Compared signed
    // throughout: a task whose start has passed is due for every step.
    int64_t t = (task.m_nStart - Now()) / kUnitsPerSecond;
    // Integer division truncates toward zero: a start 30.5 s ahead gives t = 30, and one 0.5 s
    // past gives 0. A triggered task gets t = FirstCueTime-1 (19 by default), so it reaches the
    // first cue; with the defaults it does not reach the second, since 19 is not below 10.
    if (task.m_nOption & kOptionTriggered)
        t = std::min<int64_t>(m_nFirstCueTime - 1, kFarAhead);
    else if (t > kFarAhead)
        return 0;

    // Status follows t alone and the flags are cleared; the cued mark is noted so that
    // ForgetVirtualCue undoes it later.
    if (IsVirtual()) {
        task.m_nStatus = t < m_nFirstCueTime ? PLAYTASK_CUED : PLAYTASK_WAITING;
        task.m_nFlags = 0;
        WriteBack(task);
        NoteVirtualCue(task);
        return 1;
    }
    ForgetVirtualCue(task);

    // The stages are separate ifs, not else-ifs, so a task first seen with t = 5 goes waiting,
    // then 2, 5, 8 and 10 in one call. On a failure the status stays, so the later stages skip it
    // and the next call retries this one; the flag replaces any earlier one.
    if (t < m_nDevCheckTime && task.m_nStatus == PLAYTASK_WAITING) {
        DevOpen();
        if (DevIsOpen()) {
            task.m_nStatus = kDeviceChecked;
            task.m_nFlags = 0;
        } else {
            task.m_nFlags = kErrDevice;
        }
        WriteBack(task);
    }
    if (t < m_nClipCheckTime && task.m_nStatus >= kDeviceChecked && task.m_nStatus <= 4) {
        timecode_t size;
        if (DevGetClipSize(task.m_strClipID, size))
            task.m_nStatus = kClipChecked;
        else
            task.m_nFlags = kErrClip;
        WriteBack(task);
    }
    if (t < m_nFirstCueTime && task.m_nStatus >= kClipChecked && task.m_nStatus <= 7) {
        if (DevCue(task.m_strClipID, task.m_nSOM, task.m_nDUR))
            task.m_nStatus = kFirstCued;
        else
            task.m_nFlags = kErrCue;
        WriteBack(task);
    }
    if (t < m_nSecondCueTime && (task.m_nStatus == kFirstCued || task.m_nStatus == 9)) {
        if (DevCueEx(task.m_strClipID, task.m_nSOM, task.m_nDUR, nullptr))
            task.m_nStatus = kSecondCued;
        else
            task.m_nFlags = kErrCue;
        WriteBack(task);
    }
    return 1;
}

// Clearing the tick means a driver that spaces the check by this tick runs it on its next look as
// well.
void CVideoSrcA::CheckNextNow()
{
    m_dwCheckNextTick = 0;
    OnTaskCheckNextTask();
}

// Returns 0 when closing ends the sleep before the start. Otherwise the preset is taken off the
// list with its flags cleared and becomes the active task without any device call.
int CVideoSrcA::StartVirtual(const CVideoPlayTask &preset)
{
    if (!glSleepUntilSpecialTime(preset.m_nStart, m_evClosing)) return 0;
    CVideoPlayTask task;
    if (!m_PlayList.GetPresetTask(task, 1)) return 0;
    task.m_nFlags = 0;
    m_PlayList.SetActiveTask(task);
    return 1;
}

// A flagged task is refused before any device call; DevPlay gets the start time so the play itself
// waits until then.
bool CVideoSrcA::PlayPreset(CVideoPlayTask &task)
{
    const char *dev = GetInstanceName();
    if (task.m_nFlags) {
        glReportDbg(kLogType, "fatal;dev=%s,下一条节目没有准备好", dev);
        return false;
    }
    char start[CFileTime::kDateTimeTextSize];
    char dur[timecode_t::kTextSize];
    glReportDbg(kLogType, "Start new Task(TaskID=%d,id=%s,start=%s,dur=%s,dev=%s)", task.m_nTaskID,
                task.m_strClipID.GetString(), CFileTime(task.m_nStart).GetAsString(start),
                timecode_t(task.m_nDUR).GetAsString(dur), dev);
    const int played = DevPlay(&task.m_nStart);
    glReportDbg(kLogType, "end Start new Task (dev=%s,ret=%s)", dev, played ? "OK" : "failed");
    return OnAirAfterPlay(task, played);
}

bool CVideoSrcA::StartsVirtuallyAfterPlay(CVideoPlayTask &task)
{
    if (!IsVirtual() || !glSleepUntilSpecialTime(task.m_nStart, m_evClosing)) return false;
    task.m_nFlags = 0;
    return true;
}

// Order matters: a reported play wins, then a virtual start, then the device's own state; only
// after all three fail is kErrPlay added.
bool CVideoSrcA::OnAirAfterPlay(CVideoPlayTask &task, int played)
{
    if (played || StartsVirtuallyAfterPlay(task)) return true;
    // A play left unanswered may have reached the device all the same; a closed one is not
    // asked.
    if (!m_evClosing.IsSet() && IsPlayingNow()) {
        glReportDbg(kLogType, "trace;dev=%s,play not answered, the device plays (TaskID=%d)",
                    GetInstanceName(), task.m_nTaskID);
        return true;
    }
    task.m_nFlags |= kErrPlay;
    return false;
}

// Only flags beyond flagsTold are reported: with flagsTold 0 and a failed play, EndUnaired gets 1
// (kErrPlay).
void CVideoSrcA::FinishStart(const CVideoPlayTask &task, bool onAir, int32_t flagsTold)
{
    if (onAir)
        m_PlayList.SetActiveTask(task);
    else
        m_PlayList.EndUnaired(task, task.m_nFlags & ~flagsTold);
}

// `found` is written back only when it adds bits: with found 16 and flags 0, flags become 16.
// Before the start it returns true, so the start waits for mending; from the start on, the preset
// is passed over.
bool CVideoSrcA::HoldsBackFlagged(CVideoPlayTask &preset, int32_t found, bool &ended)
{
    ended = false;
    if (found & ~preset.m_nFlags) {
        preset.m_nFlags |= found;
        WriteBack(preset);
    }
    if (!preset.m_nFlags) return false;
    if (Now() < preset.m_nStart) return true;
    glReportDbg(kLogType, "fatal;dev=%s,下一条节目没有准备好", GetInstanceName());
    ended = m_PlayList.PassOverPreset(preset.m_nTaskID) != 0;
    return true;
}

// Any non-zero speed counts as playing, shuttle included.
bool CVideoSrcA::IsPlayingNow()
{
    return m_Counter.GetSpeed() != 0;
}

// A triggered task is never played here; once its start has passed, it is removed from the list.
int CVideoSrcA::OnTaskStartNewTask()
{
    CVideoPlayTask preset;
    if (!m_PlayList.GetPresetTask(preset, 0)) return 0;
    const int64_t now = Now();
    if (preset.m_nOption & kOptionTriggered) {
        if (now >= preset.m_nStart) m_PlayList.RemoveAt(preset.m_nTaskID);
        return 0;
    }
    // Summed in 64 bits before scaling. With the defaults the lead is 3000 ms, so a start more
    // than 3 s ahead waits for a later cycle.
    const int64_t leadMs = static_cast<int64_t>(m_nPrepareTime) + m_nPlayBeforeTime;
    if (preset.m_nStart - now > leadMs * kUnitsPerMs) return 0;

    if (IsVirtual()) return StartVirtual(preset);

    // Runs before CheckNextNow: the preset has been written back as waiting, so the check step
    // cues it on the device. The id is already cleared, so that call's own ForgetVirtualCue does
    // nothing.
    const bool cuedVirtually = ForgetVirtualCue(preset);
    if (preset.m_nStatus < PLAYTASK_CUED) CheckNextNow(); // finish cueing
    CVideoPlayTask task;
    // Read again, since CheckNextNow may have changed its status or flags.
    if (m_PlayList.GetPresetTask(task, 0)) {
        // Cued only virtually and not cued on the device since: the device holds another clip.
        const bool uncued = cuedVirtually && task.m_nStatus < PLAYTASK_CUED;
        bool ended = false;
        if (HoldsBackFlagged(task, uncued ? kErrCue : 0, ended)) return ended ? 1 : 0;
    }
    if (!m_PlayList.GetPresetTask(task, 1)) {
        glReportDbg(kLogType, "fatal;dev=%s,获取下一条节目发生意外错误", GetInstanceName());
        return 0;
    }
    // Flags the taken task already carries, so FinishStart reports only those the play adds.
    const int32_t flagsTold = task.m_nFlags;
    FinishStart(task, PlayPreset(task), flagsTold);
    // A close during the pause returns without preparing the following task.
    if (m_evClosing.Wait(kAfterStartMs) == plat::WAIT_OBJECT_0) return 1;
    CheckNextNow(); // prepare the following task
    return 1;
}

int CVideoSrcA::OnTaskCheckTaskList()
{
    return 1;
}

// Returns 0 while virtual, without touching the device; when no task has stopped it returns 1.
int CVideoSrcA::OnTaskStopCurrentTask()
{
    CVideoPlayTask task;
    if (m_PlayList.GetStoppedTask(task, 1)) {
        if (IsVirtual()) return 0;
        if (m_nCueWhilePlaying == 0) DevStop();
    }
    return 1;
}

int CVideoSrcA::OnTaskTracePgmTask()
{
    return 0;
}

int CVideoSrcA::PreviewGoto(int32_t frames)
{
    return DevGoto(frames);
}

// Always cues from frame 0 with duration 0.
int CVideoSrcA::PreviewCue(const char *clip, int32_t, int32_t, int32_t)
{
    return DevCue(clip, 0, 0);
}

int CVideoSrcA::PreviewPlay(double, void *)
{
    return DevPlay(nullptr);
}

int CVideoSrcA::PreviewStill()
{
    return DevPause();
}

int CVideoSrcA::PreviewStop()
{
    return DevStop();
}

// A null `frames` still reads the position and returns its result.
int CVideoSrcA::PreviewGetPosition(int32_t *frames)
{
    timecode_t position;
    const int result = DevGetPosition(1, position);
    if (result && frames) *frames = position;
    return result;
}

int CVideoSrcA::PreviewJog(int32_t frames)
{
    return DevJog(frames);
}

int CVideoSrcA::OnPreviewPlayStop(int32_t)
{
    return 0;
}

// Reached from the share-bus reader; updating device-left makes device-unit calls give up while
// virtual.
int CVideoSrcA::OnSetVirtual(int32_t on)
{
    m_bVirtual = on != 0;
    UpdateDeviceLeft();
    return 1;
}

// The lock keeps one set or reset at a time when the log thread and the play list's thread both
// update the event.
void CVideoSrcA::UpdateDeviceLeft()
{
    std::lock_guard<std::mutex> lk(m_DeviceLeftLock);
    const bool left = m_evClosing.IsSet() || m_bVirtual;
    if (left)
        m_evDeviceLeft.Set();
    else
        m_evDeviceLeft.Reset();
    m_DeviceUnit.GiveUpCall(left);
}

// A waiting mark leaves the earlier id in place.
void CVideoSrcA::NoteVirtualCue(const CVideoPlayTask &task)
{
    if (task.m_nStatus == PLAYTASK_CUED) m_nVirtualCueID = task.m_nTaskID;
}

// The exchange clears the id on every call, so a mark is used at most once, even when it names
// another task. Returns false for id 0, another task, or a preset already waiting.
bool CVideoSrcA::ForgetVirtualCue(CVideoPlayTask &preset)
{
    const int32_t id = std::exchange(m_nVirtualCueID, 0);
    if (id == 0 || preset.m_nTaskID != id || preset.m_nStatus == PLAYTASK_WAITING) return false;
    glReportDbg(kLogType, "trace;dev=%s,cued while virtual, cued again (TaskID=%d)",
                GetInstanceName(), id);
    preset.m_nStatus = PLAYTASK_WAITING;
    WriteBack(preset);
    return true;
}

// Without a reader (Exchange off) the message is ignored and 0 is returned.
int CVideoSrcA::OnRecvSetVirtual(const char *type, const char *text, const char *info)
{
    return m_pShareReader ? m_pShareReader->OnRecvLog(type, text, info) : 0;
}
