// The broadcast-task process interface: what a play-out source answers, when asked through
// QueryInterface, so that the process unit's threads can cue, start, stop, pause and trace the
// manager's preset and program tasks on it. Each task operation takes the manager and a
// reserved 0; the process unit does not read the results.
#pragma once

#include "platform/ComTypes.h"

#include <cstdint>

class IVideoBroTaskMgr;

// {5C80D4FE-025F-4717-A326-8456BAC6C669}
inline constexpr IID IID_IVideoBroTaskProcess = {
    0x5C80D4FE, 0x025F, 0x4717, {0xA3, 0x26, 0x84, 0x56, 0xBA, 0xC6, 0xC6, 0x69}};

class IVideoBroTaskProcess {
public:
    virtual int32_t DevTaskCue(IVideoBroTaskMgr *mgr, int32_t reserved) = 0;
    virtual int32_t DevTaskPlay(IVideoBroTaskMgr *mgr, int32_t reserved) = 0;
    virtual int32_t DevTaskStop(IVideoBroTaskMgr *mgr, int32_t reserved) = 0;
    virtual int32_t DevTaskPause(IVideoBroTaskMgr *mgr, int32_t reserved) = 0;
    virtual int32_t DevTaskTrace(IVideoBroTaskMgr *mgr, int32_t reserved) = 0;

protected:
    ~IVideoBroTaskProcess() = default;
};

// What a source tells of its timing, in one answer: how long ahead of a task's start it must
// be prepared (PrepareTime, ms), how long ahead of the start its play goes out (PlayBeforeTime,
// ms), whether its start waits for its device's answer, and whether it plays by tape. A start
// that waits for none (a line source's) cannot be left unanswered: a late start thread puts its
// task on air late. A source that plays by tape is played without a time, ahead of a start,
// and followed by its tape's position to the point wanted (a VTR that reports its position);
// any other source takes the start time and keeps it itself.
struct tagBroTaskTiming {
    int32_t nPrepareTime = 0;
    int32_t nPlayBeforeTime = 0;
    bool bPlayWaits = true;
    bool bPlaysByTape = false;
};

// {9F650E91-1FF5-475C-AC17-DA41F8B37435}
inline constexpr IID IID_IVideoBroTaskTiming = {
    0x9F650E91, 0x1FF5, 0x475C, {0xAC, 0x17, 0xDA, 0x41, 0xF8, 0xB3, 0x74, 0x35}};

// A source's timing, answered beside the process interface by the sources the process unit
// drives, and by the tape sources, whose recording starts the record run times by it.
class IVideoBroTaskTiming {
public:
    virtual tagBroTaskTiming DevTaskTiming() = 0;

protected:
    ~IVideoBroTaskTiming() = default;
};
