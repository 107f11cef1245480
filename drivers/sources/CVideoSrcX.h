// The task side that the play-out sources driven by the process unit share (the line source
// and the video-server decoder channels): a source that answers the broadcast-task process
// interface and brings the manager's preset through device check, clip check and cue, and
// starts it at its time or when the operator takes it. The device commands are the source's
// own (CVideoSrcA's slots), so a driver overrides only those and, where its device needs it,
// the pause and trace answers.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "drivers/model/CVideoSrcA.h"
#include "drivers/model/tasks/IVideoBroTaskProcess.h"
#include "drivers/model/tasks/tagVideoBroTask.h"
#include "platform/String.h"

#include <atomic>
#include <cstdint>
#include <functional>

class IVideoBroTaskTPU;

class KSOVRA20_API CVideoSrcX : public CVideoSrcA,
                                public IVideoBroTaskProcess,
                                public IVideoBroTaskTiming {
public:
    // How far ahead of its start (s) a task is due for device check, clip check and cue.
    struct tagCueLeadTime {
        int32_t nDevCheck;
        int32_t nClipCheck;
        int32_t nCue;
    };
    static constexpr int32_t kAlwaysDue = 268435455;

    // Answers the broadcast-task process and timing interfaces; every other id goes to the
    // component.
    HRESULT QueryInterface(const GUID *iid, void **object) override;

    // The preset, when it names this source: param 2 takes the tick of this attempt, then the
    // cue steps of its start type.
    int32_t DevTaskCue(IVideoBroTaskMgr *mgr, int32_t reserved) override;
    // The preset, when it names this source, started by its start type.
    int32_t DevTaskPlay(IVideoBroTaskMgr *mgr, int32_t reserved) override;
    // 1; the process unit reports the stop itself.
    int32_t DevTaskStop(IVideoBroTaskMgr *mgr, int32_t reserved) override;
    // 1, nothing done.
    int32_t DevTaskPause(IVideoBroTaskMgr *mgr, int32_t reserved) override;
    int32_t DevTaskTrace(IVideoBroTaskMgr *mgr, int32_t reserved) override;
    // PrepareTime, PlayBeforeTime and whether the start waits for the device's answer; no
    // tape.
    tagBroTaskTiming DevTaskTiming() override;
    // The base's start is its simulated transport's: it waits for no device.
    virtual bool PlayWaitsForAnswer() const { return false; }

    // The cue steps with the trigger / timed lead times.
    virtual int32_t CueTriggerTask(IVideoBroTaskMgr *mgr, int32_t reserved);
    virtual int32_t CueTimeTask(IVideoBroTaskMgr *mgr, int32_t reserved);
    // Waits (up to 5 hours) for the operator's take on unit 2 and plays at once; a hold or no
    // take plays nothing, and a take that finds the preset not cued is logged and waited past.
    // A take that did not put the task on air flags it and leaves it cued.
    virtual int32_t PlayTrigger(IVideoBroTaskMgr *mgr, int32_t reserved);
    // The timed start of the preset, when it names this source and starts within 15 s: waits
    // on unit 2 until just before the start, then on the unit until the pre-roll, and plays
    // through the pre-roll to the start; a take plays at once, a hold plays nothing. A task
    // whose start did not put it on air is flagged and passed over, never told on air.
    virtual int32_t Play(IVideoBroTaskMgr *mgr, int32_t reserved);

protected:
    // What the device says of a clip in the clip check.
    enum class ClipAnswer {
        Present,
        Absent,   // the device said it does not have it
        NoAnswer, // the line failed or the device refused the question
    };

    explicit CVideoSrcX(const char *typeId);

    // Base: the clip is present when DevGetClipSize gives it a size.
    virtual ClipAnswer AskClip(const char *clip, timecode_t &size);
    // Whether a step goes on after a blocking call: its unit was not asked to stop (its
    // manager released) and the preset is still task `id`.
    static bool StillDue(IVideoBroTaskMgr &mgr, int32_t id);
    // Whether the preset `pst` is the task the process unit's call names (any preset for a
    // call that names none): a call made for one task never acts on the preset that replaced
    // it.
    static bool CallsFor(IVideoBroTaskMgr &mgr, const tagVideoBroTask &pst);

    // Device check (statuses 3, 4), clip check (6, 7) and cue (9, 10) of the preset, each when
    // due by `lead`; the cue only while no program task is on air or it has started.
    int32_t Cue(IVideoBroTaskMgr &mgr, const tagCueLeadTime &lead);
    // The task names this source (device id against the instance name, without case).
    bool IsMine(const tagVideoBroTask &task);
    // The look before a play: the unit goes on and the preset is still task `pst` (copied
    // into it afresh), on this source and cued (on the device, when the source is on it); an
    // uncued one is logged. The start it clears is noted as made in the mode of the moment.
    bool StillCued(IVideoBroTaskMgr &mgr, tagVideoBroTask &pst);
    // Whether a start that `played` tells of put the task on air: it played, or its play
    // failed while the device says it plays all the same (the play's answer was lost); the
    // device is not asked once the unit gives up.
    bool OnAir(IVideoBroTaskTPU &tpu, int played);
    // Plays now and gives the play the pre-roll on the unit, whose stop ends it; nonzero when
    // the device started.
    int PlayThroughPreRoll(IVideoBroTaskTPU &tpu);
    // How long before a timed start the play goes out (ms). The base's transport starts at
    // the start itself, as CVideoSrcA's DevPlay does; a server's channel plays its pre-roll
    // ahead of it.
    virtual int32_t PlayLeadMs() const { return 0; }

    // What the cue and start steps share across a changeover. A cue made while the source was
    // virtual (answered by the simulated source, or cut short by the change to it) is noted
    // for its task; a cue made on the device clears the note of its task.
    void NoteCue(int32_t id, bool virtually);
    // Whether task `id` was cued only while the source was virtual: the device may hold
    // another clip.
    bool CuedVirtually(int32_t id) const { return id && m_nCuedVirtually.load() == id; }
    // Whether task `id` was put on air while the source was virtual: the device never played
    // it, so it is neither checked nor stopped there.
    bool StartedVirtually(int32_t id) const { return id && m_nStartedVirtually.load() == id; }
    // Back on the device, on the preset `pst` (its status updated): a task cued only while
    // the source was virtual goes back to waiting (told), so that it is checked and cued on
    // the device before it plays. True when it did.
    bool ForgetVirtualCue(IVideoBroTaskMgr &mgr, tagVideoBroTask &pst);

    // The start step of Play and PlayTrigger (the device call and what follows it), run under
    // whatever guard the device needs; the base runs it as it is.
    virtual int32_t RunPlayStep(const std::function<int32_t()> &step);
    // Starts the triggered preset at once; `what` names the start in the log. The base plays
    // and waits out the pre-roll. Nonzero when the device started.
    virtual int32_t StartTriggered(IVideoBroTaskTPU &tpu, const tagVideoBroTask &pst,
                                   const char *&what);
    // Logs a timed start or take ("Now").
    virtual void LogPlay(int played, const CString &when);

    tagCueLeadTime m_TriggerLead{kAlwaysDue, kAlwaysDue, kAlwaysDue};
    tagCueLeadTime m_TimeLead{kAlwaysDue, kAlwaysDue, kAlwaysDue};

private:
    std::atomic<int32_t> m_nCuedVirtually{0};    // the task of the last cue made while virtual
    std::atomic<int32_t> m_nStartedVirtually{0}; // the last task started, when while virtual
};
