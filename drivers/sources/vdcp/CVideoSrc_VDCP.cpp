/*
 * Drives the playback channel of a VDCP server for a source: opening and closing the channel
 * through an engine route, forwarding transport and query commands, and the play list's check-next
 * and trace-on-air steps. Each kind's constructor passes a tagKind that picks the command set,
 * engine options, cue-length rule and preview cue style. Most commands go through Send, which
 * answers 0 when no engine is routed. Steps that wait on the device run inside WhileOnDevice, so
 * going virtual cuts them short. m_Clips holds the channel's cue: DevCue consults and notes it,
 * DevStop marks it stopped, DevClose forgets it and DevPlay hands it to PlayAt.
 */
#include "drivers/sources/vdcp/CVideoSrc_VDCP.h"

#include "drivers/model/TickInterval.h"

#include "Kest20/CClock.h"
#include "KestLib20/CResAccess.h"
#include "devext/device/DeviceDescription.h"
#include "platform/Sync.h"
#include "platform/TimeSource.h"

#include <algorithm>
#include <cstring>

namespace {

// The type id is handed to the base constructor. DevCheckCompatible accepts any type that merely
// starts with the prefix, so other decoder types pass as well.
constexpr const char *kTypeId = "LVSRC_DEC_VDCP";
constexpr const char *kCompatiblePrefix = "LVSRC_DEC";
using fwtime::kFramesPerSecond;
using fwtime::kMsPerFrame;
using fwtime::kUnitsPerMs;
using fwtime::kUnitsPerSecond;
constexpr int32_t kAccessOwn = VdcpEngineRoute::kAccessOwn;

// The poll interval becomes the task poll interval. The other three throttle the check-next and
// trace steps and cap the age of a status or position read from the engine.
constexpr int32_t kCheckPollMs = 5000;
constexpr uint32_t kCheckNextEveryMs = 1500;
constexpr uint32_t kTraceEveryMs = 2000;
constexpr uint32_t kStatusAgeMs = 3000;
// Within this many seconds of its start a preset is no longer checked on the device.
constexpr int64_t kLastCheckSeconds = 6;

// Play-list statuses and error bits of this source.
constexpr int32_t kClipChecked = 5;
// The error values are bits ORed into a task's m_nFlags. kClipChecked through kCuing is the status
// range in which the check step cues.
constexpr int32_t kCuing = 9;
constexpr int32_t kErrDevice = 1;
constexpr int32_t kErrClip = 2;
constexpr int32_t kErrCue = 16;
constexpr int32_t kOptionTriggered = 1;

// Set from the "EModeType" setting; with kEEModeNone, DevEEMode and VirtualEEMode answer 0 and
// send nothing.
constexpr int32_t kEEModeLeitch = 0;
constexpr int32_t kEEModeGvg = 1;
constexpr int32_t kEEModeNone = -1;

// kVdcp and kVdcpX differ only in cue length. kOmneon alone sets the preview-cues-with-data flag.
constexpr CVideoSrc_VDCPDevice::tagKind kVdcp{"BASIC", 5,
                                              CVideoSrc_VDCPDevice::CueLength::ToClipEnd, false};
constexpr CVideoSrc_VDCPDevice::tagKind kVdcpX{"BASIC", 5,
                                               CVideoSrc_VDCPDevice::CueLength::WithinClip, false};
constexpr CVideoSrc_VDCPDevice::tagKind kLeitch{"NEW", 7,
                                                CVideoSrc_VDCPDevice::CueLength::ToClipEnd, false};
constexpr CVideoSrc_VDCPDevice::tagKind kDayang{"BASIC", 0,
                                                CVideoSrc_VDCPDevice::CueLength::ToClipEnd, false};
constexpr CVideoSrc_VDCPDevice::tagKind kOmneon{
    "BASIC", 5, CVideoSrc_VDCPDevice::CueLength::WholeWhenUnset, true};

using fwtime::Now;

} // namespace

IMPLEMENT_KEST_DEVICE(CVideoSrc_VDCP, CVideoSrcA, "VDCP视频源", "VDCP视频源")
IMPLEMENT_KEST_CLASS(CVideoSrc_VDCPX, CVideoSrc_VDCP)
IMPLEMENT_KEST_DEVICE(CVideoSrc_Leitch, CVideoSrc_VDCP, "VDCP视频源(Leitch)", "VDCP视频源(Leitch)")
IMPLEMENT_KEST_DEVICE(CVideoSrc_Pinnacle, CVideoSrc_VDCP, "VDCP视频源(Pinnacle)",
                      "VDCP视频源(Pinnacle)")
IMPLEMENT_KEST_DEVICE(CVideoSrc_Dayang, CVideoSrc_VDCP, "VDCP视频源(Dayang)", "VDCP视频源(Dayang)")
IMPLEMENT_KEST_DEVICE(CVideoSrc_VDCP_OMNEON, CVideoSrc_VDCP, "VDCP视频源(Omneon)",
                      "VDCP视频源(Omneon)")

CVideoSrc_VDCPX::CVideoSrc_VDCPX() : CVideoSrc_VDCP(kVdcpX) {}
CVideoSrc_Leitch::CVideoSrc_Leitch() : CVideoSrc_VDCP(kLeitch) {}
CVideoSrc_Pinnacle::CVideoSrc_Pinnacle() : CVideoSrc_VDCP(kVdcp) {}
CVideoSrc_Dayang::CVideoSrc_Dayang() : CVideoSrc_VDCP(kDayang) {}
CVideoSrc_VDCP_OMNEON::CVideoSrc_VDCP_OMNEON() : CVideoSrc_VDCP(kOmneon) {}

// The plain VDCP source uses the same kind as Pinnacle.
CVideoSrc_VDCP::CVideoSrc_VDCP() : CVideoSrc_VDCP(kVdcp) {}

// m_pSpeed is shared because each stop thread keeps its own reference to it through its StopRun.
CVideoSrc_VDCPDevice::CVideoSrc_VDCPDevice(const tagKind &kind)
    : CVideoSrcA(kTypeId), m_kind(kind), m_Route(kind.pszCommandSet, kind.nOptions),
      m_pSpeed(std::make_shared<std::atomic<int32_t>>(0))
{
    m_nPlayBeforeTime = 1;
    m_nPrepareTime = 3000;
    m_nTaskPollInterval = kCheckPollMs;
    // With kCueWindowAlways as the first-cue time, the check step holds back a preset's cue only
    // when the preset starts 16777215 s or more away.
    m_nDevCheckTime = kCueWindowAlways;
    m_nClipCheckTime = kCueWindowAlways;
    m_nFirstCueTime = kCueWindowAlways;
    m_nSecondCueTime = kCueWindowAlways;
}

CVideoSrc_VDCPDevice::~CVideoSrc_VDCPDevice()
{
    // The play list's thread calls into this object, whose members go before the base's.
    // The close ends the waits of a step on the device (which the list's stop alone does not)
    // and stops the list.
    m_PlayList.SetOwner(nullptr);
    CVideoSrcA::DevClose();
    // The base's close is called by name here and skips this class's DevClose, so the stop thread
    // has to be ended separately.
    EndStopThread();
}

int32_t CVideoSrc_VDCPDevice::OnInitInstance()
{
    // When the base init fails, no setting is read.
    if (!CVideoSrcA::OnInitInstance()) return 0;
    m_Route.ReadSettings(GetSettingInfo());
    CResAccess setting(GetSettingInfo());
    // Each default is the member's current value, so missing keys keep decoder 1, server type 1
    // and no disk preroll.
    m_nDecoder = setting["Decoder"].GetAsInteger(m_nDecoder);
    m_nServerType = setting["ServerType"].GetAsInteger(m_nServerType);
    m_nDiskPreroll = setting["diskpreroll"].GetAsInteger(m_nDiskPreroll);
    const CString mode = setting["EModeType"].GetAsString("");
    // Any other string, including an empty one, leaves the source without an EE mode.
    m_nEEModeType = mode == "LEITCH" ? kEEModeLeitch : mode == "GVG" ? kEEModeGvg : kEEModeNone;
    CVDCP &engine = m_Route.Engine();
    engine.SetChannel(m_nDecoder);
    // A missing key keeps the engine's current wait, and a negative one is raised to 0.
    engine.SetReplyWait(static_cast<uint32_t>(std::max(
        setting["ComTimeout"].GetAsInteger(static_cast<int32_t>(engine.GetReplyWait())), 0)));
    return 1;
}

std::shared_ptr<ISerialVDCP> CVideoSrc_VDCPDevice::GetVDCP(int32_t *kind)
{
    return m_Route.Get(kind);
}

std::shared_ptr<ISerialVDCP> CVideoSrc_VDCPDevice::OpenVDCP()
{
    // DevOpen's result is ignored; success is judged only by whether the routed engine is open.
    DevOpen();
    const std::shared_ptr<ISerialVDCP> engine = GetVDCP(nullptr);
    if (engine && engine->IsOpen()) return engine;
    SetDevStatus(DEVSTATUS_COM_OPEN_FAILED);
    return nullptr;
}

// ---- open, close, test ----

int CVideoSrc_VDCPDevice::DevOpen()
{
    // Status 0, and the play-task sleeps may run again (not for a thread that is to give up).
    if (!CVideoSrcA::DevOpen()) return 0;
    // Kind and open state are read before m_Route.Open, because afterwards an owned channel would
    // already look open and would never be set up.
    int32_t kind = 0;
    const std::shared_ptr<ISerialVDCP> engine = GetVDCP(&kind);
    // Only a channel claimed now is set up; one open already is left as it is.
    const bool claiming = engine && kind == kAccessOwn && !engine->IsOpen();
    m_Route.Open(*this, m_nDecoder);
    if (!claiming || GetDevStatus().nCode != DEVSTATUS_NORMAL) return 1;
    // The preroll is split into the remainder in frames and the whole seconds, per
    // kFramesPerSecond.
    if (m_nDiskPreroll)
        engine->SetDiskPreroll(m_nDiskPreroll % kFramesPerSecond,
                               m_nDiskPreroll / kFramesPerSecond);
    // EE mode 2 is set on open, and 0 is set on close.
    DevEEMode(2);
    return 1;
}

int CVideoSrc_VDCPDevice::DevClose()
{
    // Forgotten first, so that after a reopen DevCue does not skip a cue as already held by the
    // channel.
    m_Clips.Forget();
    EndStopThread();
    CVideoSrcA::DevClose(); // stops the play list
    // A port nobody holds is not opened only to be closed again.
    CVDCP &own = m_Route.Engine();
    if (!own.DevIsOpen() && !CSerialIO::GetByActivePort(own.GetPortNumber())) return 1;
    int32_t kind = 0;
    const std::shared_ptr<ISerialVDCP> engine = GetVDCP(&kind);
    if (!engine) return 1;
    // A server that has stopped answering is not kept waiting for at the close.
    if (engine->IsOpen()) DevEEMode(0);
    // Only an owned engine is closed; a shared one stays open for the device that owns it.
    if (kind == kAccessOwn) engine->Close();
    return 1;
}

int CVideoSrc_VDCPDevice::DevIsOpen()
{
    const std::shared_ptr<ISerialVDCP> engine = Engine();
    // This does not open anything, unlike OpenVDCP.
    return engine ? engine->IsOpen() : 0;
}

int CVideoSrc_VDCPDevice::DevTest(const char *)
{
    if (m_Route.GetDuplex()) return 1;
    const std::shared_ptr<ISerialVDCP> engine = OpenVDCP();
    if (!engine) return 0;
    const int ok = engine->Test();
    // The test's outcome becomes the device status either way.
    SetDevStatus(ok ? DEVSTATUS_NORMAL : DEVSTATUS_RUN_FAILED);
    return ok;
}

int CVideoSrc_VDCPDevice::DevEEMode(int mode)
{
    if (m_nEEModeType == kEEModeNone) return 0;
    // GVG servers number the modes the other way round.
    if (m_nEEModeType == kEEModeGvg && (mode == 0 || mode == 2)) mode = 2 - mode;
    return Send([&](ISerialVDCP &e) { return e.EEMode(mode); });
}

int CVideoSrc_VDCPDevice::VirtualEEMode(int mode)
{
    return m_nEEModeType == kEEModeNone ? 0 : CVideoSrcA::DevEEMode(mode);
}

// ---- cue and play ----

int CVideoSrc_VDCPDevice::DevCueEx(const char *clip, timecode_t som, timecode_t dur, tagCallBack *)
{
    const std::shared_ptr<ISerialVDCP> engine = Engine();
    if (!engine) return 0;
    // For example, with a clip size of 1000 and SOM 100: ToClipEnd cues 900 frames whatever dur
    // is. WithinClip with dur 950 cues 900, and with dur 200 cues 200. WholeWhenUnset uses dur as
    // given when it is 1 or more, without asking for the size. With dur 0 it cues the full 1000,
    // not size minus SOM. A failed or zero size query returns 0 before any cue.
    int32_t frames = dur;
    if (m_kind.cue != CueLength::WholeWhenUnset || frames < 1) {
        timecode_t size = 0;
        if (!engine->GetIdSize(clip, size) || size == 0) return 0;
        if (m_kind.cue == CueLength::ToClipEnd)
            frames = size - som;
        else if (m_kind.cue == CueLength::WithinClip)
            frames = som + frames > size ? size - som : frames;
        else
            frames = size;
    }
    return DevCue(clip, som, frames);
}

int CVideoSrc_VDCPDevice::DevCue(const char *clip, timecode_t som, timecode_t dur)
{
    const std::shared_ptr<ISerialVDCP> engine = Engine();
    if (!engine) return 0;
    // A failed status read counts as not cued, so the cue is sent.
    int32_t status1 = 0;
    const bool cued =
        engine->GetStatus(&status1, nullptr, nullptr, 0, nullptr) && (status1 & VDCP_ST_CUED);
    const CString name = clip ? clip : "";
    if (m_Clips.CuedAlready(cued, name, som, dur)) return 1;
    // The polls of the cue end, the cue unconfirmed, once the source goes virtual.
    const int ok = WhileOnDevice([&] { return engine->CueWithData(clip, som, dur, kCueWaitMs); });
    // The outcome is noted whether it succeeded or not, and that decides what a later CuedAlready
    // skips.
    m_Clips.NoteCue(ok, name, som, dur);
    return ok;
}

int CVideoSrc_VDCPDevice::DevPlay(const int64_t *at)
{
    // Nothing is sent once the source has gone virtual while it waited.
    return vdcp::PlayAt(at, m_nPlayBeforeTime, DeviceLeftEvent(), m_Clips,
                        [this] { return Send([](ISerialVDCP &e) { return e.Play(); }); });
}

int CVideoSrc_VDCPDevice::DevStop()
{
    // The clip record is marked stopped even when no engine answers the stop.
    m_Clips.Stopped();
    return Send([](ISerialVDCP &e) { return e.Stop(); });
}

int CVideoSrc_VDCPDevice::DevPause()
{
    return Send([](ISerialVDCP &e) { return e.Still(); });
}

int CVideoSrc_VDCPDevice::DevContinue()
{
    return Send([](ISerialVDCP &e) { return e.Continue(); });
}

int CVideoSrc_VDCPDevice::DevStep()
{
    return Send([](ISerialVDCP &e) { return e.Step(); });
}

int CVideoSrc_VDCPDevice::DevJog(int frames)
{
    return Send([&](ISerialVDCP &e) { return e.Jog(frames); });
}

int CVideoSrc_VDCPDevice::DevShuttle(double speed)
{
    return Send([&](ISerialVDCP &e) { return e.VariablePlay(speed); });
}

int CVideoSrc_VDCPDevice::DevEject()
{
    // Eject sends the same stop command as DevStop.
    return Send([](ISerialVDCP &e) { return e.Stop(); });
}

int CVideoSrc_VDCPDevice::DevGoto(int32_t frames)
{
    return Send([&](ISerialVDCP &e) { return e.Goto(frames); });
}

int CVideoSrc_VDCPDevice::DevIDReq(const char *clip, int &present)
{
    int32_t answer = 0;
    Send([&](ISerialVDCP &e) { return e.IdRequest(clip, &answer); });
    present = answer;
    // A failed request leaves answer at 0, so the return tells presence, not whether the request
    // went through.
    return answer;
}

int CVideoSrc_VDCPDevice::DevGetPosition(int, timecode_t &position)
{
    int32_t frames = 0;
    if (!Send([&](ISerialVDCP &e) {
            return e.GetPosition(&frames, static_cast<int32_t>(kStatusAgeMs), nullptr);
        }))
        return 0;
    position = frames;
    return 1;
}

int CVideoSrc_VDCPDevice::DevGetClipSize(const char *clip, timecode_t &size)
{
    size = 0;
    const std::shared_ptr<ISerialVDCP> engine = Engine();
    if (!engine) return 0;
    // Servers of type 0 are asked whether the clip exists first.
    int32_t present = 0;
    // For type 0, a failed ID request or an absent clip returns 0 without asking the size.
    if (m_nServerType == 0 && (!engine->IdRequest(clip, &present) || present == 0)) return 0;
    timecode_t frames = 0;
    if (!engine->GetIdSize(clip, frames)) return 0;
    size = frames;
    // A size of 0 returns 0 and so reads as a failure to callers.
    return frames;
}

int CVideoSrc_VDCPDevice::DevCheckCompatible(const char *type, const char *clip)
{
    // A null type is refused before the comparison.
    if (!type || std::strncmp(type, kCompatiblePrefix, std::strlen(kCompatiblePrefix)) != 0)
        return 0;
    timecode_t size = 0;
    return DevGetClipSize(clip, size) != 0 ? 1 : 0;
}

// ---- play-task steps ----

int CVideoSrc_VDCPDevice::OnTaskCheckNextTask()
{
    // It returns 0 when the interval has not passed or there is no preset; any step taken returns
    // 1.
    if (!IsTickIntervalElapsed(m_dwCheckNextTick, kCheckNextEveryMs)) return 0;
    CVideoPlayTask task;
    if (!m_PlayList.GetPresetTask(task, 0)) return 0;
    // A preset starting 10 s from now gives secs 10. A triggered preset is placed just inside the
    // first-cue window, whatever its start time.
    int64_t secs = (task.m_nStart - Now()) / kUnitsPerSecond;
    if (task.m_nOption & kOptionTriggered) secs = m_nFirstCueTime - 1;

    if (IsVirtual()) {
        StepVirtually(task, secs);
        return 1;
    }
    ForgetVirtualCue(task);
    // Once the source goes virtual under them the checks and the cue send nothing more, and
    // what they leave undone (cut short, or answered by the simulated source) is the virtual
    // step's, never told as the server's fault.
    const auto tell = [&] {
        // On the device, the task is written back and the check goes on. Once the source is
        // virtual, the preset is re-read, and only if it is still the same task does it take the
        // virtual step. The false return ends the check.
        if (!IsVirtual()) {
            m_PlayList.ModifyTask(task, 1);
            return true;
        }
        CVideoPlayTask told;
        if (m_PlayList.GetPresetTask(told, 0) && told.m_nTaskID == task.m_nTaskID)
            StepVirtually(told, secs);
        return false;
    };
    WhileOnDevice([&] {
        bool passed = true;
        // Close to its start a preset is not queried on the device. It passes only with no error
        // flags, and a status of 4 or less is raised to clip-checked.
        if (secs < kLastCheckSeconds) {
            passed = task.m_nFlags == 0;
            if (passed && task.m_nStatus <= 4) {
                task.m_nStatus = kClipChecked;
                if (!tell()) return 1;
            }
        } else {
            // The channel is reopened on each device check. A failed open or status read sets
            // kErrDevice, is written back, and no cue follows.
            DevOpen();
            const std::shared_ptr<ISerialVDCP> engine = Engine();
            int32_t status1 = 0;
            passed = engine && engine->IsOpen() &&
                     engine->GetStatus(&status1, nullptr, nullptr, kStatusAgeMs, nullptr);
            if (!passed) {
                task.m_nFlags |= kErrDevice;
                tell();
                return 1;
            }
            // A check that passes clears what an earlier one found, so that a clip that has
            // arrived meanwhile can still be played.
            task.m_nStatus = PLAYTASK_WAITING;
            task.m_nFlags = 0;
            if (!tell()) return 1;
            int32_t present = 0;
            // The request's own failure leaves present at 0 and is reported as a clip error.
            engine->IdRequest(task.m_strClipID, &present);
            if (present)
                task.m_nStatus = kClipChecked;
            else
                task.m_nFlags |= kErrClip;
            if (!tell()) return 1;
        }
        // It cues only when every check passed, within the first-cue window, and with a status
        // from clip-checked through cuing. A failed cue sets kErrCue and leaves the status as it
        // was.
        if (passed && secs < m_nFirstCueTime && task.m_nStatus >= kClipChecked &&
            task.m_nStatus <= kCuing) {
            if (DevCue(task.m_strClipID, task.m_nSOM, task.m_nDUR))
                task.m_nStatus = PLAYTASK_CUED;
            else
                task.m_nFlags |= kErrCue;
            tell();
        }
        return 1;
    });
    return 1;
}

void CVideoSrc_VDCPDevice::StepVirtually(CVideoPlayTask &task, int64_t secs)
{
    // This uses the same first-cue window as the device step, so a preset reads as cued at the
    // same moment either way.
    task.m_nStatus = secs < m_nFirstCueTime ? PLAYTASK_CUED : PLAYTASK_WAITING;
    m_PlayList.ModifyTask(task, 1);
    NoteVirtualCue(task);
}

bool CVideoSrc_VDCPDevice::IsPlayingNow()
{
    const std::shared_ptr<ISerialVDCP> engine = Engine();
    int32_t status1 = 0;
    // An age of 0 asks for a fresh status. Playing alone is not enough if the stopped bit is also
    // set.
    return engine && engine->GetStatus(&status1, nullptr, nullptr, 0, nullptr) &&
           (status1 & VDCP_ST_PLAYING) && !(status1 & VDCP_ST_STOPPED);
}

int CVideoSrc_VDCPDevice::OnTaskTracePgmTask()
{
    // A virtual source has no channel to trace; otherwise the step runs at most every
    // kTraceEveryMs.
    if (IsVirtual()) return 0;
    if (!IsTickIntervalElapsed(m_dwTraceTick, kTraceEveryMs)) return 0;
    CVideoPlayTask pgm;
    if (!m_PlayList.GetPgmTask(pgm)) return 0;
    const int64_t sinceStartMs = (Now() - pgm.m_nStart) / kUnitsPerMs;
    // Elapsed frames are the milliseconds since start divided by kMsPerFrame. Once they reach DUR
    // the task is over and is left alone.
    if (sinceStartMs / kMsPerFrame >= pgm.m_nDUR) return 0;
    const std::shared_ptr<ISerialVDCP> engine = OpenVDCP();
    // When the open fails, OpenVDCP has already set the status, and the step still counts as done.
    if (!engine) return 1;
    // A status from before the start would show the channel still cued.
    const int32_t age = static_cast<int32_t>(std::clamp<int64_t>(sinceStartMs, 0, kStatusAgeMs));
    int32_t status1 = 0;
    // A failed status read leaves the list as it is; only an answer showing the channel not
    // playing, or stopped, takes the task off air.
    if (engine->GetStatus(&status1, nullptr, nullptr, age, nullptr) &&
        (!(status1 & VDCP_ST_PLAYING) || (status1 & VDCP_ST_STOPPED)))
        m_PlayList.SyncPlay();
    return 1;
}
