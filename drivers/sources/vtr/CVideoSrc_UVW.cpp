/*
 * Drives a UVW VTR over a line that only writes, so no command can be confirmed and no position
 * can be read. The transport calls open the port on demand through Ready and then send one line
 * command, and Stop and Pause send the same one. The play list steps move each task through
 * numeric statuses: prepared, first cue and then PLAYTASK_CUED, by cueing the line at the first
 * and second cue times. The stop step leaves the machine alone when the next preset follows within
 * a minute.
 */
#include "drivers/sources/vtr/CVideoSrc_UVW.h"

#include "Kest20/CClock.h"
#include "Kest20/KestLog.h"
#include "KestLib20/CFileTime.h"

using namespace vtrsource;

IMPLEMENT_KEST_CLASS(CVideoSrc_UVW, CVideoSrcA)

namespace {

// The machine is left where it is when the next task starts sooner than this after the end.
constexpr int64_t kPutAwayGapMs = 60000;
// Task status values as this play list steps use them: not ready, prepared, first cue done, and
// the lowest status a first cue accepts.
constexpr int32_t kStatusNotReady = 1;
constexpr int32_t kStatusPrepared = 7;
constexpr int32_t kStatusFirstCued = 8;
constexpr int32_t kStatusPositionRead = 5;

} // namespace

// The UVW's line only writes: the VTR neither answers nor reports its position.
CVideoSrc_UVWDevice::CVideoSrc_UVWDevice() : CVtrSourceA(false)
{
    m_Line.SetPortNumber(kDefaultCom);
}

CVideoSrc_UVWDevice::~CVideoSrc_UVWDevice()
{
    // The base close comes before the play list is stopped.
    CVideoSrcA::DevClose();
    m_PlayList.SetOwner(nullptr);
    m_PlayList.Stop();
}

int32_t CVideoSrc_UVWDevice::OnInitInstance()
{
    if (!CVideoSrcA::OnInitInstance()) return 0;
    ReadVtrSettings(m_Line);
    return 1;
}

int CVideoSrc_UVWDevice::DevOpen()
{
    if (OpenRefused()) return 0;
    Reopen();
    // A port that will not open only sets the device status and the open still answers 1; Ready
    // then sees it through DevIsOpen.
    if (!m_Line.DevOpen()) SetDevStatus(DEVSTATUS_COM_OPEN_FAILED);
    return 1;
}

int CVideoSrc_UVWDevice::DevClose()
{
    CVideoSrcA::DevClose();
    NoteClosed();
    // The result is the port's close result.
    return m_Line.DevClose();
}

int CVideoSrc_UVWDevice::DevIsOpen()
{
    return m_Line.DevIsOpen();
}

bool CVideoSrc_UVWDevice::Ready()
{
    // Every transport call retries the open, so a port that failed earlier is tried again.
    DevOpen();
    return DevIsOpen() != 0;
}

int CVideoSrc_UVWDevice::DevTest(const char *)
{
    if (!Ready()) return 0;
    SetDevStatus(DEVSTATUS_NORMAL);
    return 1;
}

int CVideoSrc_UVWDevice::DevSetMode(int)
{
    return Ready() ? 1 : 0;
}

int CVideoSrc_UVWDevice::DevCue(const char *, timecode_t som, timecode_t)
{
    if (!Ready()) return 0;
    // A negative start is moved into the day before the pre-roll is taken. Example: som -10
    // becomes one day minus 10 frames.
    int32_t from = som;
    if (from < 0) from += kFramesPerDay;
    return m_Line.CueTo(CueTarget(from, m_nPlayBeforeTime));
}

int CVideoSrc_UVWDevice::DevCueEx(const char *, timecode_t som, timecode_t, tagCallBack *)
{
    if (!Ready()) return 0;
    // Unlike DevCue, the result of the pre-roll is wrapped into the day after the subtraction.
    const int cued = m_Line.CueTo(WithinDay(CueTarget(som, m_nPlayBeforeTime)));
    glReportDbg(kDevLog, "Cue with data (%s)", cued ? "OK" : "fail");
    return cued;
}

int CVideoSrc_UVWDevice::DevGoto(int32_t frames)
{
    // A goto is a cue to `frames`, so it gets the same pre-roll.
    return DevCue("", frames, 0);
}

int CVideoSrc_UVWDevice::DevPlay(const int64_t *at)
{
    // Nothing is sent once the source has gone virtual while it waited.
    return RunPlay(at, PlayStep{DeviceLeftEvent(),
                                PlayLeadMs(),
                                m_nPlayBeforeTime,
                                [this] { return Ready(); },
                                {},
                                [this] { return m_Line.Play(); }});
}

int CVideoSrc_UVWDevice::Command(int (CSerialUVW::*command)(), const char *line)
{
    // If the port is not ready, RunCommand gets that result together with the deferred command.
    return RunCommand(
        Ready(), [&] { return (m_Line.*command)(); }, line);
}

int CVideoSrc_UVWDevice::DevStop()
{
    return Command(&CSerialUVW::Stop, "trace; Stop return=%s");
}

int CVideoSrc_UVWDevice::DevPause()
{
    // The protocol has no pause, so a pause stops the tape and Continue plays it again.
    return Command(&CSerialUVW::Stop, "trace; Pause return=%s");
}

int CVideoSrc_UVWDevice::DevContinue()
{
    return Command(&CSerialUVW::Play, "trace; Pause return=%s");
}

int CVideoSrc_UVWDevice::DevEject()
{
    return Command(&CSerialUVW::Eject, "trace; Eject return=%s");
}

int CVideoSrc_UVWDevice::DevShuttle(double speed)
{
    // A search that never reached the VTR is told as such.
    return Command(speed > 0 ? &CSerialUVW::SearchForward : &CSerialUVW::SearchReverse,
                   "trace; Shuttle return=%s");
}

int CVideoSrc_UVWDevice::DevJog(int)
{
    if (!Ready()) return 0;
    // Nothing is sent for a jog; it is reported as done whenever the port is ready.
    glReportDbg(kDevLog, "trace; Jog return=%s", "OK");
    return 1;
}

int CVideoSrc_UVWDevice::DevJogEx(int, int)
{
    return Ready() ? 1 : 0;
}

int CVideoSrc_UVWDevice::DevGetPosition(int, timecode_t &position)
{
    // Without position feedback the position is left untouched and only readiness is reported; it
    // is zeroed only when the port is not ready.
    if (Ready()) return 1;
    position = 0;
    return 0;
}

int CVideoSrc_UVWDevice::DevGetClipSize(const char *, timecode_t &size)
{
    // Every clip is taken to hold kClipSize, whatever its name.
    size = kClipSize;
    return 1;
}

int CVideoSrc_UVWDevice::DevCheckCompatible(const char *type, const char *clip)
{
    return CheckCompatible(*this, type, clip);
}

int CVideoSrc_UVWDevice::OnTaskCheckNextTask()
{
    CuePreset cue;
    // With no preset to cue, the step returns what CueHead left in `done`.
    if (int done = 0; !CueHead(false, cue, done)) return done;
    CVideoPlayTask &task = cue.task;
    if (!DevIsOpen()) {
        // A closed port marks the task not ready with a device error. That status is below
        // kStatusPositionRead, so neither cue below runs.
        task.m_nStatus = kStatusNotReady;
        task.m_nFlags = kErrDevice;
        m_PlayList.ModifyTask(task, 1);
    } else if (task.m_nStatus < kStatusFirstCued) {
        // An open port lifts any task that has not reached the first cue to prepared and clears
        // its flags.
        task.m_nStatus = kStatusPrepared;
        task.m_nFlags = 0;
        m_PlayList.ModifyTask(task, 1);
    }
    // The first cue runs when the task starts within m_nFirstCueTime seconds. A failure only flags
    // the task, so the next pass tries again.
    if (cue.nSecs < m_nFirstCueTime && task.m_nStatus >= kStatusPositionRead &&
        task.m_nStatus <= kStatusPrepared) {
        if (m_Line.CueTo(cue.nTarget))
            task.m_nStatus = kStatusFirstCued;
        else
            task.m_nFlags = kErrDevice;
        m_PlayList.ModifyTask(task, 1);
    }
    // Once the first cue is done and the start is within m_nSecondCueTime, the second cue marks
    // the task cued. A pass inside both windows runs both cues in turn.
    if (cue.nSecs < m_nSecondCueTime &&
        (task.m_nStatus == kStatusFirstCued || task.m_nStatus == 9)) {
        if (m_Line.CueTo(cue.nTarget))
            task.m_nStatus = PLAYTASK_CUED;
        else
            task.m_nFlags = kErrSecondCue;
        m_PlayList.ModifyTask(task, 1);
    }
    return 1;
}

int CVideoSrc_UVWDevice::OnTaskStartNewTask()
{
    return RunStartStep(*this, StartStep{ClosingEvent(), {}});
}

int CVideoSrc_UVWDevice::OnTaskTracePgmTask()
{
    return RunTraceStep(*this, m_dwTraceTick, ClosingEvent(), {}, nullptr);
}

int CVideoSrc_UVWDevice::OnTaskStopCurrentTask()
{
    CVideoPlayTask task;
    if (!TakeStoppedTask(*this, task)) return 0;
    CVideoPlayTask next;
    // Example: a task ending at 10:00:00 with the next preset at 10:00:30 leaves the machine where
    // it stands and returns 0.
    if (m_PlayList.GetPresetTask(next, 0) &&
        next.m_nStart < task.GetEnd() + kPutAwayGapMs * kUnitsPerMs)
        return 0;
    // Otherwise the machine is put away as m_nVtrOverOpt says, relative to the stopped task's SOM.
    PutAway(*this, m_nVtrOverOpt, task.m_nSOM);
    return 1;
}
