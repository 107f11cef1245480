// Calls that a locked section leaves for after its lock: status callbacks and log lines that
// must not run under the lock of the object that reports them. They are told under the lock,
// in the order the changes they report were made, and made after it is left by one thread at
// a time: a thread that finds another making them leaves its own to that thread, which makes
// them after the ones before. So what one object reports reaches its receivers in order,
// whatever threads made the changes, and no lock is held during a call; a call that calls
// back into the object has what that causes made after it returns.
#pragma once

#include "drivers/KsOvra20Api.h"

#include <deque>
#include <functional>
#include <mutex>

class KSOVRA20_API COutbox {
public:
    using Call = std::function<void()>;

    COutbox() = default;
    COutbox(const COutbox &) = delete;
    COutbox &operator=(const COutbox &) = delete;

    // Queues `call`; the reporting object's lock is held.
    void Tell(Call call);
    // Makes the calls told so far, once the reporting object's lock is left, unless another
    // thread is making them: that one makes these too.
    void Flush();

private:
    std::mutex m_lock;
    std::deque<Call> m_calls;
    bool m_bTelling = false;
};
