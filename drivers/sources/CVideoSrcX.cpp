#include "drivers/sources/CVideoSrcX.h"

#include "Kest20/CClock.h"
#include "drivers/model/DeviceCalls.h"
#include "drivers/model/tasks/BroTaskLog.h"
#include "drivers/model/tasks/IVideoBroTaskMgr.h"
#include "drivers/model/tasks/IVideoBroTaskTPU.h"

#include <algorithm>

namespace {

using brotask::LogTPU;
using brotask::ThreadId;
using brotask::TimeOfDayText;

using fwtime::kUnitsPerMs;
using fwtime::kUnitsPerSecond;
// A timed start further ahead than this (ms) is left to a later call.
constexpr int64_t kPlayWindowMs = 15001;
// The wait for the start ends this long (ms) before the pre-roll.
constexpr int64_t kPlayWaitMargin = 200;
constexpr uint32_t kTriggerWaitMs = 18000000;
constexpr int64_t kClipCheckPauseMs = 500;

// A pause on the unit's thread, which the unit's stop ends: a span of time, which a station
// clock's correction meanwhile neither stretches nor cuts short.
void Pause(int64_t ms)
{
    CCallingUnit::Nap(static_cast<uint32_t>(std::max<int64_t>(ms, 0)));
}

} // namespace

CVideoSrcX::CVideoSrcX(const char *typeId) : CVideoSrcA(typeId) {}

HRESULT CVideoSrcX::QueryInterface(const GUID *iid, void **object)
{
    if (iid && object && IsEqualGUID(*iid, IID_IVideoBroTaskProcess)) {
        *object = static_cast<IVideoBroTaskProcess *>(this);
        return S_OK;
    }
    if (iid && object && IsEqualGUID(*iid, IID_IVideoBroTaskTiming)) {
        *object = static_cast<IVideoBroTaskTiming *>(this);
        return S_OK;
    }
    return CVideoSrcA::QueryInterface(iid, object);
}

tagBroTaskTiming CVideoSrcX::DevTaskTiming()
{
    return {GetPrepareTime(), GetPlayBeforeTime(), PlayWaitsForAnswer(), false};
}

bool CVideoSrcX::IsMine(const tagVideoBroTask &task)
{
    return task.OnDevice(GetInstanceName());
}

CVideoSrcX::ClipAnswer CVideoSrcX::AskClip(const char *clip, timecode_t &size)
{
    size = 0;
    DevGetClipSize(clip, size);
    return size != 0 ? ClipAnswer::Present : ClipAnswer::Absent;
}

bool CVideoSrcX::StillDue(IVideoBroTaskMgr &mgr, int32_t id)
{
    if (mgr.GetTPU()->StopAsked()) return false;
    tagVideoBroTask pst;
    return mgr.GetPstTask(pst) == id;
}

bool CVideoSrcX::CallsFor(IVideoBroTaskMgr &mgr, const tagVideoBroTask &pst)
{
    const int32_t named = mgr.GetTPU()->CallTask();
    return !named || named == pst.TaskID;
}

int32_t CVideoSrcX::DevTaskCue(IVideoBroTaskMgr *mgr, int32_t)
{
    tagVideoBroTask pst;
    if (!mgr->GetPstTask(pst) || !CallsFor(*mgr, pst)) return 0;
    if (!IsMine(pst)) {
        LogTPU("(Dev.Cue.%04d) : dev id incorrect", ThreadId());
        return 0;
    }
    mgr->SetTaskParam(pst.TaskID, static_cast<int32_t>(plat::GetTickCount()), BROTASK_PARAM_2);
    return pst.IsTrigger() ? CueTriggerTask(mgr, 0) : CueTimeTask(mgr, 0);
}

int32_t CVideoSrcX::DevTaskPlay(IVideoBroTaskMgr *mgr, int32_t)
{
    tagVideoBroTask pst;
    if (!mgr->GetPstTask(pst) || !IsMine(pst) || !CallsFor(*mgr, pst)) return 0;
    return pst.IsTrigger() ? PlayTrigger(mgr, 0) : Play(mgr, 0);
}

int32_t CVideoSrcX::DevTaskStop(IVideoBroTaskMgr *, int32_t)
{
    return 1;
}

int32_t CVideoSrcX::DevTaskPause(IVideoBroTaskMgr *, int32_t)
{
    return 1;
}

int32_t CVideoSrcX::DevTaskTrace(IVideoBroTaskMgr *, int32_t)
{
    return 1;
}

int32_t CVideoSrcX::CueTriggerTask(IVideoBroTaskMgr *mgr, int32_t)
{
    return Cue(*mgr, m_TriggerLead);
}

int32_t CVideoSrcX::CueTimeTask(IVideoBroTaskMgr *mgr, int32_t)
{
    return Cue(*mgr, m_TimeLead);
}

int32_t CVideoSrcX::Cue(IVideoBroTaskMgr &mgr, const tagCueLeadTime &lead)
{
    tagVideoBroTask pst;
    if (!mgr.GetPstTask(pst) || !CallsFor(mgr, pst)) return 0;
    if (pst.Status >= BROTASK_BEGINPLAY) {
        LogTPU("(Dev.Cue.%04d) : find a invalid preset task(failed)", ThreadId());
        return 1;
    }
    const int32_t id = pst.TaskID;
    ForgetVirtualCue(mgr, pst);
    int32_t status = pst.Status;
    auto setStatus = [&](int32_t value) {
        mgr.SetTaskStatus(id, value);
        status = value;
    };
    const int64_t seconds = pst.GetTimeToStart() / kUnitsPerSecond;

    if (status < BROTASK_DEVCHKEND && seconds < lead.nDevCheck) {
        setStatus(BROTASK_DEVCHECKING);
        const bool open = DevOpen() != 0;
        if (!StillDue(mgr, id)) return 0;
        mgr.SetTaskFlag(id, open ? 0 : BROTASK_FLAG_DEVICE);
        setStatus(BROTASK_DEVCHKEND);
        if (!open) return 0;
    }
    // Each step begins only while the task is still the preset: one passed over or moved on
    // meanwhile (by another thread, or by the host on hearing the last status) is left alone.
    if (status < BROTASK_CLIPCHKEND && seconds < lead.nClipCheck) {
        if (!StillDue(mgr, id)) return 0;
        setStatus(BROTASK_CLIPCHECKING);
        timecode_t size = 0;
        // A virtual source asks the simulated source, as its device operations do.
        const ClipAnswer answer =
            IsVirtual() ? CVideoSrcX::AskClip(pst.ID, size) : AskClip(pst.ID, size);
        Pause(kClipCheckPauseMs);
        if (!StillDue(mgr, id)) return 0;
        // Only the device's word that it lacks the clip makes the clip missing.
        mgr.SetTaskFlag(id, answer == ClipAnswer::Present  ? 0
                            : answer == ClipAnswer::Absent ? BROTASK_FLAG_CLIP
                                                           : BROTASK_FLAG_DEVICE);
        setStatus(BROTASK_CLIPCHKEND);
        if (answer != ClipAnswer::Present) return 0;
    }
    // A cue while a program task is on air waits until that task has started.
    tagVideoBroTask pgm;
    const bool permitted = !mgr.GetPgmTask(pgm) || brotask::FramesSince(pgm.Start) > 0;
    if (status < BROTASK_ENDCUE && permitted) {
        if (seconds >= lead.nCue) return 1;
        if (!StillDue(mgr, id)) return 0;
        setStatus(BROTASK_CUING);
        const bool wasVirtual = IsVirtual();
        const bool onDevice = DevCueEx(pst.ID, pst.SOM, pst.DUR, nullptr) != 0;
        // A cue made while virtual, or cut short by the change to it, is the simulated
        // source's: no fault of the device, and made again on the device after the return.
        const bool virtually = wasVirtual || IsVirtual();
        const bool cued = onDevice || virtually;
        if (!StillDue(mgr, id)) return 0;
        LogTPU("(CueThrd.%04d): %s, (SOM%d), (DUR%d), time:%s, PlayCue st:%d, ret:%s ", ThreadId(),
               pst.ID.szText, pst.SOM, pst.DUR, TimeOfDayText(brotask::Now()).GetString(), status,
               cued ? "OK" : "Failed");
        mgr.SetTaskFlag(id, cued ? 0 : BROTASK_FLAG_CUE);
        if (!cued) return 0;
        NoteCue(id, virtually);
        setStatus(BROTASK_ENDCUE);
        mgr.SetTaskValue(id, 0);
    }
    return 1;
}

int32_t CVideoSrcX::Play(IVideoBroTaskMgr *mgr, int32_t)
{
    tagVideoBroTask pst;
    if (!mgr->GetPstTask(pst) || !IsMine(pst) || !CallsFor(*mgr, pst)) return 0;
    if ((pst.Start - brotask::Now()) / kUnitsPerMs >= kPlayWindowMs) return 1;
    const auto waitLeft = [&] {
        const int64_t ms = (pst.Start - brotask::Now()) / kUnitsPerMs;
        return std::max<int64_t>(ms - m_nPlayBeforeTime - kPlayWaitMargin, 0);
    };

    IVideoBroTaskTPU *tpu = mgr->GetTPU();
    int32_t cmd = 0, param = 0;
    // The wait for a take looks at the clock again at least every margin: a station clock's
    // correction ahead meanwhile (the clock then runs at most twice its speed) never carries
    // it past the moment the unit's sleep to the play begins.
    for (int64_t wait = waitLeft();; wait = waitLeft()) {
        tpu->GetUnitMsg(TPU_UNIT_NEW, &cmd, &param,
                        static_cast<uint32_t>(std::min(wait, kPlayWaitMargin)));
        if (cmd || wait <= kPlayWaitMargin || tpu->StopAsked()) break;
    }
    const bool now = cmd == TPU_CMD_PLAY_NOW;
    // The unit alone sleeps to the moment the play goes out: its stop ends the sleep.
    if (cmd != TPU_CMD_CANCEL && !now && !tpu->SleepUntil(pst.Start - PlayLeadMs() * kUnitsPerMs))
        return 1;
    // The one look before the play: the preset may have changed during the waits, and one
    // passed over, moved on or on another source is not ours to play.
    if (!StillCued(*mgr, pst)) return 0;
    if (cmd == TPU_CMD_CANCEL) return 1;
    return RunPlayStep([&] {
        const int played = now ? DevPlay(nullptr) : PlayThroughPreRoll(*tpu);
        const bool onAir = OnAir(*tpu, played);
        if (tpu->StopAsked()) return 0;
        LogPlay(played, now ? CString("Now") : TimeOfDayText(pst.Start));
        if (!onAir) {
            // Nothing reached the channel: the task never aired.
            mgr->SetTaskFlag(pst.TaskID, BROTASK_FLAG_DEVICE);
            tpu->PassOverUnstarted(pst.TaskID);
            return 1;
        }
        mgr->SetTaskStatus(pst.TaskID, BROTASK_BEGINPLAY);
        return 1;
    });
}

bool CVideoSrcX::StillCued(IVideoBroTaskMgr &mgr, tagVideoBroTask &pst)
{
    const int32_t id = pst.TaskID;
    if (mgr.GetTPU()->StopAsked() || mgr.GetPstTask(pst) != id || !IsMine(pst)) return false;
    if (pst.Status < BROTASK_ENDCUE || ForgetVirtualCue(mgr, pst)) {
        brotask::LogUncued(pst.ID);
        return false;
    }
    m_nStartedVirtually = IsVirtual() ? id : 0;
    return true;
}

void CVideoSrcX::NoteCue(int32_t id, bool virtually)
{
    if (virtually) {
        m_nCuedVirtually = id;
        return;
    }
    int32_t noted = id;
    m_nCuedVirtually.compare_exchange_strong(noted, 0);
}

bool CVideoSrcX::ForgetVirtualCue(IVideoBroTaskMgr &mgr, tagVideoBroTask &pst)
{
    int32_t noted = pst.TaskID;
    if (!noted || IsVirtual() || !m_nCuedVirtually.compare_exchange_strong(noted, 0)) return false;
    LogTPU("(Dev.Cue.%04d): cued while virtual, cued again (ID=%s)", ThreadId(), pst.ID.szText);
    if (pst.Status > BROTASK_BEGIN) mgr.SetTaskStatus(pst.TaskID, BROTASK_BEGIN);
    pst.Status = BROTASK_BEGIN;
    return true;
}

int CVideoSrcX::PlayThroughPreRoll(IVideoBroTaskTPU &)
{
    if (!DevPlay(nullptr)) return 0;
    Pause(m_nPlayBeforeTime);
    return 1;
}

int32_t CVideoSrcX::PlayTrigger(IVideoBroTaskMgr *mgr, int32_t)
{
    IVideoBroTaskTPU *tpu = mgr->GetTPU();
    const uint32_t begin = plat::GetTickCount();
    tagVideoBroTask pst;
    for (;;) {
        const uint32_t waited = plat::TickElapsed(begin);
        int32_t cmd = 0, param = 0;
        if (waited >= kTriggerWaitMs ||
            !tpu->GetUnitMsg(TPU_UNIT_NEW, &cmd, &param, kTriggerWaitMs - waited) ||
            cmd == TPU_CMD_CANCEL)
            return 1;
        if (tpu->StopAsked() || !mgr->GetPstTask(pst) || !IsMine(pst) || !CallsFor(*mgr, pst))
            return 0;
        if (pst.Status >= BROTASK_ENDCUE && !ForgetVirtualCue(*mgr, pst)) break;
        // A take before the cue (on this device) plays nothing and is not the last one: the
        // operator takes again once the task is cued.
        brotask::LogUncued(pst.ID);
    }
    m_nStartedVirtually = IsVirtual() ? pst.TaskID : 0;
    const int64_t noted = brotask::Now();
    const char *what = "PlayTrigger";
    const int32_t started =
        RunPlayStep([&] { return OnAir(*tpu, StartTriggered(*tpu, pst, what)) ? 1 : 0; });
    if (!started && !tpu->StopAsked()) mgr->SetTaskFlag(pst.TaskID, BROTASK_FLAG_DEVICE);
    if (tpu->StopAsked()) return 0;
    LogTPU("(Dev.New.%04d): %s (time=%s)", ThreadId(), what, TimeOfDayText(noted).GetString());
    // One that did not start stays cued for the operator's next take.
    if (started) mgr->SetTaskStatus(pst.TaskID, BROTASK_BEGINPLAY);
    return 1;
}

bool CVideoSrcX::OnAir(IVideoBroTaskTPU &tpu, int played)
{
    return played || (!tpu.StopAsked() && IsPlayingNow());
}

int32_t CVideoSrcX::RunPlayStep(const std::function<int32_t()> &step)
{
    return step();
}

int32_t CVideoSrcX::StartTriggered(IVideoBroTaskTPU &tpu, const tagVideoBroTask &, const char *&)
{
    return PlayThroughPreRoll(tpu);
}

void CVideoSrcX::LogPlay(int, const CString &when)
{
    LogTPU("(Dev.New.%04d): Play (time=%s)", ThreadId(), when.GetString());
}
