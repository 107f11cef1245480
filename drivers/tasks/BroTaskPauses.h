// The pauses the process unit owes: the source of a program that a task on another device
// replaced on air is paused. The start thread queues the pause, the stop thread makes the
// queued ones one at a time, and the cue of a source for its next task drops the pause of that
// source once it has had the time an answer takes: one still queued then is not made, one
// under way is given up, as the cue would wait behind its reply waits.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "drivers/model/tasks/tagVideoBroTask.h"

#include "platform/Sync.h"

#include <cstdint>
#include <deque>
#include <mutex>

class CCallingUnit;

class KSOVRA20_API CBroTaskPauses {
public:
    // How long a pause under way is left to be answered before a cue gives it up (ms).
    explicit CBroTaskPauses(uint32_t answerMs) : m_dwAnswerMs(answerMs) {}
    CBroTaskPauses(const CBroTaskPauses &) = delete;
    CBroTaskPauses &operator=(const CBroTaskPauses &) = delete;

    // Queues the pause of the source of program `pgm`, in place of one queued for its device.
    void Queue(const tagVideoBroTask &pgm);
    // Forgets the queued pauses: a pause is for the moment its program was replaced, not later.
    void Clear();
    // Drops the pause of device `devId` once it has had the time an answer takes: a queued one
    // that the stop thread has not begun within that time from the call is not made, one under
    // way is given up that time after its call began. The wait ends early on the calling unit's
    // stop; one thread (the cue thread) drops at a time.
    void Drop(const char *devId);

    // Takes the oldest queued pause as the one under way; false when none is queued. Each one
    // taken is ended by End, made or not.
    bool Take(tagVideoBroTask &pgm);
    void End();

    // The call into the source that makes the pause under way, on the calling unit `caller`
    // (null: a caller that cannot be given up). A drop during the call gives the call up; it
    // ends before the calling unit takes its give-up back.
    class KSOVRA20_API Call {
    public:
        Call(CBroTaskPauses &pauses, int32_t id, CCallingUnit *caller);
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;
        // Whether the pause is still to be made (no drop came before the call).
        bool Due() const { return m_bDue; }

    private:
        CBroTaskPauses &m_pauses;
        bool m_bDue;
    };

private:
    const uint32_t m_dwAnswerMs;
    std::mutex m_lock;
    std::deque<tagVideoBroTask> m_queued; // oldest first
    // The pause under way (id 0: none, or dropped), the tick it began (again at its call), and
    // the unit of its call while the call runs.
    tagVideoBroTask m_pausing;
    uint32_t m_dwPausing = 0;
    CCallingUnit *m_pCaller = nullptr;
    plat::Event m_evEnded{true, true}; // set whenever no pause is under way
    plat::Event m_evTaken;             // set as a queued pause is taken
};
