/*
 * Runs one recording task on its own thread: it checks the source, tape, recorder and optional
 * switcher, cues the source and sets up the recorder, starts the play on a second thread, records,
 * then stops, checks and ends the devices. The task record and its status go through the shared
 * task list, whose Run* calls all take the stop event. Two exceptions steer control:
 * RecTaskStopped, thrown by Wait, Check, Src and Rec once the stop event is set, leaves the task
 * untouched; RecTaskAborted, thrown when an abort is pending or a status is refused before
 * recording, is caught by Guarded so that Run can end the task on the abort. The start thread
 * shares only the play-end event and the played flag with this object.
 */
#include "drivers/tasks/RecTaskRun.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"
#include "KestLib20/CResAccess.h"
#include "drivers/model/CVideoRecA.h"
#include "drivers/model/CVideoSwitchA.h"
#include "drivers/model/CVideoSrcA.h"
#include "drivers/tasks/TaskDevices.h"
#include "drivers/tasks/TapeStartRules.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <optional>

namespace {

// The log type every message of a task is written under, in both Dbg and Log.
constexpr const char *kLogDub = "LOG_DUB";
constexpr int64_t kSecond = fwtime::kUnitsPerSecond;
constexpr int64_t kMs = fwtime::kUnitsPerMs;
using fwtime::kFramesPerSecond;
using fwtime::kMsPerFrame;
constexpr int32_t kStartLeadSeconds = 6; // SEQ and TRIGGER start this long after the cue

using fwtime::Now;

CString TimeText(int64_t time)
{
    char text[CFileTime::kDateTimeTextSize];
    return CFileTime(time).GetAsString(text);
}

// Each of these text helpers formats into a stack buffer of the size its class declares and
// returns a CString copy, so the buffer never outlives the call.
CString TcText(timecode_t tc)
{
    char text[timecode_t::kTextSize];
    return tc.GetAsString(text);
}

// "h:m:s:f" without padding.
CString TcFields(timecode_t tc)
{
    int32_t hours, minutes, seconds, frames;
    tc.GetAsDetail(hours, minutes, seconds, frames);
    CString text;
    text.Format("%d:%d:%d:%d", hours, minutes, seconds, frames);
    return text;
}

// The tape id as the tape check and the tape search use it.
CString TapeKey(const CString &tape)
{
    // Only the last 8 characters are kept when the id is longer: "ABCDEFGHIJ" becomes "CDEFGHIJ";
    // shorter ids pass unchanged.
    return tape.GetLength() > 8 ? tape.Right(8) : tape;
}

// The tick counter the tape timing in TapeAtInPoint is measured in, as opposed to the framework
// time that Now gives.
int64_t Counter()
{
    int64_t counter = 0;
    glQueryStdCounter(&counter);
    return counter;
}

// Thrown on a task's thread when an operator's abort ends its steps before the recording.
struct RecTaskAborted {};

} // namespace

// Only the id is set here; Run loads the whole record from the list.
RecTaskRun::RecTaskRun(std::shared_ptr<CVideoRecTaskList_Impl> list, const CString &taskId,
                       plat::Event stop)
    : m_pList(std::move(list)), m_evStop(std::move(stop))
{
    m_task.m_strTaskID = taskId;
}

// Returns 0 on every path; the task's outcome is reported only through the list's status and error
// calls.
uint32_t RecTaskRun::Run()
{
    try {
        // RunTask is inside the try, so a stop that comes while the record is loaded ends the run
        // at once.
        m_task = m_pList->RunTask(m_evStop);
        Guarded([this] { RecTaskProc(); });
        // An abort the steps did not end on, whatever ended them, ends the task now.
        while (const int32_t abort = m_pList->RunEnd(m_evStop))
            Guarded([this, abort] { EndAborted(abort); });
    } catch (const RecTaskStopped &) {
        // taken out of the list: nothing more of the task is touched
    }
    // Set on every way out, so a start thread still sleeping toward its play time wakes and
    // returns without playing.
    m_evPlayEnd.Set();
    return 0;
}

// Runs a group of steps so that a stop still unwinds out of Run, an abort just ends the steps, and
// any other exception is logged as fatal instead of ending the thread.
template <class Steps> void RecTaskRun::Guarded(Steps steps)
{
    try {
        steps();
    } catch (const RecTaskStopped &) {
        throw;
    } catch (const RecTaskAborted &) {
        // the abort is ended on by Run
    } catch (...) {
        glReportLog(kLogDub, "fatal@__RecTaskProc; " + m_task.m_strTaskID, "");
    }
}

// Undoes what the steps reached, chosen by whether DevRecord had succeeded and which abort was
// stored.
void RecTaskRun::EndAborted(int32_t abort)
{
    CTaskDevices devices;
    if (!m_bRecording) {
        // Nothing was recorded: what the steps set up for the clip is undone.
        StopPlayedSource(devices);
        // The recorder is stopped and closed only after DevRecInit succeeded, which m_bRecInit
        // records.
        if (m_bRecInit) {
            if (CVideoRecA *rec = Rec(devices)) {
                rec->DevStop();
                Check();
                rec->DevClose();
            }
        }
    } else if (abort == RECTASK_REVERSEABORT) {
        // Aborted keeping the clip after the recording: the clip ends as recorded.
        if (LastStatus(RECTASK_FINISHED)) Dbg(" 正常结束录制");
        return;
    } else if (CVideoRecA *rec = Rec(devices)) {
        // Aborted without keeping it after the recording: the clip is removed.
        DeleteClip(*rec);
    }
    // m_bAbortLogged is set by RecTaskTime when it has already logged the abort before the start,
    // so the manual-abort line is written once.
    if (LastStatus(RECTASK_ABORT) && !m_bAbortLogged) Log(" 被手工终止录制");
}

// Checks the devices in a fixed order (source, tape compatibility, recorder, switcher route, free
// clip id), each failure adding its error bit and ending the task before any device is moved, then
// runs the steps of the task type.
void RecTaskRun::RecTaskProc()
{
    Status(RECTASK_ACTIVE);
    Status(RECTASK_DEVCHKBEGIN);
    CTaskDevices devices;
    CVideoSrcA *src = Src(devices);
    if (!src) {
        Error(RECTASK_ERR_SRC);
        Exit("__RecTaskProc", 1);
        return Dbg(" 使用的源设备为:%s", m_task.m_strSrcDev.GetString());
    }
    Dbg(" CVideoRecTaskList::_Impl::__RecTaskProc 获取源设备:%s成功",
        m_task.m_strSrcDev.GetString());
    Status(RECTASK_DEVCHKING, 1);

    // The compatibility check and the cue both use the shortened tape key, never the full id.
    const CString tape = TapeKey(m_task.m_strTapeID);
    if (!src->DevCheckCompatible(m_task.m_strTapeType, tape)) {
        Error(RECTASK_ERR_TAPE);
        Dbg(": CVideoRecTaskList::_Impl::__RecTaskProc 退出 --- 002");
        return Dbg(" 使用的磁带类型为:%s 磁带号为%s", m_task.m_strTapeType.GetString(),
                   tape.GetString());
    }
    Status(RECTASK_DEVCHKING, 2);

    CVideoRecA *rec = Rec(devices);
    if (!rec) {
        Error(RECTASK_ERR_REC);
        Exit("__RecTaskProc", 3);
        return Dbg(" 使用的录制设备为:%s", m_task.m_strRecDev.GetString());
    }
    Dbg(" CVideoRecTaskList::_Impl::__RecTaskProc 获取录制设备:%s成功",
        m_task.m_strRecDev.GetString());
    Status(RECTASK_DEVCHKING, 2);

    if (!m_task.m_strSwitchDev.IsEmpty() && !RouteToRecorder(*rec, devices)) return;

    timecode_t size = 0;
    Check();
    rec->DevGetClipSize(m_task.m_strClipID, size);
    // A non-zero size means a clip of that id already exists on the recorder; recording over it is
    // refused.
    if (size != 0) {
        Error(RECTASK_ERR_CLIPEXISTS);
        Exit("__RecTaskProc", 4);
        return Dbg(" 待录的素材编号为:<%s> 素材已经存在，长度为:<%s>",
                   m_task.m_strClipID.GetString(), TcFields(size).GetString());
    }

    Status(RECTASK_DEVCHKING, 0);
    switch (m_task.m_nTaskType) {
    case RECTASK_SEQ:
        return RecTaskSeq();
    case RECTASK_TIME:
        return RecTaskTime();
    case RECTASK_TRIGGER:
        return RecTaskTrigger();
    // An unknown task type ends after the checks without cueing or recording.
    default:
        return;
    }
}

// Routes the source's entry to each recorder destination on the switcher and keeps retrying every
// 3 s while the start is still at least 20 s away; false once it has given up with an error.
bool RecTaskRun::RouteToRecorder(CVideoRecA &rec, CTaskDevices &devices)
{
    CVideoSwitchA *router = devices.Switcher(m_task.m_strSwitchDev);
    if (!router) {
        Error(RECTASK_ERR_SWITCH);
        Exit("__RecTaskProc", 25);
        Dbg(" 使用的切换设备为:%s", m_task.m_strSwitchDev.GetString());
        return false;
    }
    Dbg(" CVideoRecTaskList::_Impl::__RecTaskProc 获取切换设备:%s成功",
        m_task.m_strSwitchDev.GetString());
    Status(RECTASK_DEVCHKING, 3);

    CArray<int32_t, int32_t> dests;
    // Destinations come from the recorder's "Entrys" setting; only when that list is empty is the
    // recorder's configured entry used as the single destination.
    CResAccess(rec.GetSettingInfo())["Entrys"].GetAsIntArray(dests);
    tagVideoRec recEntry;
    if (dests.GetSize() == 0 && CTaskDevices::RecorderEntry(m_task.m_strRecDev, recEntry))
        dests.Add(recEntry.nEntry);
    tagVideoSrc srcEntry;
    const int32_t source =
        CTaskDevices::SourceEntry(m_task.m_strSrcDev, srcEntry) ? srcEntry.nEntry : 0;

    for (int attempt = 0;; ++attempt) {
        int32_t taken = 0, last = 0;
        for (int i = 0; i < dests.GetSize(); ++i) {
            Check();
            last = dests[i];
            // Every destination is taken on each attempt, and the first one that succeeds is the
            // one reported; the attempt counts as successful if any succeeded.
            if (router->DevDirectTake(last, source) && !taken) taken = last;
        }
        if (taken) {
            Dbg(" CVideoRecTaskList::_Impl::__RecTaskProc 切换成功 源编号:%d 目的编号:%d", source,
                taken);
            return true;
        }
        const int64_t ahead = m_task.m_nStart - Now();
        // Example: with the start 30 s away, one failed attempt waits 3 s and retries; once fewer
        // than 20 s remain, a failed attempt ends the task with the take error.
        if (ahead < 20 * kSecond) {
            Error(RECTASK_ERR_TAKE);
            Exit("__RecTaskProc", 26);
            return false;
        }
        Dbg(" 第%d次切换失败,使用的切换设备为:%s  源编号:%d 目的编号:%d", attempt,
            m_task.m_strSwitchDev.GetString(), source, last);
        Wait(3000);
        EndOnAbort();
    }
}

// Cues the source to the tape in-point and sets up the recorder for the clip; true only when both
// succeeded, after which m_bRecInit tells EndAborted to undo the recorder.
bool RecTaskRun::CueDevices()
{
    Status(RECTASK_BEGININIT);
    const CString inPoint = TcText(m_task.m_tsom);
    CTaskDevices devices;
    CVideoSrcA *src = Src(devices);
    bool cued = false;
    // A source that is missing or refuses the tape id type counts as a failed cue.
    if (!src || !src->DevSetMode(m_task.m_nTapeIDType)) {
        Exit("_RecTask_Cue", 5);
        Dbg(" 的磁带编号类型为:%d", m_task.m_nTapeIDType);
    } else {
        timecode_t position;
        if (src->DevGetPosition(0, position))
            Log(" 预卷前的时码为<%s>，录制要求的磁带入点为<%s>", TcText(position).GetString(),
                inPoint.GetString());
        else
            Log(" 预卷前获取当前时码失败，录制要求的磁带入点为<%s>", inPoint.GetString());
        Check();
        cued = src->DevCueEx(TapeKey(m_task.m_strTapeID), m_task.m_tsom, m_task.m_nLength,
                             nullptr) != 0;
    }
    if (!cued) {
        Error(RECTASK_ERR_CUE);
        Exit("_RecTask_Cue", 6);
        Dbg(" 使用的磁带编号为:%s 入点为:%s 长度为:%s", m_task.m_strTapeID.GetString(),
            TcFields(m_task.m_tsom).GetString(), TcText(m_task.m_nLength).GetString());
        return false;
    }

    Status(RECTASK_INITING, 4);
    // A timed job's play keeps its instant however soon after the cue it comes.
    const int64_t playAt = m_task.m_nTaskType == RECTASK_TIME
                               ? tapestart::PlayAt(m_task.m_nStart, src->GetPlayBeforeTime())
                               : 0;
    // The pause after the cue comes from tapestart::CuePauseMs, given the play instant for a timed
    // task and 0 for the others.
    Wait(tapestart::CuePauseMs(playAt, Now()));
    timecode_t position;
    if (src->DevGetPosition(0, position))
        Log(" 预卷后的时码为<%s>，录制要求的磁带入点为<%s>", TcText(position).GetString(),
            inPoint.GetString());
    else
        Log(" 预卷后获取当前时码失败，录制要求的磁带入点为<%s>", inPoint.GetString());

    EndOnAbort(); // the recorder is not set up for an aborted task
    CVideoRecA *rec = Rec(devices);
    Check();
    // The recorder is set up for one second of frames more than the task's length, as a margin
    // past the clip's end.
    if (rec && rec->DevRecInit(m_task.m_strClipID, m_task.m_nLength + kFramesPerSecond, 0)) {
        m_bRecInit = true;
        Status(RECTASK_INITING, 1);
        Status(RECTASK_INITED);
        return true;
    }
    // A failed set-up stops and closes the recorder and waits 5 s before reporting the error.
    if (rec) {
        rec->DevStop();
        const bool closed = rec->DevClose() != 0;
        Wait(5000);
        Dbg(" 录制设备预卷失败,%s", closed ? "关闭设备成功" : "关闭设备失败");
    }
    Error(RECTASK_ERR_RECINIT);
    Exit("_RecTask_Cue", 7);
    Dbg(" 待录的素材编号为:<%s> 待录的长度为:<%s>", m_task.m_strClipID.GetString(),
        TcText(m_task.m_nLength).GetString());
    return false;
}

void RecTaskRun::RecTaskSeq()
{
    if (!CueDevices()) return;
    // A sequential task starts 6 s after its cue is done.
    StartAndRecord(Now() + kStartLeadSeconds * kSecond, kSeqStart);
}

// A timed task waits after its cue, checking every second, until its start is within 60 s, then
// hands StartAndRecord its planned start.
void RecTaskRun::RecTaskTime()
{
    if (!CueDevices()) return Exit("_RecTask_Time", 8);
    for (;;) {
        const int64_t now = Now();
        // Example: a start 90 s away waits about 30 one-second passes, then StartAndRecord waits
        // for the start thread until 3 s after the start.
        if (now + 60 * kSecond >= m_task.m_nStart) {
            Dbg(" 当前时间为:<%s> 计划录制开始的时间为:<%s>", TimeText(now).GetString(),
                TimeText(m_task.m_nStart).GetString());
            return StartAndRecord(m_task.m_nStart, kTimeStart);
        }
        // An abort before the start ends the wait; Run ends the task on it.
        if (m_pList->RunPendingAbort(m_evStop)) {
            // The abort is only logged and left pending; Run ends the task on it through RunEnd.
            m_bAbortLogged = true;
            return Log(" 当前时间为:<%s> 计划录制开始的时间为:<%s> 录制任务开始前被手动中止",
                       TimeText(now).GetString(), TimeText(m_task.m_nStart).GetString());
        }
        Wait(1000);
    }
}

void RecTaskRun::RecTaskTrigger()
{
    if (!CueDevices()) return Exit("_RecTask_Trigger", 12);
    EndOnAbort(); // an aborted task does not wait for its trigger
    // The list is told the task is waiting for its trigger; a false answer ends the task without a
    // start.
    if (!m_pList->RunNotify(m_evStop, RECTASK_WAITING, 1800000))
        return Exit("_RecTask_Trigger", 13);
    EndOnAbort(); // nor does one aborted while it waited
    // The start set from the trigger is written into the record and sent to the list, so the list
    // shows the actual start.
    const int64_t start = Now() + kStartLeadSeconds * kSecond;
    m_task.m_nStart = start;
    m_pList->RunSetStart(m_evStop, start);
    StartAndRecord(start, kTriggerStart);
}

// Starts the play thread, waits for it to report the source playing, then starts the recorder and
// hands over to AfterRecStart; `kind` chooses the step name and exit numbers logged (none when its
// step is null) and whether the start is timed.
void RecTaskRun::StartAndRecord(int64_t start, const StartKind &kind)
{
    Status(RECTASK_BEGINREC);
    EndOnAbort(); // aborted from the callback: nothing is played
    CTaskDevices devices;
    // The start thread is running from here; on any early return it is ended by Run setting the
    // play-end event.
    const plat::Thread starter = StartPlay(start, devices);
    CVideoSrcA *src = Src(devices);
    CVideoRecA *rec = Rec(devices);
    if (!src || !rec) {
        if (!kind.step) return;
        Exit(kind.step, kind.exitMissing);
        if (!src) return Dbg(" 使用的源设备为空 源设备为:%s", m_task.m_strSrcDev.GetString());
        return Dbg(" 使用的录制设备为空 录制设备为:%s", m_task.m_strRecDev.GetString());
    }
    // A timed start is waited for until 3 s after it; the others, 6 s ahead, for 7 s.
    const int64_t until = kind.timed ? std::max(start, Now()) + 3 * kSecond : Now() + 7 * kSecond;
    // Example: a trigger start 6 s ahead is waited for until 7 s from now; a timed start planned 2
    // s ago is waited for until 3 s from now.
    if (!WaitStartThread(starter, until)) {
        Error(RECTASK_ERR_PLAY);
        StopPlayedSource(devices);
        if (kind.step) Exit(kind.step, kind.exitLate);
        return;
    }
    EndOnAbort();
    Check();
    // Reaching here means the play thread returned 1, and for a tape source that the tape was
    // timed to its in-point.
    if (!rec->DevRecord(nullptr)) {
        Error(RECTASK_ERR_RECORD);
        StopPlayedSource(devices);
        if (kind.step) Exit(kind.step, kind.exitRecord);
        if (kind.timed) Dbg(" 录制命令执行失败!!!!!");
        return;
    }
    // From here a refused status no longer aborts the steps: the recording is stopped and ended in
    // full.
    m_bRecording = true;
    if (kind.timed) {
        glReportDbg(kLogDub, ":-)");
        Dbg(" 录制开始 :-)");
        glReportDbg(kLogDub, ":-)");
    }
    Status(RECTASK_RECORDING, 2);
    AfterRecStart();
}

// Lets the recording run for the clip's length plus 3 s, waits briefly for frames still missing,
// then stops the devices and sets the end status.
void RecTaskRun::AfterRecStart()
{
    CTaskDevices devices;
    CVideoSrcA *src = Src(devices);
    CVideoRecA *rec = Rec(devices);
    if (!src || !rec) return Dbg(" 获取不到设备指针退出_RecTask_AfterRecStart函数");

    Dbg(" 的录制实际开始时间为:%s  待录制素材的长度为:%s", TimeText(Now()).GetString(),
        TcText(m_task.m_nLength).GetString());
    // Example: with 25 frames per second, a 1500-frame clip gives 60 + 3 = 63 s.
    const int32_t seconds = m_task.m_nLength / kFramesPerSecond + 3;
    Log(" 计划录制%d秒后退出", seconds);
    const int32_t aborted = RecordPasses(seconds);
    AwaitMissingFrames(*rec, seconds, aborted != 0);

    Status(RECTASK_RECORDED);
    Dbg(" 录制完毕的素材使用的磁带为:%s  编码口为:%s 视频源为%s", m_task.m_strTapeID.GetString(),
        m_task.m_strRecDev.GetString(), m_task.m_strSrcDev.GetString());
    Dbg(" 录制结束时间为:%s", TimeText(Now()).GetString());
    // After an abort the stop follows at once; otherwise 2 s more are left before stopping.
    if (!aborted) Wait(2000);
    Status(RECTASK_STOPBEGIN);
    StopDevices(*src, *rec);
    EndRecording(*src, *rec, aborted);
}

// Counts elapsed seconds, not recorded frames: each of the seconds + 1 passes adds one second of
// frames to the progress, so the last figure can pass the length. Returns the abort taken, or 0
// when the time ran out.
int32_t RecTaskRun::RecordPasses(int32_t seconds)
{
    int32_t frames = 0;
    for (int32_t pass = 0; pass <= seconds; ++pass) {
        frames += kFramesPerSecond;
        Progress(frames);
        // ABORT stored by hand counts as an abort without keeping.
        if (const int32_t abort = m_pList->RunTakeAbort(m_evStop)) {
            // Only a reverse abort keeps the clip; any other stored value is handled as an abort
            // without keeping.
            const bool keep = abort == RECTASK_REVERSEABORT;
            Log(" 因为被%s而停止录制", keep ? "保留中断" : "不保留中断");
            const int32_t aborted = keep ? RECTASK_REVERSEABORT : RECTASK_ABORTING;
            Status(aborted, frames);
            return aborted;
        }
        Wait(1000);
    }
    return 0;
}

// When the recorder reports a clip shorter than planned and nothing was aborted, waits for the
// missing frames' time, at most 10 s.
void RecTaskRun::AwaitMissingFrames(CVideoRecA &rec, int32_t seconds, bool aborted)
{
    const int32_t length = m_task.m_nLength;
    timecode_t size = 0;
    Check();
    if (!rec.DevGetClipSize(m_task.m_strClipID, size)) return;
    Dbg(" 预期的录制时间<%d秒>已经用完,计划录制长度为:<%s>,实际长度为:<%s>", seconds,
        TcText(length).GetString(), TcText(size).GetString());
    // Example: 50 frames short at 40 ms per frame waits 2000 ms; 500 frames short would wait 20000
    // ms but is cut to 10000.
    if (size >= length) return;
    Dbg(",预期的录制时间<%d秒>已经用完,素材实际长度比计划长度短:%s", seconds,
        TcText(length - size).GetString());
    // After an abort nothing is missing: the recorder is stopped at once.
    if (!aborted)
        Wait(static_cast<uint32_t>(std::min<int64_t>(int64_t{length - size} * kMsPerFrame, 10000)));
}

// True when both readings were taken and they lie fewer than 26 frames apart around the day.
bool RecTaskRun::StopPositions::Stopped() const
{
    // Readings past 12 hours are negative: apart on the tape's day, a tape that crept across
    // 12:00:00:00 has moved a frame or two.
    using fwtime::kFramesPerDay;
    // Example: with D frames per day, a reading one frame before 12:00:00:00 (D/2 - 1) and one a
    // frame after it (read as 1 - D/2) are D - 2 apart raw; modulo the day and taking the shorter
    // way round gives 2, which counts as stopped.
    const int32_t apart = std::abs(first - second) % kFramesPerDay;
    return haveFirst && haveSecond && std::min(apart, kFramesPerDay - apart) < 26;
}

// Stops the recorder first; if that fails, the error is set and the source is left as it is.
// Otherwise stops the source, reports the recorded length and makes sure the source has stopped
// moving.
void RecTaskRun::StopDevices(CVideoSrcA &src, CVideoRecA &rec)
{
    Check();
    if (!rec.DevStop()) return Error(RECTASK_ERR_RECSTOP);
    StopPositions at = StopSource(src);
    TellRecorded(rec);
    Status(RECTASK_STOPPING);
    CheckStopped(src, at);
}

// Two positions read 5 s apart after the stop are what Stopped compares; a refused stop still
// waits the 5 s but leaves both readings missing.
RecTaskRun::StopPositions RecTaskRun::StopSource(CVideoSrcA &src)
{
    StopPositions at;
    Check();
    if (src.DevStop()) {
        Status(RECTASK_STOPPED);
        Dbg(" 尝试停止录像机的时间为:%s", TimeText(Now()).GetString());
        at.haveFirst = ReadStopPosition(src, at.first, false, "  001");
        Wait(5000);
        at.haveSecond = ReadStopPosition(src, at.second, false, "  002");
    } else {
        Error(RECTASK_ERR_SRCSTOP);
        Dbg(" 停止录像机的命令执行失败");
        Wait(5000);
    }
    return at;
}

// Asks for the clip's size up to 30 times, 2 s apart, until it is non-zero, and reports it as
// progress, no more than the planned length.
void RecTaskRun::TellRecorded(CVideoRecA &rec)
{
    timecode_t recorded = 0;
    for (int ask = 0; ask < 30; ++ask) {
        Check();
        rec.DevGetClipSize(m_task.m_strClipID, recorded);
        if (recorded != 0) break;
        Wait(2000);
    }
    Progress(std::min<int32_t>(recorded, m_task.m_nLength));
}

// Up to 10 further stops are issued while the two readings still differ by 26 frames or more or
// one is missing; a refused stop leaves the earlier readings for the next try.
void RecTaskRun::CheckStopped(CVideoSrcA &src, StopPositions &at)
{
    for (int tryTime = 0; tryTime < 10; ++tryTime) {
        if (at.Stopped()) {
            Log(" 经核对录像机已经停止 TRYTIME=<%d>", tryTime);
            return;
        }
        Check();
        const bool stopped = src.DevStop() != 0;
        Log(" 再次尝试停止录像机<%s>  TRYTIME=<%d>", stopped ? "成功" : "失败", tryTime);
        if (!stopped) continue;
        CString suffix;
        suffix.Format(" TRYTIME=<%d>  001", tryTime);
        // The first reading after a repeated stop uses DevGetPosition2, the second the usual
        // DevGetPosition, 3 s later.
        at.haveFirst = ReadStopPosition(src, at.first, true, suffix);
        Wait(3000);
        suffix.Format(" TRYTIME=<%d>  002", tryTime);
        at.haveSecond = ReadStopPosition(src, at.second, false, suffix);
    }
}

// Logs the reading or its failure with the suffix; true when the position was read.
bool RecTaskRun::ReadStopPosition(CVideoSrcA &src, timecode_t &at, bool second2, const char *suffix)
{
    Check();
    const bool read = second2 ? src.DevGetPosition2(0, at) : src.DevGetPosition(0, at);
    if (read)
        Log(" 录像机停止后的时码为<%s>%s", TcText(at).GetString(), suffix);
    else
        Log(" 录像机停止后获取录像机时码失败%s", suffix);
    return read;
}

// Runs the source's end action, then sets the final status: a clip aborted without keeping is
// deleted and the task marked aborted, any other ends as finished.
void RecTaskRun::EndRecording(CVideoSrcA &src, CVideoRecA &rec, int32_t aborted)
{
    Dbg(" 关闭编码口的时间为:%s", TimeText(Now()).GetString());
    // m_bRecording is set by now, so a status the list refuses also gives 0 here and the end
    // action still runs.
    if (Status(RECTASK_STOPPED) == 0) {
        Status(RECTASK_EJECTBEGIN);
        EndAction(src);
        Status(RECTASK_EJECTED);
    }
    // An abort that came during the stop is ended on by Run.
    if (aborted == RECTASK_ABORTING) {
        DeleteClip(rec);
        if (LastStatus(RECTASK_ABORT)) Log(" 被手工终止录制");
    } else if (LastStatus(RECTASK_FINISHED)) {
        Dbg(" 正常结束录制");
    }
}

// A failed delete is only logged; the task goes on to its final status.
void RecTaskRun::DeleteClip(CVideoRecA &rec)
{
    Check();
    if (!rec.DevDeleteClipID(m_task.m_strClipID))
        Log(" 不保留中断后删除素材<%s>失败", m_task.m_strClipID.GetString());
}

// The source's end action follows its VTR-over option: eject, cue back, cue back then eject only
// when the cue succeeded, or, for any other value, stop.
void RecTaskRun::EndAction(CVideoSrcA &src)
{
    Check();
    const auto cueBack = [&] {
        // Cues back to the in-point plus the pre-roll in frames: with 2000 ms of pre-roll and 40
        // ms frames, 50 frames past the in-point.
        const int32_t inPoint = m_task.m_tsom + src.GetPlayBeforeTime() / kMsPerFrame;
        return src.DevCueEx(m_task.m_strClipID, inPoint, m_task.m_nLength, nullptr);
    };
    switch (src.GetVtrOverOpt()) {
    case CVideoSrcA::VTROVER_EJECT:
        src.DevEject();
        break;
    case CVideoSrcA::VTROVER_ZERO:
        cueBack();
        break;
    case CVideoSrcA::VTROVER_ZERO_EJECT:
        if (cueBack()) src.DevEject();
        break;
    default:
        src.DevStop();
        break;
    }
}

// The thread gets its own copies of the source pointer, timing choice, start, in-point, play-end
// event and the played flag's shared pointer, and touches no member of this object.
plat::Thread RecTaskRun::StartPlay(int64_t start, CTaskDevices &devices)
{
    CVideoSrcA *src = Src(devices);
    const bool byTape = CTaskDevices::Timing(src).bPlaysByTape;
    const int32_t inPoint = m_task.m_tsom;
    const plat::Event end = m_evPlayEnd;
    const std::shared_ptr<std::atomic<bool>> played = m_pPlayed;
    // The thread's result is 1 when the source was played (and, by tape, reached its in-point in
    // time), else 0; WaitStartThread reads it as the exit code.
    return plat::Thread::Start([src, byTape, start, inPoint, end, played] {
        return PlayAtInPoint(src, byTape, start, inPoint, end, *played);
    });
}

// Sleeps until the pre-roll point before the start and then plays the source, either with the
// start time given or, for a source that plays by tape, untimed and then timed by reading the
// tape.
uint32_t RecTaskRun::PlayAtInPoint(CVideoSrcA *src, bool byTape, int64_t start, int32_t inPoint,
                                   const plat::Event &end, std::atomic<bool> &played)
{
    if (!src) return 0;
    // The source plays its pre-roll ahead of the start. The way there is this thread's own
    // wait, which an abort ends.
    const int64_t playAt = tapestart::PlayAt(start, src->GetPlayBeforeTime());
    // A false sleep means the play-end event ended it: nothing is played.
    if (!glSleepUntilSpecialTime(playAt, end)) return 0;
    if (!byTape) {
        // A timed play waits no more than the pre-roll.
        played = true;
        // The result is 1 whatever DevPlay returns; only by-tape plays are checked further.
        src->DevPlay(&start);
        return 1;
    }
    // A source that plays by tape is played without a time and timed by its tape; a tape that
    // can no longer reach the in-point at the start is not played, and one that does not play
    // is not recorded.
    if (!tapestart::PlayInTime(playAt, Now())) return 0;
    // The flag is set before the play call, so StopPlayedSource stops a source whose play was sent
    // even if the call then failed.
    played = true;
    const int64_t playedAt = Counter();
    if (!src->DevPlay(nullptr)) return 0;
    // The tape is due at its in-point the pre-roll span after the play was sent, measured on the
    // counter from the moment of the play.
    return TapeAtInPoint(*src, inPoint, playedAt + (start - playAt), end) ? 1 : 0;
}

// Reads the tape's position twice at times ReadingsFor chooses, lets InPointAt work out from them
// when the tape reaches the in-point, and sleeps until then; false when a sleep is ended, the
// first reading fails or no such moment is found.
bool RecTaskRun::TapeAtInPoint(CVideoSrcA &src, int32_t inPoint, int64_t due,
                               const plat::Event &end)
{
    // Two position readings give the frames left; the thread returns when the tape reaches
    // the in-point.
    const tapestart::Readings readings = tapestart::ReadingsFor(due, Counter());
    // Each sleep ends early when the play-end event is set, so an abort or the end of the run cuts
    // the wait short.
    if (!glSleepUntilSpecialCount(readings.firstAt, end)) return false;
    const int64_t t1 = Counter();
    timecode_t p1, p2;
    // Only the first reading's result is checked; the counters around each reading bracket how
    // long the source took to answer.
    const bool read = src.DevGetPosition(0, p1) != 0;
    const int64_t t2 = Counter();
    if (!glSleepUntilSpecialCount(t1 + readings.gap, end)) return false;
    const int64_t t3 = Counter();
    src.DevGetPosition(0, p2);
    const int64_t t4 = Counter();
    // A tape already past its in-point (or one that cannot be read) is never recorded from a
    // later frame: the start fails.
    if (!read) return false;
    // The source's "AdjustFrame" setting, 0 when absent, is passed to InPointAt as a correction in
    // ms.
    const int64_t adjustMs = CResAccess(src.GetSettingInfo())["AdjustFrame"].GetAsInteger(0);
    const std::optional<tapestart::InPoint> there =
        tapestart::InPointAt(inPoint, p1, p2, t2, adjustMs);
    if (!there || !glSleepUntilSpecialCount(there->at, end)) return false;
    const int64_t current = Counter();
    // Both log types as the station's log readers know them.
    glReportDbg("LOG_debug",
                "counter1 = %lld, counter2-counter1=%lld,\n \t\t\t\t\tcounter4 - counter3 = %lld, "
                "tc1=%s, tc2=%s",
                static_cast<long long>(t1), static_cast<long long>(t2 - t1),
                static_cast<long long>(t4 - t3), TcText(p1).GetString(), TcText(p2).GetString());
    glReportDbg("Log_debug",
                "cmd.tsom = %s, nIntTimes = %d, counterCurrent=%lld,\t\t\t\t\tcounterLeft=%lld",
                TcText(inPoint).GetString(), there->intTimes, static_cast<long long>(current),
                static_cast<long long>(there->counterLeft));
    return true;
}

// Waits for the start thread until `until`, in slices of at most 100 ms so that a stored abort and
// the clock are looked at between them; true only when the thread returned 1.
bool RecTaskRun::WaitStartThread(const plat::Thread &thread, int64_t until)
{
    // An abort is stored, not signalled (the host may also write it by hand): it is looked
    // for between slices of the wait, and so is the clock.
    constexpr int64_t kAbortLookMs = 100;
    for (;;) {
        // Example: with 250 ms left the slices are 100, 100 and 50 ms; the next pass finds 0 left,
        // waits 0 ms once more for the thread and then gives up.
        const int64_t left = std::max<int64_t>(until - Now(), 0);
        const uint32_t result =
            plat::WaitForAny({&m_evStop, &thread},
                             static_cast<uint32_t>(std::min((left + kMs - 1) / kMs, kAbortLookMs)));
        // The stop event comes first in the list, so a stop wins over a thread that ended at the
        // same moment.
        if (result == plat::WAIT_OBJECT_0) {
            EndStartThread(thread);
            throw RecTaskStopped{};
        }
        if (result == plat::WAIT_OBJECT_0 + 1) return thread.ExitCode() == 1;
        // A pending abort ends the start thread before EndOnAbort throws, so no play is sent after
        // the abort.
        if (m_pList->RunPendingAbort(m_evStop)) {
            EndStartThread(thread);
            EndOnAbort();
        }
        if (left == 0) {
            // Too late: the start thread is ended here, not left to touch the source after
            // the task has failed.
            EndStartThread(thread);
            return false;
        }
    }
}

// Wakes the start thread through the play-end event and waits up to 5 s for it, so a play call
// already sent can finish its exchange.
void RecTaskRun::EndStartThread(const plat::Thread &thread)
{
    // A play already on its way finishes its exchange first.
    constexpr uint32_t kEndBoundMs = 5000;
    m_evPlayEnd.Set();
    thread.Join(kEndBoundMs);
}

// Only a source whose play was sent is stopped; one never played is left as it is.
void RecTaskRun::StopPlayedSource(CTaskDevices &devices)
{
    if (!m_pPlayed->load()) return;
    if (CVideoSrcA *src = Src(devices)) src->DevStop();
}

// Both lookups check the stop event first, so every device access in the steps ends the task once
// it is stopped.
CVideoSrcA *RecTaskRun::Src(CTaskDevices &devices) const
{
    Check();
    return devices.Source(m_task.m_strSrcDev);
}

CVideoRecA *RecTaskRun::Rec(CTaskDevices &devices) const
{
    Check();
    return devices.Recorder(m_task.m_strRecDev);
}

// Any wait of the steps ends at once with RecTaskStopped when the stop event comes.
void RecTaskRun::Wait(uint32_t ms) const
{
    if (m_evStop.Wait(ms) == plat::WAIT_OBJECT_0) throw RecTaskStopped{};
}

void RecTaskRun::Check() const
{
    if (m_evStop.IsSet()) throw RecTaskStopped{};
}

// Returns what the list answers for the status. When it gives none, steps before the recording end
// with RecTaskAborted, while a recording under way goes on with 0.
int32_t RecTaskRun::Status(int32_t status, int32_t param)
{
    const std::optional<int32_t> told = m_pList->RunSetStatus(m_evStop, status, param);
    if (told) return *told;
    if (!m_bRecording) throw RecTaskAborted{};
    return 0;
}

// Never throws: used on the ending paths, where a refused status must not abort again. True when
// the list took it.
bool RecTaskRun::LastStatus(int32_t status)
{
    return m_pList->RunSetStatus(m_evStop, status, 0).has_value();
}

// Ends the steps with RecTaskAborted when an abort is stored; Run then ends the task on it.
void RecTaskRun::EndOnAbort()
{
    if (m_pList->RunPendingAbort(m_evStop)) throw RecTaskAborted{};
}

// The recorded frames so far, sent to the list as the recording status's parameter.
void RecTaskRun::Progress(int32_t frames)
{
    m_pList->RunNotify(m_evStop, RECTASK_RECORDING, frames);
}

// Adds one error bit to the task through the list; the steps decide whether to go on.
void RecTaskRun::Error(int32_t bit)
{
    m_pList->RunAddError(m_evStop, bit);
}

// Logs where a step ended, the number zero-padded to three digits: step 5 reads "005".
void RecTaskRun::Exit(const char *step, int number)
{
    Dbg(" CVideoRecTaskList::_Impl::%s 退出 --- %03d", step, number);
}

// Formats the message and writes it to the debug log, prefixed with the task's id.
void RecTaskRun::Dbg(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    glReportDbg(kLogDub, "录制任务:<%s>%s", m_task.m_strTaskID.GetString(), text.GetString());
}

// As Dbg, but written to the main log.
void RecTaskRun::Log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    glReportLog(kLogDub, "录制任务:<" + m_task.m_strTaskID + ">" + text, "");
}
