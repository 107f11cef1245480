#include "drivers/model/Outbox.h"

#include <utility>

void COutbox::Tell(Call call)
{
    std::lock_guard<std::mutex> lk(m_lock);
    m_calls.push_back(std::move(call));
}

void COutbox::Flush()
{
    std::unique_lock<std::mutex> lk(m_lock);
    if (m_bTelling) return;
    m_bTelling = true;
    // A call that throws leaves the rest to the next Flush, whichever thread makes it.
    struct Done {
        std::unique_lock<std::mutex> &lk;
        bool &telling;
        ~Done()
        {
            if (!lk.owns_lock()) lk.lock();
            telling = false;
        }
    } done{lk, m_bTelling};
    while (!m_calls.empty()) {
        const Call call = std::move(m_calls.front());
        m_calls.pop_front();
        lk.unlock();
        call();
        lk.lock();
    }
}
