#include "drivers/tasks/BroTaskPauses.h"

#include "drivers/model/DeviceCalls.h"

#include "platform/TimeSource.h"

#include <vector>

void CBroTaskPauses::Queue(const tagVideoBroTask &pgm)
{
    std::lock_guard<std::mutex> lk(m_lock);
    std::erase_if(m_queued,
                  [&](const tagVideoBroTask &queued) { return queued.OnDevice(pgm.Dev); });
    m_queued.push_back(pgm);
}

void CBroTaskPauses::Clear()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_queued.clear();
}

void CBroTaskPauses::Drop(const char *devId)
{
    int32_t id = 0;
    uint32_t waitMs = 0;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        std::erase_if(m_queued,
                      [&](const tagVideoBroTask &queued) { return queued.OnDevice(devId); });
        if (!m_pausing.TaskID || !m_pausing.OnDevice(devId)) return;
        id = m_pausing.TaskID;
        const uint32_t age = plat::TickElapsed(m_dwPausing);
        waitMs = age < m_dwAnswerMs ? m_dwAnswerMs - age : 0;
    }
    if (waitMs) {
        const plat::Waitable *end = CCallingUnit::CurrentStop();
        if (end)
            plat::WaitForAny({&m_evEnded, end}, waitMs);
        else
            m_evEnded.Wait(waitMs);
    }
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_pausing.TaskID != id) return;
    // Given up only once its call has begun; not begun yet, it is not made.
    if (m_pCaller) m_pCaller->GiveUpCall(true);
    m_pausing = tagVideoBroTask();
}

bool CBroTaskPauses::Take(tagVideoBroTask &pgm)
{
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_queued.empty()) return false;
    pgm = m_queued.front();
    m_queued.pop_front();
    m_pausing = pgm;
    m_dwPausing = plat::GetTickCount();
    m_evEnded.Reset();
    return true;
}

void CBroTaskPauses::End()
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_pausing = tagVideoBroTask();
    m_evEnded.Set();
}

CBroTaskPauses::Call::Call(CBroTaskPauses &pauses, int32_t id, CCallingUnit *caller)
    : m_pauses(pauses)
{
    std::lock_guard<std::mutex> lk(m_pauses.m_lock);
    m_bDue = m_pauses.m_pausing.TaskID == id;
    if (!m_bDue) return;
    m_pauses.m_pCaller = caller;
    m_pauses.m_dwPausing = plat::GetTickCount();
}

CBroTaskPauses::Call::~Call()
{
    std::lock_guard<std::mutex> lk(m_pauses.m_lock);
    m_pauses.m_pCaller = nullptr;
}
