// The thread of one record task: device checks and router take, the cue, the start (sequential,
// timed or triggered), the recording, the stop and its check, and the tape's end action. It
// reaches its task only through the list, so once the task has been taken out of the list
// every step ends the thread (RecTaskStopped), and every wait ends early on the stop.
//
// An operator's abort ends the steps where they next meet it: before the recorder has started,
// the thread undoes what the steps set up (the source played, the recorder initialised) and
// tells ABORT. While recording, the recording loop takes it up and the recorder is stopped at
// once (the stop's statuses without its waits for missing frames), then the checks run to
// their end; an abort that comes during the stop decides the task's end as well. A clip
// recorded and aborted without keeping is removed from the recorder after the stop. Either way
// the abort reaches the host as the task's last status, once.
#pragma once

#include "drivers/tasks/CVideoRecTaskListImpl.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

#include <cstdint>
#include <atomic>
#include <memory>

class CTaskDevices;
class CVideoSrcA;
class CVideoRecA;

class RecTaskRun {
public:
    RecTaskRun(std::shared_ptr<CVideoRecTaskList_Impl> list, const CString &taskId,
               plat::Event stop);

    // __RecTaskProc: the whole task; ends by dropping the thread's handle from the task. A
    // start thread still running then (a late start, a missing device) ends its waits.
    uint32_t Run();

private:
    // Runs steps that end on RecTaskAborted; anything else thrown but the stop is logged.
    template <class Steps> void Guarded(Steps steps);
    // The end of a task on an abort (ABORTING, REVERSEABORT or ABORT) its steps did not end on.
    void EndAborted(int32_t abort);
    void RecTaskProc();
    // The take of the source to the recorder on the task's router (found through `devices`):
    // true when taken; false when the router is missing or the take failed for good (the
    // task's exit told).
    bool RouteToRecorder(CVideoRecA &rec, CTaskDevices &devices);
    // _RecTask_Cue: true when source and recorder are ready; false, its exit told, else.
    bool CueDevices();
    void RecTaskSeq();
    void RecTaskTime();
    void RecTaskTrigger();
    // How a start is made and told: the step its exits name (none for SEQ, which logs no exit)
    // with its exits for a missing device, a failed record command and a late start, and
    // whether it is the timed start (TIME), which waits for its start thread until 3 s after
    // the start and tells the record command's failure and success in lines of its own.
    struct StartKind {
        const char *step;
        int exitMissing, exitRecord, exitLate;
        bool timed;
    };
    static constexpr StartKind kSeqStart{nullptr, 0, 0, 0, false};
    static constexpr StartKind kTimeStart{"_RecTask_Time", 9, 10, 11, true};
    static constexpr StartKind kTriggerStart{"_RecTask_Trigger", 14, 15, 16, false};
    // The start at `start`: the source played by the start thread, then the recorder.
    void StartAndRecord(int64_t start, const StartKind &kind);

    // _RecTask_AfterRecStart, in its steps: the recording's passes, the wait for frames the
    // recorder lacks, the stop of both devices with the check that the tape stopped, and the
    // end (the source's end action, the last status).
    void AfterRecStart();
    // One pass a second, `seconds` + 1 of them, each telling 25 frames more, until an abort:
    // RECTASK_REVERSEABORT (keeping the clip), RECTASK_ABORTING (not keeping it), else 0.
    int32_t RecordPasses(int32_t seconds);
    // Waits for the frames the clip lacks of its length (at most 10 s; none after an abort).
    void AwaitMissingFrames(CVideoRecA &rec, int32_t seconds, bool aborted);
    // The source's position read twice, some seconds apart, after a stop.
    struct StopPositions {
        timecode_t first, second;
        bool haveFirst = false, haveSecond = false;
        // Both read and less than 26 frames apart: the tape has stopped.
        bool Stopped() const;
    };
    // Stops the recorder and, once it has stopped, the source, asks the clip's size and checks
    // that the tape stopped, stopping it again while it runs on.
    void StopDevices(CVideoSrcA &src, CVideoRecA &rec);
    StopPositions StopSource(CVideoSrcA &src);
    void TellRecorded(CVideoRecA &rec);
    void CheckStopped(CVideoSrcA &src, StopPositions &at);
    // Reads the source's position after a stop (DevGetPosition2 with `second2`), logging it
    // with `suffix`.
    bool ReadStopPosition(CVideoSrcA &src, timecode_t &at, bool second2, const char *suffix);
    // The source's end action, unless the host took the end over, and the task's last status.
    void EndRecording(CVideoSrcA &src, CVideoRecA &rec, int32_t aborted);
    // Removes the clip of a recording aborted without keeping it, once the recorder has
    // stopped; a failed removal is logged and changes no status.
    void DeleteClip(CVideoRecA &rec);
    // The end action of the source's VtrOverOpt.
    void EndAction(CVideoSrcA &src);

    // The start thread: plays the source (found through `devices`) so that it reaches the
    // in-point at `start`, the recorder's start; a source that plays by tape (its timing says)
    // is timed by its tape. Its waits end on `end`; `played` is set just before it plays. Its
    // exit code is 1 when the recorder may start as the thread ends, 0 when a tape deck cannot
    // keep the start (too late to play, a refused play, its tape past the in-point) or the
    // thread's wait was ended.
    plat::Thread StartPlay(int64_t start, CTaskDevices &devices);
    static uint32_t PlayAtInPoint(CVideoSrcA *src, bool byTape, int64_t start, int32_t inPoint,
                                  const plat::Event &end, std::atomic<bool> &played);
    // A tape deck just played, due at the in-point at counter `due`: waits until its tape
    // reaches the in-point (the timing is tapestart's); false when it is past it, cannot be
    // read, or the wait was ended.
    static bool TapeAtInPoint(CVideoSrcA &src, int32_t inPoint, int64_t due,
                              const plat::Event &end);
    // Waits for the start thread until the clock shows `until` (a station clock's correction
    // meanwhile moves the bound as it moves the thread's sleep): true when it ended in time
    // with the source at its start; when it has not ended in time it is ended (bounded) before
    // the false. The task's
    // stop (RecTaskStopped) and an abort (RecTaskAborted) end the wait and the start thread's own
    // waits, so an abort before the start is not held up until the start.
    bool WaitStartThread(const plat::Thread &thread, int64_t until);
    // Ends the start thread's waits and waits for it, bounded.
    void EndStartThread(const plat::Thread &thread);
    // A start given up (too late, refused, not recorded, aborted): a source the start thread
    // has played is stopped, not left running its tape.
    void StopPlayedSource(CTaskDevices &devices);

    // The task's source and recorder, each found once through a step's `devices`.
    CVideoSrcA *Src(CTaskDevices &devices) const;
    CVideoRecA *Rec(CTaskDevices &devices) const;

    // Throw RecTaskStopped when the task has left the list.
    void Wait(uint32_t ms) const;
    void Check() const;
    // Stores the status and tells it; the callback's result. While an abort waits nothing is
    // stored: before the recording that ends the steps (RecTaskAborted), after it the result
    // is 0.
    int32_t Status(int32_t status, int32_t param = 0);
    // Stores and tells the task's last status; false (nothing done) while an abort waits.
    bool LastStatus(int32_t status);
    // Ends the steps (RecTaskAborted) when the task has been aborted.
    void EndOnAbort();
    void Progress(int32_t frames);
    void Error(int32_t bit);
    void Exit(const char *step, int number);
    // Lines of the task on "LOG_DUB", prefixed "录制任务:<id>": the debug log call and the
    // plain one.
    void Dbg(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void Log(const char *format, ...) __attribute__((format(printf, 2, 3)));

    std::shared_ptr<CVideoRecTaskList_Impl> m_pList;
    plat::Event m_evStop;
    CVideoRecTask m_task;    // as it stood when the thread began
    bool m_bRecInit = false; // the recorder is initialised for the clip
    // The start thread has played the source; shared, as a given-up start thread may set it.
    std::shared_ptr<std::atomic<bool>> m_pPlayed = std::make_shared<std::atomic<bool>>(false);
    plat::Event m_evPlayEnd{true, false}; // ends the start thread's waits
    bool m_bRecording = false;            // the recorder has started
    bool m_bAbortLogged = false;          // the abort's line is written
};
