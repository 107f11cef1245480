#include "drivers/tasks/BroTaskPauses.h"

#include "drivers/model/DeviceCalls.h"

#include "platform/TimeSource.h"

#include <algorithm>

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
    const uint32_t begun = plat::GetTickCount();
    const plat::Waitable *end = CCallingUnit::CurrentStop();
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        const bool underWay = m_pausing.TaskID && m_pausing.OnDevice(devId);
        const bool queued = std::any_of(m_queued.begin(), m_queued.end(),
                                        [&](const auto &pause) { return pause.OnDevice(devId); });
        if (!underWay && !queued) return;
        // A queued pause is the stop thread's to begin (it was woken for it) within the time
        // an answer takes from the cue's coming; one under way has that time from its call.
        // Dropped before the stop thread could send it, a pause would leave the device's
        // answer to it, or its silence, to the cue's first request.
        const uint32_t age = plat::TickElapsed(underWay ? m_dwPausing : begun);
        if (age >= m_dwAnswerMs) break;
        const plat::Waitable *objects[] = {underWay ? &m_evEnded : &m_evTaken, end};
        lk.unlock();
        const uint32_t woken =
            plat::WaitForMultiple(objects, end ? 2 : 1, false, m_dwAnswerMs - age);
        lk.lock();
        if (woken == plat::WAIT_OBJECT_0 + 1) break; // the calling unit stops
    }
    std::erase_if(m_queued, [&](const tagVideoBroTask &queued) { return queued.OnDevice(devId); });
    if (!m_pausing.TaskID || !m_pausing.OnDevice(devId)) return;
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
    m_evTaken.Set();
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
