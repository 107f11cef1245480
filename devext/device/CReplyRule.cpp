#include "devext/device/CReplyRule.h"

#include <algorithm>

CReplyRule::BlockPlace CReplyRule::Place(const uint64_t *place, size_t length)
{
    BlockPlace where;
    if (place && *place < m_nAnswerFrom)
        where.early = static_cast<size_t>(std::min<uint64_t>(length, m_nAnswerFrom - *place));
    if (length > where.early && !m_bBegun) {
        where.begins = true;
        m_bBegun = true;
    }
    return where;
}

bool CReplyRule::Note(std::optional<ReplyCheck> reading, bool early)
{
    if (!reading) return false;
    if (early) {
        m_earlier = reading;
        return false;
    }
    m_reading = reading;
    ++m_nAnswers;
    // The reply of an abandoned frame has come: the next frame need not wait for it.
    if (m_nAbandoned == m_nExchange && *reading != ReplyCheck::KeepWaiting) m_nAbandoned = 0;
    return true;
}

uint64_t CReplyRule::Mark(uint64_t place)
{
    m_nAnswerFrom = place;
    m_bBegun = false;
    m_nAnswers = 0;
    m_earlier = m_reading;
    m_reading.reset();
    return ++m_nExchange;
}

void CReplyRule::Abandon(uint64_t exchange, uint32_t writtenTick, uint32_t replyMs)
{
    // A reply came that ended the wait for it, or the port it went out on has closed.
    if (m_nExchange != exchange) return;
    if (m_reading && *m_reading != ReplyCheck::KeepWaiting) return;
    m_nAbandoned = exchange;
    m_dwAbandonedTick = writtenTick;
    m_nAbandonedMs = replyMs;
}

uint32_t CReplyRule::AbandonedWindowLeft(uint32_t now)
{
    if (m_nAbandoned == 0) return 0;
    // Wraps with the tick count.
    const uint32_t spent = now - m_dwAbandonedTick;
    if (m_nAbandoned != m_nExchange || spent >= m_nAbandonedMs) {
        m_nAbandoned = 0;
        return 0;
    }
    return m_nAbandonedMs - spent;
}

void CReplyRule::NewPort()
{
    ++m_nExchange;
    m_nAnswerFrom = 0;
    m_bBegun = false;
    m_nAnswers = 0;
    m_reading.reset();
    m_earlier.reset();
    m_nAbandoned = 0;
}
