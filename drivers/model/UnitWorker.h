// The worker thread of a task unit (the broadcast process unit's four, the key and switch task
// units', a source's play list's): started on demand, kicked while it runs, asked to stop and
// waited for within a bound, and given up after it. Each start is a run of its own
// (CUnitRun): the calling unit the thread is bound to for that run, so that a stop ends the
// device calls it is in, and the wake of its waits between passes. Two threads never serve a
// worker at once, except one given up, whose run is stopped. A thread given up keeps its run
// and the worker's state by their shares; what its body touches the body keeps alive.
// Not built on CWorkerGate: that gate starts a new worker while a retired one is still in its call.
#pragma once

#include "drivers/KsOvra20Api.h"
#include "drivers/model/DeviceCalls.h"

#include "platform/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class KSOVRA20_API CUnitRun : public CCallingUnit {
public:
    // Ends the run's wait between passes.
    void Wake() { m_evWake.Set(); }
    // Waits up to `ms` between passes, until woken; false when the run is to end.
    bool Idle(uint32_t ms);
    // Whether the run is to end: its stop was asked, or its end after the pass in progress.
    bool Ending() const { return StopAsked() || m_bEnd; }

private:
    friend class CUnitWorker;
    plat::Event m_evWake{false, false};
    std::atomic<bool> m_bEnd{false};
    bool m_bLeft = false; // the thread has left its loop; under the worker's lock
};

class KSOVRA20_API CUnitWorker {
public:
    // What a stop made on the worker's own thread (by a call in its pass) does.
    enum class OwnStop {
        EndsCalls, // the run's stop: the rest of the pass gives its calls up; the thread is
                   // not waited for
        AfterPass, // the pass runs on and the thread ends after it; a Start on another thread
                   // waits for that
    };

    explicit CUnitWorker(uint32_t stopBoundMs, OwnStop ownStop = OwnStop::EndsCalls);
    CUnitWorker(const CUnitWorker &) = delete;
    CUnitWorker &operator=(const CUnitWorker &) = delete;

    // Starts a thread that runs `body` bound to `run` unless one runs: that one is kicked
    // instead (a pass that finds no work goes on, EndIdle). A thread asked to end and still in
    // its pass is waited for first (bounded, then given up), unless the caller is that thread.
    // Whether a thread runs: false out of service, on the ending thread, or when no thread
    // could be started.
    bool Start(std::shared_ptr<CUnitRun> run, std::function<void()> body);
    // Ends the current run's wait between passes.
    void Wake();

    // At the start of each pass of `run`: false when the run is to end.
    bool BeginPass(CUnitRun &run);
    // The pass of `run` found no work: whether the run ends (it goes on when a Start came
    // since its pass began).
    bool EndIdle(CUnitRun &run);
    // Whether `run` is the current run and is not to end.
    bool Serves(const CUnitRun &run) const;

    // Asks the current run to stop (OwnStop on the worker's own thread); a thread that ended
    // its run by itself and may still be on its way out is waited for too.
    void AskStop();
    // Waits for the threads asked to stop, each within the bound, and gives up one that has
    // not ended; a thread's own is given up at once.
    void WaitStopped();
    void Stop()
    {
        AskStop();
        WaitStopped();
    }
    // Out of service for good: Start starts nothing from now on.
    void ShutDown();

    // Whether a run goes on: started, neither ended by itself nor asked to stop.
    bool IsRunning() const;
    // The run of the latest start (null before the first), whether or not it goes on.
    std::shared_ptr<CUnitRun> CurrentRun() const;

private:
    struct State;
    std::shared_ptr<State> m_pState; // shared with the threads
};
