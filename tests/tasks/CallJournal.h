// The status calls a test's receiver is made, in order, from whatever thread; with a way into
// the object under test, also whether another thread could enter it during each call (its
// lock was free: callbacks are made outside it).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

template <class Call> class CallJournal {
public:
    // Notes `call`, first trying `enter` (when given) on another thread: a try still in the
    // object after 2 s means its lock was held during the call.
    void Note(const Call &call, const std::function<void()> &enter)
    {
        if (enter) {
            auto entered = std::async(std::launch::async, enter);
            if (entered.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
                lockHeld = true;
        }
        std::lock_guard<std::mutex> lk(m_lock);
        m_calls.push_back(call);
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_calls.clear();
    }

    std::atomic<bool> lockHeld{false};

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
};
