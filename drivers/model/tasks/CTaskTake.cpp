#include "drivers/model/tasks/CTaskTake.h"

#include "drivers/model/DeviceCalls.h"

#include <utility>

namespace {

thread_local CTaskTake *t_pTake = nullptr;

} // namespace

CTaskTake::Scope::Scope(CTaskTake &take) : m_take(take), m_pPrevious(std::exchange(t_pTake, &take))
{
    std::lock_guard<std::mutex> lk(take.m_lock);
    take.m_pUnit = CCallingUnit::Current();
}

CTaskTake::Scope::~Scope()
{
    t_pTake = m_pPrevious;
    std::lock_guard<std::mutex> lk(m_take.m_lock);
    // The thread's next call is its own again.
    if (m_take.m_bGaveUp) m_take.m_pUnit->GiveUpCall(false);
    m_take.m_pUnit = nullptr;
    if (m_take.m_state != State::Withdrawn) m_take.m_state = State::Over;
}

bool CTaskTake::Withdraw()
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_state == State::Sending || m_state == State::Over) return false;
    // Only a wait is ended: a call in the device before it (a port opened, a preset) runs on,
    // and the wait, when it comes, ends at once.
    if (m_state == State::Waiting && m_pUnit && !m_bGaveUp) {
        m_bGaveUp = true;
        m_pUnit->GiveUpCall(true);
    }
    m_state = State::Withdrawn;
    return true;
}

bool CTaskTake::Withdrawn() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_state == State::Withdrawn;
}

bool CTaskTake::WaitForStart(CDeviceWait &wait, int64_t time)
{
    CTaskTake *take = t_pTake;
    if (take) {
        std::lock_guard<std::mutex> lk(take->m_lock);
        if (take->m_state == State::Withdrawn) return false;
        if (take->m_state == State::Ready) take->m_state = State::Waiting;
    }
    const bool reached = wait.Until(time);
    return reached && BeginSend();
}

bool CTaskTake::BeginSend()
{
    CTaskTake *take = t_pTake;
    if (!take) return true;
    std::lock_guard<std::mutex> lk(take->m_lock);
    if (take->m_state == State::Withdrawn) return false;
    take->m_state = State::Sending;
    return true;
}
