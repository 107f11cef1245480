// One timed take that a task unit's thread makes: a key task group handed to its keyer, a
// switcher task taken. The take waits for its start, then sends. Until it begins to send,
// another thread (the host changing the unit's list) may withdraw it: the take's wait ends at
// once and it sends nothing, so a task removed, or one waiting behind a task due earlier, is
// out of the air. Once it has begun to send it is no longer withdrawn.
#pragma once

#include "drivers/KsOvra20Api.h"

#include <cstdint>
#include <mutex>

class CCallingUnit;
class CDeviceWait;

class KSOVRA20_API CTaskTake {
public:
    CTaskTake() = default;
    CTaskTake(const CTaskTake &) = delete;
    CTaskTake &operator=(const CTaskTake &) = delete;

    // Binds the take to the calling thread, and to the unit the thread works for, for the
    // scope's life. At its end the take is over: it is no longer withdrawn (one withdrawn
    // stays so), and the thread's calls are its own again.
    class KSOVRA20_API Scope {
    public:
        explicit Scope(CTaskTake &take);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        CTaskTake &m_take;
        CTaskTake *m_pPrevious;
    };

    // From any thread: withdraws the take unless it has begun to send or is over; a wait for
    // its start in progress ends at once. Whether it is withdrawn.
    bool Withdraw();
    bool Withdrawn() const;

    // On the thread of the take in progress (none: a call made otherwise), for the caller
    // that sends it: waits until `time` (framework time) with `wait`, then begins to send.
    // False when the wait was ended (the device closed, the unit stops) or the take
    // withdrawn: then nothing is to be sent. Once the take has begun to send, a plain wait.
    static bool WaitForStart(CDeviceWait &wait, int64_t time);
    // Begins to send without a wait: false when the take was withdrawn.
    static bool BeginSend();

private:
    enum class State { Ready, Waiting, Sending, Withdrawn, Over };

    mutable std::mutex m_lock;
    State m_state = State::Ready;
    CCallingUnit *m_pUnit = nullptr; // the unit of the taking thread, while bound
    bool m_bGaveUp = false;          // its call was given up by the withdrawal
};
