/*
 * Carries the steps the VTR sources share around a play list: reading their keys and timing
 * defaults, working out the frame to cue, and the start, trace and put-away steps of a task.
 * RunStartStep takes the preset from the source's play list once it lies within prepare plus
 * pre-roll time, checks it again and plays it through DevPlay. RunTraceStep then follows the task
 * on air and stops the device at its end, after which TakeStoppedTask and PutAway deal with the
 * machine. A virtual source moves tasks through its list and leaves the device alone. CVtrSourceA
 * holds the shared settings, answers the timing interface and reopens its base after a close.
 */
#include "drivers/sources/vtr/VtrSource.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"
#include "KestLib20/CResAccess.h"
#include "devext/device/CSerialIO.h"
#include "drivers/model/TickInterval.h"

#include <cstring>

namespace vtrsource {

namespace {

using fwtime::kUnitsPerSecond;
// RunTraceStep does its work at most once per this many ms, counted on the caller's tick.
constexpr uint32_t kTraceSpacingMs = 2000;
// Once a task on air has less than this left, the trace step sleeps to its end instead of
// returning.
constexpr int64_t kEndNearMs = 3000;
// A preset still to be cued this far from its start gets one more cue pass first.
constexpr int64_t kLastCuePassMs = 6000;
constexpr int32_t kStatusEjected = 14;
// The frames to a start beyond which DevPlay checks the device first.
constexpr int64_t kPlayCheckFrames = 8000;
// Option bit 0: the task is due for its first cue at once.
constexpr int32_t kOptionDueNow = 1;

} // namespace

void Settings::Read(const char *path, int32_t &firstCue, int32_t &secondCue, int32_t &overOpt)
{
    CResAccess setting(path);
    // The current value is the default, and the result is stored back as 0 or 1.
    bFixedMode = setting["FixedMode"].GetAsBool(bFixedMode != 0) ? 1 : 0;
    nHeadStartTime = setting["HeadStartTime"].GetAsInteger(nHeadStartTime);
    firstCue = setting["First_Cue"].GetAsInteger(firstCue);
    secondCue = setting["Second_Cue"].GetAsInteger(secondCue);
    const CString over = setting["VtrOverOpt"].GetAsString("");
    // Only a non-empty VtrOverOpt replaces overOpt; a missing or empty key keeps the caller's
    // value.
    if (!over.IsEmpty()) overOpt = CVideoSrcA::ParseVtrOverOpt(over);
    CString tc = setting["TCType"].GetAsString("");
    if (!tc.IsEmpty()) {
        tc.MakeUpper();
        // Compared after MakeUpper, so "ltc" or "Tc" also select 1; any other non-empty text sets
        // 0.
        nTCType = tc == "LTC" || tc == "TC" ? 1 : 0;
    }
}

void SetTimingDefaults(int32_t &playBefore, int32_t &prepare, int32_t &devCheck, int32_t &clipCheck,
                       int32_t &firstCue, int32_t &secondCue, int32_t &pollInterval)
{
    playBefore = 5000;
    prepare = 3000;
    devCheck = 6000;
    clipCheck = 900;
    firstCue = 600;
    secondCue = 30;
    pollInterval = 3000;
}

const char *OkFailed(int result)
{
    return result ? "OK" : "failed";
}

int CheckCompatible(CVideoSrcA &source, const char *type, const char *clip)
{
    // Compares only the length of kDeviceType, so any type with it as a prefix passes; a null type
    // gives 0 before strncmp runs.
    if (!type || std::strncmp(type, kDeviceType, std::strlen(kDeviceType)) != 0) return 0;
    timecode_t size = 0;
    // The call's own result is ignored; when it leaves size at 0 the answer is 0.
    source.DevGetClipSize(clip, size);
    return size != 0 ? 1 : 0;
}

int32_t CueTarget(int32_t som, int32_t playBeforeMs)
{
    // The pre-roll in whole frames, truncated by integer division, is taken off som.
    return som - playBeforeMs / fwtime::kMsPerFrame;
}

int32_t WithinDay(int32_t frames)
{
    while (frames > kFramesPerDay) frames -= kFramesPerDay;
    // Only values strictly above one day are lowered, so kFramesPerDay itself stays and
    // kFramesPerDay + 10 becomes 10; negative values pass unchanged.
    return frames;
}

int64_t SecondsToStart(const CVideoPlayTask &task, int32_t firstCue)
{
    // Bit 0 of m_nOption makes the clock and m_nStart irrelevant.
    if (task.m_nOption & kOptionDueNow) return firstCue - 1;
    // Truncated toward zero, so a start already past gives 0 or a negative count.
    return (task.m_nStart - Now()) / kUnitsPerSecond;
}

int64_t PausesEndBy(int64_t start, int32_t playLeadMs)
{
    // The lead and the step's own room are both ms and are scaled to clock units before being
    // taken off start.
    return start - (playLeadMs + kStartStepLeadMs) * kUnitsPerMs;
}

int RunCommand(bool ready, const std::function<int()> &command, const char *line)
{
    // Nothing runs and nothing is logged while the device is not ready.
    if (!ready) return 0;
    const int result = command();
    glReportDbg(kDevLog, line, OkFailed(result));
    return result;
}

int RunPlay(const int64_t *at, const PlayStep &step)
{
    // Only a start time can make this true; with `at` null, ready() is always asked, and when the
    // start is near it is not asked at all.
    const bool near = at && (*at - Now()) / fwtime::kUnitsPerFrame <= kPlayCheckFrames;
    if (!near && !step.ready()) return 0;
    if (at) {
        if (step.beforeSleep) step.beforeSleep();
        // The sleep ends at the start less the lead; a 0 from it means nothing is played.
        if (!glSleepUntilSpecialTime(*at - step.leadMs * kUnitsPerMs, step.closing)) return 0;
        // Looked at again after the sleep: it may have ended with the moment.
        if (step.closing.Wait(0) == plat::WAIT_OBJECT_0) return 0;
    }
    const int played = step.play();
    char start[CFileTime::kDateTimeTextSize];
    glReportDbg(kDevLog, "trace; DevPlay time=%s return=%s",
                at ? CFileTime(*at).GetAsString(start) : "NULL", OkFailed(played));
    if (at) {
        // Waits afterMs or until closing, whichever comes first; which one ended the wait is not
        // looked at.
        plat::WaitForAny({&step.closing}, static_cast<uint32_t>(step.afterMs));
        if (step.logSleep) glReportDbg(kDevLog, "trace;Sleep %d s", step.afterMs);
    }
    return played;
}

namespace {

// The start of a virtual source: at the start time the preset goes on air untouched.
int StartVirtually(CVideoSrcA &source, const CVideoPlayTask &preset, const StartStep &step)
{
    char start[CFileTime::kDateTimeTextSize];
    char dur[timecode_t::kTextSize];
    if (step.logVirtual)
        glReportDbg(kTaskLog,
                    "Virtual DEV Prepare to Start new Task(TaskID=%d,id=%s,start=%s,dur=%s,dev=%s)",
                    preset.m_nTaskID, preset.m_strClipID.GetString(),
                    CFileTime(preset.m_nStart).GetAsString(start),
                    timecode_t(preset.m_nDUR).GetAsString(dur), source.GetInstanceName());
    // Returns 0 with the list untouched when the sleep to the start does not complete.
    if (!glSleepUntilSpecialTime(preset.m_nStart, step.closing)) return 0;
    CVideoPlayTask task;
    if (!source.GetPlayList().GetPresetTask(task, 1)) return 0;
    // Flags are cleared so the task becomes active whatever errors it carried.
    task.m_nFlags = 0;
    source.GetPlayList().SetActiveTask(task);
    return 1;
}

} // namespace

int RunStartStep(CVideoSrcA &source, const StartStep &step)
{
    CVideoPlayTaskList &list = source.GetPlayList();
    CVideoPlayTask preset;
    if (!list.GetPresetTask(preset, 0)) return 0;
    // Negative when the preset's start has already passed.
    const int64_t ms = (preset.m_nStart - Now()) / kUnitsPerMs;
    // With the defaults, prepare 3000 plus pre-roll 5000 gives 8000 ms: a preset 9000 ms off is
    // far, one 7000 ms off is started.
    const bool far =
        ms > static_cast<int64_t>(source.GetPrepareTime()) + source.GetPlayBeforeTime();
    // A virtual source leaves the device alone also while its task is still far off.
    if (source.IsVirtual()) return far ? 0 : StartVirtually(source, preset, step);
    if (far) {
        if (step.whileFar) step.whileFar(ms);
        return 0;
    }

    const char *dev = source.GetInstanceName();
    char start[CFileTime::kDateTimeTextSize];
    char dur[timecode_t::kTextSize];
    const bool cuedVirtually = source.ForgetVirtualCue(preset);
    // The preset is read again below because this cue pass may change it.
    if (preset.m_nStatus < PLAYTASK_CUED && ms > kLastCuePassMs) source.OnTaskCheckNextTask();
    CVideoPlayTask task;
    if (list.GetPresetTask(task, 0)) {
        // Cued only virtually and not cued on the VTR since (too near its start for a cue): the
        // tape stands elsewhere.
        CVideoPlayTask looked = task;
        // Only the copy gets the flag; it steers the check and the hold decision while `task`
        // itself is left unflagged.
        if (cuedVirtually && looked.m_nStatus < PLAYTASK_CUED) looked.m_nFlags |= kErrSecondCue;
        if (!looked.m_nFlags && step.check) step.check(looked);
        bool ended = false;
        // A held-back preset ends the step: 1 when HoldsBackFlagged says it ended, else 0.
        if (source.HoldsBackFlagged(task, looked.m_nFlags, ended)) return ended ? 1 : 0;
    }
    if (!list.GetPresetTask(task, 1)) {
        glReportDbg(kTaskLog, "fatal;dev=%s,获取下一条节目发生意外错误", dev);
        return 0;
    }
    // The flags as read before the play, handed to FinishStart alongside the on-air result.
    const int32_t flagsTold = task.m_nFlags;
    bool onAir = false;
    // A flagged task is not played; FinishStart still runs with onAir false.
    if (task.m_nFlags) {
        glReportDbg(kTaskLog, "fatal;dev=%s,下一条节目没有准备好", dev);
    } else {
        glReportDbg(kTaskLog, "Start new Task(TaskID=%d,id=%s,start=%s,dur=%s,dev=%s)",
                    task.m_nTaskID, task.m_strClipID.GetString(),
                    CFileTime(task.m_nStart).GetAsString(start),
                    timecode_t(task.m_nDUR).GetAsString(dur), dev);
        const int played = source.DevPlay(&task.m_nStart);
        glReportDbg(kTaskLog, "end Start new Task (dev=%s,ret=%s)", dev, OkFailed(played));
        onAir = source.OnAirAfterPlay(task, played);
    }
    source.FinishStart(task, onAir, flagsTold);
    if (step.logStarted)
        glReportDbg(kTaskLog, "StartNewTask = %s ,StartTime = %s Duration = %d",
                    task.m_strClipID.GetString(), CFileTime(task.m_nStart).GetAsString(start),
                    task.m_nDUR);
    // 1 also when DevPlay failed or the task was flagged, since the task was started or dropped.
    return 1;
}

int RunTraceStep(CVideoSrcA &source, uint32_t &tick, const plat::Waitable &closing,
                 const std::function<void(CVideoPlayTask &)> &check, const char *endLine)
{
    // Returns 0 until kTraceSpacingMs has passed on `tick`.
    if (!IsTickIntervalElapsed(tick, kTraceSpacingMs)) return 0;
    CVideoPlayTaskList &list = source.GetPlayList();
    CVideoPlayTask task;
    if (!list.GetPgmTask(task)) return 0;
    // A virtual source reports a task on air but never checks, sleeps or stops.
    if (source.IsVirtual()) return 1;
    if (check) check(task);
    // Writes back whatever `check` changed.
    list.ModifyTask(task, 1);
    // With 5000 ms left it returns 1 and looks again on a later pass; with 2500 ms left it sleeps
    // to the end.
    if ((task.GetEnd() - Now()) / kUnitsPerMs >= kEndNearMs) return 1;
    // A sleep ended by closing leaves the device playing and the task active.
    if (!glSleepUntilSpecialTime(task.GetEnd(), closing)) return 1;
    source.DevStop();
    // An empty task clears the active one.
    list.SetActiveTask(CVideoPlayTask());
    if (endLine) glReportDbg(kTaskLog, "%s", endLine);
    return 1;
}

bool TakeStoppedTask(CVideoSrcA &source, CVideoPlayTask &task)
{
    CVideoPlayTaskList &list = source.GetPlayList();
    // A stopped task is left in the list while another is on air.
    if (list.Active()) return false;
    if (!list.GetStoppedTask(task, 1)) return false;
    if (source.IsVirtual()) {
        // Returning false keeps the caller from putting the device away.
        task.CallBack(kStatusEjected, 0);
        return false;
    }
    return true;
}

void PutAway(CVideoSrcA &source, int32_t overOpt, int32_t som)
{
    switch (overOpt) {
    case CVideoSrcA::VTROVER_EJECT:
        source.DevEject();
        break;
    case CVideoSrcA::VTROVER_ZERO:
        source.DevCueEx("", som, 0, nullptr);
        break;
    case CVideoSrcA::VTROVER_ZERO_EJECT:
        source.DevCueEx("", som, 0, nullptr);
        source.DevEject();
        break;
    // Covers the stop option and any unknown value.
    default:
        source.DevStop();
        break;
    }
}

} // namespace vtrsource

CVtrSourceA::CVtrSourceA(bool answers) : CVideoSrcA(vtrsource::kDeviceType), m_bAnswers(answers)
{
    vtrsource::SetTimingDefaults(m_nPlayBeforeTime, m_nPrepareTime, m_nDevCheckTime,
                                 m_nClipCheckTime, m_nFirstCueTime, m_nSecondCueTime,
                                 m_nTaskPollInterval);
}

HRESULT CVtrSourceA::QueryInterface(const GUID *iid, void **object)
{
    // A null iid or object falls through to the base.
    if (iid && object && IsEqualGUID(*iid, IID_IVideoBroTaskTiming)) {
        *object = static_cast<IVideoBroTaskTiming *>(this);
        return S_OK;
    }
    return CVideoSrcA::QueryInterface(iid, object);
}

tagBroTaskTiming CVtrSourceA::DevTaskTiming()
{
    // The last two fields both take m_bAnswers.
    return {GetPrepareTime(), GetPlayBeforeTime(), m_bAnswers, m_bAnswers};
}

void CVtrSourceA::ReadVtrSettings(CSerialIO &line)
{
    m_Vtr.Read(GetSettingInfo(), m_nFirstCueTime, m_nSecondCueTime, m_nVtrOverOpt);
    line.ReadPortKey(GetSettingInfo(), "Com");
}

void CVtrSourceA::Reopen()
{
    // exchange clears the flag atomically, so after one close only one caller reopens the base;
    // the status is set on every call.
    if (m_bReopen.exchange(false)) CVideoSrcA::DevOpen();
    SetDevStatus(DEVSTATUS_NORMAL);
}

int CVtrSourceA::VirtualOpen()
{
    Reopen();
    return 1;
}

bool CVtrSourceA::CueHead(bool stoppedFirst, CuePreset &cue, int &result)
{
    result = 0;
    CVideoPlayTask stopped;
    // Busy when a task is active, when a stopped task waits with stoppedFirst, or when no preset
    // exists; result stays 0.
    if (m_PlayList.Active() || (stoppedFirst && m_PlayList.GetStoppedTask(stopped, 0)) ||
        !m_PlayList.GetPresetTask(cue.task, 0))
        return false;
    cue.nSecs = vtrsource::SecondsToStart(cue.task, m_nFirstCueTime);
    if (IsVirtual()) {
        // A virtual preset is marked cued and flag-free in the list without touching the device,
        // and false with result 1 tells the caller to skip its own cue.
        cue.task.m_nFlags = 0;
        cue.task.m_nStatus = PLAYTASK_CUED;
        m_PlayList.ModifyTask(cue.task, 1);
        NoteVirtualCue(cue.task);
        result = 1;
        return false;
    }
    // A real cue drops any earlier virtual note of this task, which RunStartStep later looks for.
    ForgetVirtualCue(cue.task);
    // A re-cue past the tape's 24:00:00:00 is cued where the tape has it, as DevCueEx does.
    cue.nTarget = vtrsource::WithinDay(vtrsource::CueTarget(cue.task.m_nSOM, m_nPlayBeforeTime));
    DevOpen();
    return true;
}
